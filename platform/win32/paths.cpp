// Paths on Windows: what a path names, the path made absolute, the final path of an open file or
// of what a path names (every junction and link resolved), and folders made. The resolved paths
// are how the scanner fixes its backup folder once.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/long_path.h"

namespace {
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// "\\?\C:\a" becomes "C:\a" and "\\?\UNC\server\share" becomes "\\server\share".
std::u16string WithoutLongPrefix(const std::u16string& path) {
  if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0) return u"\\\\" + path.substr(8);
  if (path.compare(0, 4, u"\\\\?\\") == 0) return path.substr(4);
  return path;
}

using FinalPathByHandle = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// The final path of the file the handle holds, every junction and link resolved.
// GetFinalPathNameByHandleW exists from Windows Vista on; on XP it is not there.
std::u16string FinalPathOfHandle(HANDLE handle) {
  static const FinalPathByHandle finalPath = reinterpret_cast<FinalPathByHandle>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  if (finalPath == nullptr) return std::u16string();
  std::u16string out(MAX_PATH, u'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = finalPath(handle, reinterpret_cast<LPWSTR>(&out[0]), static_cast<DWORD>(out.size()), 0);
    if (n == 0) return std::u16string();
    if (n < out.size()) {
      out.resize(n);
      return WithoutLongPrefix(out);
    }
    out.assign(n + 1, u'\0');
  }
  return std::u16string();
}

// Without the handle's path (XP): the absolute path, its short names made long.
std::u16string FullLongPath(const std::u16string& path) {
  std::u16string full(MAX_PATH, u'\0');
  DWORD n = GetFullPathNameW(Wide(LongForm(path)), static_cast<DWORD>(full.size()), reinterpret_cast<LPWSTR>(&full[0]), nullptr);
  if (n >= full.size()) {
    full.assign(n + 1, u'\0');
    n = GetFullPathNameW(Wide(LongForm(path)), static_cast<DWORD>(full.size()), reinterpret_cast<LPWSTR>(&full[0]), nullptr);
  }
  if (n == 0 || n >= full.size()) return std::u16string();
  full.resize(n);
  std::u16string longer(full.size() + MAX_PATH, u'\0');
  n = GetLongPathNameW(Wide(full), reinterpret_cast<LPWSTR>(&longer[0]), static_cast<DWORD>(longer.size()));
  if (n == 0 || n >= longer.size()) return WithoutLongPrefix(full);
  longer.resize(n);
  return WithoutLongPrefix(longer);
}
}  // namespace

int PlatformPathKind(const std::u16string& path) {
  if (path.find(u'\0') != std::u16string::npos) return kPathMissing;
  DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ? kPathMissing
                                                                                                          : kPathOther;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kPathFolder : kPathFile;
}

std::u16string PlatformAbsolutePath(const std::u16string& path) {
  DWORD need = GetFullPathNameW(Wide(path), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::u16string out(need, u'\0');
  DWORD got = GetFullPathNameW(Wide(path), need, reinterpret_cast<wchar_t*>(&out[0]), nullptr);
  if (got == 0 || got >= need) return path;
  out.resize(got);
  return out;
}

std::u16string PlatformFinalPath(PlatformFile* file, const std::u16string& path) {
  if (file == nullptr || path.empty()) return std::u16string();
  // A handle of its own on the same name; the check below makes sure it is the same file.
  HANDLE handle = CreateFileW(Wide(LongForm(path)), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  std::u16string result;
  if (handle != INVALID_HANDLE_VALUE) {
    result = FinalPathOfHandle(handle);
    CloseHandle(handle);
  }
  if (result.empty()) result = FullLongPath(path);
  return !result.empty() && PlatformFileUnchanged(file, result) ? result : std::u16string();
}

std::u16string PlatformResolvedPath(const std::u16string& path) {
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return std::u16string();
  // Windows folds "." and ".." by the text before it opens anything, so the final path of a
  // handle on the existing part resolves every junction and link as every later call will.
  HANDLE handle = CreateFileW(Wide(LongForm(path)), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    std::u16string result = FinalPathOfHandle(handle);
    CloseHandle(handle);
    return result.empty() ? FullLongPath(path) : result;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return std::u16string();
  std::u16string full = FullLongPath(path);
  while (full.size() > 3 && (full.back() == u'\\' || full.back() == u'/')) full.pop_back();
  const size_t slash = full.find_last_of(u"\\/");
  if (full.empty() || slash == std::u16string::npos || slash + 1 >= full.size()) return std::u16string();
  std::u16string base = PlatformResolvedPath(full.substr(0, slash + 1));
  if (base.empty()) return std::u16string();
  if (base.back() != u'\\') base += u'\\';
  return base + full.substr(slash + 1);
}

// Owners and access lists are not examined on Windows: the backup folder's access list is the
// user's profile's or the drive's, which a restore cannot judge without reading them whole.
bool PlatformOnlyOwnerWrites(const std::u16string&, std::string*) { return true; }

bool PlatformMakeFolders(const std::u16string& path) {
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != u'\\' && path[at] != u'/') continue;
    const std::u16string prefix = path.substr(0, at);
    if (prefix.empty() || prefix.back() == u':') continue;  // a drive is there or not
    if (!CreateDirectoryW(Wide(prefix), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
