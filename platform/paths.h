// Paths as the system sees them: the separator, what a path names, the path made absolute or
// resolved as the system resolves it, the final path of an open file, who may change a path, and
// folders made. One implementation per system (posix/paths.cpp, win32/paths.cpp).
//
// Texts and paths are UTF-16 (std::u16string) on every system, so lengths count 16-bit units alike.
// On POSIX a path is converted to the native bytes and back without loss (see PosixBytesFromText).
#pragma once

#include <string>

#include "platform/files.h"

#ifdef _WIN32
constexpr char16_t kPathSeparator = u'\\';
#else
constexpr char16_t kPathSeparator = u'/';
#endif

enum : int { kPathMissing = 0, kPathFile = 1, kPathFolder = 2, kPathOther = 3 };
// What a path names, a link itself never followed (a link is kPathOther on POSIX).
int PlatformPathKind(const std::u16string& path);

// The path made absolute against the current folder, "." and ".." taken out by their text.
std::u16string PlatformAbsolutePath(const std::u16string& path);

// The absolute path of what path names, every link and ".." followed as the system follows them
// (realpath on POSIX, the final path of a handle on Windows). Where the end of the path does not
// exist yet, its existing part is resolved and the rest added as written. Empty when it cannot
// be told (a ".." after a missing part, a link that leads nowhere).
std::u16string PlatformResolvedPath(const std::u16string& path);

// The absolute path of the file opened as file from path, with every link and ".." resolved by
// the system (the real path of its folder and its name on POSIX, the final path of the handle on
// Windows). Empty when the system cannot tell, or when that path no longer leads to the very file
// that was opened.
std::u16string PlatformFinalPath(PlatformFile* file, const std::u16string& path);

// True when no one but the caller or root can change what path names: it is no link, its owner
// is the caller or root, and neither its group nor others may write it. False with the reason in
// plain words (UTF-8). On Windows always true: owners and access lists are not examined there.
bool PlatformOnlyOwnerWrites(const std::u16string& path, std::string* whyNot);

// Creates the folder and every missing parent (on POSIX with no write right for group or others);
// true when the folder exists afterwards.
bool PlatformMakeFolders(const std::u16string& path);

#ifndef _WIN32
// Native path bytes from a text and back. Valid UTF-8 is decoded; every byte that is not part
// of valid UTF-8 becomes the lone surrogate U+DC80 + byte, and back, so any name survives.
std::string PosixBytesFromText(const std::u16string& text);
std::u16string PosixTextFromBytes(const std::string& bytes);
#endif
