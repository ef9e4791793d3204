// The copy of an original kept before quarrow-scan rewrites it, so that a cleaning can be undone.
#pragma once

#include <string>

// Where the original of the file at path goes: the folder, then the file's absolute path with
// its drive letter or root as the first folder (C:\a\b.exe gives DIR\C\a\b.exe, /a/b.exe
// gives DIR/a/b.exe).
std::u16string BackupPathFor(const std::u16string& folder, const std::u16string& path);

// Copies the file to its backup path: whole into a temporary file beside it, then moved into
// place in one step. True only when the copy is complete there.
bool BackupOriginal(const std::u16string& folder, const std::u16string& path);
