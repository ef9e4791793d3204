// What only Wine does to the Linux files under it, asked of Wine itself. Only platform/win32/ and
// its tests include this.
#pragma once

#include <string>

// True when this process runs under Wine: ntdll exports wine_get_version there, and only there.
// Asked once.
bool RunningUnderWine();

// Whether a file put under path takes the very name the file there has now. Always true off
// Wine. Under Wine a Unix name that is not UTF-8 is listed with U+FFFD for each bad byte, and a
// file made under that name gets the bytes of U+FFFD: a new name, the old one gone. So under Wine
// the last part of path, as UTF-8, must be byte for byte the Unix name that path leads to (asked
// with kernel32's wine_get_unix_file_name; where Wine lacks that call, a name holding U+FFFD is
// taken not to be kept). False with the reason in plain words (UTF-8); whyNot may be null.
bool WineKeepsName(const std::u16string& path, std::string* whyNot);

// After a failed open of path: under Wine, where a Unix name may hold a backslash, and is listed
// so, a path that ends in such a name leads nowhere (ERROR_PATH_NOT_FOUND). When the deepest
// folder of path that stands lists the rest as one name, the error becomes ERROR_INVALID_NAME,
// as for the names with * ? " < > | or a control character that Wine lists but does not open.
// Nothing changes off Wine, or for a path that is simply gone.
void NoteNameWineCannotOpen(const std::u16string& path);
