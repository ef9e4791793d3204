// Small file-system chores of the walk and repair tests, over the system's own calls.
#include "tests/scan/tree_helpers.h"

#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include "platform/paths.h"
#endif

#include "tests/support/text.h"

namespace {
std::filesystem::path ToPath(const std::u16string& text) {
#ifdef _WIN32
  return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
  return std::filesystem::path(PosixBytesFromText(text));
#endif
}
}  // namespace

bool SetReadOnly(const std::u16string& path) {
#ifdef _WIN32
  return SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_READONLY) != 0;
#else
  return chmod(ToPath(path).c_str(), 0444) == 0;
#endif
}

bool RemoveTree(const std::u16string& path) {
  std::error_code error;
  std::filesystem::remove_all(ToPath(path), error);
  return !error;
}

bool SetFolderUnwritable(const std::u16string& path) {
#ifdef _WIN32
  // Folder rights are not the program's to take away under every Windows (Wine keeps the Unix
  // rights); callers skip where this is refused.
  (void)path;
  return false;
#else
  return chmod(ToPath(path).c_str(), 0555) == 0;
#endif
}

void SetFolderWritable(const std::u16string& path) {
#ifndef _WIN32
  chmod(ToPath(path).c_str(), 0755);
#else
  (void)path;
#endif
}

bool CanCreateFileIn(const std::u16string& folder) {
  std::filesystem::path probe = ToPath(folder) / "quarrow-probe.tmp";
  FILE* file = std::fopen(probe.string().c_str(), "wb");
  if (file == nullptr) return false;
  std::fclose(file);
  std::error_code error;
  std::filesystem::remove(probe, error);
  return true;
}
