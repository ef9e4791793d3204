// New files written beside a target and then put in its place in one step, on POSIX: shared by
// the file check's rewrite and the file copy.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes all count bytes, going on after interruptions; false on any failure.
bool WriteAllBytes(int fd, const void* data, size_t count);

// The folder that holds path, with its trailing '/'; empty for a bare name (the current folder).
std::string FolderWithSlash(const std::string& path);

// A new file in a target's folder. Where the file system allows, it has no name until
// NameTemporary gives it one, so a process killed before that leaves nothing behind.
struct TemporaryFile {
  int fd = -1;
  std::string folder;  // the target's, with its '/'
  std::string name;    // empty while unnamed
};

// Creates the file with the given mode; false when none can be made.
bool CreateTemporaryBeside(const std::string& target, mode_t mode, TemporaryFile* temporary);
// Gives it a name in the folder, starting with a dot so that no walk takes it up
// (".qr-" and eight hex digits, ".tmp"); true when it has one. Call just before the rename.
bool NameTemporary(TemporaryFile* temporary);
// Closes the file if still open and removes its name if it has one.
void DiscardTemporary(TemporaryFile* temporary);
