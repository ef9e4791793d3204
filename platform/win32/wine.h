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

// The reason a rewrite under Wine leaves a file: a new file in its place would lose Unix rights
// (owner, group, mode, ACL, extended attributes, inode flags) that the Windows API cannot give it.
extern const char kWineRightsLost[];

// Asked before anything is written: true off Wine; under Wine true only where the file's Unix
// side can be examined and a new file of this process could match it (this user owns it, and no
// set-user-id, set-group-id or sticky bit is set), and a program's name (.exe, .com) has x bits
// exactly where it has r bits: Wine changes any other mode of a file renamed to or from such a
// name. False with kWineRightsLost otherwise.
bool WineRightsMayBeKept(const std::u16string& path, std::string* whyNot);

// Asked of the whole copy beside it (named copy, open as copyHandle), before it takes the file's
// place: true off Wine. Under Wine the copy is given the file's Unix rwx bits (Wine gives a new
// file a mode by its name), then true only where its Unix owner, group, mode, attributes, inode
// flags and every extended attribute (an ACL among them) are the file's. Wine's own record of the
// Windows attributes (user.DOSATTRIB) is left out: they are given back after the replacement.
// False with kWineRightsLost otherwise.
bool WineCopyKeepsRights(const std::u16string& path, const std::u16string& copy, void* copyHandle, std::string* whyNot);

// True off Wine; under Wine true only when path leads to no Unix link (the Windows API follows
// one without a word), or to nothing at all. False when that cannot be told.
bool WineNoUnixLink(const std::u16string& path);

// Whether the walk of every fixed drive may walk the drive whose root is root ("X:\"): always off
// Wine; under Wine not when the drive maps the Unix root or a folder outside the Wine prefix, nor
// when that cannot be told. False with the reason in plain words.
bool WineDriveInPrefix(const std::u16string& root, std::string* whyNot);
