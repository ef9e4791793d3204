// Backups of originals, under the backup folder by their absolute paths.
#include "tools/quarrow-scan/backup.h"

#include <string>

#include "platform/platform.h"

std::u16string BackupPathFor(const std::u16string& folder, const std::u16string& path) {
  std::u16string relative;
  for (char16_t c : PlatformAbsolutePath(path)) {
    if (c == u':') continue;  // "C:" becomes the folder "C"
    if (c == u'/' || c == u'\\') c = kPathSeparator;
    if (c == kPathSeparator && (relative.empty() || relative.back() == kPathSeparator)) continue;
    relative += c;
  }
  std::u16string base = PlatformAbsolutePath(folder);
  if (base.empty() || base.back() != kPathSeparator) base += kPathSeparator;
  return base + relative;
}

bool BackupOriginal(const std::u16string& folder, const std::u16string& path) {
  const std::u16string target = BackupPathFor(folder, path);
  const size_t cut = target.rfind(kPathSeparator);
  if (cut == std::u16string::npos || !PlatformMakeFolders(target.substr(0, cut))) return false;
  // A name that no walk takes up (a leading dot) while the copy is incomplete.
  const std::u16string temporary = target.substr(0, cut + 1) + u".quarrow-backup-" + target.substr(cut + 1);
  if (!PlatformCopyFile(path, temporary, false)) return false;
  if (PlatformRenameReplacing(temporary, target)) return true;
  PlatformDeleteFile(temporary);
  return false;
}
