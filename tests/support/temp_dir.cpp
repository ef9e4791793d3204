// Scratch folders for tests, over std::filesystem.
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/paths.h"

namespace fs = std::filesystem;

// On Windows each 16-bit unit becomes one wchar_t unchanged. On POSIX the platform layer turns the
// text into the bytes a name holds, and FromPath below reverses it.
fs::path ToPath(const std::u16string& text) {
#ifdef _WIN32
  return fs::path(std::wstring(text.begin(), text.end()));
#else
  return fs::path(PosixBytesFromText(text));
#endif
}

std::u16string FromPath(const fs::path& path) {
#ifdef _WIN32
  std::wstring w = path.wstring();
  return std::u16string(w.begin(), w.end());
#else
  return PosixTextFromBytes(path.string());
#endif
}

// Tries random names until create_directory makes a new folder. It returns false for a name
// already taken, so another is drawn.
TempDir::TempDir() {
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("quarrow-test-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      // Ending in the separator lets Path append a relative path directly.
      path_ = FromPath(candidate) + kPathSeparator;
      return;
    }
  }
}

// Every error lands in error and is ignored, so the destructor never throws.
TempDir::~TempDir() {
  std::error_code error;
  fs::path root = ToPath(path_);
  // Read-only entries would stop the removal on Windows.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Iteration stops at its first error, but remove_all still runs.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(root, error);
}

std::u16string TempDir::Path(const std::u16string& relative) const {
  std::u16string result = path_ + relative;
  // Only the relative part is rewritten. For example, with a path_ of "C:\\T\\q-1\\", the relative
  // path "tree/app.exe" becomes "C:\\T\\q-1\\tree\\app.exe".
  std::replace(result.begin() + static_cast<std::ptrdiff_t>(path_.size()), result.end(), u'/', kPathSeparator);
  return result;
}

bool WriteBytes(const std::u16string& path, const Bytes& bytes) {
  std::ofstream out(ToPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // True only when the stream is still good after writing and flushing.
  return static_cast<bool>(out.flush());
}

bool ReadBytes(const std::u16string& path, Bytes* bytes) {
  std::ifstream in(ToPath(path), std::ios::binary);
  // False only when the file cannot be opened; otherwise *bytes is replaced by the whole contents.
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool MakeFolder(const std::u16string& path) {
  std::error_code error;
  // The result is judged by is_directory rather than the return value, so a folder that already
  // exists counts as made.
  fs::create_directories(ToPath(path), error);
  return fs::is_directory(ToPath(path), error);
}

bool PathExists(const std::u16string& path) {
  std::error_code error;
  // symlink_status makes a dangling link count as existing.
  return fs::exists(fs::symlink_status(ToPath(path), error));
}

std::vector<std::u16string> ListNames(const std::u16string& folder) {
  std::vector<std::u16string> names;
  std::error_code error;
  // On an error opening or advancing the listing, the names gathered so far are returned.
  for (auto it = fs::directory_iterator(ToPath(folder), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(FromPath(it->path().filename()));
  }
  // Sorted so tests can compare listings, since directory order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Narrow(const std::u16string& text) {
#ifdef _WIN32
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
#else
  return PosixBytesFromText(text);
#endif
}
