// Backups of originals, under the backup folder by the final paths of the files read.
#include "quarantine/backup.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/new_files.h"
#include "platform/paths.h"
#include "platform/write_beside.h"
#include "quarantine/json_text.h"
#include "quarantine/manifest.h"
#include "quarantine/path_text.h"
#include "quarantine/quarantine_codec.h"
#include "quarantine/sha256.h"

namespace {

std::mutex gManifestLock;  // one line at a time, whichever thread made the backup
constexpr int64_t kLargestManifest = int64_t(1) << 30;

void AppendEscape(std::u16string& out, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%%%02X", value & 0xFF);
  for (const char* p = text; *p != '\0'; ++p) out += static_cast<char16_t>(*p);
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or before an extension: Windows opens a device there.
bool IsDeviceName(const std::u16string& part) {
  const std::u16string stem = part.substr(0, part.find(u'.'));
  std::u16string upper;
  for (char16_t c : stem) upper += Upper(c);
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") return true;
  return upper.size() == 4 && (upper.compare(0, 3, u"COM") == 0 || upper.compare(0, 3, u"LPT") == 0) &&
         upper[3] >= u'1' && upper[3] <= u'9';
}

bool Forbidden(char16_t c) {
  return c < 0x20 || c == u'%' || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' ||
         c == u'|' || c == u'?' || c == u'*';
}

std::u16string JoinEscaped(const std::u16string& first, const std::u16string& rest) {
  std::u16string out = first;
  size_t at = 0;
  while (at <= rest.size()) {
#ifdef _WIN32
    size_t next = rest.find_first_of(u"/\\", at);
#else
    size_t next = rest.find(u'/', at);  // a backslash is part of a POSIX name, and escaped
#endif
    if (next == std::u16string::npos) next = rest.size();
    const std::u16string part = rest.substr(at, next - at);
    if (!part.empty()) {
      if (!out.empty()) out += kPathSeparator;
      out += EscapeBackupName(part);
    }
    at = next + 1;
  }
  return out;
}

std::string Text(const std::u16string& path) { return EscapedPath(path); }

// The whole file, or false; at most limit bytes (a larger file is no backup of this one).
bool ReadWholeFile(const std::u16string& path, int64_t limit, std::string* bytes) {
  PlatformFile* file = PlatformOpenForReading(path);
  if (file == nullptr) return false;
  int64_t size = 0;
  bool ok = PlatformFileSize(file, &size) && size >= 0 && size <= limit;
  if (ok) {
    bytes->assign(static_cast<size_t>(size), '\0');
    ok = size == 0 || PlatformReadAll(file, &(*bytes)[0], bytes->size());
  }
  PlatformClose(file);
  return ok;
}

// Whether the manifest has the line of this backup: same original, stored the same way under the
// same name, and (unless anyBytes) the same bytes before.
bool ManifestNames(const std::u16string& folder, const BackupRecord& wanted, bool anyBytes = false) {
  std::string text;
  if (!ReadWholeFile(ManifestPath(folder), kLargestManifest, &text)) return false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    BackupRecord record;
    std::string error;
    if (ParseManifestLine(text.substr(at, end - at), &record, &error) && record.original == wanted.original &&
        (anyBytes || (record.before == wanted.before && record.size == wanted.size)) &&
        record.stored == wanted.stored && record.backup == wanted.backup) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Whether the backup at path holds exactly the bytes just read.
bool KeepsTheseBytes(const std::u16string& path, const BackupRecord& record, const RewriteImages& images) {
  std::string kept, original, why;
  const int64_t limit = static_cast<int64_t>(images.size + (record.stored.empty() ? 0 : kQuarantineHeaderSize));
  if (!ReadWholeFile(path, limit, &kept) || !OriginalFromBackup(record.stored, kept, &original, &why)) return false;
  return original.size() == images.size &&
         (images.size == 0 || std::memcmp(original.data(), images.original, images.size) == 0);
}

// The manifest's line for a backup that is there: added where a run ended between the backup
// and its line, so that the restore knows it.
bool MakeSureTheManifestNames(const std::u16string& folder, const BackupRecord& record) {
  std::lock_guard<std::mutex> hold(gManifestLock);  // no line of this process half appended
  return ManifestNames(folder, record) || PlatformAppendDurably(ManifestPath(folder), ManifestLine(record));
}

}  // namespace

std::u16string EscapeBackupName(const std::u16string& part) {
  std::u16string out;
  for (size_t i = 0; i < part.size(); ++i) {
    const char16_t c = part[i];
    const bool last = i + 1 == part.size();
#ifndef _WIN32
    if (c >= 0xDC80 && c <= 0xDCFF) {  // a byte that was not UTF-8: a backup disk may refuse it
      AppendEscape(out, c - 0xDC00);
      continue;
    }
#endif
    if (Forbidden(c) || (last && (c == u'.' || c == u' ')) || (i == 0 && IsDeviceName(part))) {
      AppendEscape(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string BackupRelativePath(const std::u16string& finalPath) {
  const std::u16string& p = finalPath;
  if (p.size() >= 2 && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'))) {
    return JoinEscaped(std::u16string(1, Upper(p[0])), p.substr(2));  // "C:" becomes the folder "C"
  }
  if (p.size() >= 2 && (p[0] == u'\\' || p[0] == u'/') && (p[1] == u'\\' || p[1] == u'/')) {
    return JoinEscaped(u"UNC", p.substr(2));  // no drive letter is three letters long
  }
  return JoinEscaped(std::u16string(), p);
}

std::u16string BackupPathFor(const std::u16string& folder, const std::u16string& finalPath) {
  std::u16string base = PlatformAbsolutePath(folder);
  if (base.empty() || base.back() != kPathSeparator) base += kPathSeparator;
  return base + BackupRelativePath(finalPath);
}

std::u16string StoredBackupRelativePath(const std::u16string& finalPath, const std::string& stored, int version) {
  if (stored != kStoredQrq1) return BackupRelativePath(finalPath);
  std::u16string path = BackupRelativePath(finalPath);
  if (version > 1) {
    const std::string number = std::to_string(version);
    path += u"%v";
    path += std::u16string(number.begin(), number.end());
  }
  return path + kQrq1Ending;
}

bool BackupLiesWhereItsPathPutsIt(const BackupRecord& record) {
  const int versions = record.stored == kStoredQrq1 ? kMostBackupVersions : 1;
  for (int version = 1; version <= versions; ++version) {
    if (record.backup == StoredBackupRelativePath(record.original, record.stored, version)) return true;
  }
  return false;
}

bool OriginalFromBackup(const std::string& stored, const std::string& backupBytes, std::string* original,
                        std::string* why) {
  if (stored.empty()) {
    *original = backupBytes;
    return true;
  }
  if (stored == kStoredQrq1) return DecodeQuarantined(backupBytes, original, why);
  *why = "stored in a form this scanner does not know";
  return false;
}

BackupOutcome BackupOriginal(const std::u16string& folder, const RewriteImages& images, std::string* reason) {
  // The path the system opened, not the one given: t/link/../x.exe may be a file elsewhere.
  const std::u16string finalPath = PlatformFinalPath(images.file, *images.path);
  if (finalPath.empty()) {
    *reason = "its own path cannot be told (" + PlatformLastErrorText() + ")";
    return BackupOutcome::kFailed;
  }
  BackupRecord record;
  record.original = finalPath;  // absolute: a restore may run from any folder
  record.stored = kStoredQrq1;
  record.backup = StoredBackupRelativePath(finalPath, record.stored);
  record.size = static_cast<int64_t>(images.size);
  record.before = Sha256Hex(images.original, images.size);
  record.after = Sha256Hex(images.cleaned, images.cleanedSize != 0 ? images.cleanedSize : images.size);
  const std::u16string plainTarget = BackupPathFor(folder, finalPath);
  const size_t cut = plainTarget.rfind(kPathSeparator);
  if (cut == std::u16string::npos || !PlatformMakeFolders(plainTarget.substr(0, cut))) {
    *reason = "cannot make the backup's folder (" + PlatformLastErrorText() + ")";
    return BackupOutcome::kFailed;
  }
  // A plain copy of 1.0.0 that holds these very bytes, and is named so, keeps them already.
  BackupRecord plain = record;
  plain.stored.clear();
  plain.backup = StoredBackupRelativePath(finalPath, plain.stored);
  if (PlatformPathKind(plainTarget) == kPathFile && KeepsTheseBytes(plainTarget, plain, images)) {
    if (MakeSureTheManifestNames(folder, plain)) return BackupOutcome::kMade;
    *reason = "cannot write the manifest (" + PlatformLastErrorText() + ")";
    return BackupOutcome::kFailed;
  }
  std::string encoded;
  uint32_t key = 0;
  if (!EncodeQuarantined(images.original, images.size, QuarantineFirstKey(record.before), &encoded, &key)) {
    *reason = "each of " + std::to_string(kQuarantineKeyTries) + " keys leaves a marker text in the encoded backup";
    return BackupOutcome::kFailed;
  }
  std::u16string target;
  for (int version = 1;; ++version) {
    if (version > kMostBackupVersions) {
      *reason = "the backup's name " + Text(plainTarget + kQrq1Ending) + " and its " + std::to_string(kMostBackupVersions - 1) +
                " later versions are taken";
      return BackupOutcome::kNameTaken;
    }
    record.backup = StoredBackupRelativePath(finalPath, record.stored, version);
    target = PlatformAbsolutePath(folder);
    if (target.empty() || target.back() != kPathSeparator) target += kPathSeparator;
    target += record.backup;
    const int written = PlatformWriteNewFile(target, encoded.data(), encoded.size());
    if (written == kNewFileWritten) break;
    if (written != kNewFileNameTaken) {
      *reason = "cannot write " + Text(target) + " (" + PlatformLastErrorText() + ")";
      return BackupOutcome::kFailed;
    }
    // An earlier run made this very backup and then could not rewrite the file (it was open
    // for writing, or the run was killed): the backup serves this clean as well.
    if (KeepsTheseBytes(target, record, images)) {
      if (MakeSureTheManifestNames(folder, record)) return BackupOutcome::kMade;
      *reason = "cannot write the manifest (" + PlatformLastErrorText() + ")";
      return BackupOutcome::kFailed;
    }
    // The backup of an earlier clean of other bytes at this path (the program was infected
    // again) stays, and this one takes the next version. Anything else under the name stops it.
    if (!ManifestNames(folder, record, true)) {
      *reason = "the backup's name " + Text(target) + " is taken";
      return BackupOutcome::kNameTaken;
    }
  }
  std::lock_guard<std::mutex> hold(gManifestLock);
  if (!PlatformAppendDurably(ManifestPath(folder), ManifestLine(record))) {
    *reason = "cannot write the manifest (" + PlatformLastErrorText() + ")";
    PlatformDeleteFile(target);  // a backup that no manifest names would only mislead
    return BackupOutcome::kFailed;
  }
  return BackupOutcome::kMade;
}
