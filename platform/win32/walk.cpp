// Drives and folder listings on Windows: GetDriveTypeW and FindFirstFileExW/FindNextFileW/FindClose.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/long_path.h"
#include "platform/win32/newer_calls.h"
#include "platform/win32/wine.h"

namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool IsDriveLetter(char16_t letter) { return letter >= u'A' && letter <= u'Z'; }

std::u16string RootOf(char16_t letter) { return std::u16string{letter, u':', u'\\'}; }

// A folder that is a reparse point (a junction, a symbolic link, a mount point) is not walked:
// it may lead round in a loop, onto another drive, or to a folder walked in its own place anyway.
void TakeEntry(const WIN32_FIND_DATAW& data, PlatformEntry* out) {
  out->name.assign(reinterpret_cast<const char16_t*>(data.cFileName));
  out->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The folder's volume serial number and file index, asked without opening its contents.
bool FolderIdOf(const std::u16string& folder, PlatformFolderId* id) {
  HANDLE handle = CreateFileW(Wide(LongForm(folder)), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
};

PlatformListing* PlatformListOpen(const std::u16string& folderPath, PlatformEntry* first) {
  if (folderPath.empty() || first == nullptr) return nullptr;
  if (folderPath.find(u'\0') != std::u16string::npos) return nullptr;
  std::u16string pattern = folderPath;
  if (pattern.back() != u'\\') pattern += u'\\';
  pattern += u"*.*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstEntry(Wide(LongForm(pattern)), &data);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  TakeEntry(data, first);
  PlatformListing* listing = new PlatformListing{find, false, {}};
  listing->known = FolderIdOf(folderPath, &listing->id);
  return listing;
}

bool PlatformListNext(PlatformListing* listing, PlatformEntry* next) {
  if (listing == nullptr || next == nullptr) return false;
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(listing->find, &data)) return false;
  TakeEntry(data, next);
  return true;
}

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

bool PlatformFolderIdOf(const std::u16string& path, PlatformFolderId* id) {
  if (id == nullptr || path.find(u'\0') != std::u16string::npos) return false;
  const DWORD attributes = GetFileAttributesW(Wide(LongForm(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return FolderIdOf(path, id);
}
