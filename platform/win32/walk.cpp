// Drives and folder listings on Windows: GetDriveTypeW and FindFirstFileExW/FindNextFileW/FindClose.
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/walk.h"
#include "platform/win32/long_path.h"
#include "platform/win32/newer_calls.h"
#include "platform/win32/wine.h"

namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool IsDriveLetter(char16_t letter) { return letter >= u'A' && letter <= u'Z'; }

std::u16string RootOf(char16_t letter) { return std::u16string{letter, u':', u'\\'}; }

// A folder that is a reparse point (a junction, a symbolic link, a mount point) is not walked:
// it may lead round in a loop, onto another drive, or to a folder walked in its own place anyway.
// The folder's volume serial number and file index, asked without opening its contents; a link
// followed only where followLinks says so.
bool FolderIdOf(const std::u16string& folder, PlatformFolderId* id, bool followLinks = true);

// A subfolder's identity is asked at once, while its parent is being listed, so that the walk can
// tell it from whatever its path leads to when it opens it later (a folder above renamed, or
// swapped for a link, meanwhile). One question per subfolder; files cost nothing here.
void TakeEntry(const std::u16string& folder, const WIN32_FIND_DATAW& data, PlatformEntry* out) {
  out->name.assign(reinterpret_cast<const char16_t*>(data.cFileName));
  out->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  out->folderIdKnown = false;
  if (out->isDirectory && out->name != u"." && out->name != u"..") {
    out->folderIdKnown = FolderIdOf(folder + out->name, &out->folderId, false);
  }
}

bool FolderIdOf(const std::u16string& folder, PlatformFolderId* id, bool followLinks) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(Wide(LongForm(folder)), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (!ok) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

int PlatformDriveType(char16_t letter) {
  if (!IsDriveLetter(letter)) return kDriveNoRootDir;
  return static_cast<int>(GetDriveTypeW(Wide(RootOf(letter))));
}

bool PlatformDriveWalkable(char16_t letter, std::string* whyNot) {
  if (!IsDriveLetter(letter)) return false;
  return WineDriveInPrefix(RootOf(letter), whyNot);
}

std::u16string PlatformDriveRoot(char16_t letter) {
  if (!IsDriveLetter(letter)) return std::u16string();
  return RootOf(letter);
}

struct PlatformListing {
  HANDLE find;
  bool known;  // whether id could be told
  PlatformFolderId id;
  std::u16string folder;  // ending in a separator
};

PlatformListing* PlatformListOpen(const std::u16string& folderPath, PlatformEntry* first) {
  if (folderPath.empty() || first == nullptr) return nullptr;
  if (folderPath.find(u'\0') != std::u16string::npos) return nullptr;
  std::u16string folder = folderPath;
  if (folder.back() != u'\\') folder += u'\\';
  // The folder's identity before and after the listing is opened: where they differ, the path
  // led to two folders meanwhile, and the listing is told to belong to neither.
  PlatformFolderId before;
  // A link put in the folder's place gives its own identity here, not its target's.
  const bool knownBefore = FolderIdOf(folderPath, &before, false);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstEntry(Wide(LongForm(folder + u"*.*")), &data);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  PlatformListing* listing = new PlatformListing{find, false, {}, folder};
  listing->known = knownBefore && FolderIdOf(folderPath, &listing->id, false) && listing->id.volume == before.volume &&
                   listing->id.index == before.index;
  TakeEntry(folder, data, first);
  return listing;
}

bool PlatformListNext(PlatformListing* listing, PlatformEntry* next) {
  if (listing == nullptr || next == nullptr) return false;
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(listing->find, &data)) return false;
  TakeEntry(listing->folder, data, next);
  return true;
}

void PlatformKeepListedFolders(bool) {}

void PlatformListClose(PlatformListing* listing) {
  if (listing == nullptr) return;
  FindClose(listing->find);
  delete listing;
}

bool PlatformListingFolderId(PlatformListing* listing, PlatformFolderId* id) {
  if (listing == nullptr || id == nullptr || !listing->known) return false;
  *id = listing->id;
  return true;
}

bool Win32FolderIdNoFollow(const std::u16string& path, PlatformFolderId* id) { return FolderIdOf(path, id, false); }

bool PlatformFolderIdOf(const std::u16string& path, PlatformFolderId* id) {
  if (id == nullptr || path.find(u'\0') != std::u16string::npos) return false;
  const DWORD attributes = GetFileAttributesW(Wide(LongForm(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return FolderIdOf(path, id);
}
