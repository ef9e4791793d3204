// The registry under HKEY_LOCAL_MACHINE, read by the Delphi repair to find the installations.
// One implementation per system (win32/registry.cpp; posix/registry.cpp, a stand-in the caller
// fills, since POSIX has no registry).
#pragma once

#include <cstdint>
#include <string>

struct PlatformRegKey;

constexpr long kRegSuccess = 0;  // ERROR_SUCCESS

// Opens a key below HKEY_LOCAL_MACHINE for reading, in the 32-bit view of the registry, where
// 32-bit installers (Delphi's among them) write on 64-bit Windows; on 32-bit Windows that is
// the only view. Null when it does not exist or cannot be opened.
PlatformRegKey* PlatformRegOpenMachineKey(const std::u16string& subKey);
// The same in the 64-bit view (kRegView64) or the 32-bit one (kRegView32). On 32-bit Windows and
// in the POSIX stand-in both give the one view there is.
enum : int { kRegView32 = 32, kRegView64 = 64 };
PlatformRegKey* PlatformRegOpenMachineKeyInView(const std::u16string& subKey, int view);
// Reads a value's data, whatever its type, into data; *size gives the room in bytes and
// receives the number of bytes stored. kRegSuccess on success, a Win32 error code otherwise
// (ERROR_MORE_DATA when the room is too small, ERROR_FILE_NOT_FOUND when there is no such value).
long PlatformRegQueryValue(PlatformRegKey* key, const std::u16string& name, void* data, uint32_t* size);
void PlatformRegClose(PlatformRegKey* key);

#ifndef _WIN32
// Sets a value of the stand-in registry; the data is stored as given (any type, any bytes).
void PosixRegistrySetValue(const std::u16string& subKey, const std::u16string& name, const std::string& data);
void PosixRegistryClear();
#endif
