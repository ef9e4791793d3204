#include "platform/posix/open_folders.h"

#include <cstddef>
#include <mutex>

namespace {
// A few, shared by every thread: the walk hands on a folder's files one after another, and
// whichever thread takes one finds its folder open.
constexpr size_t kFoldersKept = 16;
std::mutex gFoldersLock;
std::shared_ptr<OpenFolder> gFolders[kFoldersKept];
size_t gNextFolder = 0;
}  // namespace

std::string OpenFolderKey(const std::string& path) {
  std::string key = path;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::shared_ptr<OpenFolder> KeptFolder(const std::string& key, const PlatformFolderId& id) {
  std::lock_guard<std::mutex> hold(gFoldersLock);
  for (const std::shared_ptr<OpenFolder>& kept : gFolders) {
    if (kept && kept->path == key && static_cast<uint64_t>(kept->info.st_dev) == id.volume &&
        static_cast<uint64_t>(kept->info.st_ino) == id.index) {
      return kept;
    }
  }
  return nullptr;
}

void KeepFolder(const std::shared_ptr<OpenFolder>& folder) {
  std::shared_ptr<OpenFolder> oldest = folder;
  {
    std::lock_guard<std::mutex> hold(gFoldersLock);
    gFolders[gNextFolder++ % kFoldersKept].swap(oldest);
  }
  // Closed, where this was its last holder, after the lock is let go: no system call under it.
  oldest.reset();
}

void ForgetFolder(const std::shared_ptr<OpenFolder>& folder) {
  std::shared_ptr<OpenFolder> forgotten;
  {
    std::lock_guard<std::mutex> hold(gFoldersLock);
    for (std::shared_ptr<OpenFolder>& kept : gFolders) {
      if (kept == folder) kept.swap(forgotten);
    }
  }
  forgotten.reset();  // no system call under the lock
}
