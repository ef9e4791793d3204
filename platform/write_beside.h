// Writing a new file beside a target and putting it in the target's place in one step: the one
// way this program writes a file that someone may rely on (a cleaned program, the Delphi repair's
// copy, a backup, the backups' manifest). One implementation per system.
//
// Calling sequence
//
//   BesideFile file;
//   if (!BesideCreate(&file, target, BesideUser::kRewrite, mode)) ...   nothing was made
//   (or BesideCreateIn(&file, folder, target, ...): every step on the open folder, see below)
//   if (!BesideWrite(&file, data, size) || !BesideFlush(&file)) { BesideRollBack(&file); ... }
//   ... every check that can be made before the new file has a name ...
//   switch (BesideCommitExchange(&file, check)) / BesideCommitReplace / BesideCommitNoReplace
//   on anything but success: BesideRollBack(&file);
//
// A file that was committed needs no roll back; BesideRollBack may always be called, and does
// nothing then. The manifest uses BesideAppend, which runs the same steps on one file in place.
//
// What a failure at each step leaves on disk (the target is never touched by a failed step):
//
// Create. Nothing. Where the system allows (O_TMPFILE on Linux) the new file has no name at all,
// so not even a kill or a power cut can leave it behind. Elsewhere it is named at once, with a
// temporary name (platform/temp_name.h); on Windows it is marked to be deleted when its handle
// closes, so a kill leaves nothing there either.
//
// Write. The new file, half written, unnamed or still marked for deletion; the roll back removes
// a named one. A kill leaves nothing where the file is unnamed or marked, a named temporary file
// on a POSIX system without unnamed files.
//
// Flush. As for the write: the new file is whole but perhaps not on disk; the roll back removes it.
//
// Commit. The new file is given its temporary name only here, as the last thing before it takes
// the target's place (on Windows the deletion mark is cleared here), after every check the caller
// could make. By exchange (the rewrite): the two names are swapped in one step, the check is asked
// of what came out, and only if it holds is what came out removed; otherwise the names are
// swapped back. By replace (the repair's copy): one rename over the target. By no-replace (a
// backup): the name is taken only where no entry holds it; with an unnamed file that is one link
// straight to the target's name, and no temporary name is ever seen. A failed commit leaves the
// target as it was and the new file under its temporary name, for the roll back. A kill or a power
// cut inside the commit may leave one temporary name: the new file (before the swap) or what came
// out of the target's place (after it). Every later scan examines such names and removes those
// that are provably the same as, or the original of, the file beside them.
//
// Roll back. Removes the temporary name, if the file has one, and closes it. A failed roll back
// leaves the temporary name, as a kill would, for a later scan to find.
//
// In the folder's own form (BesideCreateIn) every step after the create names nothing by its path:
// the new file, its temporary name, the swap, the look at what came out and the removal all work
// on the folder that the caller opened, so a rename of that folder, or of any folder above it, or
// a link put in its place, cannot make them act on another folder's files. The path is kept only
// for the words of a report and for BesideNameInUse.
//
// Every step is a fault point for tests (platform/file_faults.h), named by step and by user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_faults.h"

struct BesideFile {
  BesideUser user = BesideUser::kAny;
  intptr_t handle = -1;  // the descriptor on POSIX, the HANDLE on Windows; -1 when closed
  std::u16string target;
  std::u16string name;  // the temporary name, folder included; empty while it has none
  bool marked = false;  // Windows: still to be deleted when its handle closes
  // The open folder every step works on (BesideCreateIn), borrowed from the caller, who keeps it
  // open until the commit or the roll back; -1 where the steps go by the target's path.
  intptr_t folder = -1;
};

// Makes the new file in the target's folder, with these permission bits (POSIX; Windows gives a
// new file its folder's rights). False, with the system's error, when none can be made.
bool BesideCreate(BesideFile* file, const std::u16string& target, BesideUser user, uint32_t mode);
// The same, in the open folder that holds the target (a directory descriptor on POSIX, a folder
// handle on Windows); target is the target's path, its last part the name the commit takes.
bool BesideCreateIn(BesideFile* file, intptr_t folder, const std::u16string& target, BesideUser user, uint32_t mode);
// Writes all count bytes; false on any failure.
bool BesideWrite(BesideFile* file, const void* data, size_t count);
// Flushes the new file to disk.
bool BesideFlush(BesideFile* file);

// The commit by exchange asks this of the file that came out of the target's place, under the
// name given (the temporary name after a swap; the target's own where the system cannot swap and
// the check comes just before a plain rename). False keeps that file: it is put back.
struct BesideCheck {
  bool (*holds)(const std::u16string& name, void* context) = nullptr;
  void* context = nullptr;
};

enum : int { kBesideCommitted = 0, kBesideCheckFailed = 1, kBesideCommitFailed = 2 };
// What a new file that replaces nothing came to (BesideCommitNoReplace, PlatformWriteNewFile).
enum : int { kNewFileWritten = 0, kNewFileNameTaken = 1, kNewFileFailed = 2 };
// The new file takes the target's place; what was there is removed once check holds, and put
// back otherwise. On Windows a failed commit may be tried again before the roll back.
int BesideCommitExchange(BesideFile* file, const BesideCheck& check);
// The new file takes the target's place, whatever is there.
bool BesideCommitReplace(BesideFile* file);
// The new file takes the target's name only where no entry holds it (nor one differing only in
// case, where the file system ignores case): kNewFileWritten, kNewFileNameTaken or kNewFileFailed.
int BesideCommitNoReplace(BesideFile* file);
// Removes the temporary name if there is one, and closes the file.
void BesideRollBack(BesideFile* file);

// Appends text to the file at path (made when missing; a link is never followed) under a lock
// that other processes appending the same way respect, and flushes it. A line left unfinished by
// a kill or a power cut is cut off first. True only when all of text is on disk; otherwise the
// file is cut back to what it held.
bool BesideAppend(const std::u16string& path, const std::string& text, BesideUser user);

// Whether this process has the temporary name in use right now (writing it, or about to remove
// what it holds): its own scan must not take it for a leftover.
bool BesideNameInUse(const std::u16string& path);
