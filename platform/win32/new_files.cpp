// Files written whole by their name on Windows: the copy, in place of CopyFileW, a backup and the
// manifest. The whole contents go to a new file beside the target (platform/write_beside.h),
// which then takes the target's place in one step, so a failed or interrupted copy leaves the
// target as it was. A read-only target is refused, as CopyFileW refuses it, and (under Wine) a
// Unix link at either end, as on POSIX; the copy takes the source's last-write time and
// attributes, as CopyFileW gives them.
#include <windows.h>

#include <string>

#include "platform/new_files.h"
#include "platform/win32/long_path.h"
#include "platform/win32/wine.h"
#include "platform/write_beside.h"

namespace {
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool CopyBody(HANDLE from, BesideFile* to) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    if (!BesideWrite(to, buffer, got)) return false;
  }
}

// An existing target may be replaced only when it is a plain file without the read-only mark,
// and (under Wine) no Unix link, which the Windows API would follow.
bool TargetMayBeReplaced(const std::u16string& target) {
  if (!WineNoUnixLink(target)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(Wide(LongForm(target)));
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}
}  // namespace

bool PlatformCopyFile(const std::u16string& from, const std::u16string& to, bool failIfExists) {
  if (from.empty() || to.empty()) return false;
  if (from.find(u'\0') != std::u16string::npos || to.find(u'\0') != std::u16string::npos) return false;
  if (to.back() == u'\\' || to.back() == u'/') return false;
  // Under Wine a source that is a Unix link would hand on whatever it leads to.
  if (!WineNoUnixLink(from)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  HANDLE in = CreateFileW(Wide(LongForm(from)), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION source;
  if (!GetFileInformationByHandle(in, &source) || (source.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (failIfExists ? false : !TargetMayBeReplaced(to))) {
    CloseHandle(in);
    return false;
  }
  BesideFile copy;
  if (!BesideCreate(&copy, to, BesideUser::kRepairCopy, 0)) {
    CloseHandle(in);
    return false;
  }
  bool done = CopyBody(in, &copy) &&
              SetFileTime(reinterpret_cast<HANDLE>(copy.handle), nullptr, nullptr, &source.ftLastWriteTime) &&
              BesideFlush(&copy);
  CloseHandle(in);
  if (done && failIfExists) {
    done = BesideCommitNoReplace(&copy) == kNewFileWritten;
  } else if (done) {
    done = TargetMayBeReplaced(to) && BesideCommitReplace(&copy);
  }
  if (!done) {
    BesideRollBack(&copy);
    return false;
  }
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
  if (source.dwFileAttributes & kept) SetFileAttributesW(Wide(LongForm(to)), source.dwFileAttributes & kept);
  return true;
}

int PlatformWriteNewFile(const std::u16string& path, const void* data, size_t count) {
  const size_t slash = path.find_last_of(u"\\/");
  if (path.empty() || slash == path.size() - 1 || path.find(u'\0') != std::u16string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return kNewFileFailed;
  }
  BesideFile file;
  if (!BesideCreate(&file, path, BesideUser::kBackup, 0)) return kNewFileFailed;
  const int result = BesideWrite(&file, data, count) && BesideFlush(&file) ? BesideCommitNoReplace(&file) : kNewFileFailed;
  if (result != kNewFileWritten) BesideRollBack(&file);
  return result;
}

bool PlatformAppendDurably(const std::u16string& path, const std::string& text) {
  return BesideAppend(path, text, BesideUser::kManifest);
}
