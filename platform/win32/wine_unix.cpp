// Linux system calls made straight from a Windows program running under Wine: the numbers and
// structures are the kernel's (x86-64, and i386 through int 0x80), never a C library's.
#include "platform/win32/wine_unix.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/wine.h"

namespace {

// A register of the kernel's interface: 64 bits on x86-64, where a Windows long has 32.
using Word = intptr_t;

#if defined(__x86_64__)
// These are x86-64 system call numbers, which differ from i386's. kLargeFile adds nothing to an
// open here, since a 64-bit open has no 2 GB limit to lift.
constexpr Word kSysFchmod = 91;
constexpr Word kSysOpen = 2, kSysClose = 3, kSysIoctl = 16, kSysGeteuid = 107, kSysLgetxattr = 192,
               kSysLlistxattr = 195, kSysGetxattr = 191, kSysListxattr = 194, kSysStatx = 332;
constexpr Word kGetFlags = static_cast<Word>(0x80086601u);  // FS_IOC_GETFLAGS, _IOR('f', 1, long)
constexpr Word kLargeFile = 0;

// The kernel takes the call number in rax and the arguments in rdi, rsi, rdx, r10 and r8, and
// returns a negative errno on failure. The "memory" clobber is needed because the kernel writes
// into buffers passed only by address.
Word LinuxCall(Word number, Word a, Word b, Word c, Word d, Word e) {
  Word result;
  // The fourth argument goes in r10 rather than rcx because the syscall instruction overwrites rcx
  // and r11, which is why both are listed as clobbered.
  register Word r10 asm("r10") = d;
  register Word r8 asm("r8") = e;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8) : "rcx", "r11", "memory");
  return result;
}
constexpr bool kCallsKnown = true;
#elif defined(__i386__)
constexpr Word kSysFchmod = 94;
constexpr Word kSysOpen = 5, kSysClose = 6, kSysIoctl = 54, kSysGeteuid = 201, kSysLgetxattr = 230,
               kSysLlistxattr = 233, kSysGetxattr = 229, kSysListxattr = 232, kSysStatx = 383;
constexpr Word kGetFlags = static_cast<Word>(0x80046601u);  // FS_IOC_GETFLAGS as the 32-bit kernel interface has it
constexpr Word kLargeFile = 0100000;    // O_LARGEFILE: a 32-bit open of a file past 2 GB

// Through int 0x80, the i386 kernel takes the number in eax and the arguments in ebx, ecx, edx,
// esi and edi, and returns a negative errno on failure.
Word LinuxCall(Word number, Word a, Word b, Word c, Word d, Word e) {
  Word result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e) : "memory");
  return result;
}
constexpr bool kCallsKnown = true;
#else
// Every call fails here with -ENOSYS. LinuxReachable already refuses because kCallsKnown is false,
// so these zero numbers are never passed to a kernel.
Word LinuxCall(Word, Word, Word, Word, Word, Word) { return -38; }  // ENOSYS
constexpr Word kSysFchmod = 0;
constexpr Word kSysOpen = 0, kSysClose = 0, kSysIoctl = 0, kSysGeteuid = 0, kSysLgetxattr = 0, kSysLlistxattr = 0,
               kSysGetxattr = 0, kSysListxattr = 0, kSysStatx = 0, kGetFlags = 0, kLargeFile = 0;
constexpr bool kCallsKnown = false;
#endif

// These errno values are Linux's, the same on both architectures. Calls return them negated.
constexpr Word kEintr = 4, kErange = 34, kEnodata = 61, kEnotsup = 95, kEnotty = 25, kEinval = 22;
constexpr Word kAtFdcwd = -100, kAtSymlinkNofollow = 0x100, kAtEmptyPath = 0x1000, kStatxBasic = 0x7ff;
constexpr Word kOpenRead = 0, kOpenNoctty = 0400, kOpenNonblock = 04000, kOpenNofollow = 0400000, kOpenCloexec = 02000000;

// struct statx, the same on every architecture.
struct StatxTimestamp {
  int64_t seconds;
  uint32_t nanoseconds;
  int32_t reserved;
};
// The layout mirrors the kernel's struct field for field. The static_assert catches any padding
// that would shift a field.
struct Statx {
  uint32_t mask, blockSize;
  uint64_t attributes;
  uint32_t links, uid, gid;
  uint16_t mode, spare0;
  uint64_t inode, size, blocks, attributesMask;
  StatxTimestamp accessed, born, changed, modified;
  uint32_t rdevMajor, rdevMinor, devMajor, devMinor;
  uint64_t spare[14];
};
static_assert(sizeof(Statx) == 256, "struct statx is 256 bytes");

// The kernel reports an interrupted call as -EINTR rather than restarting it, so the same call is
// made again until it gives any other result.
Word Call(Word number, Word a, Word b = 0, Word c = 0, Word d = 0, Word e = 0) {
  Word result;
  do {
    result = LinuxCall(number, a, b, c, d, e);
  } while (result == -kEintr);
  return result;
}

Word Address(const void* p) { return static_cast<Word>(reinterpret_cast<intptr_t>(p)); }

// result is a negated errno, so -2 gives "Linux error 2".
std::string ErrorText(Word result) {
  char text[32];
  std::snprintf(text, sizeof text, "Linux error %ld", static_cast<long>(-result));
  return text;
}

// It always returns false, so a caller can write "return Refuse(...)". whyNot may be null, and
// then the text is dropped.
bool Refuse(std::string* whyNot, const std::string& text) {
  if (whyNot != nullptr) *whyNot = text;
  return false;
}

// Fills text by a call that tells the size it needs first; round again when it grew between.
template <typename Sized>
Word ReadSized(std::string* text, Sized call) {
  // The first call, with no buffer and room 0, returns the size needed, say 10. An 11-byte buffer
  // is then filled and cut back to the count returned. -ERANGE means the data grew between the two
  // calls, so a new round begins; after 8 such rounds -ERANGE is returned.
  for (int round = 0; round < 8; ++round) {
    Word size = call(nullptr, 0);
    if (size < 0) return size;
    // The extra byte keeps room above 0 even when the size is 0, so the second call is never taken
    // for another size query.
    text->assign(static_cast<size_t>(size) + 1, '\0');
    Word got = call(&(*text)[0], static_cast<Word>(text->size()));
    if (got >= 0) {
      text->resize(static_cast<size_t>(got));
      return got;
    }
    if (got != -kErange) return got;
  }
  return -kErange;
}

// follow picks listxattr and getxattr over their l-forms, which act on a link itself. The names
// arrive as one string of NUL-ended names, such as "user.a\0user.b\0".
bool ReadXattrs(const std::string& unixPath, bool follow, UnixFileFacts* facts, std::string* whyNot) {
  const Word list = follow ? kSysListxattr : kSysLlistxattr;
  const Word get = follow ? kSysGetxattr : kSysLgetxattr;
  const char* path = unixPath.c_str();
  std::string names;
  Word got = ReadSized(&names, [&](char* to, Word room) { return Call(list, Address(path), Address(to), room); });
  // ENOTSUP on the list means the file system keeps no attributes, so there is none to lose.
  if (got == -kEnotsup) return true;
  if (got < 0) return Refuse(whyNot, "cannot list its Unix attributes (" + ErrorText(got) + ")");
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    std::string value;
    got = ReadSized(&value, [&](char* to, Word room) { return Call(get, Address(path), Address(name.c_str()), Address(to), room); });
    // An attribute removed between the list and the read (ENODATA) is skipped, not counted as a
    // failure.
    if (got == -kEnodata) continue;
    if (got < 0) return Refuse(whyNot, "cannot read its Unix attribute " + name + " (" + ErrorText(got) + ")");
    facts->xattrs.emplace_back(std::move(name), std::move(value));
  }
  // Sorting the pairs orders them by name, so two files' lists can be compared entry by entry.
  std::sort(facts->xattrs.begin(), facts->xattrs.end());
  return true;
}

// The inode flags by FS_IOC_GETFLAGS, on a descriptor opened without following a link; a file
// system that has none says so (ENOTTY, EINVAL) and has none to lose.
bool ReadFlags(const std::string& unixPath, bool follow, UnixFileFacts* facts, std::string* whyNot) {
  // Without follow, O_NOFOLLOW makes the open fail on a symbolic link instead of reaching the file
  // it points to.
  const Word how = kOpenRead | kOpenNoctty | kOpenNonblock | kOpenCloexec | kLargeFile | (follow ? 0 : kOpenNofollow);
  const Word fd = Call(kSysOpen, Address(unixPath.c_str()), how);
  if (fd < 0) return Refuse(whyNot, "cannot open its Unix file (" + ErrorText(fd) + ")");
  // The kernel writes a long: 8 bytes on x86-64, 4 on i386. On these little-endian machines the
  // flags land in the low bytes, and the upper bytes stay at their 0, so the cast keeps them
  // either way.
  uint64_t flags = 0;  // room for a long of either width
  const Word got = Call(kSysIoctl, fd, kGetFlags, Address(&flags));
  // The descriptor is closed before the result is examined, so no return path leaves it open.
  Call(kSysClose, fd);
  if (got == -kEnotty || got == -kEinval || got == -kEnotsup) return true;
  if (got < 0) return Refuse(whyNot, "cannot read its inode flags (" + ErrorText(got) + ")");
  facts->flagsKnown = true;
  facts->flags = static_cast<uint32_t>(flags);
  return true;
}

}  // namespace

bool LinuxReachable() {
  // The answer is worked out once, on the first call. It needs known call numbers, Wine, and
  // ntdll's wine_get_host_version naming "Linux" as the host system.
  static const bool reachable = [] {
    if (!kCallsKnown || !RunningUnderWine()) return false;
    using HostVersionProc = void(CDECL*)(const char**, const char**);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto hostVersion = ntdll == nullptr ? nullptr
                                        : reinterpret_cast<HostVersionProc>(
                                              reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_host_version")));
    const char* system = nullptr;
    const char* release = nullptr;
    if (hostVersion != nullptr) hostVersion(&system, &release);
    return system != nullptr && std::strcmp(system, "Linux") == 0;
  }();
  return reachable;
}

std::string WineUnixPath(const std::u16string& path) {
  using UnixFileNameProc = char*(CDECL*)(const WCHAR*);
  // The export is looked up once. The string it returns is copied and then released with HeapFree
  // on the process heap.
  static const UnixFileNameProc unixFileName = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 == nullptr ? nullptr
                               : reinterpret_cast<UnixFileNameProc>(
                                     reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  }();
  if (!RunningUnderWine() || unixFileName == nullptr) return std::string();
  char* found = unixFileName(reinterpret_cast<const WCHAR*>(path.c_str()));
  if (found == nullptr) return std::string();
  std::string out = found;
  HeapFree(GetProcessHeap(), 0, found);
  return out;
}

bool UnixFacts(const std::string& unixPath, bool follow, bool withContents, UnixFileFacts* facts, std::string* whyNot) {
  *facts = UnixFileFacts();
  if (!LinuxReachable()) return Refuse(whyNot, "its Unix file cannot be examined from here");
  if (unixPath.empty()) return Refuse(whyNot, "its Unix path cannot be told");
  Statx info;
  std::memset(&info, 0, sizeof info);
  // AT_FDCWD makes a relative path start at the current directory. Without follow,
  // AT_SYMLINK_NOFOLLOW describes a link itself.
  const Word got = Call(kSysStatx, kAtFdcwd, Address(unixPath.c_str()), follow ? 0 : kAtSymlinkNofollow, kStatxBasic,
                        Address(&info));
  if (got < 0) return Refuse(whyNot, "cannot examine its Unix file (" + ErrorText(got) + ")");
  // The major number fills the high 32 bits and the minor the low ones: major 8, minor 1 gives
  // 0x0000000800000001.
  facts->device = (static_cast<uint64_t>(info.devMajor) << 32) | info.devMinor;
  facts->inode = info.inode;
  facts->mode = info.mode;
  facts->uid = info.uid;
  facts->gid = info.gid;
  // Only bits the file system says it supports are kept, so an unsupported attribute never reads
  // as set.
  facts->attributes = info.attributes & info.attributesMask;
  // Flags are read only for regular files, since ReadFlags opens the file. Links get neither flags
  // nor attributes, and other types still get their attributes.
  if (!withContents || (facts->mode & kUnixTypeMask) == kUnixLink) return true;
  if ((facts->mode & kUnixTypeMask) == kUnixRegular && !ReadFlags(unixPath, follow, facts, whyNot)) return false;
  return ReadXattrs(unixPath, follow, facts, whyNot);
}

// When the kernel cannot be reached, the result is all ones.
uint32_t UnixEffectiveUser() { return LinuxReachable() ? static_cast<uint32_t>(Call(kSysGeteuid, 0)) : 0xFFFFFFFFu; }

bool UnixGiveMode(const std::string& unixPath, uint64_t inode, uint32_t mode, std::string* whyNot) {
  if (!LinuxReachable()) return Refuse(whyNot, "its Unix file cannot be changed from here");
  const Word fd = Call(kSysOpen, Address(unixPath.c_str()), kOpenRead | kOpenNoctty | kOpenNonblock | kOpenCloexec | kLargeFile | kOpenNofollow);
  if (fd < 0) return Refuse(whyNot, "cannot open its Unix file (" + ErrorText(fd) + ")");
  // The very file meant, not one put under its name since.
  Statx info;
  std::memset(&info, 0, sizeof info);
  // AT_EMPTY_PATH with an empty path makes statx describe the open descriptor itself, whatever the
  // path names by now.
  Word got = Call(kSysStatx, fd, Address(""), kAtEmptyPath, kStatxBasic, Address(&info));
  // A different inode, or a file that is not regular, turns got into a failure, so fchmod is never
  // reached.
  if (got == 0 && (info.inode != inode || (info.mode & kUnixTypeMask) != kUnixRegular)) got = -1;
  // Only permission bits plus setuid, setgid and sticky pass the mask: 0100755 becomes 0755.
  if (got == 0) got = Call(kSysFchmod, fd, static_cast<Word>(mode & 07777));
  Call(kSysClose, fd);
  return got == 0 || Refuse(whyNot, "cannot change its Unix mode (" + ErrorText(got) + ")");
}
