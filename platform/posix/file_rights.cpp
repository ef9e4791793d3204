// Owner, mode and extended attributes of a file on POSIX, copied and compared attribute by attribute.
#include "platform/posix/file_rights.h"

#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#endif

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

// The inode flags chattr shows, where the file system keeps any: false for none (*flags 0) or
// when they cannot be read.
bool ReadInodeFlags(int fd, unsigned* flags) {
  *flags = 0;
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  long value = 0;  // the interface's width, whatever its name says
  if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return false;
  *flags = static_cast<unsigned>(value) & FS_FL_USER_VISIBLE;
  return true;
#else
  (void)fd;
  return false;
#endif
}

// Gives the copy the original's flags that a file's owner may change; those the system keeps to
// itself (extents, inline data) stay the copy's own.
bool CopyInodeFlags(int originalFd, int copyFd, std::string* whyNot) {
#if defined(__linux__) && defined(FS_IOC_SETFLAGS)
  unsigned wanted = 0, present = 0;
  const bool originalHas = ReadInodeFlags(originalFd, &wanted);
  const bool copyHas = ReadInodeFlags(copyFd, &present);
  if (!originalHas || (copyHas && (wanted & FS_FL_USER_MODIFIABLE) == (present & FS_FL_USER_MODIFIABLE))) return true;
  long value = 0;
  if (::ioctl(copyFd, FS_IOC_GETFLAGS, &value) != 0 && wanted != 0) return Refuse(whyNot, "cannot keep its inode flags");
  value = static_cast<long>((static_cast<unsigned>(value) & ~static_cast<unsigned>(FS_FL_USER_MODIFIABLE)) |
                            (wanted & FS_FL_USER_MODIFIABLE));
  if (::ioctl(copyFd, FS_IOC_SETFLAGS, &value) != 0) {
    return Refuse(whyNot, std::string("cannot keep its inode flags (") + std::strerror(errno) + ")");
  }
#else
  (void)originalFd;
  (void)copyFd;
  (void)whyNot;
#endif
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
  // Last: a flag such as immutable would refuse every change after it.
  return CopyInodeFlags(originalFd, copyFd, whyNot);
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
  unsigned flagsWas = 0, flagsNow = 0;
  ReadInodeFlags(originalFd, &flagsWas);
  ReadInodeFlags(copyFd, &flagsNow);
  if (flagsWas != flagsNow) {
    char shown[64];
    std::snprintf(shown, sizeof shown, " (0x%X, the copy 0x%X)", flagsWas, flagsNow);
    return Refuse(whyNot, std::string("cannot keep its inode flags") + shown);
  }
  return true;
}

namespace {
// CAP_SYS_ADMIN in the first user namespace: the kernel's own test for listing trusted.*. Inside
// any other namespace (a rootless container) the capability is that namespace's only.
bool AdministersTheSystem() {
#ifdef __linux__
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0 || (data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) == 0) {
    return false;
  }
  FILE* map = std::fopen("/proc/self/uid_map", "re");
  if (map == nullptr) return false;
  unsigned long inside = 1, outside = 1, count = 0;
  const bool first = std::fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 && outside == 0 &&
                     count == 4294967295ul;
  std::fclose(map);
  return first;
#else
  return ::geteuid() == 0;
#endif
}

// File systems that keep no trusted.* attributes at all: FAT, exFAT, NTFS, NFS, SMB, ramfs.
bool KeepsNoTrustedAttributes(int fd) {
#ifdef __linux__
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case 0x2011BAB0ul:  // exFAT
    case 0x5346544Eul:  // NTFS (ntfs-3g through FUSE reports FUSE)
    case 0x7366746Eul:  // ntfs3
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case RAMFS_MAGIC:
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}
}  // namespace

bool SeesEveryAttribute(int fd, std::string* whyNot) {
  // Asked each time, not once: a process may give up its privileges.
  if (AdministersTheSystem() || KeepsNoTrustedAttributes(fd)) return true;
  return Refuse(whyNot, "its trusted.* attributes, if it has any, are hidden from this user and a rewrite would drop them; run as root");
}
