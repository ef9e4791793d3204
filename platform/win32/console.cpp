// The standard streams, the language, the console's stop events and the processors on Windows,
// for the command-line scanner.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/utf8.h"

namespace {
void (*gInterruptHandler)() = nullptr;
volatile LONG gInterrupts = 0;

BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_CLOSE_EVENT) {
    // Returning would end the process at once. Held here, the scan finishes its file and its
    // summary and the program's exit ends this thread too; the system gives a few seconds.
    if (gInterruptHandler != nullptr) gInterruptHandler();
    Sleep(INFINITE);
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The first one asks for a stop; the next one is left to the system, which ends the process.
  if (InterlockedIncrement(&gInterrupts) > 1) return FALSE;
  if (gInterruptHandler != nullptr) gInterruptHandler();
  return TRUE;
}

void AppendEscape(std::string& out, unsigned c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%X}", c);
  out += text;
}

// The UTF code pages, GB18030 and the ISO-2022 and ISCII ones refuse WC_NO_BEST_FIT_CHARS and
// the used-default pointer (ERROR_INVALID_PARAMETER); for them the read back alone decides.
bool TakesDefaultCharFlags(unsigned codePage) {
  return !(codePage == CP_UTF7 || codePage == CP_UTF8 || codePage == 54936 || codePage == 42 ||
           (codePage >= 50220 && codePage <= 50229) || (codePage >= 57002 && codePage <= 57011));
}

// The character's bytes in the code page, or false where the page cannot hold it: no best-fit
// look-alike (a "?" or an "a" for an "a" with a ring) is ever taken for the character.
bool CharacterInCodePage(unsigned codePage, const wchar_t* units, int count, std::string* bytes) {
  const bool flags = TakesDefaultCharFlags(codePage);
  char encoded[16];
  BOOL usedDefault = FALSE;
  const int length = WideCharToMultiByte(codePage, flags ? WC_NO_BEST_FIT_CHARS : 0, units, count, encoded, sizeof encoded,
                                         nullptr, flags ? &usedDefault : nullptr);
  if (length <= 0 || usedDefault) return false;
  wchar_t back[8];
  const int backLength = MultiByteToWideChar(codePage, 0, encoded, length, back, 8);
  if (backLength != count) return false;
  for (int k = 0; k < count; ++k) {
    if (back[k] != units[k]) return false;
  }
  bytes->assign(encoded, static_cast<size_t>(length));
  return true;
}

HANDLE StreamHandle(int stream) { return GetStdHandle(stream == kStreamErr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }
}  // namespace

bool PlatformStreamIsTerminal(int stream) {
  DWORD mode = 0;
  return GetConsoleMode(StreamHandle(stream), &mode) != FALSE;
}

bool PlatformWriteStream(int stream, const std::string& text) {
  HANDLE handle = StreamHandle(stream);
  if (text.empty()) return true;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // The console shows UTF-16 whatever its code page.
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr)) return false;
      if (written == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      done += written;
    }
    return true;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

std::string PlatformTextInCodePage(const std::u16string& text, unsigned codePage) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\n' && (i == 0 || text[i - 1] != u'\r')) out += '\r';
    if (c < 0x80) {
      out += static_cast<char>(c);  // ASCII is the same in every console code page
      continue;
    }
    int count = 1;
    char32_t codePoint = c;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      count = 2;
      codePoint = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      AppendEscape(out, c);  // a lone surrogate is in no code page
      continue;
    }
    if (codePage == CP_UTF8) {
      AppendUtf8(out, codePoint);
    } else if (CharacterInCodePage(codePage, reinterpret_cast<const wchar_t*>(&text[i]), count, &bytes)) {
      out += bytes;
    } else {
      AppendEscape(out, static_cast<unsigned>(codePoint));
    }
    i += static_cast<size_t>(count - 1);
  }
  return out;
}

std::string PlatformRedirectedText(const std::string& text, bool json) {
  if (json) {
    // JSON is UTF-8 wherever it goes; only the line ends are the system's.
    std::string out;
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
      out += text[i];
    }
    return out;
  }
  std::u16string wide;
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units > 0) {
    wide.assign(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(&wide[0]), units);
  }
  // Without a console (a service, a scheduled task, "wine cmd /c" with no terminal) the OEM code
  // page is what the console's tools read.
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = GetOEMCP();
  return PlatformTextInCodePage(wide, codePage);
}

bool PlatformUserLanguageIsChinese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE; }

void PlatformOnInterrupt(void (*handler)()) {
  gInterruptHandler = handler;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

int PlatformProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}
