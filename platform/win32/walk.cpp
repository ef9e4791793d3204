// Drives and folder listings on Windows: GetDriveTypeW and FindFirstFileW/FindNextFileW/FindClose.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool IsDriveLetter(char16_t letter) { return letter >= u'A' && letter <= u'Z'; }

std::u16string RootOf(char16_t letter) { return std::u16string{letter, u':', u'\\'}; }

void TakeEntry(const WIN32_FIND_DATAW& data, PlatformEntry* out) {
  out->name.assign(reinterpret_cast<const char16_t*>(data.cFileName));
  out->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int PlatformDriveType(char16_t letter) {
  if (!IsDriveLetter(letter)) return kDriveNoRootDir;
  return static_cast<int>(GetDriveTypeW(Wide(RootOf(letter))));
}

std::u16string PlatformDriveRoot(char16_t letter) {
  if (!IsDriveLetter(letter)) return std::u16string();
  return RootOf(letter);
}

struct PlatformListing {
  HANDLE find;
};

PlatformListing* PlatformListOpen(const std::u16string& folderPath, PlatformEntry* first) {
  if (folderPath.empty() || first == nullptr) return nullptr;
  if (folderPath.find(u'\0') != std::u16string::npos) return nullptr;
  std::u16string pattern = folderPath;
  if (pattern.back() != u'\\') pattern += u'\\';
  pattern += u"*.*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Wide(pattern), &data);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  TakeEntry(data, first);
  return new PlatformListing{find};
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
