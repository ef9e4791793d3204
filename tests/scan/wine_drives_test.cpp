// The worker over the real Windows API, in a prefix whose C: is its own folder, which has no
// Z:, and whose D: is a CD-ROM holding programs: real drives, real listings, real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/scan/tree_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

const Bytes kInfected = MakeInfectedImage();
const std::u16string kTree = u"C:\\quarrow-tree\\";

bool StartsWith(const std::u16string& text, const std::u16string& head) { return text.rfind(head, 0) == 0; }

TEST(WineDrivesTest, DriveTypesAreTheSystemsOwn) {
  EXPECT_EQ(PlatformDriveType(u'C'), kDriveFixed);
  EXPECT_EQ(PlatformDriveType(u'D'), kDriveCdrom);
  EXPECT_EQ(PlatformDriveType(u'Z'), kDriveNoRootDir);
  EXPECT_EQ(PlatformDriveRoot(u'C'), u"C:\\");
  // D: is really there and holds a program: only its type keeps the walk out.
  PlatformEntry entry;
  PlatformListing* listing = PlatformListOpen(u"D:\\", &entry);
  ASSERT_NE(listing, nullptr);
  bool payload = false;
  do {
    payload = payload || entry.name == u"payload.exe";
  } while (PlatformListNext(listing, &entry));
  PlatformListClose(listing);
  EXPECT_TRUE(payload);
}

class WineWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* dir : {u"Tools", u"Lib\\Deep", u"Docs"}) ASSERT_TRUE(MakeFolder(kTree + dir));
    for (const char16_t* f : {u"SETUP.EXE", u"Tools\\app.exe", u"Lib\\ABC.DLL", u"Lib\\Deep\\x.dll",
                              u"Docs\\readme.txt", u"Tools\\pkg.bpl"}) {
      infected_.push_back(kTree + f);
      ASSERT_TRUE(WriteBytes(infected_.back(), kInfected));
    }
    ASSERT_TRUE(WriteBytes(kTree + u"Tools\\clean.exe", MakeCleanImage(8192)));
  }
  void TearDown() override { RemoveTree(kTree); }
  std::vector<std::u16string> infected_;
};

// The whole of C:, Wine's own programs and libraries included, is walked; only the infected
// files with the right names are listed and cleaned, and nothing of D: is ever shown.
TEST_F(WineWorkerTest, RealTreeOnCIsWalkedAndCleaned) {
  RecordingDialog dialog;
  EXPECT_EQ(ScanThreadProc(&dialog), 0);

  // Only the tree's infected files with the right names are listed. The test program itself
  // may be listed too, when the compiler happens to lay the marker texts of its fixtures out
  // whole (running, it cannot be rewritten); nothing else may be.
  std::vector<std::u16string> listed;
  for (const std::u16string& row : dialog.rows) {
    if (StartsWith(row, kTree)) {
      listed.push_back(row);
    } else {
      EXPECT_EQ(row, u"C:\\quarrow-test\\scan_drive_tests.exe");
    }
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::u16string> expected = {kTree + u"Lib\\ABC.DLL", kTree + u"Lib\\Deep\\x.dll",
                                          kTree + u"SETUP.EXE", kTree + u"Tools\\app.exe"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (const std::u16string& path : infected_) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(path, &now));
    EXPECT_EQ(now.size(), kInfected.size());
    bool examined = std::find(expected.begin(), expected.end(), path) != expected.end();
    EXPECT_EQ(now != kInfected, examined) << Narrow(path);
  }
  size_t libraries = 0;
  for (const std::u16string& shown : std::vector<std::u16string>(dialog.statusTexts.begin(), dialog.statusTexts.end() - 1)) {
    EXPECT_TRUE(StartsWith(shown, u"C:\\")) << Narrow(shown);
    if (shown.size() > 4 && shown.substr(shown.size() - 4) == u".dll") ++libraries;
  }
  EXPECT_GT(libraries, 300u);  // Wine's own libraries were walked, and none was listed
  const std::string count = std::to_string(dialog.rows.size());
  EXPECT_EQ(dialog.statusTexts.back(), u"检测并清除了" + std::u16string(count.begin(), count.end()) + u"个文件");
  EXPECT_EQ(dialog.Flags(), "0/0");
}

TEST_F(WineWorkerTest, StopDuringAListingEndsTheScan) {
  RecordingDialog dialog;
  dialog.onStatus = [](RecordingDialog& d, const std::u16string&) {
    if (d.statusTexts.size() == 1) d.m_bStopRequested = 1;
  };
  ScanThreadProc(&dialog);
  // Stopped at the first file met on C:, whichever it is; then only the summary.
  ASSERT_EQ(dialog.statusTexts.size(), 2u);
  EXPECT_EQ(dialog.statusTexts[1], std::u16string(u"检测并清除了") + (dialog.rows.empty() ? u"0" : u"1") + u"个文件");
  EXPECT_EQ(dialog.Flags(), "0/0");
  EXPECT_TRUE(dialog.startEnabled);
  EXPECT_FALSE(dialog.stopEnabled);
}

}  // namespace
