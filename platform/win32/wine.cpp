// Wine's own calls: whether it runs us, and the Unix name a Windows path leads to.
#include "platform/win32/wine.h"

#include <windows.h>

#include <string>

#include "platform/utf8.h"
#include "platform/win32/long_path.h"

namespace {

using WineVersionProc = const char*(CDECL*)();
using UnixFileNameProc = char*(CDECL*)(const WCHAR*);  // the name on the process heap, or null

template <typename Proc>
Proc Lookup(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  return handle == nullptr ? nullptr : reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string LastPart(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Why the file keeps its contents: a name that holds U+FFFD stood for bytes that are not UTF-8.
std::string RenamedReason(const std::u16string& name) {
  const std::string what = name.find(u'\xFFFD') != std::u16string::npos ? "its Unix name is not UTF-8"
                                                                         : "the name it is listed by is not its Unix name";
  return "under Wine " + what + ", and a rewrite would give it a new name; use the Linux quarrow-scan";
}

}  // namespace

bool RunningUnderWine() {
  static const bool underWine = Lookup<WineVersionProc>(L"ntdll.dll", "wine_get_version") != nullptr;
  return underWine;
}

bool WineKeepsName(const std::u16string& path, std::string* whyNot) {
  if (!RunningUnderWine()) return true;
  const std::u16string name = LastPart(path);
  static const UnixFileNameProc unixFileName = Lookup<UnixFileNameProc>(L"kernel32.dll", "wine_get_unix_file_name");
  bool kept = name.find(u'\xFFFD') == std::u16string::npos;
  if (unixFileName != nullptr) {
    char* unixPath = unixFileName(reinterpret_cast<const WCHAR*>(path.c_str()));
    if (unixPath == nullptr) {
      if (whyNot != nullptr) *whyNot = "under Wine its Unix name cannot be told";
      return false;
    }
    const std::string found = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    const size_t slash = found.rfind('/');
    kept = found.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, Utf8(name)) == 0;
  }
  if (!kept && whyNot != nullptr) *whyNot = RenamedReason(name);
  return kept;
}

void NoteNameWineCannotOpen(const std::u16string& path) {
  if (GetLastError() != ERROR_PATH_NOT_FOUND || !RunningUnderWine()) return;
  const size_t last = path.find_last_of(u'\\');
  if (last == std::u16string::npos || last == 0) return;
  for (size_t cut = path.find_last_of(u'\\', last - 1); cut != std::u16string::npos && cut > 0;
       cut = path.find_last_of(u'\\', cut - 1)) {
    const std::u16string folder = path.substr(0, cut + 1);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(LongForm(folder).c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) break;
    const std::u16string name = path.substr(cut + 1);
    bool listed = false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(reinterpret_cast<const wchar_t*>(LongForm(folder + u"*").c_str()), &data);
    if (find == INVALID_HANDLE_VALUE) break;
    do {
      listed = name == reinterpret_cast<const char16_t*>(data.cFileName);
    } while (!listed && FindNextFileW(find, &data));
    FindClose(find);
    SetLastError(listed ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return;
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
}
