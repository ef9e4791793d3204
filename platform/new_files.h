// Files written whole by their name: the Delphi repair's copy, a backup that replaces nothing and
// the backups' manifest, each through the write-beside module (platform/write_beside.h), so that
// a failure leaves the target as it was. One implementation per system (posix/, win32/new_files.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "platform/write_beside.h"

// Copies a file's whole contents; the target is created or, unless failIfExists, replaced, in one
// step from a whole copy written and flushed beside it (platform/write_beside.h).
bool PlatformCopyFile(const std::u16string& from, const std::u16string& to, bool failIfExists);

// Writes count bytes as a new file named path and replaces nothing: whole beside it, unnamed where
// the system allows and under a temporary name of fixed length otherwise (platform/temp_name.h),
// flushed to disk, then given the name in one step only where no entry holds it (nor one differing
// only in case, where the file system ignores case): kNewFileWritten, kNewFileNameTaken or
// kNewFileFailed (platform/write_beside.h). On any failure no temporary file is left.
int PlatformWriteNewFile(const std::u16string& path, const void* data, size_t count);

// Appends text to the file (made when missing; a link is never followed) and flushes it to disk,
// under a lock that another process appending to the same file waits for. A line that a kill or a
// power cut left unfinished is cut off first. True only when all of it is there; otherwise the
// file is cut back to its length before.
bool PlatformAppendDurably(const std::u16string& path, const std::string& text);
