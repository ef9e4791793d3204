// Wine's own calls: whether it runs us, and the Unix name a Windows path leads to.
#include "platform/win32/wine.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "platform/win32/long_path.h"
#include "platform/win32/wine_unix.h"

namespace {

using WineVersionProc = const char*(CDECL*)();
using UnixFileNameProc = char*(CDECL*)(const WCHAR*);  // the name on the process heap, or null

template <typename Proc>
Proc Lookup(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  return handle == nullptr ? nullptr : reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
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
    kept = found.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, Utf8FromText(name)) == 0;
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

// ---- Unix rights, links and drives, asked of the kernel (platform/win32/wine_unix.h) -----------

const char kWineRightsLost[] = "under Wine the file's Unix rights cannot be kept; use the Linux quarrow-scan";

namespace {

constexpr uint32_t kSetIdAndSticky = 07000;

bool Lost(std::string* whyNot) {
  if (whyNot != nullptr) *whyNot = kWineRightsLost;
  return false;
}

// Extended attributes without Wine's own record of the Windows attributes.
std::vector<std::pair<std::string, std::string>> UnixOwnAttributes(const UnixFileFacts& facts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : facts.xattrs) {
    if (a.first != "user.DOSATTRIB") out.push_back(a);
  }
  return out;
}

// Wine gives a file renamed to a program's name (.exe, .com) an x bit where it has an r bit, and
// takes every x bit off one renamed away from such a name: a rewrite renames the file read aside
// and the copy into its place. Only a mode where x stands exactly where r does comes through both.
bool ModeSurvivesRenames(const std::u16string& path, uint32_t mode) {
  std::u16string tail = path.size() >= 4 ? path.substr(path.size() - 4) : std::u16string();
  for (char16_t& c : tail) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (tail != u".exe" && tail != u".com") return true;
  return (mode & 0111) == ((mode & 0444) >> 2);
}

bool SameObject(const UnixFileFacts& a, const UnixFileFacts& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

bool WineRightsMayBeKept(const std::u16string& path, std::string* whyNot) {
  if (!RunningUnderWine()) return true;
  UnixFileFacts facts;
  if (!UnixFacts(WineUnixPath(path), false, false, &facts, nullptr)) return Lost(whyNot);
  if ((facts.mode & kUnixTypeMask) != kUnixRegular) return Lost(whyNot);
  if ((facts.mode & kSetIdAndSticky) != 0 || facts.uid != UnixEffectiveUser()) return Lost(whyNot);
  return ModeSurvivesRenames(path, facts.mode) || Lost(whyNot);
}

bool WineCopyKeepsRights(const std::u16string& path, const std::u16string& copy, void* copyHandle, std::string* whyNot) {
  if (!RunningUnderWine()) return true;
  const std::string unixCopy = WineUnixPath(copy);
  UnixFileFacts was, now;
  BY_HANDLE_FILE_INFORMATION held;
  if (!UnixFacts(WineUnixPath(path), false, true, &was, nullptr) || !UnixFacts(unixCopy, false, true, &now, nullptr) ||
      !GetFileInformationByHandle(static_cast<HANDLE>(copyHandle), &held) ||
      ((static_cast<uint64_t>(held.nFileIndexHigh) << 32) | held.nFileIndexLow) != now.inode) {
    return Lost(whyNot);
  }
  // Wine gives a new file a mode by its name (x for .exe), and the copy has a temporary one: the
  // file's own rwx bits go onto it, a mode that the rename into its place keeps. Set-id and sticky
  // bits never do (WineRightsMayBeKept).
  if (!ModeSurvivesRenames(path, was.mode)) return Lost(whyNot);
  if ((was.mode & kSetIdAndSticky) == 0 && (was.mode & 0777) != (now.mode & 0777) &&
      (!UnixGiveMode(unixCopy, now.inode, was.mode & 0777, nullptr) || !UnixFacts(unixCopy, false, true, &now, nullptr))) {
    return Lost(whyNot);
  }
  const bool same = (was.mode & kUnixTypeMask) == kUnixRegular && was.mode == now.mode && was.uid == now.uid &&
                    was.gid == now.gid && was.attributes == now.attributes && was.flagsKnown == now.flagsKnown &&
                    was.flags == now.flags && UnixOwnAttributes(was) == UnixOwnAttributes(now);
  return same || Lost(whyNot);
}

bool WineNoUnixLink(const std::u16string& path) {
  if (!RunningUnderWine()) return true;
  const std::string unixPath = WineUnixPath(path);
  UnixFileFacts facts;
  if (UnixFacts(unixPath, false, false, &facts, nullptr)) return (facts.mode & kUnixTypeMask) != kUnixLink;
  // Nothing there at all: no link to follow. Anything else that cannot be examined is refused.
  const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(LongForm(path).c_str()));
  return LinuxReachable() && !unixPath.empty() && attributes == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool WineDriveInPrefix(const std::u16string& root, std::string* whyNot) {
  if (!RunningUnderWine()) return true;
  std::string unixRoot = WineUnixPath(root);
  UnixFileFacts drive, top;
  if (!UnixFacts(unixRoot, true, false, &drive, nullptr) || !UnixFacts("/", true, false, &top, nullptr)) {
    if (whyNot != nullptr) *whyNot = "under Wine its Unix folder cannot be told";
    return false;
  }
  if (SameObject(drive, top)) {
    if (whyNot != nullptr) *whyNot = "under Wine it is the Unix root /";
    return false;
  }
  // Wine names a drive by its link in the prefix: PREFIX/dosdevices/x:/.
  const size_t cut = unixRoot.rfind("/dosdevices/");
  UnixFileFacts prefix;
  if (cut == std::string::npos || !UnixFacts(unixRoot.substr(0, cut + 1), true, false, &prefix, nullptr)) {
    if (whyNot != nullptr) *whyNot = "under Wine its Wine prefix cannot be told";
    return false;
  }
  // The drive's folder lies in the prefix when the prefix is the folder or one above it; ".."
  // is taken by the kernel from where the link leads.
  if (unixRoot.back() != '/') unixRoot += '/';
  std::string up = unixRoot;
  for (int depth = 0; depth < 256; ++depth, up += "../") {
    UnixFileFacts here;
    if (!UnixFacts(up, true, false, &here, nullptr)) break;
    if (SameObject(here, prefix)) return true;
    if (SameObject(here, top)) break;
  }
  if (whyNot != nullptr) *whyNot = "under Wine it lies outside the Wine prefix " + unixRoot.substr(0, cut);
  return false;
}
