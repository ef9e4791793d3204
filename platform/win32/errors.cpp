// The system's words for the last failure on Windows: FormatMessageW of GetLastError, as UTF-8.
#include <windows.h>

#include <string>

#include "platform/errors.h"

std::string PlatformLastErrorText() {
  // The code is taken first, before any later call here can change the last error.
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // The system allocates the text itself, freed below with LocalFree; its trailing line break and
  // full stop are then trimmed away.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L'.')) --length;
  std::string out;
  if (length > 0) {
    // The first call only measures the UTF-8 bytes; the second fills them.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], bytes, nullptr, nullptr);
  }
  if (text != nullptr) LocalFree(text);
  // Where the system has no words for the code, its number stands in, as "error 5".
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}
