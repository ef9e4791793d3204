// Start-up repair of the Delphi 4.0 to 7.0 installations that the registry names.
#pragma once

// Copies Lib\SysConst.bak over Lib\SysConst.dcu in each installation; reports nothing.
void RestoreDelphiSysConst();
