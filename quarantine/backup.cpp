// Backups of originals, under the backup folder by the final paths of the files read.
#include "quarantine/backup.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "quarantine/json_text.h"
#include "quarantine/manifest.h"
#include "quarantine/path_text.h"
#include "quarantine/sha256.h"

namespace {

std::mutex gManifestLock;  // one line at a time, whichever thread made the backup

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

BackupOutcome BackupOriginal(const std::u16string& folder, const RewriteImages& images, std::string* reason) {
  // The path the system opened, not the one given: t/link/../x.exe may be a file elsewhere.
  const std::u16string finalPath = PlatformFinalPath(images.file, *images.path);
  if (finalPath.empty()) {
    *reason = "its own path cannot be told (" + PlatformLastErrorText() + ")";
    return BackupOutcome::kFailed;
  }
  BackupRecord record;
  record.original = finalPath;  // absolute: a restore may run from any folder
  record.backup = BackupRelativePath(finalPath);
  record.size = static_cast<int64_t>(images.size);
  record.before = Sha256Hex(images.original, images.size);
  record.after = Sha256Hex(images.cleaned, images.size);
  const std::u16string target = BackupPathFor(folder, finalPath);
  const size_t cut = target.rfind(kPathSeparator);
  if (cut == std::u16string::npos || !PlatformMakeFolders(target.substr(0, cut))) {
    *reason = "cannot make the backup's folder (" + PlatformLastErrorText() + ")";
    return BackupOutcome::kFailed;
  }
  switch (PlatformWriteNewFile(target, images.original, images.size)) {
    case kNewFileWritten:
      break;
    case kNewFileNameTaken:
      *reason = "the backup's name " + Text(target) + " is taken";
      return BackupOutcome::kNameTaken;
    default:
      *reason = "cannot write " + Text(target) + " (" + PlatformLastErrorText() + ")";
      return BackupOutcome::kFailed;
  }
  std::lock_guard<std::mutex> hold(gManifestLock);
  if (!PlatformAppendDurably(ManifestPath(folder), ManifestLine(record))) {
    *reason = "cannot write the manifest (" + PlatformLastErrorText() + ")";
    PlatformDeleteFile(target);  // a backup that no manifest names would only mislead
    return BackupOutcome::kFailed;
  }
  return BackupOutcome::kMade;
}
