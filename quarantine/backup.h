// The copy of an original kept before a clean rewrites it, so that the clean can be undone: one
// backup per file read, never one for two, each named in the backup folder's manifest and stored
// encoded (qrq1) under its plain name + ".qrq", so that it is neither run nor taken for infected.
#pragma once

#include <string>

#include "detect/file_check.h"
#include "quarantine/manifest.h"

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

// How many backups of one path a quarantine keeps: a file cleaned, infected again with other
// bytes (a program rebuilt with an infected Delphi) and cleaned again has a backup per clean.
constexpr int kMostBackupVersions = 64;

// Where a backup stored so ("qrq1", or "" for a plain copy) lies relative to the folder:
// BackupRelativePath, with ".qrq" after it for qrq1; a later version (2 and on, qrq1 only) has
// "%v" and its number before ".qrq". No original's name gives that form: a '%' in a name is
// always escaped as "%25".
std::u16string StoredBackupRelativePath(const std::u16string& finalPath, const std::string& stored, int version = 1);
// Whether the record's backup lies where one of its versions would: the only places a restore
// takes a backup from.
bool BackupLiesWhereItsPathPutsIt(const BackupRecord& record);
// The original from a backup's bytes: as they are for a plain copy, decoded for qrq1; false with
// the reason when they are no whole backup of that form.
bool OriginalFromBackup(const std::string& stored, const std::string& backupBytes, std::string* original,
                        std::string* why);

enum class BackupOutcome { kMade, kNameTaken, kFailed };

// Keeps images.original (the bytes that were read), encoded, as a new file at its backup path +
// ".qrq" (at the first free version where that name holds another file's backup), replacing nothing, then adds its line to the manifest, flushed to disk. Where a backup
// of an earlier run holds these very bytes (a qrq1 one under that name, or a plain copy of 1.0.0
// under the plain name), that backup serves: kMade, with no second line (its line is added only
// where that run ended before writing it). Only kMade lets the file be rewritten; otherwise *reason says why, and no
// backup of this call is left.
BackupOutcome BackupOriginal(const std::u16string& folder, const RewriteImages& images, std::string* reason);
