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

// Creates a new file in the target's folder with the given mode, named with a leading dot so
// that no walk takes it up; its name goes to *name. -1 when none can be made.
int CreateTemporaryBeside(const std::string& target, mode_t mode, std::string* name);
