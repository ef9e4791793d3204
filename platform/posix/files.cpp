// File access for the file check on POSIX: no symbolic link is ever followed or replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/file_faults.h"
#include "platform/platform.h"

struct PlatformFile {
  int fd;
};

namespace {
std::atomic<ReplaceFault> gFault{ReplaceFault::kNone};

bool Fails(ReplaceFault step) { return gFault.load(std::memory_order_relaxed) == step; }

bool WriteAll(int fd, const uint8_t* data, size_t count) {
  size_t limit = Fails(ReplaceFault::kWriteHalf) ? count / 2 : count;
  size_t done = 0;
  while (done < limit) {
    ssize_t n = ::write(fd, data + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == count;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the target, named with a leading dot so that no walk takes it up.
int CreateTemporary(const std::string& folder, std::string* name) {
  if (Fails(ReplaceFault::kCreateTemp)) return -1;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + "/.quarrow-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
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

  const std::string folder = FolderOf(target);
  std::string temporary;
  int fd = CreateTemporary(folder, &temporary);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), count);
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
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);  // make the rename itself durable
    ::close(folderFd);
  }
  return true;
}
