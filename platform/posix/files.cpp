// File access for the file check on POSIX: no symbolic link is ever followed or replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/file_faults.h"
#include "platform/platform.h"
#include "platform/posix/temp_file.h"

struct PlatformFile {
  int fd;
};

namespace {
std::atomic<ReplaceFault> gFault{ReplaceFault::kNone};

bool Fails(ReplaceFault step) { return gFault.load(std::memory_order_relaxed) == step; }

// The fault hook can stop the write half-way, as a full disk would.
bool WriteImage(int fd, const void* data, size_t count) {
  size_t limit = Fails(ReplaceFault::kWriteHalf) ? count / 2 : count;
  return WriteAllBytes(fd, data, limit) && limit == count;
}
}  // namespace

void PlatformInjectReplaceFault(ReplaceFault fault) { gFault.store(fault); }

PlatformFile* PlatformOpenForReading(const std::u16string& path) {
  // O_NONBLOCK keeps a FIFO from stalling the open; it is not a regular file and is refused.
  int fd = ::open(PosixBytesFromText(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return new PlatformFile{fd};
}

bool PlatformFileSize(PlatformFile* file, int64_t* size) {
  struct stat info;
  if (file == nullptr || ::fstat(file->fd, &info) != 0) return false;
  *size = static_cast<int64_t>(info.st_size);
  return true;
}

bool PlatformReadAll(PlatformFile* file, void* buffer, size_t count) {
  if (file == nullptr) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(file->fd, out + done, count - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void PlatformClose(PlatformFile* file) {
  if (file == nullptr) return;
  ::close(file->fd);
  delete file;
}

bool PlatformCanOpenForWriting(const std::u16string& path) {
  // Opening for writing without O_TRUNC changes nothing; a running program gives ETXTBSY.
  int fd = ::open(PosixBytesFromText(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  // A file that nobody may write is read-only even to the superuser, who could open it.
  return regular && (info.st_mode & 0222) != 0;
}

bool PlatformReplaceContents(const std::u16string& path, const void* data, size_t count) {
  const std::string target = PosixBytesFromText(path);
  struct stat original;
  if (::lstat(target.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) return false;

  std::string temporary;
  int fd = Fails(ReplaceFault::kCreateTemp) ? -1 : CreateTemporaryBeside(target, 0600, &temporary);
  if (fd < 0) return false;
  bool ok = WriteImage(fd, data, count);
  // The copy takes the original's rights and, where allowed, its owner.
  ok = ok && ::fchmod(fd, original.st_mode & 07777) == 0;
  if (ok && (original.st_uid != ::geteuid() || original.st_gid != ::getegid())) {
    (void)!::fchown(fd, original.st_uid, original.st_gid);
  }
  ok = ok && !Fails(ReplaceFault::kFlush) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && !Fails(ReplaceFault::kReplace) && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string folder = FolderWithSlash(target);
  int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);  // make the rename itself durable
    ::close(folderFd);
  }
  return true;
}
