// What the walk asks of the system: the drives, their types and roots, and the listing of a
// folder's entries with the identity of each folder, so that a walk never enters one twice or
// follows a link. One implementation per system (posix/walk.cpp, win32/walk.cpp).
#pragma once

#include <string>

#include "platform/files.h"

// ---- drives -----------------------------------------------------------------------------------

// Drive type codes, the values the Win32 API uses.
enum : int {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};

// Type of the drive with this letter (A to Z).
int PlatformDriveType(char16_t letter);

// Root folder of the drive with this letter, ending in a separator: "C:\" on Windows,
// the folder the caller's drive table names on POSIX. Empty when the letter has no root.
std::u16string PlatformDriveRoot(char16_t letter);

// Whether the walk of every fixed drive may walk this one. Always on Windows and POSIX; under Wine
// not a drive that maps the Unix root or a folder outside the Wine prefix (a default prefix's Z:
// is the whole Linux system), nor one whose Unix folder cannot be told. False with the reason in
// plain words (UTF-8).
bool PlatformDriveWalkable(char16_t letter, std::string* whyNot);

#ifndef _WIN32
// The stand-in that the caller fills on POSIX, where there are no drive letters.
// Declares a drive: its type and the native folder that stands for its root.
void PosixSetDrive(char16_t letter, int type, const std::string& rootFolder);
void PosixClearDrives();
#endif

// ---- folder listings ----------------------------------------------------------------------------

struct PlatformListing;

struct PlatformEntry {
  std::u16string name;
  // Only real folders: a symbolic link, junction or other reparse point is never reported as
  // a folder, so the walk never follows one.
  bool isDirectory = false;
  // A folder's identity as listed, where the listing tells it (POSIX), so that the walk enters
  // only that folder when it opens the path later.
  bool folderIdKnown = false;
  PlatformFolderId folderId;
};

// Opens the listing of every entry of the folder (path ends in a separator) and delivers the
// first entry. Null when the folder cannot be listed.
PlatformListing* PlatformListOpen(const std::u16string& folderPath, PlatformEntry* first);
// Delivers the next entry; false when none is left or on any error.
bool PlatformListNext(PlatformListing* listing, PlatformEntry* next);
void PlatformListClose(PlatformListing* listing);
// Whether a listing's folder stays open after the listing ends (a few at most), for the files
// in it that other threads are still to open: the console scanner's checking threads take a
// folder's files after the walk has moved on. Off by default: the dialog's walk opens a folder's
// files while its listing is open, and keeps one listing open at a time. Windows keeps none.
void PlatformKeepListedFolders(bool keep);
// The identity of the folder being listed; false when the system cannot tell it.
bool PlatformListingFolderId(PlatformListing* listing, PlatformFolderId* id);
// The identity of the folder that path names, links followed (the user may name a folder
// through one); false when it is no folder or the system cannot tell.
bool PlatformFolderIdOf(const std::u16string& path, PlatformFolderId* id);
