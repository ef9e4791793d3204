// Lists of names (--files-from) on Windows: a file or standard input, read as it comes.
#include <windows.h>

#include <string>

#include "platform/name_list.h"
#include "platform/win32/long_path.h"

namespace {
// wchar_t is 16 bits on Windows, so the UTF-16 units pass to the wide calls as they are.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
}  // namespace

struct PlatformNameList {
  HANDLE handle;
  bool owned;  // standard input stays open
};

// "-" stands for standard input, which the list does not own. A path holding a NUL is refused
// because the wide call would stop at it and open a shorter name.
PlatformNameList* PlatformNameListOpen(const std::u16string& path) {
  if (path == u"-") return new PlatformNameList{GetStdHandle(STD_INPUT_HANDLE), false};
  if (path.empty() || path.find(u'\0') != std::u16string::npos) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  HANDLE handle = CreateFileW(Wide(LongForm(path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return new PlatformNameList{handle, true};
}

// Gives the bytes read, 0 at the end of the list, or -1 with the last error set.
long PlatformNameListRead(PlatformNameList* list, void* buffer, size_t count) {
  if (list == nullptr || list->handle == nullptr || list->handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  DWORD got = 0;
  // Capped at 65536 bytes a call so the count fits a DWORD: asked for 200000, it reads at most
  // 65536.
  const DWORD most = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
  if (ReadFile(list->handle, buffer, most, &got, nullptr)) return static_cast<long>(got);
  // The writing end of a pipe closed: the list is at its end.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

void PlatformNameListClose(PlatformNameList* list) {
  if (list == nullptr) return;
  if (list->owned) CloseHandle(list->handle);
  delete list;
}

// The bytes are taken as UTF-8: one call counts the UTF-16 units, the second fills them. Where
// counting fails, each byte becomes one U+FFFD, so three bytes give three.
std::u16string PlatformPathFromListBytes(const std::string& bytes) {
  if (bytes.empty()) return std::u16string();
  const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (units <= 0) return std::u16string(bytes.size(), u'\xFFFD');
  std::u16string out(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<wchar_t*>(&out[0]), units);
  return out;
}
