// Start-up repair of the Delphi 4.0 to 7.0 installations that the registry names, and the
// finding of those installations, which the console scanner's report on them shares.
#pragma once

#include <string>
#include <vector>

// Copies Lib\SysConst.bak over Lib\SysConst.dcu in each installation; reports nothing.
void RestoreDelphiSysConst();

struct DelphiInstallation {
  char16_t digit = u'0';  // the version: u'4' to u'7' (Delphi 4.0 to 7.0)
  std::u16string folder;  // "RootDir" as read
  std::u16string lib;     // the Lib folder, formed from it as the repair forms it ("%s\Lib\")
};

// The installation that the version's key names in the registry view (kRegView32, kRegView64),
// read exactly as the repair reads it; false when the key or its folder cannot be read.
bool FindDelphiInstallation(char16_t digit, int view, DelphiInstallation* installation);
// The Lib folder of an installation folder, as the repair forms it.
std::u16string DelphiLibFolder(const std::u16string& folder);
// What the repair needs of SysConst.bak before it copies it: it opens for reading and is not
// empty (an empty one, from a failed copy or a truncated download, would wipe the unit out).
bool IsUsableSysConstBackup(const std::u16string& path);
