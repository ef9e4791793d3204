// The rewrite keeps every right and attribute of a file, or leaves the file as it was and says
// why; a file with more than one name is never rewritten. Real files in a scratch folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

#include "detect/file_check.h"
#include "detect/markers.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "samples/sample_image.h"
#include "tests/support/cleaned.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {
// result stays -1 when no report comes back, for example when the child process at CheckAs fails
// or sends nothing.
struct Outcome {
  int32_t result = -1;
  std::string reason;
};

// Each call builds and destroys its own marker matcher, so a child process in CheckAs makes its
// own, and result and reason are copied out of the report before the matcher is destroyed.
Outcome CheckOnce(const std::u16string& path) {
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  FileCheckReport report;
  CheckFile(&matcher, path, FileCheckOptions{}, &report);
  MatcherDestroy(&matcher);
  return Outcome{report.result, report.reason};
}

#ifdef _WIN32
// Only these four bits are compared before and after the check; other attribute bits the system
// may set or clear are left out of the comparison.
constexpr DWORD kShownAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

struct AttributeCase {
  const char* name;
  DWORD attributes;
  int32_t result;
  const char* reason;  // for a result 1: the words the reason must hold
};
// Makes gtest name each parameterised case by its name instead of printing the struct's bytes.
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

// Both read-only cases expect the file left unchanged with a reason holding "read-only"; every
// other attribute combination must be cleaned and keep its attributes.
const AttributeCase kAttributeCases[] = {
    {"none", FILE_ATTRIBUTE_NORMAL, kCheckCleaned, ""},
    {"archive", FILE_ATTRIBUTE_ARCHIVE, kCheckCleaned, ""},
    {"hidden", FILE_ATTRIBUTE_HIDDEN, kCheckCleaned, ""},
    {"system", FILE_ATTRIBUTE_SYSTEM, kCheckCleaned, ""},
    {"hidden, system and archive", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, kCheckCleaned, ""},
    {"read-only", FILE_ATTRIBUTE_READONLY, kCheckNotRewritten, "read-only"},
    {"read-only and hidden", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, kCheckNotRewritten, "read-only"},
};

// Opens with only FILE_READ_ATTRIBUTES and full sharing, so that read-only and hidden files can be
// inspected as well.
bool Info(const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileW(Wide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != FALSE;
  CloseHandle(h);
  return ok;
}

// Joins the two 32-bit halves into one count, so that times can be compared with EXPECT_EQ.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Each parameter gets its own TempDir, so every case starts in an empty folder.
class AttributeCases : public ::testing::TestWithParam<AttributeCase> {
 protected:
  TempDir dir_;
};

TEST_P(AttributeCases, AttributesAndCreationTimeSurvive) {
  const AttributeCase& c = GetParam();
  const std::u16string path = dir_.Path(u"app.exe");
  const Bytes image = MakeInfectedImage();
  ASSERT_TRUE(WriteBytes(path, image));
  // A creation time long past, which a file made anew could not have.
  SYSTEMTIME past = {2003, 5, 0, 17, 8, 30, 0, 0};
  FILETIME created;
  ASSERT_TRUE(SystemTimeToFileTime(&past, &created));
  // The creation time is set through a handle before the attributes at 575 are applied.
  HANDLE h = CreateFileW(Wide(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(Wide(path), c.attributes));
  BY_HANDLE_FILE_INFORMATION before;
  ASSERT_TRUE(Info(path, &before));

  const Outcome got = CheckOnce(path);
  EXPECT_EQ(c.result, got.result) << got.reason;
  BY_HANDLE_FILE_INFORMATION after;
  ASSERT_TRUE(Info(path, &after));
  EXPECT_EQ(before.dwFileAttributes & kShownAttributes, after.dwFileAttributes & kShownAttributes);
  // The creation time is compared only when the file system actually kept the time that was set;
  // otherwise the other branch applies.
  if (Ticks(before.ftCreationTime) == Ticks(created)) {
    EXPECT_EQ(Ticks(created), Ticks(after.ftCreationTime));
  } else {
    // Wine on a Linux file system reports the file's birth time and cannot set another one:
    // no new file can carry the old time there. A file left as it was still keeps its own.
    std::printf("  the file system ignores a creation time that is set: compared only where the file stays\n");
    // A file that was not rewritten is the same file, so its creation time must not change,
    // whatever the file system does with times that are set.
    if (c.result != kCheckCleaned) {
      EXPECT_EQ(Ticks(before.ftCreationTime), Ticks(after.ftCreationTime));
    }
  }
  SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);  // so that the folder can be removed
  Bytes onDisk;
  ASSERT_TRUE(ReadBytes(path, &onDisk));
  // A cleaned file must hold exactly the cleaned image; any other result must leave the original
  // bytes.
  EXPECT_TRUE((c.result == kCheckCleaned ? Cleaned(image) : image) == onDisk);
  if (c.result == kCheckCleaned) {
    EXPECT_EQ("", got.reason);
  } else {
    EXPECT_NE(std::string::npos, got.reason.find(c.reason)) << "reason: " << got.reason;
  }
  // A single name in the folder: no temporary file was left and the file was not renamed away.
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir_.path()));
}

INSTANTIATE_TEST_SUITE_P(Files, AttributeCases, ::testing::ValuesIn(kAttributeCases));

// A second name made with CreateHardLinkW must stop the rewrite; the matching file index and the
// link count of 2 show both names still refer to one unchanged file.
TEST(HardLinks, FileWithTwoNamesIsLeftAsItWas) {
  TempDir dir;
  const std::u16string path = dir.Path(u"app.exe");
  const std::u16string other = dir.Path(u"app-link.exe");
  const Bytes image = MakeInfectedImage();
  ASSERT_TRUE(WriteBytes(path, image));
  ASSERT_TRUE(CreateHardLinkW(Wide(other), Wide(path), nullptr));
  const Outcome got = CheckOnce(path);
  EXPECT_EQ(kCheckNotRewritten, got.result);
  EXPECT_NE(std::string::npos, got.reason.find("has 2 hard links")) << "reason: " << got.reason;
  Bytes a, b;
  ASSERT_TRUE(ReadBytes(path, &a));
  ASSERT_TRUE(ReadBytes(other, &b));
  EXPECT_TRUE(image == a);
  EXPECT_TRUE(image == b);
  BY_HANDLE_FILE_INFORMATION x, y;
  ASSERT_TRUE(Info(path, &x));
  ASSERT_TRUE(Info(other, &y));
  EXPECT_EQ(x.nFileIndexLow, y.nFileIndexLow);
  EXPECT_EQ(x.nFileIndexHigh, y.nFileIndexHigh);
  EXPECT_EQ(2u, x.nNumberOfLinks);
}
#else
// Everything that says who may do what with a file, as the system reports it.
struct Rights {
  // Owner, group, the mode with its set-id and sticky bits, every extended attribute the caller
  // can list, and the inode flags, compared field by field.
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;
  long flags = 0;  // the inode flags chattr sets, where the file system keeps them
  bool operator==(const Rights& o) const {
    return uid == o.uid && gid == o.gid && mode == o.mode && attributes == o.attributes && flags == o.flags;
  }
};

// Prints only the size of each attribute value, since values such as the binary ones set below
// would not print readably.
std::ostream& operator<<(std::ostream& os, const Rights& r) {
  os << "uid " << r.uid << " gid " << r.gid << " mode " << std::oct << r.mode << " flags " << r.flags << std::dec << " {";
  for (const auto& a : r.attributes) os << " " << a.first << "(" << a.second.size() << " bytes)";
  return os << " }";
}

// lstat and the l-variants of the attribute calls look at the name itself, never at a link's
// target.
Rights RightsOf(const std::string& path) {
  Rights r;
  struct stat info;
  EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
  r.uid = info.st_uid;
  r.gid = info.st_gid;
  r.mode = info.st_mode & 07777;
  char names[65536];
  // llistxattr fills the buffer with NUL-terminated names one after another; on failure it returns
  // -1 and the loop does not run.
  ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size;) {
    std::string name(names + at);
    // Skips over the name and its terminator to the start of the next name.
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[65536];
    ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    EXPECT_GE(length, 0) << name;
    if (length >= 0) r.attributes[name] = std::string(value, static_cast<size_t>(length));
  }
  // O_NOFOLLOW and O_NONBLOCK, so that reading the flags never follows a link or waits on a
  // special file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    // Where the file system keeps no inode flags, the ioctl fails and flags stays 0, so such files
    // still compare equal.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &r.flags) != 0) r.flags = 0;
    ::close(fd);
  }
  return r;
}

// Returns 0 for a missing name; the loop over link names relies on this to skip names a case never
// made.
ino_t InodeOf(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The output of a command, or empty when it could not run.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    ::pclose(pipe);
  }
  return out;
}

// stderr is thrown away; only an exit status of 0 counts, so a missing tool makes the case's Need
// fail and the case is skipped.
bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// Flags 0: creates the attribute or replaces its value.
bool SetAttribute(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A scratch folder's file as the case leaves it before the check.
struct Scene {
  std::string folder;  // with its '/'
  std::string file;
};

// The same user also appears as 65534 in the setfacl entries below.
constexpr uid_t kNobody = 65534;

struct RightsCase {
  const char* name;
  const char* mount;  // "" for the scratch folder itself, or a file system mounted inside it
  // Picks whether the check runs in the test's own process or in a child that drops to this user.
  uid_t runAs;        // 0: the test's own user
  // Prepares the file (written already); an empty answer, or why the case cannot be made here.
  std::string (*prepare)(const Scene& scene);
  int32_t result;
  const char* reason;  // for a result 1: the words the reason must hold
};
void PrintTo(const RightsCase& c, std::ostream* os) { *os << c.name; }

// An empty string means the case is ready; otherwise the "cannot ..." text becomes the skip
// message.
std::string Need(bool ok, const char* what) { return ok ? std::string() : std::string("cannot ") + what; }

const RightsCase kRightsCases[] = {
    {"user attributes, a binary DOS attribute among them", "", 0,
     [](const Scene& s) {
       // The std::string(ptr, 10) form keeps the embedded NULs of the binary value, and an empty
       // value is included too; all three attributes must read back unchanged.
       return Need(SetAttribute(s.file, "user.origin", "build 7") &&
                       SetAttribute(s.file, "user.DOSATTRIB", std::string("0x22\0\3\0\0\0\x11", 10)) &&
                       SetAttribute(s.file, "user.empty", ""),
                   "set user attributes");
     },
     kCheckCleaned, ""},
    {"access ACL narrower than the mode's group bits", "", 0,
     [](const Scene& s) {
       // The ACL's r-x mask limits the named user's rwx entry; the getfacl comparison after the
       // check catches any change to the mask or to the entries.
       return Need(::chmod(s.file.c_str(), 0750) == 0 && Run("setfacl -m u:65534:rwx,g::r-x,m::r-x '" + s.file + "'"),
                   "set an ACL (setfacl)");
     },
     kCheckCleaned, ""},
    {"folder with a default ACL, file without one", "", 0,
     [](const Scene& s) { return Need(Run("setfacl -d -m u:65534:rwx,g::rwx,o::rwx '" + s.folder + "'"), "set a default ACL"); },
     kCheckCleaned, ""},
    {"capability", "", 0,
     [](const Scene& s) { return Need(Run("setcap cap_net_raw+ep '" + s.file + "'"), "set a capability (setcap)"); },
     kCheckCleaned, ""},
    {"another user's set-id file with a Windows ACL, a trusted attribute and an ACL", "", 0,
     [](const Scene& s) {
       // As the superuser: another user's file with set-user-id and set-group-id bits, security.*
       // and trusted.* attributes and an ACL entry, all of which must come through the rewrite.
       return Need(::chown(s.file.c_str(), kNobody, kNobody) == 0 && ::chmod(s.file.c_str(), 06755) == 0 &&
                       SetAttribute(s.file, "security.NTACL", std::string("\4\0\4\0\0\0\2\0\4\0", 10)) &&
                       SetAttribute(s.file, "trusted.note", "kept") && Run("setfacl -m u:0:r-x '" + s.file + "'"),
                   "give the file away with attributes");
     },
     kCheckCleaned, ""},
    {"read-only", "", 0, [](const Scene& s) { return Need(::chmod(s.file.c_str(), 0444) == 0, "chmod"); },
     kCheckNotRewritten, "read-only"},
    {"two hard links", "", 0,
     [](const Scene& s) { return Need(::link(s.file.c_str(), (s.folder + "link-1.exe").c_str()) == 0, "link"); },
     kCheckNotRewritten, "has 2 hard links"},
    {"three hard links", "", 0,
     [](const Scene& s) {
       // Two extra names give three, and the reason must name all three.
       return Need(::link(s.file.c_str(), (s.folder + "link-1.exe").c_str()) == 0 &&
                       ::link(s.file.c_str(), (s.folder + "link-2.exe").c_str()) == 0,
                   "link");
     },
     kCheckNotRewritten, "has 3 hard links"},
    {"written by a user who may write it but does not own it", "", kNobody,
     [](const Scene& s) { return Need(::chmod(s.file.c_str(), 0666) == 0, "chmod"); }, kCheckNotRewritten,
     "cannot keep its owner"},
    // An ordinary user is shown no trusted.* attribute, whether the file has one or not: where the
    // file system keeps them, its own file is left; where it keeps none, it is cleaned.
    {"own file with a user attribute, as an ordinary user", "", kNobody,
     [](const Scene& s) {
       // As an ordinary user the check cannot list trusted.* attributes, so on a file system that
       // keeps them it must leave even a file the user owns.
       return Need(::chown(s.file.c_str(), kNobody, kNobody) == 0 && SetAttribute(s.file, "user.origin", "mine"), "chown");
     },
     kCheckNotRewritten, "its trusted.* attributes, if it has any, are hidden from this user"},
    {"own file with a trusted attribute it cannot see, as an ordinary user", "", kNobody,
     [](const Scene& s) {
       // Here the hidden attribute really exists, set by the superuser before the child drops to
       // the ordinary user.
       return Need(::chown(s.file.c_str(), kNobody, kNobody) == 0 && SetAttribute(s.file, "trusted.mark", "root's"),
                   "set a trusted attribute");
     },
     kCheckNotRewritten, "its trusted.* attributes, if it has any, are hidden from this user"},
    {"own file on tmpfs, as an ordinary user", "tmpfs", kNobody,
     [](const Scene& s) { return Need(::chown(s.file.c_str(), kNobody, kNobody) == 0, "chown"); }, kCheckNotRewritten,
     "hidden from this user"},
    {"own file on a file system without trusted attributes, as an ordinary user", "ramfs", kNobody,
     [](const Scene& s) { return Need(::chown(s.file.c_str(), kNobody, kNobody) == 0, "chown"); }, kCheckCleaned, ""},
    {"own file with a capability, as an ordinary user", "", kNobody,
     [](const Scene& s) {
       // The expected reason is matched only by its ending, "hidden from this user".
       return Need(::chown(s.file.c_str(), kNobody, kNobody) == 0 && Run("setcap cap_net_raw+ep '" + s.file + "'"),
                   "set a capability (setcap)");
     },
     kCheckNotRewritten, "hidden from this user"},
    {"nodump and noatime inode flags", "", 0,
     [](const Scene& s) { return Need(Run("chattr +dA '" + s.file + "'"), "set inode flags (chattr)"); }, kCheckCleaned, ""},
    {"nodump inode flag on tmpfs", "tmpfs", 0,
     [](const Scene& s) { return Need(Run("chattr +d '" + s.file + "'"), "set inode flags on tmpfs (chattr)"); },
     kCheckCleaned, ""},
    {"tmpfs with a user attribute", "tmpfs", 0,
     [](const Scene& s) { return Need(SetAttribute(s.file, "user.origin", "tmpfs"), "set user attributes on tmpfs"); },
     kCheckCleaned, ""},
    {"file system without extended attributes", "ramfs", 0,
     [](const Scene& s) {
       // The case is built only where ramfs refuses with ENOTSUP; && makes sure errno is read only
       // after the failed call.
       return Need(!SetAttribute(s.file, "user.origin", "x") && errno == ENOTSUP, "see ramfs refuse attributes");
     },
     kCheckCleaned, ""},
};

class RightsCases : public ::testing::TestWithParam<RightsCase> {
 protected:
  // TearDown runs before dir_ is destroyed, so the mount inside the scratch folder is detached
  // before the folder is removed; MNT_DETACH lets this succeed even while it is busy.
  void TearDown() override {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }
  // The check, as the case's user: a child that drops to that user and sends the outcome back.
  Outcome CheckAs(uid_t user, const std::u16string& path) {
    // User 0 means the test's own user: the check runs in this process without a fork.
    if (user == 0) return CheckOnce(path);
    int pipeFds[2];
    // Without a pipe the outcome keeps result -1, which fails the case's expected result.
    if (::pipe(pipeFds) != 0) return Outcome{};
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      // The supplementary groups and the group IDs are dropped before the user ID, since after
      // setresuid the process may no longer change them; exit code 99 marks a failed drop.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) {
        ::_exit(99);
      }
      // The outcome travels as "result reason"; _exit ends the child without running the parent's
      // exit handlers or test machinery.
      Outcome o = CheckOnce(path);
      std::string message = std::to_string(o.result) + " " + o.reason;
      ::_exit(::write(pipeFds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : 98);
    }
    ::close(pipeFds[1]);
    // Reads until end of file, which comes only once the child exits, because the parent has
    // already closed its own copy of the write end.
    std::string message;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) message.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(child, ::waitpid(child, &status, 0));
    // A child that exited with 99 or 98 fails here, in addition to any mismatch in the outcome.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become user " << user;
    Outcome o;
    // "2 has 3 hard links" splits at the first space into result 2 and reason "has 3 hard links";
    // a message without a space leaves result -1.
    size_t space = message.find(' ');
    if (space == std::string::npos) return o;
    o.result = std::stoi(message.substr(0, space));
    o.reason = message.substr(space + 1);
    return o;
  }

  TempDir dir_;
  std::string mounted_;
};

TEST_P(RightsCases, KeptOrRefusedWithTheReason) {
  const RightsCase& c = GetParam();
  // Cases give files to other users and set trusted.* and security.* attributes, and only the
  // superuser can do that.
  if (::geteuid() != 0) GTEST_SKIP() << "the cases give files to other users and attributes only the superuser may set";
  std::string folder = Native(dir_.path());
  if (*c.mount != '\0') {
    folder += "mnt/";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    // Mounts a fresh file system of the case's type inside the scratch folder, so that its rules
    // about attributes and flags apply.
    if (::mount("none", folder.c_str(), c.mount, 0, nullptr) != 0) {
      GTEST_SKIP() << "cannot mount " << c.mount << " here: " << std::strerror(errno);
    }
    // Set only after a successful mount, so TearDown never unmounts what was not mounted.
    mounted_ = folder;
  }
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));  // another user may make the copy beside the file
  const Scene scene{folder, folder + "app.exe"};
  const Bytes image = MakeInfectedImage();
  const std::u16string path = PosixTextFromBytes(scene.file);
  ASSERT_TRUE(WriteBytes(path, image));
  // The case prepares the file after it has been written, so its attributes, links and owner apply
  // to the finished file.
  const std::string cannot = c.prepare(scene);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  // Everything is recorded before the check: rights, the ACL as getfacl prints it, the inode and
  // the folder's names.
  const Rights before = RightsOf(scene.file);
  const std::string aclBefore = Output("getfacl -n -p '" + scene.file + "' 2>/dev/null");
  const ino_t inode = InodeOf(scene.file);
  const std::vector<std::u16string> names = ListNames(PosixTextFromBytes(folder));

  // The check runs as the case's user; rights, ACL and names must come out unchanged whether the
  // file was rewritten or refused.
  const Outcome got = CheckAs(c.runAs, path);
  EXPECT_EQ(c.result, got.result) << got.reason;
  EXPECT_EQ(before, RightsOf(scene.file));
  EXPECT_EQ(aclBefore, Output("getfacl -n -p '" + scene.file + "' 2>/dev/null"));
  EXPECT_EQ(names, ListNames(PosixTextFromBytes(folder))) << "a temporary file was left, or a name went";
  Bytes after;
  ASSERT_TRUE(ReadBytes(path, &after));
  if (c.result == kCheckCleaned) {
    EXPECT_TRUE(Cleaned(image) == after);
    EXPECT_EQ("", got.reason);
  } else {
    EXPECT_TRUE(image == after);
    // A refused file must also be the very same inode, not an identical copy put in its place.
    EXPECT_EQ(inode, InodeOf(scene.file)) << "the file is no longer the one it was";
    EXPECT_NE(std::string::npos, got.reason.find(c.reason)) << "reason: " << got.reason;
  }
  // Every other name of the file is still the same file, and so still the same bytes.
  for (const char* other : {"link-1.exe", "link-2.exe"}) {
    // Only the link names the case actually made are checked.
    if (InodeOf(folder + other) == 0) continue;
    EXPECT_EQ(inode, InodeOf(folder + other)) << other;
    EXPECT_EQ(InodeOf(scene.file), InodeOf(folder + other)) << other;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RightsCases, ::testing::ValuesIn(kRightsCases));

// A link made after the check began, right before the replacement, stops it too.
TEST(HardLinks, LinkMadeAtTheLastInstantKeepsBothNames) {
  TempDir dir;
  const std::u16string path = dir.Path(u"app.exe");
  const Bytes image = MakeInfectedImage();
  ASSERT_TRUE(WriteBytes(path, image));
  // Holds the native paths handed to the hook through void*; it lives until the hook is cleared at
  // 907.
  struct Context {
    std::string from, to;
  } context{Native(path), Native(dir.Path(u"late-link.exe"))};
  // The hook runs right before the replacement and adds a second name to the file, so the link
  // count changes after the check has started.
  PlatformInjectBeforeReplace(
      [](void* p) {
        auto* c = static_cast<Context*>(p);
        (void)!::link(c->from.c_str(), c->to.c_str());
      },
      &context);
  const Outcome got = CheckOnce(path);
  // Cleared straight after the check, so later tests run without the hook.
  PlatformInjectBeforeReplace(nullptr, nullptr);
  EXPECT_EQ(kCheckNotRewritten, got.result);
  EXPECT_EQ("changed while it was checked", got.reason);
  Bytes a, b;
  ASSERT_TRUE(ReadBytes(path, &a));
  ASSERT_TRUE(ReadBytes(dir.Path(u"late-link.exe"), &b));
  EXPECT_TRUE(image == a);
  EXPECT_TRUE(image == b);
  // Both names still share one inode, and both kept the original bytes.
  EXPECT_EQ(InodeOf(context.from), InodeOf(context.to));
  EXPECT_EQ((std::vector<std::u16string>{u"app.exe", u"late-link.exe"}), ListNames(dir.path()));
}
#endif
}  // namespace
