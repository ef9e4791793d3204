// The backup folder's manifest: one JSON line per backup, naming the original exactly, its backup
// (relative to the folder, so the folder may be moved), how the backup stores it, its size and its
// SHA-256 before and after the clean. A line without "stored" is a plain copy (version 1.0.0).
#pragma once

#include <cstdint>
#include <string>

struct BackupRecord {
  std::u16string original;  // the path the scan was given for the file
  std::u16string backup;    // relative to the backup folder
  std::string stored;       // how the backup holds the original: "qrq1" (encoded), or "" for a plain copy
  int64_t size = 0;
  std::string before;  // SHA-256 of the original, 64 lowercase hexadecimal digits
  std::string after;   // SHA-256 of the cleaned file
};

// The manifest's name in the backup folder: the backup names' escapes never give "%m".
extern const char16_t kManifestName[];
std::u16string ManifestPath(const std::u16string& backupFolder);

// The record as one JSON line, with its newline.
std::string ManifestLine(const BackupRecord& record);
// Reads one line (without its newline) back; false, with *error, for anything but a whole record.
bool ParseManifestLine(const std::string& line, BackupRecord* record, std::string* error);

// Base64 back to bytes; false on a character or a length that base64 does not give.
bool Base64Decode(const std::string& text, std::string* bytes);
