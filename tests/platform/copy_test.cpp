// The platform's file copy that the Delphi repair uses: whole contents, replace or not, and a
// failed copy leaves the target as it was and nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/new_files.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Built once at static initialisation and shared by every test; each copy's result is compared
// against all of it.
const Bytes kSource = MakeCleanImage(70000, 7);  // more than one read's worth
const Bytes kOld = {'o', 'l', 'd'};

// EXPECT rather than ASSERT: a failed read is recorded but still returns an empty Bytes, which
// then fails the caller's equality check as well.
Bytes Read(const std::u16string& path) {
  Bytes bytes;
  EXPECT_TRUE(ReadBytes(path, &bytes)) << Narrow(path);
  return bytes;
}

// With the last argument false, the copy creates a missing target and overwrites an existing one,
// and the source is left unchanged; the final listing must hold exactly these three names, so no
// temporary file may be left behind.
TEST(CopyTest, CreatesOrReplacesWithTheWholeContents) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"from"), kSource));
  EXPECT_TRUE(PlatformCopyFile(tmp.Path(u"from"), tmp.Path(u"new"), false));
  EXPECT_EQ(Read(tmp.Path(u"new")), kSource);

  ASSERT_TRUE(WriteBytes(tmp.Path(u"old"), kOld));
  EXPECT_TRUE(PlatformCopyFile(tmp.Path(u"from"), tmp.Path(u"old"), false));
  EXPECT_EQ(Read(tmp.Path(u"old")), kSource);
  EXPECT_EQ(Read(tmp.Path(u"from")), kSource);
  EXPECT_EQ(ListNames(tmp.path()), (std::vector<std::u16string>{u"from", u"new", u"old"}));
}

// With the last argument true, an existing target is refused and left with its old bytes, while a
// missing target is still created.
TEST(CopyTest, FailIfExistsKeepsAnExistingTarget) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"from"), kSource));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"old"), kOld));
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"from"), tmp.Path(u"old"), true));
  EXPECT_EQ(Read(tmp.Path(u"old")), kOld);
  EXPECT_TRUE(PlatformCopyFile(tmp.Path(u"from"), tmp.Path(u"fresh"), true));
  EXPECT_EQ(Read(tmp.Path(u"fresh")), kSource);
  EXPECT_EQ(ListNames(tmp.path()), (std::vector<std::u16string>{u"fresh", u"from", u"old"}));
}

// Each of these copies fails: a missing source, a folder as source, a folder as target, a target
// inside a missing folder, and a source name holding a NUL. None may change old or leave a file.
TEST(CopyTest, FailuresLeaveTheTargetAlone) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"old"), kOld));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"folder")));
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"missing"), tmp.Path(u"old"), false));
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"folder"), tmp.Path(u"old"), false));
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"old"), tmp.Path(u"folder"), false));
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"old"), tmp.Path(u"no-such-folder/x"), false));
  // The explicit length 4 keeps the embedded NUL inside the name, and a name like that must be
  // refused.
  EXPECT_FALSE(PlatformCopyFile(std::u16string(u"o\0ld", 4), tmp.Path(u"x"), false));
  EXPECT_EQ(Read(tmp.Path(u"old")), kOld);
  EXPECT_EQ(ListNames(tmp.path()), (std::vector<std::u16string>{u"folder", u"old"}));
}

#ifndef _WIN32
// A symbolic link is refused both as target and as source; afterwards lstat must still see a link,
// the file it points to keeps its old bytes, and no target file has been made.
TEST(PosixCopyTest, NeverReplacesOrFollowsALink) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"from"), kSource));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"elsewhere"), kOld));
  ASSERT_EQ(symlink(Native(tmp.Path(u"elsewhere")).c_str(), Native(tmp.Path(u"link")).c_str()), 0);
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"from"), tmp.Path(u"link"), false));
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"link"), tmp.Path(u"target"), false));
  struct stat info;
  ASSERT_EQ(lstat(Native(tmp.Path(u"link")).c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Read(tmp.Path(u"elsewhere")), kOld);
  EXPECT_FALSE(PathExists(tmp.Path(u"target")));
}

// The suite may run as the superuser, whose writes mode 0444 does not stop, so this refusal cannot
// come from the system refusing the open.
TEST(PosixCopyTest, AReadOnlyTargetIsRefusedEvenToTheSuperuser) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"from"), kSource));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"locked"), kOld));
  ASSERT_EQ(chmod(Native(tmp.Path(u"locked")).c_str(), 0444), 0);
  EXPECT_FALSE(PlatformCopyFile(tmp.Path(u"from"), tmp.Path(u"locked"), false));
  EXPECT_EQ(Read(tmp.Path(u"locked")), kOld);
  EXPECT_EQ(ListNames(tmp.path()), (std::vector<std::u16string>{u"from", u"locked"}));
}

// Only the permission bits are compared; the copy must end up with the source's 0640.
TEST(PosixCopyTest, TheCopyTakesTheSourcesPermissions) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"from"), kSource));
  ASSERT_EQ(chmod(Native(tmp.Path(u"from")).c_str(), 0640), 0);
  ASSERT_TRUE(PlatformCopyFile(tmp.Path(u"from"), tmp.Path(u"to"), false));
  struct stat info;
  ASSERT_EQ(stat(Native(tmp.Path(u"to")).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}
#endif

}  // namespace
