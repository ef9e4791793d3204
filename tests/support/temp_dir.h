// Scratch folders and whole-file helpers for tests, on every system.
#pragma once

#include <filesystem>
#include <string>

#include "samples/sample_image.h"

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, ending in the system's separator.
  const std::u16string& path() const { return path_; }
  // path() followed by a relative path whose parts are separated by '/', which becomes the
  // system's separator.
  std::u16string Path(const std::u16string& relative) const;

 private:
  std::u16string path_;
};

bool WriteBytes(const std::u16string& path, const Bytes& bytes);
bool ReadBytes(const std::u16string& path, Bytes* bytes);
bool MakeFolder(const std::u16string& path);  // parents included
bool PathExists(const std::u16string& path);
// Names of the entries of a folder, sorted, without "." and "..".
std::vector<std::u16string> ListNames(const std::u16string& folder);
std::string Narrow(const std::u16string& text);  // for messages: UTF-8
// A text as a std::filesystem path of the system, and back, without loss.
std::filesystem::path ToPath(const std::u16string& text);
std::u16string FromPath(const std::filesystem::path& path);
