// Final paths of open files and new files that replace nothing, on POSIX: what the scanner's
// backups and their manifest are made of.
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/write_beside.h"

std::u16string PlatformFinalPath(PlatformFile* file, const std::u16string& path) {
  const std::string bytes = PosixBytesFromText(path);
  const size_t slash = bytes.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : bytes.substr(0, slash);
  const std::string name = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::u16string();
  // The file itself was opened without following a link, so only its folder can hold links.
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return std::u16string();
  std::string full = real;
  ::free(real);
  if (full.empty() || full.back() != '/') full += '/';
  const std::u16string result = PosixTextFromBytes(full + name);
  return PlatformFileUnchanged(file, result) ? result : std::u16string();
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
