// File copy on POSIX, standing in for CopyFileW: the whole contents go to a temporary file
// beside the target, which then takes the target's place in one step, so a failed copy leaves
// the target as it was. A link is never followed or replaced, and a target without write
// permission is refused, as Windows refuses a read-only one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/platform.h"

namespace {

bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, data, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyBody(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(got))) return false;
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

// Creates a fresh temporary file in folder; -1 when none can be made.
int MakeTemporary(const std::string& folder, mode_t mode, std::string* name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + ".quarrow-copy-" + std::to_string(random());
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// An existing target may be replaced only when it is a plain file that may be written.
bool TargetMayBeReplaced(const std::string& target) {
  struct stat info;
  if (lstat(target.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(target.c_str(), W_OK) == 0;
}

}  // namespace

bool PlatformCopyFile(const std::u16string& from, const std::u16string& to, bool failIfExists) {
  if (from.empty() || to.empty()) return false;
  if (from.find(u'\0') != std::u16string::npos || to.find(u'\0') != std::u16string::npos) return false;
  const std::string source = PosixBytesFromText(from);
  const std::string target = PosixBytesFromText(to);
  if (target.back() == '/') return false;

  int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat sourceInfo;
  if (fstat(in, &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode) || !TargetMayBeReplaced(target)) {
    close(in);
    return false;
  }

  std::string temporary;
  int out = MakeTemporary(FolderOf(target), sourceInfo.st_mode & 0777, &temporary);
  if (out < 0) {
    close(in);
    return false;
  }
  bool done = CopyBody(in, out) && fsync(out) == 0;
  close(in);
  done = close(out) == 0 && done;
  if (done) {
    // link() refuses an existing target, rename() replaces it in one step.
    done = failIfExists ? link(temporary.c_str(), target.c_str()) == 0
                        : TargetMayBeReplaced(target) && rename(temporary.c_str(), target.c_str()) == 0;
  }
  if (!done || failIfExists) unlink(temporary.c_str());
  return done;
}
