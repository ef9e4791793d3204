// The Unix file behind a Windows path under Wine, asked of the Linux kernel itself. The Windows
// API shows no Unix owner, mode, attribute or link; Wine runs a Windows program as a Linux
// process, so its system calls reach the kernel as any program's do. Only platform/win32/ and its
// tests include this.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What a new file must match for nothing of the old one to be lost.
struct UnixFileFacts {
  uint64_t device = 0;  // major and minor together, as one number
  uint64_t inode = 0;
  uint32_t mode = 0;  // type and rights, as st_mode
  uint32_t uid = 0, gid = 0;
  uint64_t attributes = 0;  // statx's attributes (immutable, append, nodump, ...) where the file system tells them
  bool flagsKnown = false;  // whether the file system answers for inode flags (chattr)
  uint32_t flags = 0;
  std::vector<std::pair<std::string, std::string>> xattrs;  // every one this caller can list, sorted by name
};

// True when this process runs under Wine on Linux, on the instruction set of this build, so that
// the calls below can be made. False elsewhere (Windows, Wine on another system).
bool LinuxReachable();

// The Unix path a Windows path leads to, as Wine maps it (links in it not resolved); empty off
// Wine, or when Wine cannot tell.
std::string WineUnixPath(const std::u16string& path);

// The facts of the Unix file at unixPath; a link is followed only when follow is true.
// withContents: also its inode flags and extended attributes (opens the file when it is regular).
// False with the reason in plain words when any of them cannot be read.
bool UnixFacts(const std::string& unixPath, bool follow, bool withContents, UnixFileFacts* facts, std::string* whyNot);

// Gives the regular file at unixPath, a link never followed, these mode bits, only while it is
// still the file with this inode.
bool UnixGiveMode(const std::string& unixPath, uint64_t inode, uint32_t mode, std::string* whyNot);

// The effective user of this process, as the kernel knows it.
uint32_t UnixEffectiveUser();

constexpr uint32_t kUnixTypeMask = 0170000, kUnixLink = 0120000, kUnixRegular = 0100000;
