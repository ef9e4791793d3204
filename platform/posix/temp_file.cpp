// Temporary files beside a target, on POSIX: unnamed (O_TMPFILE) where the file system allows,
// named with a leading dot otherwise.
#include "platform/posix/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/temp_name.h"

namespace {
std::atomic<unsigned> gCounter{0};

std::string NextName(const std::string& folder) {
  return folder + ShortTemporaryName(static_cast<uint32_t>(::getpid()), gCounter++, ".tmp");
}

// Links an unnamed file into the folder: by its descriptor where the process may, through
// /proc otherwise (which needs no privilege).
int LinkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}
}  // namespace

bool WriteAllBytes(int fd, const void* data, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

std::string FolderWithSlash(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool CreateTemporaryBeside(const std::string& target, mode_t mode, TemporaryFile* temporary) {
  *temporary = TemporaryFile();
  temporary->folder = FolderWithSlash(target);
#ifdef O_TMPFILE
  const std::string folder = temporary->folder.empty() ? std::string(".") : temporary->folder;
  temporary->fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (temporary->fd >= 0) return true;
#endif
  // No unnamed files here (an older kernel, a file system without them): a named one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NextName(temporary->folder);
    temporary->fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (temporary->fd >= 0) {
      temporary->name = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool NameTemporary(TemporaryFile* temporary) {
  if (!temporary->name.empty()) return true;
  if (temporary->fd < 0) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NextName(temporary->folder);
    if (LinkUnnamed(temporary->fd, name) == 0) {
      temporary->name = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void DiscardTemporary(TemporaryFile* temporary) {
  if (temporary->fd >= 0) ::close(temporary->fd);
  temporary->fd = -1;
  if (!temporary->name.empty()) ::unlink(temporary->name.c_str());
  temporary->name.clear();
}
