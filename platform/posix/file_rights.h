// The rights of a file on POSIX carried onto its cleaned copy: owner, group, mode and every
// extended attribute (ACLs, capabilities, a Samba share's Windows ACL and DOS attributes).
#pragma once

#include <sys/stat.h>

#include <string>

// Gives the copy (written whole, still open) the original's owner and group, then its mode, then
// every extended attribute of the original, and takes off any that the copy has and the original
// lacks (a folder's default ACL is inherited at creation). False, with the reason in plain words,
// when any of them cannot be kept.
bool CopyRights(int originalFd, const struct stat& original, int copyFd, std::string* whyNot);

// Reads both files' rights back: true when owner, group, mode and every attribute are the same.
bool SameRights(int originalFd, int copyFd, std::string* whyNot);
