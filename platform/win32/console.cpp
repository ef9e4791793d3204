// Paths, error texts, the standard streams and the console's stop events on Windows, for the command-line scanner.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace {
void (*gInterruptHandler)() = nullptr;
volatile LONG gInterrupts = 0;

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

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

HANDLE StreamHandle(int stream) { return GetStdHandle(stream == kStreamErr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }
}  // namespace

std::string PlatformLastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L'.')) --length;
  std::string out;
  if (length > 0) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], bytes, nullptr, nullptr);
  }
  if (text != nullptr) LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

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

bool PlatformRenameReplacing(const std::u16string& from, const std::u16string& to) {
  return MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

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

void PlatformOnInterrupt(void (*handler)()) {
  gInterruptHandler = handler;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

int PlatformProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

bool PlatformDeleteFile(const std::u16string& path) { return DeleteFileW(Wide(path)) != FALSE; }
