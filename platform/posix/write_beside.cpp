// Writing beside a target on POSIX: unnamed (O_TMPFILE) where the file system allows, named with
// a leading dot otherwise; named, where it must be, only in the commit. Every call goes through
// a folder descriptor and a name in it: the caller's open folder in the folder's own form, the
// current folder and the whole path in the path form, so both forms run the same steps.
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
#include "platform/paths.h"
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

// The folder descriptor the calls go through, and the name of a path there: its last part in the
// open folder, the path itself from the current folder.
int At(const BesideFile* file) { return file->folder >= 0 ? static_cast<int>(file->folder) : AT_FDCWD; }

std::string In(const BesideFile* file, const std::u16string& path) {
  const std::string bytes = Native(path);
  if (file->folder < 0) return bytes;
  const size_t slash = bytes.rfind('/');
  return slash == std::string::npos ? bytes : bytes.substr(slash + 1);
}

// Links an unnamed file in: by its descriptor where the process may, through /proc otherwise
// (which needs no privilege). Fails with EEXIST when the name is taken.
int LinkUnnamed(int fd, int at, const std::string& name) {
  if (::linkat(fd, "", at, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW);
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
void SyncFolder(const BesideFile* file) {
  if (file->folder >= 0) {
    ::fsync(static_cast<int>(file->folder));
    return;
  }
  const std::string folder = FolderOf(Native(file->target));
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
    if (LinkUnnamed(static_cast<int>(file->handle), At(file), In(file, PosixTextFromBytes(name))) == 0) {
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
  SyncFolder(file);
}

bool Exchange(int at, const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  return ::renameat2(at, a.c_str(), at, b.c_str(), RENAME_EXCHANGE) == 0;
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

bool BesideCreateIn(BesideFile* file, intptr_t folderFd, const std::u16string& target, BesideUser user, uint32_t mode) {
  *file = BesideFile();
  file->user = user;
  file->target = target;
  file->folder = folderFd;
  if (Fault(file, BesideStep::kCreate, ENOSPC)) return false;
  const std::string folder = FolderOf(Native(target));
  const std::string here = file->folder >= 0 ? "." : folder.empty() ? "." : folder;
#ifdef O_TMPFILE
  int fd = ::openat(At(file), here.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) {
    file->handle = fd;
    return true;
  }
#endif
  // No unnamed files here (an older kernel, a file system without them): a named one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = NextName(folder);
    int named = ::openat(At(file), In(file, PosixTextFromBytes(name)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode));
    if (named >= 0) {
      file->handle = named;
      GiveName(file, PosixTextFromBytes(name));
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool BesideCreate(BesideFile* file, const std::u16string& target, BesideUser user, uint32_t mode) {
  return BesideCreateIn(file, -1, target, user, mode);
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
  const int at = At(file);
  const std::string copy = In(file, file->name);
  const std::string target = In(file, file->target);
  if (Exchange(at, copy, target)) {
    if (check.holds(file->name, check.context)) {
      ::unlinkat(at, copy.c_str(), 0);  // what came out, checked
      Committed(file);
      return kBesideCommitted;
    }
    // Swapped back, the temporary name holds the new file again, for the roll back. Where that
    // fails it holds what came out, which must never be removed: the name is forgotten.
    if (!Exchange(at, copy, target)) ForgetName(file);
    return kBesideCheckFailed;
  }
  if (!NoExchangeHere()) return kBesideCommitFailed;
  // No swapping here (another system, or a file system without it): the check is asked of the
  // target itself, and the rename follows at once.
  if (!check.holds(file->target, check.context)) return kBesideCheckFailed;
  if (::renameat(at, copy.c_str(), at, target.c_str()) != 0) return kBesideCommitFailed;
  Committed(file);
  return kBesideCommitted;
}

bool BesideCommitReplace(BesideFile* file) {
  if (Fault(file, BesideStep::kCommit, EACCES) || !NameTemporary(file)) return false;
  if (::renameat(At(file), In(file, file->name).c_str(), At(file), In(file, file->target).c_str()) != 0) return false;
  Committed(file);
  return true;
}

int BesideCommitNoReplace(BesideFile* file) {
  if (Fault(file, BesideStep::kCommit, EACCES)) return kNewFileFailed;
  const int at = At(file);
  const std::string target = In(file, file->target);
  if (file->name.empty()) {
    // Unnamed: one link straight to the target's name, which refuses a name that is taken.
    if (LinkUnnamed(static_cast<int>(file->handle), at, target) != 0) return errno == EEXIST ? kNewFileNameTaken : kNewFileFailed;
    Committed(file);
    return kNewFileWritten;
  }
  const std::string temporary = In(file, file->name);
#ifdef RENAME_NOREPLACE
  if (::renameat2(at, temporary.c_str(), at, target.c_str(), RENAME_NOREPLACE) == 0) {
    Committed(file);
    return kNewFileWritten;
  }
  if (errno == EEXIST) return kNewFileNameTaken;
  if (!NoExchangeHere()) return kNewFileFailed;
#endif
  // No such rename here: a second link refuses an existing name as well, then the first goes.
  if (::linkat(at, temporary.c_str(), at, target.c_str(), 0) != 0) return errno == EEXIST ? kNewFileNameTaken : kNewFileFailed;
  ::unlinkat(at, temporary.c_str(), 0);
  Committed(file);
  return kNewFileWritten;
}

void BesideRollBack(BesideFile* file) {
  const int saved = errno;  // the caller still reports the step that failed
  if (file->handle >= 0) ::close(static_cast<int>(file->handle));
  file->handle = -1;
  if (!file->name.empty() && !BesideFaultSet(file->user, BesideStep::kRollBack)) ::unlinkat(At(file), In(file, file->name).c_str(), 0);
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
  if (ok && !existed) SyncFolder(&file);
  return ok;
}

bool BesideNameInUse(const std::u16string& path) { return beside_names::InUse(path); }
