/* zip_floor: the least work a scan of a folder of zip archives can do: each .zip and .exe file
 * of the folder (not its subfolders) read whole, its central directory walked, and every member
 * named as a program (.exe .dll .ocx .cpl .scr .bpl) inflated with zlib into one reused buffer,
 * its CRC worked out as any reader that trusts the bytes must. Nothing is searched.
 *   zip_floor FOLDER   prints archives, members and bytes inflated */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

static unsigned char* out;
static size_t out_capacity;
static long long archives, members, inflated;

static uint32_t r16(const unsigned char* p) { return p[0] | p[1] << 8; }
static uint32_t r32(const unsigned char* p) { return r16(p) | (uint32_t)r16(p + 2) << 16; }

static int program_name(const unsigned char* name, size_t n) {
  static const char* endings[] = {".exe", ".dll", ".ocx", ".cpl", ".scr", ".bpl"};
  for (int i = 0; i < 6; ++i)
    if (n >= 4 && strncasecmp((const char*)name + n - 4, endings[i], 4) == 0) return 1;
  return 0;
}

static void inflate_member(const unsigned char* data, size_t csize, size_t usize, int method) {
  if (usize > out_capacity) {
    free(out);
    out = malloc(usize);
    out_capacity = usize;
  }
  if (method == 0) {
    memcpy(out, data, usize);
  } else {
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = (Bytef*)data;
    z.avail_in = (uInt)csize;
    z.next_out = out;
    z.avail_out = (uInt)usize;
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
  }
  crc32(0, out, (uInt)usize);
  ++members;
  inflated += (long long)usize;
}

static void archive(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return;
  size_t size = (size_t)info.st_size, done = 0;
  unsigned char* image = malloc(size);
  while (done < size) {
    ssize_t got = read(fd, image + done, size - done);
    if (got <= 0) break;
    done += (size_t)got;
  }
  close(fd);
  /* The end record without a comment, as the bench's archives are written. */
  const unsigned char* end = image + size - 22;
  if (size >= 22 && r32(end) == 0x06054b50) {
    ++archives;
    size_t central = (size_t)(end - image) - r32(end + 12);
    size_t base = central - r32(end + 16);
    const unsigned char* p = image + central;
    for (uint32_t i = 0; i < r16(end + 10); ++i) {
      size_t n = r16(p + 28), m = r16(p + 30), k = r16(p + 32);
      if (program_name(p + 46, n)) {
        const unsigned char* local = image + base + r32(p + 42);
        inflate_member(local + 30 + r16(local + 26) + r16(local + 28), r32(p + 20), r32(p + 24), r16(p + 10));
      }
      p += 46 + n + m + k;
    }
  }
  free(image);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zip_floor FOLDER\n");
    return 2;
  }
  DIR* d = opendir(argv[1]);
  if (d == NULL) return 2;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    size_t n = strlen(e->d_name);
    if (n < 4 || (strcasecmp(e->d_name + n - 4, ".zip") != 0 && strcasecmp(e->d_name + n - 4, ".exe") != 0)) continue;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", argv[1], e->d_name);
    archive(path);
  }
  closedir(d);
  printf("archives read: %lld\nmembers inflated: %lld\nbytes inflated: %lld\n", archives, members, inflated);
  return 0;
}
