// Drives and folder listings on POSIX: drives come from a table the caller fills (there are no
// drive letters here); listings read the entries with getdents64 and never follow a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix/open_folders.h"
#include "platform/walk.h"

namespace {

struct DriveSlot {
  int type = kDriveNoRootDir;
  std::string root;  // native bytes, ending in '/'
};

std::mutex g_driveLock;
DriveSlot g_drives[26];

int DriveIndex(char16_t letter) {
  if (letter >= u'A' && letter <= u'Z') return letter - u'A';
  if (letter >= u'a' && letter <= u'z') return letter - u'a';
  return -1;
}

bool IsDeclaredRoot(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_driveLock);
  for (const DriveSlot& slot : g_drives) {
    if (!slot.root.empty() && slot.root == folder) return true;
  }
  return false;
}

}  // namespace

void PosixSetDrive(char16_t letter, int type, const std::string& rootFolder) {
  int index = DriveIndex(letter);
  if (index < 0) return;
  std::lock_guard<std::mutex> hold(g_driveLock);
  DriveSlot& slot = g_drives[index];
  slot.type = type;
  slot.root = rootFolder;
  if (slot.root.empty() || slot.root.back() != '/') slot.root += '/';
}

void PosixClearDrives() {
  std::lock_guard<std::mutex> hold(g_driveLock);
  for (DriveSlot& slot : g_drives) slot = DriveSlot();
}

int PlatformDriveType(char16_t letter) {
  int index = DriveIndex(letter);
  if (index < 0) return kDriveNoRootDir;
  std::lock_guard<std::mutex> hold(g_driveLock);
  return g_drives[index].type;
}

bool PlatformDriveWalkable(char16_t, std::string*) { return true; }

std::u16string PlatformDriveRoot(char16_t letter) {
  int index = DriveIndex(letter);
  if (index < 0) return std::u16string();
  std::lock_guard<std::mutex> hold(g_driveLock);
  const DriveSlot& slot = g_drives[index];
  if (slot.type == kDriveNoRootDir || slot.root.empty()) return std::u16string();
  return PosixTextFromBytes(slot.root);
}

// A listing reads the folder's entries straight from the system, a block at a time, on the
// descriptor it opened: no directory stream, whose opening asks the system twice more per folder
// what the open already told. The folder's identity is taken once, when it is opened.
static std::atomic<bool> gKeepListedFolders{false};

struct PlatformListing {
  int fd;
  std::shared_ptr<OpenFolder> held;  // fd, kept for the files the listing hands on
  struct stat folder;
  size_t next = 0, end = 0;  // the unread entries of block
  alignas(8) char block[32768];
};

namespace {

// Only a real folder counts as one: a link to a folder is an entry like any file, so the walk
// can never run round a loop of links. A folder's identity is taken here, in the folder listed,
// so that the walk can tell it from whatever its path leads to when it is opened later.
bool IsRealFolder(int fd, const char* name, unsigned char type, PlatformEntry* out) {
  out->folderIdKnown = false;
  if (type != DT_DIR && type != DT_UNKNOWN) return false;
  // "." and ".." are never walked: their identity is not asked for.
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return true;
  struct stat info;
  if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return type == DT_DIR;
  if (!S_ISDIR(info.st_mode)) return false;
  out->folderIdKnown = true;
  out->folderId.volume = static_cast<uint64_t>(info.st_dev);
  out->folderId.index = static_cast<uint64_t>(info.st_ino);
  return true;
}

// The next entry; false at the end of the folder and on an error alike: both end the listing.
bool ReadEntry(PlatformListing* listing, PlatformEntry* out) {
  if (listing->next >= listing->end) {
    const ssize_t got = getdents64(listing->fd, listing->block, sizeof(listing->block));
    if (got <= 0) return false;
    listing->next = 0;
    listing->end = static_cast<size_t>(got);
  }
  const dirent64* entry = reinterpret_cast<const dirent64*>(listing->block + listing->next);
  listing->next += entry->d_reclen;
  out->name = PosixTextFromBytes(entry->d_name);
  out->isDirectory = IsRealFolder(listing->fd, entry->d_name, entry->d_type, out);
  return true;
}

}  // namespace

PlatformListing* PlatformListOpen(const std::u16string& folderPath, PlatformEntry* first) {
  if (folderPath.empty() || first == nullptr) return nullptr;
  if (folderPath.find(u'\0') != std::u16string::npos) return nullptr;  // no such name can exist
  std::string folder = PosixBytesFromText(folderPath);
  if (folder.back() != '/') folder += '/';
  // A declared drive root may itself be a link (the caller chose it); below it, a folder that
  // was replaced by a link after it was listed is not entered.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  std::string openPath = folder;
  if (!IsDeclaredRoot(folder) && openPath.size() > 1) {
    openPath.pop_back();  // a trailing '/' would make the system resolve a link
    flags |= O_NOFOLLOW;
  }
  int fd = open(openPath.c_str(), flags);
  if (fd < 0) return nullptr;
  PlatformListing* listing = new PlatformListing;
  listing->fd = fd;
  if (fstat(fd, &listing->folder) != 0 || !ReadEntry(listing, first)) {
    PlatformListClose(listing);
    return nullptr;
  }
  // Its files are opened in this very descriptor, by whichever thread checks them.
  listing->held = std::make_shared<OpenFolder>();
  listing->held->fd = fd;
  listing->held->info = listing->folder;
  listing->held->path = OpenFolderKey(folder);
  KeepFolder(listing->held);
  return listing;
}

bool PlatformListNext(PlatformListing* listing, PlatformEntry* next) {
  if (listing == nullptr || next == nullptr) return false;
  return ReadEntry(listing, next);
}

void PlatformKeepListedFolders(bool keep) { gKeepListedFolders.store(keep, std::memory_order_relaxed); }

void PlatformListClose(PlatformListing* listing) {
  if (listing == nullptr) return;
  // Unless kept for later threads, a listing's folder stays open only while the files opened in
  // it are: one listing at a time.
  if (listing->held) {
    if (!gKeepListedFolders.load(std::memory_order_relaxed)) ForgetFolder(listing->held);
  } else {
    close(listing->fd);
  }
  delete listing;
}

bool PlatformListingFolderId(PlatformListing* listing, PlatformFolderId* id) {
  if (listing == nullptr || id == nullptr) return false;
  id->volume = static_cast<uint64_t>(listing->folder.st_dev);
  id->index = static_cast<uint64_t>(listing->folder.st_ino);
  return true;
}

bool PlatformFolderIdOf(const std::u16string& path, PlatformFolderId* id) {
  struct stat info;
  if (id == nullptr || path.find(u'\0') != std::u16string::npos) return false;
  if (stat(PosixBytesFromText(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  id->volume = static_cast<uint64_t>(info.st_dev);
  id->index = static_cast<uint64_t>(info.st_ino);
  return true;
}
