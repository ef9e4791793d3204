// File copy on Windows: CopyFileW.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/long_path.h"

bool PlatformCopyFile(const std::u16string& from, const std::u16string& to, bool failIfExists) {
  // A path holding a null character would be cut short where passed as a C string, so it is
  // refused before CopyFileW sees it.
  if (from.find(u'\0') != std::u16string::npos || to.find(u'\0') != std::u16string::npos) return false;
  // With failIfExists an existing destination makes the copy fail rather than be overwritten.
  return CopyFileW(reinterpret_cast<const wchar_t*>(LongForm(from).c_str()), reinterpret_cast<const wchar_t*>(LongForm(to).c_str()),
                   failIfExists ? TRUE : FALSE) != FALSE;
}
