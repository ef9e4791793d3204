// Owner, mode and extended attributes of a file on POSIX, copied and compared attribute by attribute.
#include "platform/posix/file_rights.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
struct Attribute {
  std::string name;
  std::string value;
};

bool Refuse(std::string* whyNot, const std::string& text) {
  *whyNot = text;
  return false;
}

// An attribute's name for a message: bytes outside printable ASCII are written \xHH.
std::string Shown(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Fills text by a call that reports the size it needs; the attributes may grow between the two
// calls, so it goes round again on ERANGE. -1 with errno on failure.
template <typename Call>
ssize_t ReadSized(std::string* text, Call call) {
  for (int round = 0; round < 8; ++round) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) return -1;
    text->assign(static_cast<size_t>(size) + 1, '\0');  // one more, so a size of 0 has a buffer too
    ssize_t got = call(&(*text)[0], text->size());
    if (got >= 0) {
      text->resize(static_cast<size_t>(got));
      return got;
    }
    if (errno != ERANGE) return -1;
  }
  errno = ERANGE;
  return -1;
}

// Every attribute that the file lists, sorted by name. A file system without extended
// attributes has none. False when one that is listed cannot be read: it would be lost.
bool ReadAttributes(int fd, std::vector<Attribute>* attributes, std::string* whyNot) {
  attributes->clear();
  std::string names;
  if (ReadSized(&names, [fd](char* to, size_t room) { return ::flistxattr(fd, to, room); }) < 0) {
    if (errno == ENOTSUP) return true;
    return Refuse(whyNot, std::string("cannot list its extended attributes (") + std::strerror(errno) + ")");
  }
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    Attribute a{names.substr(at, end - at), std::string()};
    at = end + 1;
    if (a.name.empty()) continue;
    const char* name = a.name.c_str();
    if (ReadSized(&a.value, [fd, name](char* to, size_t room) { return ::fgetxattr(fd, name, to, room); }) < 0) {
      if (errno == ENODATA) continue;  // removed since the listing; the file's change time tells
      return Refuse(whyNot, "cannot read extended attribute " + Shown(a.name));
    }
    attributes->push_back(std::move(a));
  }
  std::sort(attributes->begin(), attributes->end(),
            [](const Attribute& x, const Attribute& y) { return x.name < y.name; });
  return true;
}

bool Listed(const std::vector<Attribute>& attributes, const std::string& name) {
  for (const Attribute& a : attributes) {
    if (a.name == name) return true;
  }
  return false;
}
}  // namespace

bool CopyRights(int originalFd, const struct stat& original, int copyFd, std::string* whyNot) {
  struct stat copy;
  if (::fstat(copyFd, &copy) != 0) return Refuse(whyNot, std::string("cannot examine the cleaned copy (") + std::strerror(errno) + ")");
  // Owner first: a change of owner clears the set-id bits and any capability.
  if ((copy.st_uid != original.st_uid || copy.st_gid != original.st_gid) &&
      ::fchown(copyFd, original.st_uid, original.st_gid) != 0) {
    return Refuse(whyNot, copy.st_uid != original.st_uid ? "cannot keep its owner" : "cannot keep its group");
  }
  std::vector<Attribute> wanted, present;
  if (!ReadAttributes(originalFd, &wanted, whyNot) || !ReadAttributes(copyFd, &present, whyNot)) return false;
  for (const Attribute& a : present) {
    if (!Listed(wanted, a.name) && ::fremovexattr(copyFd, a.name.c_str()) != 0 && errno != ENODATA) {
      return Refuse(whyNot, "cannot take extended attribute " + Shown(a.name) + " off the cleaned copy");
    }
  }
  // The mode before the ACL: a change of mode rewrites the ACL's mask, the ACL sets the group bits.
  if (::fchmod(copyFd, original.st_mode & 07777) != 0) return Refuse(whyNot, "cannot keep its mode");
  for (const Attribute& a : wanted) {
    if (::fsetxattr(copyFd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0) {
      return Refuse(whyNot, "cannot keep extended attribute " + Shown(a.name));
    }
  }
  return true;
}

bool SameRights(int originalFd, int copyFd, std::string* whyNot) {
  struct stat a, b;
  if (::fstat(originalFd, &a) != 0 || ::fstat(copyFd, &b) != 0) {
    return Refuse(whyNot, std::string("cannot compare its rights (") + std::strerror(errno) + ")");
  }
  if (a.st_uid != b.st_uid) return Refuse(whyNot, "cannot keep its owner");
  if (a.st_gid != b.st_gid) return Refuse(whyNot, "cannot keep its group");
  // The system may clear a set-group-id bit quietly (a caller outside the file's group).
  if ((a.st_mode & 07777) != (b.st_mode & 07777)) return Refuse(whyNot, "cannot keep its mode");
  std::vector<Attribute> was, now;
  if (!ReadAttributes(originalFd, &was, whyNot) || !ReadAttributes(copyFd, &now, whyNot)) return false;
  for (const Attribute& x : was) {
    auto same = std::find_if(now.begin(), now.end(), [&](const Attribute& y) { return y.name == x.name; });
    if (same == now.end() || same->value != x.value) return Refuse(whyNot, "cannot keep extended attribute " + Shown(x.name));
  }
  for (const Attribute& y : now) {
    if (!Listed(was, y.name)) return Refuse(whyNot, "cannot keep its extended attributes as they are (" + Shown(y.name) + " came with the copy)");
  }
  return true;
}
