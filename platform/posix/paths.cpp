// Paths resolved by the system, and whether anyone but the caller can change a file or folder, on
// POSIX: how the scanner fixes its backup folder once and how the restore trusts one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

std::string Real(const std::string& bytes) {
  char* real = ::realpath(bytes.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out = real;
  ::free(real);
  return out;
}

// The existing part resolved, the missing rest as written: "LINK/../new" is "new" beside the
// link's target, as mkdir would make it.
std::string Resolved(const std::string& bytes, int depth) {
  if (bytes.empty() || depth > 4096) return std::string();
  const std::string real = Real(bytes);
  if (!real.empty() || errno != ENOENT) return real;
  std::string trimmed = bytes;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string();
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  std::string base = Resolved(parent, depth + 1);
  if (base.empty()) return std::string();
  if (base.back() != '/') base += '/';
  return base + name;
}

}  // namespace

std::u16string PlatformResolvedPath(const std::u16string& path) {
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return std::u16string();
  const std::string resolved = Resolved(PosixBytesFromText(path), 0);
  return resolved.empty() ? std::u16string() : PosixTextFromBytes(resolved);
}

bool PlatformOnlyOwnerWrites(const std::u16string& path, std::string* whyNot) {
  struct stat info;
  if (path.find(u'\0') != std::u16string::npos || ::lstat(PosixBytesFromText(path).c_str(), &info) != 0) {
    *whyNot = std::string("cannot be examined (") + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    *whyNot = "is a link";
    return false;
  }
  const uid_t me = ::geteuid();
  if (info.st_uid != me && info.st_uid != 0) {
    *whyNot = "belongs to user " + std::to_string(info.st_uid) + ", neither this user nor root";
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *whyNot = (info.st_mode & S_IWOTH) != 0 ? "can be written by every user" : "can be written by its group";
    return false;
  }
  return true;
}
