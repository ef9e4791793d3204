// File access for the file check on POSIX: no symbolic link is ever followed or replaced, and
// only the file that was read, unchanged since, is replaced. A file is opened in its folder,
// which is opened first and held: every later step (the checks of its name, the new file, the
// swap, the removal) goes through that folder's descriptor, never through the path again, so a
// folder renamed or swapped for a link meanwhile cannot send a step to another folder's files.
// The path is asked only whether it still leads to that folder.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix/file_rights.h"
#include "platform/posix/open_folders.h"
#include "platform/read_whole.h"
#include "platform/write_beside.h"

struct PlatformFile {
  int fd;
  struct stat opened;  // as it was when opened, before any byte was read
  std::shared_ptr<OpenFolder> held;  // the folder it was opened in
  int folder;                        // held's descriptor
  struct stat folderOpened;
  std::string name;  // its name in that folder
};

namespace {
std::atomic<void (*)(void*)> gBeforeReplace{nullptr};
thread_local bool tFolderMoved = false;
const char kMovedText[] = "moved while it was checked";
std::atomic<void*> gBeforeReplaceContext{nullptr};

bool Refuse(std::string* whyNot, const std::string& text) {
  if (whyNot != nullptr) *whyNot = text;
  return false;
}

// A step's failure in plain words, with the system's own (errno is read at once).
std::string Failed(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

std::string LinksText(nlink_t links) { return "has " + std::to_string(static_cast<unsigned long long>(links)) + " hard links"; }

void RunBeforeReplace() {
  if (void (*action)(void*) = gBeforeReplace.exchange(nullptr)) action(gBeforeReplaceContext.load());
}

bool SameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The same file with the same contents; a rename sets the change time, which is left out here.
bool SameFileAndContents(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim);
}

bool SameContentState(const struct stat& a, const struct stat& b) {
  return SameFileAndContents(a, b) && SameTime(a.st_ctim, b.st_ctim);
}

bool NotBefore(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// File times come from the system's coarse clock. A file changed within the current tick could
// be written again within that tick without its times moving, so the read begins only once the
// clock has passed its times: every later write then shows. Waits a few milliseconds at most.
void WaitPastChangeTimes(int fd, struct stat* info) {
  for (int waited = 0; waited < 50; ++waited) {
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return;
    if (!NotBefore(info->st_mtim, now) && !NotBefore(info->st_ctim, now)) return;
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
    if (::fstat(fd, info) != 0) return;
  }
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A path's folder and its last part; "." for a path without a folder.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the folder the file was opened in still stands where path says: the path's folder, as
// the system resolves it now, is that very folder. A folder renamed, swapped with another or
// replaced by a link since gives false.
bool FolderStands(const PlatformFile* file, const std::u16string& path) {
  std::string folder, name;
  SplitPath(PosixBytesFromText(path), &folder, &name);
  struct stat now;
  return name == file->name && ::stat(folder.c_str(), &now) == 0 && SameInode(now, file->folderOpened);
}

// Whether the name in the file's folder leads to the very file that was read, its contents
// unchanged since it was opened (it has just been renamed), and no link to it made meanwhile.
bool StillTheFileRead(PlatformFile* file, const std::string& name) {
  struct stat now, named;
  if (::fstat(file->fd, &now) != 0 || !SameFileAndContents(file->opened, now) || now.st_nlink != 1) return false;
  return ::fstatat(file->folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
         SameInode(named, now);
}

// O_NONBLOCK keeps a FIFO from stalling the open; it is not a regular file and is refused.
// O_NOATIME spares the file system an access-time write per file read; the system grants it only
// to the file's owner (or a holder of CAP_FOWNER) and says EPERM to anyone else, who opens the
// file as usual. Once refused it is not asked again: a tree of other owners' files would
// otherwise cost two opens a file, and an access time written is no harm.
std::atomic<bool> gNoAtimeRefused{false};

int OpenToRead(int folder, const std::string& name) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
#ifdef O_NOATIME
  if (!gNoAtimeRefused.load(std::memory_order_relaxed)) {
    int fd = ::openat(folder, name.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    gNoAtimeRefused.store(true, std::memory_order_relaxed);
  }
#endif
  return ::openat(folder, name.c_str(), flags);
}

// Opening for writing without O_TRUNC changes nothing; a running program gives ETXTBSY.
bool CanOpenForWriting(int folder, const std::string& name) {
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  // A file that nobody may write is read-only even to the superuser, who could open it.
  return regular && (info.st_mode & 0222) != 0;
}

// A read lease on the file read, taken right before the copy takes its name: while it holds, no
// other program has the file open for writing, and one that opens it for writing breaks it (its
// open then waits until this file is let go). A program that opened the file just before the
// swap would otherwise write, after the last check, into the original that is then removed.
enum class Lease { kHeld, kOpenForWriting, kNone };

Lease TakeReadLease(int fd) {
#if defined(F_SETLEASE) && defined(F_SETSIG)
  // A lease that breaks signals its holder, by default with SIGIO, which ends a process: SIGURG
  // is named instead, which a process ignores unless it asks for it. The checks ask the lease.
  if (::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  if (errno == EAGAIN) return Lease::kOpenForWriting;
#endif
  // No lease to be had (a file system without them, or leases turned off): the other checks
  // stand alone, as on a system without leases.
  (void)fd;
  return Lease::kNone;
}

bool LeaseUnbroken(int fd, Lease lease) {
#ifdef F_GETLEASE
  if (lease == Lease::kHeld) return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
#endif
  (void)fd;
  return true;
}

// The commit's check of the file that came out of the target's place: the very file that was
// read, and the lease unbroken. A program's new build saved over the file an instant after the
// last check fails it, and is swapped back.
// The folder is asked again too: one moved in that instant is swapped back as well.
struct ReadFileCheck {
  PlatformFile* original;
  const std::u16string* path;
  Lease lease;
  bool moved = false;
};

bool CameOutAsRead(const std::u16string& name, void* context) {
  ReadFileCheck* check = static_cast<ReadFileCheck*>(context);
  std::string folder, leaf;
  SplitPath(PosixBytesFromText(name), &folder, &leaf);
  if (!StillTheFileRead(check->original, leaf) || !LeaseUnbroken(check->original->fd, check->lease)) return false;
  check->moved = !FolderStands(check->original, *check->path);
  return !check->moved;
}
}  // namespace

void PlatformInjectBeforeReplace(void (*action)(void* context), void* context) {
  gBeforeReplace.store(action);
  gBeforeReplaceContext.store(context);
}

PlatformFile* PlatformOpenForReading(const std::u16string& path, const PlatformFolderId* folderFound) {
  tFolderMoved = false;
  std::string folderPath, name;
  SplitPath(PosixBytesFromText(path), &folderPath, &name);
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return nullptr;
  }
  // Where the walk found the file, it is read in the very folder the walk listed: one kept open
  // for earlier files where that is it (its descriptor holds that folder, wherever it is now;
  // whether it still stands at its path is asked before any rewrite), else the folder the path
  // leads to now, which must be that folder, or the file is not read.
  std::shared_ptr<OpenFolder> folder;
  const auto isFound = [folderFound](const struct stat& info) {
    return static_cast<uint64_t>(info.st_dev) == folderFound->volume && static_cast<uint64_t>(info.st_ino) == folderFound->index;
  };
  if (folderFound != nullptr) folder = KeptFolder(OpenFolderKey(folderPath), *folderFound);
  if (!folder) {
    folder = std::make_shared<OpenFolder>();
    folder->fd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd < 0 || ::fstat(folder->fd, &folder->info) != 0) return nullptr;
    folder->path = OpenFolderKey(folderPath);
    if (folderFound != nullptr && !isFound(folder->info)) {
      tFolderMoved = true;
      errno = ENOENT;
      return nullptr;
    }
    if (folderFound != nullptr) KeepFolder(folder);
  }
  int fd = OpenToRead(folder->fd, name);
  // This one stat is all a clean file costs beyond the open and the reads: the size is answered
  // from it, and the identity checks run only once a file is to be rewritten.
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int why = errno;
    if (fd >= 0) ::close(fd);
    errno = why;
    return nullptr;
  }
  WaitPastChangeTimes(fd, &info);
  return new PlatformFile{fd, info, folder, folder->fd, folder->info, name};
}

bool PlatformLastOpenFoundFolderMoved() { return tFolderMoved; }

// Every name a folder lists opens by that name here.
bool PlatformLastOpenRefusedName() { return false; }

bool PlatformFileUnchanged(PlatformFile* file, const std::u16string& path) {
  if (file == nullptr) return false;
  struct stat now, named;
  if (::fstat(file->fd, &now) != 0 || !SameContentState(file->opened, now)) return false;
  // The name must still lead to this very file, not to one put in its place, and in the folder
  // that path still leads to.
  if (!FolderStands(file, path)) return false;
  if (::fstatat(file->folder, file->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return false;
  return SameInode(named, now);
}

bool PlatformFileSize(PlatformFile* file, int64_t* size) {
  if (file == nullptr) return false;
  *size = static_cast<int64_t>(file->opened.st_size);
  return true;
}

bool PlatformReadAll(PlatformFile* file, void* buffer, size_t count) {
  if (file == nullptr) return false;
  return ReadWhole(buffer, count, [file](uint8_t* out, size_t offset, size_t wanted) -> int64_t {
    ssize_t n;
    do {
      n = ::pread(file->fd, out, wanted, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
  });
}

size_t PlatformReadHead(PlatformFile* file, void* buffer, size_t count) {
  if (file == nullptr) return 0;
  ssize_t n;
  do {
    n = ::pread(file->fd, buffer, count, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void PlatformClose(PlatformFile* file) {
  if (file == nullptr) return;
  ::close(file->fd);
  delete file;
}

bool PlatformCanOpenForWriting(const std::u16string& path) {
  return CanOpenForWriting(AT_FDCWD, PosixBytesFromText(path));
}

bool PlatformMayReplace(PlatformFile* original, const std::u16string& path, std::string* whyNot) {
  struct stat now;
  if (original == nullptr) return Refuse(whyNot, "not open");
  // Asked first: nothing is prepared, a backup included, for a file whose folder has gone.
  if (!FolderStands(original, path)) return Refuse(whyNot, kMovedText);
  if (::fstat(original->fd, &now) != 0) return Refuse(whyNot, Failed("cannot be examined"));
  if (now.st_nlink > 1) return Refuse(whyNot, LinksText(now.st_nlink));
  if ((now.st_mode & 0222) == 0) return Refuse(whyNot, "read-only");
  // Only the superuser may give a file to another user; whoever else may write the file but does
  // not own it would become its owner. Asked here, before anything is written.
  if (::geteuid() != 0 && now.st_uid != ::geteuid()) return Refuse(whyNot, "cannot keep its owner");
  if (!SeesEveryAttribute(original->fd, whyNot)) return false;
  if (!CanOpenForWriting(original->folder, original->name)) return Refuse(whyNot, Failed("cannot be opened for writing"));
  return true;
}

bool PlatformReplaceContents(PlatformFile* original, const std::u16string& path, const void* data, size_t count,
                             std::string* whyNot) {
  std::string ignored;
  if (whyNot == nullptr) whyNot = &ignored;
  whyNot->clear();
  if (!PlatformMayReplace(original, path, whyNot)) return false;

  BesideFile copy;
  if (!BesideCreateIn(&copy, original->folder, path, BesideUser::kRewrite, 0600)) {
    return Refuse(whyNot, Failed("no temporary file can be made beside it"));
  }
  const int copyFd = static_cast<int>(copy.handle);
  bool ok = BesideWrite(&copy, data, count) || Refuse(whyNot, Failed("the cleaned copy cannot be written"));
  // Every right goes onto the copy, and is read back, before the copy has a name.
  ok = ok && CopyRights(original->fd, original->opened, copyFd, whyNot) && SameRights(original->fd, copyFd, whyNot);
  ok = ok && (BesideFlush(&copy) || Refuse(whyNot, Failed("the cleaned copy cannot be flushed to disk")));
  // Right before the replacement: the file is still the one that was read, has one name and may
  // still be written.
  ok = ok && (FolderStands(original, path) || Refuse(whyNot, kMovedText));
  ok = ok && (PlatformFileUnchanged(original, path) || Refuse(whyNot, "changed while it was checked"));
  ok = ok && PlatformMayReplace(original, path, whyNot);
  if (ok) RunBeforeReplace();
  // The lease is the last thing asked before the copy is named: from the name on, only the swap
  // and one look at what came out stand between it and the removal of the file read.
  ReadFileCheck check{original, &path, ok ? TakeReadLease(original->fd) : Lease::kNone};
  ok = ok && (check.lease != Lease::kOpenForWriting || Refuse(whyNot, "open for writing by another program"));
  if (ok) {
    switch (BesideCommitExchange(&copy, BesideCheck{CameOutAsRead, &check})) {
      case kBesideCommitted:
        break;
      case kBesideCheckFailed:
        ok = Refuse(whyNot, check.moved ? kMovedText : "changed while it was checked");
        break;
      default:
        ok = Refuse(whyNot, Failed("the cleaned copy cannot take its place"));
    }
  }
  if (!ok) BesideRollBack(&copy);
  return ok;
}

bool PlatformRemoveIfUnused(PlatformFile* file, const std::u16string& path, std::string* whyNot) {
  if (!PlatformFileUnchanged(file, path)) return Refuse(whyNot, "changed while it was examined");
  // A write lease is granted only while no other descriptor has the file open, nor holds a lease
  // on it. It is let go once the name is gone; a lease that breaks signals SIGURG, which is ignored.
  bool leased = false;
#if defined(F_SETLEASE) && defined(F_SETSIG)
  if (::fcntl(file->fd, F_SETSIG, SIGURG) == 0 && ::fcntl(file->fd, F_SETLEASE, F_WRLCK) == 0) {
    leased = true;
  } else if (errno == EAGAIN || errno == EBUSY) {
    return Refuse(whyNot, "in use by another program");
  } else if (errno == EACCES) {
    // Only its owner may ask: another user's file, perhaps still in that user's work, stays.
    return Refuse(whyNot, "owned by another user");
  }
#endif
  // Without a lease (a file system without them) the checks stand alone.
  bool ok = PlatformFileUnchanged(file, path) || Refuse(whyNot, "changed while it was examined");
  ok = ok && (::unlinkat(file->folder, file->name.c_str(), 0) == 0 || Refuse(whyNot, Failed("cannot be removed")));
#ifdef F_SETLEASE
  if (leased) ::fcntl(file->fd, F_SETLEASE, F_UNLCK);
#endif
  return ok;
}

bool PlatformRenameReplacing(const std::u16string& from, const std::u16string& to) {
  return rename(PosixBytesFromText(from).c_str(), PosixBytesFromText(to).c_str()) == 0;
}

bool PlatformDeleteFile(const std::u16string& path) { return unlink(PosixBytesFromText(path).c_str()) == 0; }
