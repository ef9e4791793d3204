// The worker over the real Windows API, in a prefix whose C: is its own folder, which has no
// Z:, and whose D: is a CD-ROM holding programs: real drives, real listings, real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/walk.h"
#include "quarantine/manifest.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/scan/tree_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {

const Bytes kInfected = MakeInfectedImage();
const std::u16string kTree = u"C:\\quarrow-tree\\";
const std::u16string kQuarantineOfC = u"C:\\QuarrowQuarantine";
// Made by the runner: a fixed drive whose root only the superuser may change.
const std::u16string kLockedDriveFile = u"L:\\sub\\app.exe";

// The lines of a quarantine's manifest.
std::vector<std::string> ManifestLines(const std::u16string& quarantine) {
  Bytes text;
  std::vector<std::string> lines;
  if (!ReadBytes(quarantine + u"\\%manifest.jsonl", &text)) return lines;
  std::string line;
  for (uint8_t b : text) {
    if (b != '\n') {
      line += static_cast<char>(b);
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}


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
  void TearDown() override {
    RemoveTree(kTree);
    RemoveTree(kQuarantineOfC);
    DeleteFileW(Wide(kQuarantineOfC));
  }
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
    } else if (row != u"（未能清除）C:\\quarrow-locked\\locked.exe" &&  // when the runner made them
               row != u"（未能清除）" + kLockedDriveFile) {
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
    EXPECT_TRUE(StartsWith(shown, u"C:\\") || StartsWith(shown, u"L:\\")) << Narrow(shown);  // never D:
    if (shown.size() > 4 && shown.substr(shown.size() - 4) == u".dll") ++libraries;
  }
  EXPECT_GT(libraries, 300u);  // Wine's own libraries were walked, and none was listed
  const int notCleaned = static_cast<int>(std::count_if(dialog.rows.begin(), dialog.rows.end(), [](const std::u16string& r) {
    return StartsWith(r, u"（未能清除）");
  }));
  EXPECT_EQ(dialog.statusTexts.back(), ScanSummaryText(static_cast<int>(dialog.rows.size()), notCleaned));
  EXPECT_EQ(dialog.Flags(), "0/0");

  // Each of them was kept first in C:'s quarantine, named in its manifest by its full path.
  std::vector<std::u16string> originals;
  for (const std::string& line : ManifestLines(kQuarantineOfC)) {
    BackupRecord record;
    std::string error;
    EXPECT_TRUE(ParseManifestLine(line, &record, &error)) << error << ": " << line;
    originals.push_back(record.original);
    EXPECT_TRUE(PathExists(kQuarantineOfC + u"\\" + record.backup)) << Narrow(record.backup);
  }
  for (const std::u16string& path : expected) {
    EXPECT_EQ(std::count(originals.begin(), originals.end(), path), 1) << Narrow(path) << " has no line of its own";
  }
}

// Where C:'s quarantine cannot be made (its name is taken by a file), nothing on C: is rewritten:
// the infected files keep every byte and are listed as not cleaned.
TEST_F(WineWorkerTest, NoFileIsCleanedWhereTheQuarantineCannotBeMade) {
  ASSERT_TRUE(WriteBytes(kQuarantineOfC, Bytes{'x'}));
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  size_t listed = 0;
  for (const std::u16string& row : dialog.rows) {
    if (!StartsWith(row, kTree) && !StartsWith(row, u"（未能清除）" + kTree)) continue;
    ++listed;
    EXPECT_TRUE(StartsWith(row, u"（未能清除）" + kTree)) << Narrow(row);
  }
  EXPECT_EQ(listed, 4u);
  for (const std::u16string& path : infected_) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(path, &now));
    EXPECT_EQ(now, kInfected) << Narrow(path);
  }
  Bytes stillThere;
  ASSERT_TRUE(ReadBytes(kQuarantineOfC, &stillThere));
  EXPECT_EQ(stillThere, Bytes{'x'});
}

// Made by the runner as the superuser when this runs as an ordinary user: a fixed drive L: where
// no folder may be made at the root, and a file in a folder of the user's own that could be
// rewritten. Its quarantine cannot be made, so the file stays as it was.
TEST(LockedDriveTest, FileOnADriveWithoutRoomForItsQuarantineIsListedAsNotCleaned) {
  Bytes before;
  if (!ReadBytes(kLockedDriveFile, &before)) GTEST_SKIP() << "no locked drive prepared";
  if (CanCreateFileIn(u"L:\\")) GTEST_SKIP() << "the root of L: can be written here (superuser)";
  ASSERT_EQ(PlatformDriveType(u'L'), kDriveFixed);
  ASSERT_TRUE(CanCreateFileIn(u"L:\\sub\\"));  // only the backup stands in the way
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  EXPECT_EQ(std::count(dialog.rows.begin(), dialog.rows.end(), u"（未能清除）" + kLockedDriveFile), 1);
  EXPECT_EQ(std::count(dialog.rows.begin(), dialog.rows.end(), kLockedDriveFile), 0);
  Bytes after;
  ASSERT_TRUE(ReadBytes(kLockedDriveFile, &after));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(PathExists(u"L:\\QuarrowQuarantine"));
}

bool IsWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// On 64-bit Windows System32 holds the 64-bit modules and SysWOW64 the 32-bit ones. A 32-bit
// worker that let the system redirect it would see SysWOW64 twice and System32 never; each of
// them must be walked as it is, once.
class SystemFoldersTest : public ::testing::Test {
 protected:
  const std::u16string kSystem = u"C:\\windows\\system32\\quarrow-sys.dll";
  const std::u16string kWow = u"C:\\windows\\syswow64\\quarrow-wow.dll";

  void SetUp() override {
    // The test's own writes name the real System32 the way a 32-bit program can.
    systemForUs_ = IsWow64() ? u"C:\\windows\\sysnative\\quarrow-sys.dll" : kSystem;
    ASSERT_TRUE(MakeFolder(u"C:\\windows\\syswow64"));  // an ordinary folder on 32-bit Windows
    ASSERT_TRUE(WriteBytes(systemForUs_, kInfected));
    ASSERT_TRUE(WriteBytes(kWow, kInfected));
  }
  void TearDown() override {
    DeleteFileW(Wide(systemForUs_));
    DeleteFileW(Wide(kWow));
    RemoveTree(kQuarantineOfC);
  }
  std::u16string systemForUs_;
};

TEST_F(SystemFoldersTest, System32AndSysWow64AreEachWalkedOnce) {
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  EXPECT_EQ(std::count(dialog.rows.begin(), dialog.rows.end(), kSystem), 1) << "System32 listed once";
  EXPECT_EQ(std::count(dialog.rows.begin(), dialog.rows.end(), kWow), 1) << "SysWOW64 listed once";
  size_t shownSystem = 0, shownWow = 0;
  for (const std::u16string& shown : dialog.statusTexts) {
    shownSystem += shown == ShortenPathForDisplay(kSystem);
    shownWow += shown == ShortenPathForDisplay(kWow);
  }
  EXPECT_EQ(shownSystem, 1u);
  EXPECT_EQ(shownWow, 1u);
  for (const std::u16string& path : {systemForUs_, kWow}) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(path, &now));
    EXPECT_NE(now, kInfected) << Narrow(path) << " was cleaned";
  }
  // The worker's thread has its ordinary view back: the 32-bit side still sees SysWOW64 under
  // the name System32, as every other part of the program expects.
  if (IsWow64()) {
    EXPECT_EQ(GetFileAttributesW(reinterpret_cast<const wchar_t*>(u"C:\\windows\\system32\\quarrow-wow.dll")),
              GetFileAttributesW(Wide(kWow)));
  }
}

// Made by the test's runner, as the superuser, when this runs as an ordinary user: an infected
// file that may be written, in a folder where no file may be made or renamed.
TEST(LockedFolderTest, FileInAFolderWithoutWriteRightIsListedAsNotCleaned) {
  const std::u16string locked = u"C:\\quarrow-locked\\locked.exe";
  Bytes before;
  if (!ReadBytes(locked, &before)) GTEST_SKIP() << "no locked folder prepared";
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  EXPECT_EQ(std::count(dialog.rows.begin(), dialog.rows.end(), u"（未能清除）" + locked), 1);
  EXPECT_EQ(std::count(dialog.rows.begin(), dialog.rows.end(), locked), 0);
  Bytes after;
  ASSERT_TRUE(ReadBytes(locked, &after));
  EXPECT_EQ(after, before);
  const std::u16string& summary = dialog.statusTexts.back();
  EXPECT_EQ(summary.substr(summary.size() - 7), u"个文件未能清除") << Narrow(summary);
}

TEST_F(WineWorkerTest, StopDuringAListingEndsTheScan) {
  RecordingDialog dialog;
  dialog.onStatus = [](RecordingDialog& d, const std::u16string&) {
    if (d.statusTexts.size() == 1) d.m_bStopRequested = 1;
  };
  ScanThreadProc(&dialog);
  // Stopped at the first file met on C:, whichever it is; then only the summary, which says so.
  ASSERT_EQ(dialog.statusTexts.size(), 2u);
  EXPECT_EQ(dialog.statusTexts[1],
            std::u16string(u"检测并清除了") + (dialog.rows.empty() ? u"0" : u"1") + u"个文件（扫描已终止）");
  EXPECT_EQ(dialog.Flags(), "0/0");
  EXPECT_TRUE(dialog.startEnabled);
  EXPECT_FALSE(dialog.stopEnabled);
}

}  // namespace
