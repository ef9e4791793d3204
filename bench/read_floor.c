/* read_floor: the least work a scan of the same files can do. Walks as quarrow-scan does (dot
 * entries passed over, a folder's files before its subfolders, one listing open at a time, links
 * never followed) and reads every file of the scanner's endings once, whole, into one reused buffer: mapped
 * once for the largest image, 2 MiB aligned, with huge pages, as the scanner's buffer is.
 *   read_floor [--share K/N] FOLDER...   prints files read and bytes read
 * --share K/N reads only the K-th of every N files met (K from 0): N of them side by side read
 * the whole tree between them, the least a scan on N threads can do. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdint.h>
#include <unistd.h>

enum { kLargest = 33554432 }; /* the scanner examines nothing larger */
static char* buffer;
static size_t capacity;
static long long files, bytes, met;
static long long share_index = 0, share_count = 1;

/* The scanner's endings (scan/file_kinds.cpp). */
static int examined(const char* name) {
  static const char* const endings[] = {".exe", ".dll", ".ocx", ".cpl", ".scr", ".bpl"};
  const char* dot = strrchr(name, '.');
  if (dot == NULL) return 0;
  for (size_t i = 0; i < sizeof endings / sizeof endings[0]; ++i) {
    if (strcasecmp(dot, endings[i]) == 0) return 1;
  }
  return 0;
}

static void read_whole(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd < 0) return;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    size_t size = (size_t)info.st_size, done = 0;
    if (size > capacity) {
      /* Past the scanner's largest image: a block of its own, like any large allocation. */
      if (capacity > kLargest) free(buffer);
      buffer = malloc(size);
      capacity = buffer ? size : 0;
    }
    while (buffer && done < size) {
      ssize_t got = pread(fd, buffer + done, size - done, (off_t)done);
      if (got <= 0) break;
      done += (size_t)got;
    }
    files++;
    bytes += (long long)done;
  }
  close(fd);
}

static void walk(const char* folder) {
  DIR* dir = opendir(folder);
  char** pending = NULL;
  size_t count = 0, room = 0;
  struct dirent* entry;
  if (dir == NULL) return;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    int is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      is_dir = fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    char* path = NULL;
    if (asprintf(&path, "%s/%s", folder, entry->d_name) < 0) continue;
    if (is_dir) {
      if (count == room) {
        room = room ? room * 2 : 16;
        pending = realloc(pending, room * sizeof *pending);
      }
      pending[count++] = path;
      continue;
    }
    if (examined(entry->d_name) && met++ % share_count == share_index) read_whole(path);
    free(path);
  }
  closedir(dir);
  for (size_t i = 0; i < count; ++i) {
    walk(pending[i]);
    free(pending[i]);
  }
  free(pending);
}

/* The scanner's image buffer: kLargest bytes, backed only as far as touched. */
static void map_buffer(void) {
  const size_t huge = (size_t)2 << 20;
  char* mapped = mmap(NULL, kLargest + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  buffer = (char*)(((uintptr_t)mapped + huge - 1) & ~(uintptr_t)(huge - 1));
#ifdef MADV_HUGEPAGE
  madvise(buffer, kLargest, MADV_HUGEPAGE);
#endif
  capacity = kLargest;
}

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--share") == 0) {
    if (sscanf(argv[2], "%lld/%lld", &share_index, &share_count) != 2 || share_count < 1 || share_index < 0 ||
        share_index >= share_count) {
      fprintf(stderr, "read_floor: --share K/N with 0 <= K < N\n");
      return 2;
    }
    first = 3;
  }
  map_buffer();
  for (int i = first; i < argc; ++i) walk(argv[i]);
  printf("%lld files, %lld bytes\n", files, bytes);
  if (capacity > kLargest) free(buffer);
  return 0;
}
