// Writing beside a target on POSIX: unnamed (O_TMPFILE) where the file system allows, named with
// a leading dot otherwise; named, where it must be, only in the commit.
#include "platform/write_beside.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/beside_names.h"
#include "platform/platform.h"
#include "platform/temp_name.h"

namespace {
std::atomic<unsigned> gCounter{0};

using beside_names::ForgetName;
using beside_names::GiveName;

// A failing step says so as the system would, so that the caller's words for it read the same.
bool Fault(const BesideFile* file, BesideStep step, int error) {
  if (!BesideFaultSet(file->user, step)) return false;
  errno = error;
  return true;
}

std::string Native(const std::u16string& path) { return PosixBytesFromText(path); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NextName(const std::string& folder) {
  return folder + ShortTemporaryName(static_cast<uint32_t>(::getpid()), gCounter++, ".tmp");
}

// Links an unnamed file in: by its descriptor where the process may, through /proc otherwise
// (which needs no privilege). Fails with EEXIST when the name is taken.
int LinkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Makes a rename or a link durable.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives an unnamed file its temporary name, as late as can be.
bool NameTemporary(BesideFile* file) {
  if (!file->name.empty()) return true;
  const std::string folder = FolderOf(Native(file->target));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = NextName(folder);
    if (LinkUnnamed(static_cast<int>(file->handle), name) == 0) {
      GiveName(file, PosixTextFromBytes(name));
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The commit is done: the temporary name is the target's now, or gone.
void Committed(BesideFile* file) {
  ForgetName(file);
  ::close(static_cast<int>(file->handle));
  file->handle = -1;
  SyncFolder(FolderOf(Native(file->target)));
}

bool Exchange(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  errno = ENOSYS;
  return false;
#endif
}

bool NoExchangeHere() { return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP; }

// The end of the file, cut back to just after its last newline (a line a kill or a power cut left
// unfinished); false when it cannot be read or cut.
bool CutUnfinishedLine(int fd, off_t* end) {
  char buffer[4096];
  off_t at = *end;
  while (at > 0) {
    const off_t from = at > static_cast<off_t>(sizeof buffer) ? at - static_cast<off_t>(sizeof buffer) : 0;
    const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(at - from), from);
    if (got != at - from) return false;
    for (ssize_t i = got; i > 0; --i) {
      if (buffer[i - 1] != '\n') continue;
      const off_t keep = from + i;
      if (keep == *end) return true;
      *end = keep;
      return ::ftruncate(fd, keep) == 0 && ::fsync(fd) == 0;
    }
    at = from;
  }
  *end = 0;
  return ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
}
}  // namespace

bool BesideCreate(BesideFile* file, const std::u16string& target, BesideUser user, uint32_t mode) {
  *file = BesideFile();
  file->user = user;
  file->target = target;
  if (Fault(file, BesideStep::kCreate, ENOSPC)) return false;
  const std::string folder = FolderOf(Native(target));
#ifdef O_TMPFILE
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) {
    file->handle = fd;
    return true;
  }
#endif
  // No unnamed files here (an older kernel, a file system without them): a named one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = NextName(folder);
    int named = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (named >= 0) {
      file->handle = named;
      GiveName(file, PosixTextFromBytes(name));
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool BesideWrite(BesideFile* file, const void* data, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (BesideFaultSet(file->user, BesideStep::kWrite)) {
    WriteAll(static_cast<int>(file->handle), bytes, count / 2);
    errno = ENOSPC;
    return false;
  }
  return file->handle >= 0 && WriteAll(static_cast<int>(file->handle), bytes, count);
}

bool BesideFlush(BesideFile* file) {
  if (Fault(file, BesideStep::kFlush, EIO)) return false;
  return file->handle >= 0 && ::fsync(static_cast<int>(file->handle)) == 0;
}

int BesideCommitExchange(BesideFile* file, const BesideCheck& check) {
  if (Fault(file, BesideStep::kCommit, EACCES) || !NameTemporary(file)) return kBesideCommitFailed;
  const std::string copy = Native(file->name);
  const std::string target = Native(file->target);
  if (Exchange(copy, target)) {
    if (check.holds(file->name, check.context)) {
      ::unlink(copy.c_str());  // what came out, checked
      Committed(file);
      return kBesideCommitted;
    }
    // Swapped back, the temporary name holds the new file again, for the roll back. Where that
    // fails it holds what came out, which must never be removed: the name is forgotten.
    if (!Exchange(copy, target)) ForgetName(file);
    return kBesideCheckFailed;
  }
  if (!NoExchangeHere()) return kBesideCommitFailed;
  // No swapping here (another system, or a file system without it): the check is asked of the
  // target itself, and the rename follows at once.
  if (!check.holds(file->target, check.context)) return kBesideCheckFailed;
  if (::rename(copy.c_str(), target.c_str()) != 0) return kBesideCommitFailed;
  Committed(file);
  return kBesideCommitted;
}

bool BesideCommitReplace(BesideFile* file) {
  if (Fault(file, BesideStep::kCommit, EACCES) || !NameTemporary(file)) return false;
  if (::rename(Native(file->name).c_str(), Native(file->target).c_str()) != 0) return false;
  Committed(file);
  return true;
}

int BesideCommitNoReplace(BesideFile* file) {
  if (Fault(file, BesideStep::kCommit, EACCES)) return kNewFileFailed;
  const std::string target = Native(file->target);
  if (file->name.empty()) {
    // Unnamed: one link straight to the target's name, which refuses a name that is taken.
    if (LinkUnnamed(static_cast<int>(file->handle), target) != 0) return errno == EEXIST ? kNewFileNameTaken : kNewFileFailed;
    Committed(file);
    return kNewFileWritten;
  }
  const std::string temporary = Native(file->name);
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    Committed(file);
    return kNewFileWritten;
  }
  if (errno == EEXIST) return kNewFileNameTaken;
  if (!NoExchangeHere()) return kNewFileFailed;
#endif
  // No such rename here: a second link refuses an existing name as well, then the first goes.
  if (::link(temporary.c_str(), target.c_str()) != 0) return errno == EEXIST ? kNewFileNameTaken : kNewFileFailed;
  ::unlink(temporary.c_str());
  Committed(file);
  return kNewFileWritten;
}

void BesideRollBack(BesideFile* file) {
  const int saved = errno;  // the caller still reports the step that failed
  if (file->handle >= 0) ::close(static_cast<int>(file->handle));
  file->handle = -1;
  if (!file->name.empty() && !BesideFaultSet(file->user, BesideStep::kRollBack)) ::unlink(Native(file->name).c_str());
  ForgetName(file);
  errno = saved;
}

// An append mode of the module rather than a whole new manifest put in its place: the manifest
// grows by one line per backup, so writing it whole would cost the square of its length over a
// scan, and two scanners sharing the folder would still need a lock not to drop each other's
// lines. The lock is an advisory one on the file itself, held from the open to the close.
bool BesideAppend(const std::u16string& path, const std::string& text, BesideUser user) {
  BesideFile file;
  file.user = user;
  file.target = path;
  if (Fault(&file, BesideStep::kCreate, EACCES)) return false;
  const std::string name = Native(path);
  struct stat before;
  const bool existed = ::lstat(name.c_str(), &before) == 0;
  int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!ok) {
    if (errno == 0) errno = EINVAL;
    ::close(fd);
    return false;
  }
  file.handle = fd;
  off_t end = info.st_size;
  ok = CutUnfinishedLine(fd, &end) && BesideWrite(&file, text.data(), text.size()) && BesideFlush(&file);
  struct stat after;
  ok = ok && !Fault(&file, BesideStep::kCommit, EIO) && ::fstat(fd, &after) == 0 &&
       after.st_size == end + static_cast<off_t>(text.size());
  if (!ok) {
    const int why = errno;
    // A half line would spoil the lines after it: the file goes back to what it held. The lock
    // keeps any other appender out meanwhile, so nobody's line is cut with it.
    if (!BesideFaultSet(user, BesideStep::kRollBack) && ::ftruncate(fd, end) == 0) ::fsync(fd);
    errno = why;
  }
  ::close(fd);  // lets the lock go
  if (ok && !existed) SyncFolder(FolderOf(name));
  return ok;
}

bool BesideNameInUse(const std::u16string& path) { return beside_names::InUse(path); }
