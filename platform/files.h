// A file opened for the file check: read, judged whether it may be replaced, replaced whole or
// removed, and only ever the very file that was opened; and the plain by-name rename and delete.
// One implementation per system (posix/files.cpp, win32/files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What tells one folder from another: its volume and its index there (device and inode).
struct PlatformFolderId {
  uint64_t volume = 0;
  uint64_t index = 0;
};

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
// True when the last failed PlatformOpenForReading of the calling thread failed on the name
// itself: a folder lists the file, but the system opens nothing by that name (under Wine a Unix
// name holding * ? " < > | \ or a control character). Never on POSIX.
bool PlatformLastOpenRefusedName();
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

// Test hook: runs once, after the last check and right before the replacement, as another
// program might act at that very instant. nullptr clears it.
void PlatformInjectBeforeReplace(void (*action)(void* context), void* context);

// Puts a file in the target's place in one step, replacing a target that exists.
bool PlatformRenameReplacing(const std::u16string& from, const std::u16string& to);
bool PlatformDeleteFile(const std::u16string& path);
