// Paths on POSIX: what a path names, the path made absolute, resolved or taken from an open file,
// who may change it (how the restore trusts a backup folder), folders made, and texts to native
// bytes and back without loss: bytes that are not valid UTF-8 travel as lone surrogates
// U+DC80..U+DCFF, so every name the system gives can be opened again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace {
constexpr char16_t kEscapeBase = 0xDC00;

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0. Overlong forms, surrogates and values above
// U+10FFFF are not valid, so their bytes are escaped one by one and come back unchanged.
size_t ValidSequence(const std::string& s, size_t i, char32_t* value) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t length;
  char32_t c;
  if (lead < 0x80) { *value = lead; return 1; }
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; c = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; c = lead & 0x0F; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; c = lead & 0x07; }
  else return 0;
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) || c > 0x10FFFF) return 0;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  *value = c;
  return length;
}

// Folds "." and ".." out of an absolute path by its text alone, as the user wrote it.
std::u16string Normalise(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find(u'/', at);
    if (next == std::u16string::npos) next = path.size();
    std::u16string part = path.substr(at, next - at);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::u16string out;
  for (const std::u16string& part : parts) out += u"/" + part;
  return out.empty() ? u"/" : out;
}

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

std::u16string PosixTextFromBytes(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c;
    size_t length = ValidSequence(bytes, i, &c);
    if (length == 0) {
      text += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]));
      ++i;
    } else {
      AppendUtf16(text, c);
      i += length;
    }
  }
  return text;
}

std::string PosixBytesFromText(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(bytes, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      bytes += static_cast<char>(unit - kEscapeBase);  // an escaped byte
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(bytes, 0xFFFD);  // a lone surrogate that no name can hold
    } else {
      AppendUtf8(bytes, unit);
    }
  }
  return bytes;
}

int PlatformPathKind(const std::u16string& path) {
  struct stat info;
  if (path.find(u'\0') != std::u16string::npos) return kPathMissing;
  if (lstat(PosixBytesFromText(path).c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? kPathMissing : kPathOther;
  if (S_ISDIR(info.st_mode)) return kPathFolder;
  if (S_ISREG(info.st_mode)) return kPathFile;
  return kPathOther;
}

std::u16string PlatformAbsolutePath(const std::u16string& path) {
  if (!path.empty() && path[0] == u'/') return Normalise(path);
  std::string here(4096, '\0');
  while (getcwd(&here[0], here.size()) == nullptr) {
    if (errno != ERANGE) return Normalise(u"/" + path);
    here.resize(here.size() * 2);
  }
  here.resize(std::strlen(here.c_str()));
  return Normalise(PosixTextFromBytes(here) + u"/" + path);
}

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

bool PlatformMakeFolders(const std::u16string& path) {
  const std::string bytes = PosixBytesFromText(path);
  for (size_t at = 1; at <= bytes.size(); ++at) {
    if (at != bytes.size() && bytes[at] != '/') continue;
    const std::string prefix = bytes.substr(0, at);
    // Never writable by group or others, whatever the umask: the folders hold backups, and a
    // restore believes none that another user could have changed.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(bytes.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
