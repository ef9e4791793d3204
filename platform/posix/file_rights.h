// The rights of a file on POSIX carried onto its cleaned copy: owner, group, mode and every
// extended attribute (ACLs, capabilities, a Samba share's Windows ACL and DOS attributes).
#pragma once

#include <sys/stat.h>

#include <string>

// Gives the copy (written whole, still open) the original's owner and group, then its mode, then
// every extended attribute of the original, and takes off any that the copy has and the original
// lacks (a folder's default ACL is inherited at creation); then the original's inode flags
// (chattr: nodump, noatime, ...) where they differ. False, with the reason in plain words, when
// any of them cannot be kept.
bool CopyRights(int originalFd, const struct stat& original, int copyFd, std::string* whyNot);

// Reads both files' rights back: true when owner, group, mode, every attribute and the inode
// flags that chattr shows are the same.
bool SameRights(int originalFd, int copyFd, std::string* whyNot);

// Whether this process sees every extended attribute the open file may hold. The trusted.*
// attributes are listed only to a process with CAP_SYS_ADMIN in the first user namespace; to
// anyone else a file system that keeps them (ext4, XFS, Btrfs, tmpfs and most others) shows none,
// and a copy would drop them unseen. False with the reason in plain words.
bool SeesEveryAttribute(int fd, std::string* whyNot);
