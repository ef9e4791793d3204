// Texts as the tests hand them to the system's own calls, and as a test's name may spell them.
#pragma once

#include <string>

#include "platform/paths.h"

#ifdef _WIN32
// A path for a wide Windows call: the same 16-bit units.
inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
#else
// A path for a POSIX call: the bytes the platform layer would pass.
inline std::string Native(const std::u16string& text) { return PosixBytesFromText(text); }
#endif

// A case's description as a test name: every character but a letter or a digit becomes '_'.
inline std::string TestNameOf(std::string text) {
  for (char& c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  }
  return text;
}
