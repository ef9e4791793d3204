// The few operating-system operations that the walk, the file check and the Delphi repair use.
// One implementation per system (win32/, posix/), chosen by the build; everything above stays portable.
//
// Texts and paths are UTF-16 (std::u16string) on every system, so lengths count 16-bit units alike.
// On POSIX a path is converted to the native bytes and back without loss (see PosixBytesFromText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

#ifdef _WIN32
constexpr char16_t kPathSeparator = u'\\';
#else
constexpr char16_t kPathSeparator = u'/';
#endif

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

// ---- folder listings ----------------------------------------------------------------------------

struct PlatformListing;

// What tells one folder from another: its volume and its index there (device and inode).
struct PlatformFolderId {
  uint64_t volume = 0;
  uint64_t index = 0;
};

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

// ---- files --------------------------------------------------------------------------------------

struct PlatformFile;

// Opens an existing regular file for reading; null when it cannot. On POSIX a symbolic link
// is never followed. The open file remembers what identifies it and its content as opened (the
// volume and file index or device and inode, the size, the last-write and change times), so
// that only the very file that was read is ever replaced. On Windows, while it is open, others
// may read, rename or delete the file but not write it.
// The file's folder is held with it (POSIX: opened first, the file opened in it; Windows: its
// identity): every later step works on that folder, and a replacement is made only while path
// still leads to it. folderFound, where given, is the folder the walk listed the file in: a
// folder that path no longer leads to is not read from (PlatformLastOpenFoundFolderMoved).
PlatformFile* PlatformOpenForReading(const std::u16string& path, const PlatformFolderId* folderFound = nullptr);
// True when the last failed PlatformOpenForReading of the calling thread failed because path's
// folder is no longer the folder the walk found the file in.
bool PlatformLastOpenFoundFolderMoved();
// The file's size at full width, as it was opened (taken with the open, no further call);
// false when it cannot be measured.
bool PlatformFileSize(PlatformFile* file, int64_t* size);
// Reads exactly count bytes from the start of the file; false on a short or failed read.
bool PlatformReadAll(PlatformFile* file, void* buffer, size_t count);
// Reads up to count bytes from the start of the file and gives how many (fewer at its end, 0 on
// a failed read); a PlatformReadAll after it still reads from the start.
size_t PlatformReadHead(PlatformFile* file, void* buffer, size_t count);
void PlatformClose(PlatformFile* file);

// True when path still names the file that was opened as file, and that file has not been
// written, resized or replaced since it was opened.
bool PlatformFileUnchanged(PlatformFile* file, const std::u16string& path);

// True when the file can be opened for writing as it stands, without cutting or changing it
// (false for read-only files, files in use, files the user has no right to write).
bool PlatformCanOpenForWriting(const std::u16string& path);

// Whether the file opened as original, named path, may be replaced at all: its folder still
// stands where path says (else "moved while it was checked"), it has one name only
// (a replacement would split its hard links, the others keeping the old contents), is not
// read-only and can be written, (POSIX) its owner can be kept, and (under Wine) a file put under
// its name keeps the Unix name it has. False with the reason in plain words (UTF-8, such as
// "has 2 hard links" or "read-only"); whyNot may be null.
bool PlatformMayReplace(PlatformFile* original, const std::u16string& path, std::string* whyNot);

// Replaces the whole content of the file opened as original, named path, with data: writes a
// temporary file in the same folder, gives it every right and attribute of the file (owner,
// group, mode and extended attributes on POSIX, read back and compared; attributes and creation
// time on Windows), flushes it to disk and, only when the file is still unchanged
// (PlatformFileUnchanged) and may be replaced (PlatformMayReplace), puts the new one in its place
// in one step. True only when the replacement was made; otherwise whyNot (may be null) says why
// in plain words, the file stays exactly as it was and no temporary file is left. A kill or a
// power cut leaves at most one temporary name, and only inside the swap (platform/write_beside.h),
// which every later scan examines (scan/leftovers.h). On Windows original is no longer readable
// afterwards; it must still be closed.
bool PlatformReplaceContents(PlatformFile* original, const std::u16string& path, const void* data, size_t count,
                             std::string* whyNot);

// Removes the file opened as file, named path, only while it is still that file, unchanged, and
// no other program has it open (one that is writing it, or has just put it aside, holds it open).
// False with the reason in plain words (UTF-8); whyNot may be null. The file must still be closed.
bool PlatformRemoveIfUnused(PlatformFile* file, const std::u16string& path, std::string* whyNot);

// Copies a file's whole contents; the target is created or, unless failIfExists, replaced, in one
// step from a whole copy written and flushed beside it (platform/write_beside.h).
bool PlatformCopyFile(const std::u16string& from, const std::u16string& to, bool failIfExists);

// ---- memory for file images ---------------------------------------------------------------------

// A block for file images, filled lazily by the system. Blocks of 2 MiB and more are aligned to
// 2 MiB and asked for huge pages where the system offers them: the first touch of a 30 MB image
// then costs about 15 page faults instead of 7,000. Null when memory runs out.
void* PlatformImageMemoryAllocate(size_t size);
// Gives back a block from PlatformImageMemoryAllocate, with the size it was asked for.
void PlatformImageMemoryRelease(void* block, size_t size);

// ---- paths of open files, and new files that replace nothing (backups and their manifest) -----

// The absolute path of the file opened as file from path, with every link and ".." resolved by
// the system (the real path of its folder and its name on POSIX, the final path of the handle on
// Windows). Empty when the system cannot tell, or when that path no longer leads to the very file
// that was opened.
std::u16string PlatformFinalPath(PlatformFile* file, const std::u16string& path);

enum : int { kNewFileWritten = 0, kNewFileNameTaken = 1, kNewFileFailed = 2 };
// Writes count bytes as a new file named path and replaces nothing: whole beside it, unnamed where
// the system allows and under a temporary name of fixed length otherwise (platform/temp_name.h),
// flushed to disk, then given the name in one step only where no entry holds it (nor one differing
// only in case, where the file system ignores case). On any failure no temporary file is left.
int PlatformWriteNewFile(const std::u16string& path, const void* data, size_t count);

// Appends text to the file (made when missing; a link is never followed) and flushes it to disk,
// under a lock that another process appending to the same file waits for. A line that a kill or a
// power cut left unfinished is cut off first. True only when all of it is there; otherwise the
// file is cut back to its length before.
bool PlatformAppendDurably(const std::u16string& path, const std::string& text);

// ---- paths as the system resolves them, and who may change them (backup folders) ---------------

// The absolute path of what path names, every link and ".." followed as the system follows them
// (realpath on POSIX, the final path of a handle on Windows). Where the end of the path does not
// exist yet, its existing part is resolved and the rest added as written. Empty when it cannot
// be told (a ".." after a missing part, a link that leads nowhere).
std::u16string PlatformResolvedPath(const std::u16string& path);

// True when no one but the caller or root can change what path names: it is no link, its owner
// is the caller or root, and neither its group nor others may write it. False with the reason in
// plain words (UTF-8). On Windows always true: owners and access lists are not examined there.
bool PlatformOnlyOwnerWrites(const std::u16string& path, std::string* whyNot);

// ---- file-system view of the calling thread -----------------------------------------------------

// A 32-bit program on 64-bit Windows is shown SysWOW64 when it lists or opens System32. This
// turns that off for the calling thread (and gives what restores it); it does nothing where
// there is no such redirection, or where the system lacks the calls.
struct PlatformFsRedirection {
  void* previous = nullptr;
  bool disabled = false;
};
PlatformFsRedirection PlatformDisableFsRedirection();
void PlatformRevertFsRedirection(PlatformFsRedirection redirection);

// ---- paths, errors and the console, for the command-line scanner -----------------------------

// The system's words, UTF-8, for the last failed operation of the calling thread.
std::string PlatformLastErrorText();
// True when the last failed PlatformOpenForReading of the calling thread failed on the name
// itself: a folder lists the file, but the system opens nothing by that name (under Wine a Unix
// name holding * ? " < > | \ or a control character). Never on POSIX.
bool PlatformLastOpenRefusedName();

enum : int { kPathMissing = 0, kPathFile = 1, kPathFolder = 2, kPathOther = 3 };
// What a path names, a link itself never followed (a link is kPathOther on POSIX).
int PlatformPathKind(const std::u16string& path);

// The path made absolute against the current folder, "." and ".." taken out by their text.
std::u16string PlatformAbsolutePath(const std::u16string& path);
// Creates the folder and every missing parent (on POSIX with no write right for group or others);
// true when the folder exists afterwards.
bool PlatformMakeFolders(const std::u16string& path);
// Puts a file in the target's place in one step, replacing a target that exists.
bool PlatformRenameReplacing(const std::u16string& from, const std::u16string& to);
bool PlatformDeleteFile(const std::u16string& path);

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

enum : int { kStreamOut = 1, kStreamErr = 2 };
bool PlatformStreamIsTerminal(int stream);
// Writes UTF-8 text whole to standard output or error; a Windows console is given it as UTF-16.
// False when it was not written whole (a full disk, a closed pipe or console); the error stays
// for PlatformLastErrorText.
bool PlatformWriteStream(int stream, const std::string& text);
// The bytes a file or pipe that a standard stream is redirected to takes for UTF-8 text. On
// Windows, in the console's output code page (the OEM code page where the process has no
// console) with CRLF line ends, each character that code page cannot hold as \u{XXXX}; for
// JSON, UTF-8 with CRLF. On POSIX the text as it is.
std::string PlatformRedirectedText(const std::string& text, bool json);
#ifdef _WIN32
// Text in a code page, CRLF line ends, each character the page cannot hold (a lone surrogate
// among them) as \u{XXXX}: what PlatformRedirectedText does, for any code page.
std::string PlatformTextInCodePage(const std::u16string& text, unsigned codePage);
#endif
// Whether the user's interface language is Chinese: on Windows the user's UI language, on POSIX
// the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty beginning with "zh".
bool PlatformUserLanguageIsChinese();
// The handler runs once on the first request to stop, on whatever thread the system picks, and
// may only store to a lock-free atomic. Requests are Ctrl+C, SIGTERM and SIGHUP on POSIX; Ctrl+C,
// Ctrl+Break and the console being closed on Windows. A second one of a kind ends the process as
// usual, but for a closed console, where the process is held until it ends by itself or the
// system ends it. A write to a closed pipe fails instead of ending the process.
void PlatformOnInterrupt(void (*handler)());
int PlatformProcessorCount();

// ---- registry (HKEY_LOCAL_MACHINE) --------------------------------------------------------------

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

// ---- stand-ins that the caller fills on POSIX (no drive letters, no registry there) ------------

#ifndef _WIN32
// Declares a drive: its type and the native folder that stands for its root.
void PosixSetDrive(char16_t letter, int type, const std::string& rootFolder);
void PosixClearDrives();
// Sets a value of the stand-in registry; the data is stored as given (any type, any bytes).
void PosixRegistrySetValue(const std::u16string& subKey, const std::u16string& name, const std::string& data);
void PosixRegistryClear();

// Native path bytes from a text and back. Valid UTF-8 is decoded; every byte that is not part
// of valid UTF-8 becomes the lone surrogate U+DC80 + byte, and back, so any name survives.
std::string PosixBytesFromText(const std::u16string& text);
std::u16string PosixTextFromBytes(const std::string& bytes);
#endif
