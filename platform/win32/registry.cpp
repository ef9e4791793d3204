// The registry on Windows: RegOpenKeyExW, RegQueryValueExW and RegCloseKey under
// HKEY_LOCAL_MACHINE, in the 32-bit view unless the 64-bit one is asked for, whichever build asks.
#include <windows.h>

#include <string>

#include "platform/registry.h"

// The handle is the HKEY itself.
struct PlatformRegKey;

PlatformRegKey* PlatformRegOpenMachineKeyInView(const std::u16string& subKey, int view) {
  if (subKey.find(u'\0') != std::u16string::npos) return nullptr;
  HKEY key = nullptr;
  // On 32-bit Windows either flag changes nothing: it has one view.
  const REGSAM viewFlag = view == kRegView64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(subKey.c_str()), 0,
                    KEY_QUERY_VALUE | viewFlag, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return reinterpret_cast<PlatformRegKey*>(key);
}

// The 32-bit view: Delphi's installers are 32-bit programs.
PlatformRegKey* PlatformRegOpenMachineKey(const std::u16string& subKey) {
  return PlatformRegOpenMachineKeyInView(subKey, kRegView32);
}

long PlatformRegQueryValue(PlatformRegKey* key, const std::u16string& name, void* data, uint32_t* size) {
  if (key == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if (name.find(u'\0') != std::u16string::npos) return ERROR_FILE_NOT_FOUND;
  DWORD room = *size;
  LONG result = RegQueryValueExW(reinterpret_cast<HKEY>(key), reinterpret_cast<const wchar_t*>(name.c_str()),
                                 nullptr, nullptr, static_cast<BYTE*>(data), &room);
  *size = room;
  return result;
}

void PlatformRegClose(PlatformRegKey* key) {
  if (key != nullptr) RegCloseKey(reinterpret_cast<HKEY>(key));
}
