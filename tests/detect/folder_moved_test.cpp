// The file check when the folder of the file moves between the read and the rewrite: renamed,
// swapped with a folder holding a file of the same name, or (POSIX) replaced by a link to a folder
// outside. The file is left as it was, wherever its folder went, with result 1 and "moved while
// it was checked"; no other file is touched and no temporary copy is left anywhere.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>
#endif

#include "detect/file_check.h"
#include "detect/markers.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/temp_name.h"
#include "platform/walk.h"
#include "samples/sample_image.h"
#include "tests/support/cleaned.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {

const Bytes kHere = MakeInfectedImage(8192);
const Bytes kThere = MakeInfectedImage(12288);  // another program under the same name elsewhere

bool Rename(const std::u16string& from, const std::u16string& to) {
#ifdef _WIN32
  return MoveFileW(Wide(from), Wide(to)) != FALSE;
#else
  return ::rename(PosixBytesFromText(from).c_str(), PosixBytesFromText(to).c_str()) == 0;
#endif
}

// The two names change places; in one step where the system can, in three renames otherwise.
bool Swap(const std::u16string& a, const std::u16string& b) {
#if !defined(_WIN32) && defined(RENAME_EXCHANGE)
  return ::renameat2(AT_FDCWD, PosixBytesFromText(a).c_str(), AT_FDCWD, PosixBytesFromText(b).c_str(), RENAME_EXCHANGE) == 0;
#else
  const std::u16string aside = a + u"-aside";
  return Rename(a, aside) && Rename(b, a) && Rename(aside, b);
#endif
}

// What each case does to the scratch folder: "f" holds app.exe (kHere), "g" holds app.exe
// (kThere); "outside" holds app.exe (kThere) too. The move runs at the moment named.
struct MoveCase {
  const char* name;
  bool (*move)(const TempDir& dir);
  bool inBackupHook;  // at the hook before the rewrite (a backup's moment); else right before the swap
  // Where the two programs are afterwards, each to hold its bytes exactly.
  const char16_t* hereAfter;
  const char16_t* thereAfter;
};

bool RenameFolder(const TempDir& dir) { return Rename(dir.Path(u"f"), dir.Path(u"moved")); }
bool SwapFolders(const TempDir& dir) { return Swap(dir.Path(u"f"), dir.Path(u"g")); }
#ifndef _WIN32
bool LinkInPlace(const TempDir& dir) {
  return Rename(dir.Path(u"f"), dir.Path(u"moved")) &&
         ::symlink(PosixBytesFromText(dir.Path(u"outside")).c_str(), PosixBytesFromText(dir.Path(u"f")).c_str()) == 0;
}
#endif

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

const MoveCase kCases[] = {
    {"renamed_before_the_swap", RenameFolder, false, u"moved/app.exe", u"g/app.exe"},
    {"renamed_at_the_backup", RenameFolder, true, u"moved/app.exe", u"g/app.exe"},
    {"swapped_before_the_swap", SwapFolders, false, u"g/app.exe", u"f/app.exe"},
    {"swapped_at_the_backup", SwapFolders, true, u"g/app.exe", u"f/app.exe"},
#ifndef _WIN32
    {"link_before_the_swap", LinkInPlace, false, u"moved/app.exe", u"outside/app.exe"},
    {"link_at_the_backup", LinkInPlace, true, u"moved/app.exe", u"outside/app.exe"},
#endif
};

class FolderMoved : public ::testing::TestWithParam<MoveCase> {
 protected:
  void SetUp() override {
    InitMarkerMatcher(&matcher_);
    ASSERT_TRUE(MakeFolder(dir_.Path(u"f")) && MakeFolder(dir_.Path(u"g")) && MakeFolder(dir_.Path(u"outside")));
    ASSERT_TRUE(WriteBytes(dir_.Path(u"f/app.exe"), kHere));
    ASSERT_TRUE(WriteBytes(dir_.Path(u"g/app.exe"), kThere));
    ASSERT_TRUE(WriteBytes(dir_.Path(u"outside/app.exe"), kThere));
  }
  void TearDown() override {
    PlatformInjectBeforeReplace(nullptr, nullptr);
    MatcherDestroy(&matcher_);
  }
  // Checks f/app.exe as found by a walk that listed `folder`: the options say which folder that was.
  int32_t CheckAsListedIn(const char16_t* folder, FileCheckOptions options, FileCheckReport* report) {
    PlatformFolderId listed{};
    EXPECT_TRUE(PlatformFolderIdOf(dir_.Path(folder), &listed));
    options.folderFound = &listed;
    return CheckFile(&matcher_, dir_.Path(u"f/app.exe"), options, report);
  }
  PatternMatcher matcher_;
  TempDir dir_;
};

struct MoveAt {
  const MoveCase* move;
  const TempDir* dir;
  bool moved = false;
};

void MoveBeforeTheSwap(void* context) {
  MoveAt* at = static_cast<MoveAt*>(context);
  at->moved = at->move->move(*at->dir);
}

bool MoveAtTheBackup(const RewriteImages&, void* context) {
  MoveAt* at = static_cast<MoveAt*>(context);
  at->moved = at->move->move(*at->dir);
  return true;
}

TEST_P(FolderMoved, FileIsLeftAndSaidToHaveMoved) {
  const MoveCase& c = GetParam();
  MoveAt at{&c, &dir_};
  FileCheckOptions options;
  if (c.inBackupHook) {
    options.beforeRewrite = MoveAtTheBackup;
    options.userData = &at;
  } else {
    PlatformInjectBeforeReplace(MoveBeforeTheSwap, &at);
  }
  FileCheckReport report;
  const int32_t result = CheckAsListedIn(u"f", options, &report);
  if (!at.moved) GTEST_SKIP() << "this system refuses to move a folder that holds an open file";
  EXPECT_EQ(kCheckNotRewritten, result);
  EXPECT_EQ("moved while it was checked", report.reason);
  Bytes here, there;
  ASSERT_TRUE(ReadBytes(dir_.Path(c.hereAfter), &here));
  ASSERT_TRUE(ReadBytes(dir_.Path(c.thereAfter), &there));
  EXPECT_TRUE(here == kHere) << "the file read keeps its bytes";
  EXPECT_TRUE(there == kThere) << "the file now at its path keeps its bytes";
  // No temporary copy in any of the folders. Under Wine a file marked to vanish when its handle
  // closes is removed by the name it was made under, which a moved folder no longer has: the
  // cleaned copy may stay beside its original, as after a kill, for the next scan to remove.
  for (const char16_t* folder : {u"f", u"g", u"moved", u"outside"}) {
    if (!PathExists(dir_.Path(folder))) continue;
    std::vector<std::u16string> names = ListNames(dir_.Path(folder));
#ifdef _WIN32
    Bytes beside;
    ASSERT_TRUE(ReadBytes(dir_.Path(folder) + u"\\app.exe", &beside));
    for (size_t i = names.size(); i-- > 0;) {
      Bytes copy;
      if (names[i] == u"app.exe" || !IsTemporaryName(names[i])) continue;
      ASSERT_TRUE(ReadBytes(dir_.Path(folder) + u"\\" + names[i], &copy));
      EXPECT_TRUE(copy == Cleaned(beside)) << "a copy left is the cleaned form of the file beside it";
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    }
#endif
    EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, names) << Narrow(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, FolderMoved, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.name); });

// A folder the walk listed that the path no longer leads to is not read from at all.
TEST_F(FolderMoved, FileWhosePathLeadsToAnotherFolderThanTheListedOneIsNotRead) {
  FileCheckReport report;
  const int32_t result = CheckAsListedIn(u"g", FileCheckOptions{}, &report);
#ifdef _WIN32
  // Asked only before a rewrite here, so that a clean file costs one open.
  EXPECT_EQ(kCheckNotRewritten, result);
  EXPECT_EQ("moved while it was checked", report.reason);
#else
  EXPECT_EQ(kCheckClean, result);
  EXPECT_EQ(FileReadFailure::kMoved, report.failure);
  EXPECT_FALSE(report.examined);
  EXPECT_EQ("moved while it was checked", report.reason);
#endif
  Bytes here;
  ASSERT_TRUE(ReadBytes(dir_.Path(u"f/app.exe"), &here));
  EXPECT_TRUE(here == kHere);
}

// The same folder, listed and found: cleaned as ever.
TEST_F(FolderMoved, FileInTheListedFolderIsCleaned) {
  FileCheckReport report;
  EXPECT_EQ(kCheckCleaned, CheckAsListedIn(u"f", FileCheckOptions{}, &report)) << report.reason;
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir_.Path(u"f")));
}

}  // namespace
