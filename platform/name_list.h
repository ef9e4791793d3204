// Lists of names that the command-line scanner reads in order (--files-from), read as they come
// so that a list still being written through a pipe is scanned meanwhile. One implementation per
// system (posix/name_list.cpp, win32/name_list.cpp).
#pragma once

#include <cstddef>
#include <string>

// A list of names read in order (--files-from): a file, its links followed (the user names it),
// or for "-" standard input. Null when it cannot be opened.
struct PlatformNameList;
PlatformNameList* PlatformNameListOpen(const std::u16string& path);
// Reads up to count bytes: the number read, 0 at the end, -1 on an error (PlatformLastErrorText).
long PlatformNameListRead(PlatformNameList* list, void* buffer, size_t count);
void PlatformNameListClose(PlatformNameList* list);
// One name of such a list as a path: on POSIX its bytes as they are; on Windows UTF-8, each
// byte that is not part of valid UTF-8 as U+FFFD (a name that then names nothing).
std::u16string PlatformPathFromListBytes(const std::string& bytes);
