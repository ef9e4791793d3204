// Final paths of open files and new files that replace nothing, on POSIX: what the scanner's
// backups and their manifest are made of.
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix/temp_file.h"

namespace {
std::atomic<unsigned> gCounter{0};

// ".qb-" and eight hexadecimal digits: 16 bytes whatever the target's name, so a name of up to
// NAME_MAX bytes can still be written beside.
std::string ShortTemporaryName(const std::string& folder) {
  const unsigned value = static_cast<unsigned>(::getpid()) * 2654435761u + gCounter++ * 40503u;
  char tail[24];
  std::snprintf(tail, sizeof tail, ".qb-%08x.tmp", value);
  return folder + tail;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives the whole temporary file the target's name unless some entry holds it already.
int NameWithoutReplacing(const std::string& temporary, const std::string& target) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return kNewFileWritten;
  if (errno == EEXIST) return kNewFileNameTaken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return kNewFileFailed;
#endif
  // No such rename here: a second link refuses an existing name as well, then the first goes.
  if (::link(temporary.c_str(), target.c_str()) != 0) return errno == EEXIST ? kNewFileNameTaken : kNewFileFailed;
  ::unlink(temporary.c_str());
  return kNewFileWritten;
}
}  // namespace

std::u16string PlatformFinalPath(PlatformFile* file, const std::u16string& path) {
  const std::string bytes = PosixBytesFromText(path);
  const size_t slash = bytes.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : bytes.substr(0, slash);
  const std::string name = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::u16string();
  // The file itself was opened without following a link, so only its folder can hold links.
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return std::u16string();
  std::string full = real;
  ::free(real);
  if (full.empty() || full.back() != '/') full += '/';
  const std::u16string result = PosixTextFromBytes(full + name);
  return PlatformFileUnchanged(file, result) ? result : std::u16string();
}

int PlatformWriteNewFile(const std::u16string& path, const void* data, size_t count) {
  const std::string target = PosixBytesFromText(path);
  if (target.empty() || target.back() == '/' || path.find(u'\0') != std::u16string::npos) {
    errno = EINVAL;
    return kNewFileFailed;
  }
  const std::string folder = FolderWithSlash(target);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = ShortTemporaryName(folder);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return kNewFileFailed;
  }
  if (fd < 0) return kNewFileFailed;
  bool ok = WriteAllBytes(fd, data, count) && ::fsync(fd) == 0;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  int result = ok ? NameWithoutReplacing(temporary, target) : kNewFileFailed;
  if (result != kNewFileWritten) {
    const int why = ok ? errno : saved;
    ::unlink(temporary.c_str());
    errno = why;
    return result;
  }
  SyncFolder(folder);
  return kNewFileWritten;
}

bool PlatformAppendDurably(const std::u16string& path, const std::string& text) {
  const std::string name = PosixBytesFromText(path);
  struct stat before;
  const bool existed = ::lstat(name.c_str(), &before) == 0;
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  bool ok = WriteAllBytes(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  if (!ok) {
    const int why = errno;
    // A half line would spoil the lines after it: the file goes back to what it held.
    if (::ftruncate(fd, info.st_size) == 0) ::fsync(fd);
    errno = why;
  }
  ::close(fd);
  if (ok && !existed) SyncFolder(FolderWithSlash(name));
  return ok;
}
