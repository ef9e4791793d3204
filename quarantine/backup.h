// The copy of an original kept before quarrow-scan rewrites it, so that a cleaning can be undone:
// one backup per file read, never one for two, each named in the backup folder's manifest.
#pragma once

#include <string>

#include "detect/file_check.h"

// One part of a path as a backup names it. '%', the characters a Windows name cannot hold
// (< > : " / \ | ? * and the controls), a dot or space at the end, the first letter of a device
// name (CON, NUL, COM1...) and, on POSIX, each byte that is not UTF-8 become '%' and two
// hexadecimal digits; nothing else changes, so no two parts give one name.
std::u16string EscapeBackupName(const std::u16string& part);

// Where, relative to the backup folder, the original of the file with this final path goes: the
// drive letter ("UNC" for a share, nothing for the POSIX root) as the first folder, then every
// part escaped (C:\a\b.exe gives C\a\b.exe, /a/b.exe gives a/b.exe).
std::u16string BackupRelativePath(const std::u16string& finalPath);
// The backup folder made absolute, then BackupRelativePath.
std::u16string BackupPathFor(const std::u16string& folder, const std::u16string& finalPath);

enum class BackupOutcome { kMade, kNameTaken, kFailed };

// Keeps images.original (the bytes that were read) as a new file at its backup path, replacing
// nothing, then adds its line to the manifest, flushed to disk. Only kMade lets the file be
// rewritten; otherwise *reason says why, and no backup of this call is left.
BackupOutcome BackupOriginal(const std::u16string& folder, const RewriteImages& images, std::string* reason);
