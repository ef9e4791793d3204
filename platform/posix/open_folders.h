// Folders kept open for the files of the walk: the listing opens each folder once, and every
// checking thread opens the folder's files in it (openat) instead of opening the folder again.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/files.h"

// An open folder, shared by its listing and the files opened in it; closed with the last of them.
struct OpenFolder {
  int fd = -1;
  struct stat info;
  std::string path;  // as it was opened by, without a final '/' (but "/")
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
};

// The key a folder is kept under: its path without a final '/'.
std::string OpenFolderKey(const std::string& path);
// The folder kept under that key whose identity is id (the one the walk listed), or null.
std::shared_ptr<OpenFolder> KeptFolder(const std::string& key, const PlatformFolderId& id);
// Keeps folder for later files, putting out the oldest of the few kept.
void KeepFolder(const std::shared_ptr<OpenFolder>& folder);
// Keeps it no longer (a listing that ends): it closes once the files opened in it are done.
void ForgetFolder(const std::shared_ptr<OpenFolder>& folder);
