// Files written whole by their name on POSIX: the copy, standing in for CopyFileW, a backup and
// the manifest. The whole contents go to a new file beside the target (platform/write_beside.h),
// which then takes the target's place in one step, so a failed copy leaves the target as it was.
// A link is never followed or replaced, and a target without write permission is refused, as
// Windows refuses a read-only one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/new_files.h"
#include "platform/paths.h"
#include "platform/write_beside.h"

namespace {

bool CopyBody(int from, BesideFile* to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!BesideWrite(to, buffer, static_cast<size_t>(got))) return false;
  }
}

// An existing target may be replaced only when it is a plain file that may be written.
bool TargetMayBeReplaced(const std::string& target) {
  struct stat info;
  if (lstat(target.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(target.c_str(), W_OK) == 0;
}

}  // namespace

bool PlatformCopyFile(const std::u16string& from, const std::u16string& to, bool failIfExists) {
  if (from.empty() || to.empty()) return false;
  if (from.find(u'\0') != std::u16string::npos || to.find(u'\0') != std::u16string::npos) return false;
  const std::string source = PosixBytesFromText(from);
  const std::string target = PosixBytesFromText(to);
  if (target.back() == '/') return false;

  int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat sourceInfo;
  if (fstat(in, &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode) || !TargetMayBeReplaced(target)) {
    close(in);
    return false;
  }

  BesideFile copy;
  if (!BesideCreate(&copy, to, BesideUser::kRepairCopy, sourceInfo.st_mode & 0777)) {
    close(in);
    return false;
  }
  bool done = CopyBody(in, &copy) && BesideFlush(&copy);
  close(in);
  // The target is asked once more right before the copy takes its place.
  if (done && failIfExists) {
    done = BesideCommitNoReplace(&copy) == kNewFileWritten;
  } else if (done) {
    done = TargetMayBeReplaced(target) && BesideCommitReplace(&copy);
  }
  if (!done) BesideRollBack(&copy);
  return done;
}

int PlatformWriteNewFile(const std::u16string& path, const void* data, size_t count) {
  const std::string target = PosixBytesFromText(path);
  if (target.empty() || target.back() == '/' || path.find(u'\0') != std::u16string::npos) {
    errno = EINVAL;
    return kNewFileFailed;
  }
  BesideFile file;
  if (!BesideCreate(&file, path, BesideUser::kBackup, 0600)) return kNewFileFailed;
  const int result = BesideWrite(&file, data, count) && BesideFlush(&file) ? BesideCommitNoReplace(&file) : kNewFileFailed;
  if (result != kNewFileWritten) BesideRollBack(&file);
  return result;
}

bool PlatformAppendDurably(const std::u16string& path, const std::string& text) {
  return BesideAppend(path, text, BesideUser::kManifest);
}
