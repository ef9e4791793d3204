// The worker over the POSIX drive table: which drives are walked, the checkpoints and their
// order, the end step and its summary, stops, and a dialog that goes away.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detect/match_engine.h"
#include "detect/matcher_alloc.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/scan/tree_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

const Bytes kInfected = MakeInfectedImage();

std::u16string Summary(int rows) {
  std::string digits = std::to_string(rows);
  return u"检测并清除了" + std::u16string(digits.begin(), digits.end()) + u"个文件";
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { PosixClearDrives(); }
  void TearDown() override { PosixClearDrives(); }

  // A folder under the scratch folder that stands for a drive, holding the given infected files.
  std::u16string MakeDrive(char16_t letter, int type, const std::u16string& name,
                           const std::vector<std::u16string>& files) {
    std::u16string root = tmp_.Path(name);
    EXPECT_TRUE(MakeFolder(root));
    for (const std::u16string& f : files) {
      std::u16string path = tmp_.Path(name + u"/" + f);
      size_t slash = path.rfind(kPathSeparator);
      EXPECT_TRUE(MakeFolder(path.substr(0, slash)));
      EXPECT_TRUE(WriteBytes(path, kInfected));
    }
    PosixSetDrive(letter, type, PosixBytesFromText(root));
    return root + kPathSeparator;
  }

  TempDir tmp_;
};

TEST_F(WorkerTest, WalksOnlyFixedDrivesFromAToZ) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"app.exe"});
  MakeDrive(u'D', kDriveCdrom, u"d", {u"setup.exe"});
  MakeDrive(u'E', kDriveRemovable, u"e", {u"stick.exe"});
  MakeDrive(u'F', kDriveRemote, u"f", {u"share.exe"});
  MakeDrive(u'G', kDriveRamdisk, u"g", {u"ram.exe"});
  PosixSetDrive(u'H', kDriveFixed, PosixBytesFromText(tmp_.Path(u"no-such-root")));  // cannot be listed
  std::u16string b = MakeDrive(u'B', kDriveFixed, u"b", {u"first.dll"});
  std::u16string z = MakeDrive(u'Z', kDriveFixed, u"z", {u"last.exe"});

  RecordingDialog dialog;
  EXPECT_EQ(ScanThreadProc(&dialog), 0);

  EXPECT_EQ(dialog.rows, (std::vector<std::u16string>{z + u"last.exe", c + u"app.exe", b + u"first.dll"}));
  for (const char16_t* other : {u"d", u"e", u"f", u"g"}) {
    for (const std::u16string& shown : dialog.statusTexts) {
      EXPECT_EQ(shown.find(tmp_.Path(other)), std::u16string::npos) << Narrow(shown);
    }
  }
  EXPECT_EQ(dialog.statusTexts.back(), Summary(3));
}

TEST_F(WorkerTest, StartAndEndStepsSetFlagsAndButtonsInOrder) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"app.exe"});
  RecordingDialog dialog;
  dialog.m_bStopRequested = 1;  // a stale request is cleared when the worker starts
  dialog.rows = {u"from an earlier scan"};
  dialog.statusTexts = {u"earlier text"};
  ScanThreadProc(&dialog);

  const std::string row = "row " + Narrow(c + u"app.exe");
  const std::string status = "status " + Narrow(ShortenPathForDisplay(c + u"app.exe"));
  EXPECT_EQ(dialog.ControlEvents(), (std::vector<std::string>{"start off", "stop on", status, row, "start on",
                                                              "stop off", "count", "status " + Narrow(Summary(2))}));
  EXPECT_EQ(dialog.flagsAtButtons, (std::vector<std::string>{"1/0", "1/0", "0/0", "0/0"}));
  EXPECT_EQ(dialog.Flags(), "0/0");
  EXPECT_TRUE(dialog.startEnabled);
  EXPECT_FALSE(dialog.stopEnabled);
}

// The exact tests made, for a drive whose root holds a file and an empty subfolder:
// no stop test at the entry of a folder walk, no window test before a subfolder.
TEST_F(WorkerTest, CheckpointsRunTheirTestsInOrder) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"f.txt"});
  ASSERT_TRUE(MakeFolder(c + u"s"));
  RecordingDialog dialog;
  ScanThreadProc(&dialog);

  std::vector<std::string> expected = {"window", "start off", "stop on"};
  for (int letter = 0; letter < 3; ++letter) expected.push_back("object");  // A, B, C
  expected.insert(expected.end(), {"object", "window"});                    // entry of C:
  for (int entry = 0; entry < 4; ++entry) expected.insert(expected.end(), {"object", "window"});  // . .. f.txt s
  expected.push_back("object");                                                                // before s
  expected.insert(expected.end(), {"object", "window"});                                       // entry of s
  for (int entry = 0; entry < 2; ++entry) expected.insert(expected.end(), {"object", "window"});  // . ..
  for (int letter = 0; letter < 23; ++letter) expected.push_back("object");                     // D to Z
  expected.insert(expected.end(), {"object", "window", "start on", "stop off", "count",
                                   "status " + Narrow(Summary(0))});
  std::vector<std::string> seen;
  for (const std::string& e : dialog.events) {
    if (e != "status " + Narrow(ShortenPathForDisplay(c + u"f.txt"))) seen.push_back(e);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(WorkerTest, StopDuringAListingSkipsTheRestAndStillRunsTheEndStep) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"a.exe", u"b.exe", u"c.exe", u"sub/d.exe"});
  std::u16string e = MakeDrive(u'E', kDriveFixed, u"e", {u"later.exe"});
  RecordingDialog dialog;
  dialog.onStatus = [](RecordingDialog& d, const std::u16string&) {
    if (d.statusTexts.size() == 1) d.m_bStopRequested = 1;
  };
  ScanThreadProc(&dialog);

  ASSERT_EQ(dialog.statusTexts.size(), 2u);
  EXPECT_EQ(dialog.rows.size(), 1u);
  EXPECT_EQ(dialog.statusTexts[1], Summary(1) + u"（扫描已终止）");
  Bytes later;
  ASSERT_TRUE(ReadBytes(e + u"later.exe", &later));
  EXPECT_EQ(later, kInfected);
  ASSERT_TRUE(ReadBytes(c + u"sub/d.exe", &later));
  EXPECT_EQ(later, kInfected);
  EXPECT_EQ(dialog.Flags(), "0/0");
  EXPECT_TRUE(dialog.startEnabled);
  EXPECT_FALSE(dialog.stopEnabled);
}

// The summary says a scan was stopped exactly when a checkpoint ended the walk on the stop
// request. With no drive at all the object tests are one per letter A to Z, then the end step's.
struct StopMoment {
  const char* name;
  int objectTest;  // the object test at which the stop is raised; 0: never
  bool stopped;
};
void PrintTo(const StopMoment& c, std::ostream* out) { *out << c.name; }
class StopMomentTest : public WorkerTest, public ::testing::WithParamInterface<StopMoment> {};

TEST_P(StopMomentTest, SummarySaysStoppedOnlyWhenTheStopEndedTheWalk) {
  RecordingDialog dialog;
  const int at = GetParam().objectTest;
  dialog.onObjectTest = [at](RecordingDialog& d, int count) {
    if (count == at) d.m_bStopRequested = 1;
  };
  ScanThreadProc(&dialog);
  ASSERT_EQ(dialog.statusTexts.size(), 1u);
  EXPECT_EQ(dialog.statusTexts[0], GetParam().stopped ? Summary(0) + u"（扫描已终止）" : Summary(0));
  EXPECT_EQ(dialog.Flags(), "0/0");
  EXPECT_TRUE(dialog.startEnabled);
  EXPECT_FALSE(dialog.stopEnabled);
}

INSTANTIATE_TEST_SUITE_P(Moments, StopMomentTest,
                         ::testing::Values(StopMoment{"never", 0, false}, StopMoment{"before_drive_A", 1, true},
                                           StopMoment{"before_drive_Z", 26, true},
                                           StopMoment{"after_the_walk_at_the_end_step", 27, false}),
                         [](const ::testing::TestParamInfo<StopMoment>& item) { return std::string(item.param.name); });

// A marker matcher that memory did not allow to be built whole: pressing start walks nothing
// and says why, and the buttons end as after a scan.
TEST_F(WorkerTest, WithoutAWholeMarkerMatcherNothingIsWalked) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"app.exe"});
  MatcherFailAllocation(0);
  PatternMatcher probe{nullptr, 0};
  InitMarkerMatcher(&probe);
  const long count = MatcherAllocationCount();
  MatcherDestroy(&probe);
  // The engine, a marker's add, the preparation.
  for (long n : {1L, 6L, count}) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    RecordingDialog dialog;
    MatcherDestroy(&dialog.m_markerMatcher);
    MatcherFailAllocation(n);
    InitMarkerMatcher(&dialog.m_markerMatcher);
    MatcherFailAllocation(0);
    ScanThreadProc(&dialog);
    EXPECT_EQ(dialog.ControlEvents(),
              (std::vector<std::string>{"start off", "stop on", "start on", "stop off", "status 无法扫描：内存不足"}));
    EXPECT_EQ(dialog.Flags(), "0/0");
    EXPECT_TRUE(dialog.startEnabled);
    EXPECT_FALSE(dialog.stopEnabled);
    Bytes now;
    ASSERT_TRUE(ReadBytes(c + u"app.exe", &now));
    EXPECT_EQ(now, kInfected);
  }
}

// A file whose search ran out of memory was not judged clean: it is listed as one left infected.
TEST_F(WorkerTest, FileThatCouldNotBeSearchedIsListedAsNotCleaned) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"first.exe"});
  std::u16string d = MakeDrive(u'D', kDriveFixed, u"d", {u"second.exe"});
  RecordingDialog dialog;
  // Only the scalar path's search takes memory (its scratch copy); the first one fails.
  MatchEngineSetSearchPath(dialog.m_markerMatcher.engine, kMatchPathScalar);
  MatcherFailAllocation(1);
  ScanThreadProc(&dialog);
  MatcherFailAllocation(0);
  EXPECT_EQ(dialog.rows, (std::vector<std::u16string>{d + u"second.exe", u"（未能清除）" + c + u"first.exe"}));
  EXPECT_EQ(dialog.statusTexts.back(), u"检测并清除了1个文件，1个文件未能清除");
  Bytes now;
  ASSERT_TRUE(ReadBytes(c + u"first.exe", &now));
  EXPECT_EQ(now, kInfected);
}

TEST_F(WorkerTest, SecondScanKeepsEarlierRowsAndCountsThemAll) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"one.exe", u"two.dll"});
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  std::vector<std::u16string> first = dialog.rows;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(dialog.statusTexts.back(), Summary(2));

  ASSERT_TRUE(WriteBytes(c + u"one.exe", kInfected));  // infected again
  ScanThreadProc(&dialog);
  ASSERT_EQ(dialog.rows.size(), 3u);
  EXPECT_EQ(dialog.rows[0], c + u"one.exe");
  EXPECT_EQ(std::vector<std::u16string>(dialog.rows.begin() + 1, dialog.rows.end()), first);
  EXPECT_EQ(dialog.statusTexts.back(), Summary(3));
}

// A file left infected keeps its row, marked, and the summary tells the two kinds apart over
// the rows of every scan.
TEST_F(WorkerTest, RowsOfFilesLeftInfectedAreMarkedAndCountedApart) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"app.exe", u"locked.dll"});
  ASSERT_TRUE(SetReadOnly(c + u"locked.dll"));
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  EXPECT_EQ(dialog.rows, (std::vector<std::u16string>{u"（未能清除）" + c + u"locked.dll", c + u"app.exe"}));
  EXPECT_EQ(dialog.statusTexts.back(), u"检测并清除了1个文件，1个文件未能清除");

  ScanThreadProc(&dialog);  // app.exe is clean now; locked.dll is found again
  EXPECT_EQ(dialog.rows.size(), 3u);
  EXPECT_EQ(dialog.rows[0], u"（未能清除）" + c + u"locked.dll");
  EXPECT_EQ(dialog.statusTexts.back(), u"检测并清除了1个文件，2个文件未能清除");
}

// The folder of an infected file is renamed after the file was read and backed up, right before
// the swap: the file is left, wherever it is now, and listed as not cleaned under the path it was
// read by.
struct RenameAt {
  std::u16string from, to;
};
void RenameBeforeReplace(void* context) {
  const RenameAt* at = static_cast<const RenameAt*>(context);
  EXPECT_EQ(0, rename(PosixBytesFromText(at->from).c_str(), PosixBytesFromText(at->to).c_str()));
}

TEST_F(WorkerTest, FileWhoseFolderMovedBeforeItsRewriteIsListedAsNotCleaned) {
  std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"sub/app.exe"});
  RenameAt at{c + u"sub", c + u"moved"};
  PlatformInjectBeforeReplace(RenameBeforeReplace, &at);
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  PlatformInjectBeforeReplace(nullptr, nullptr);
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{u"（未能清除）" + c + u"sub/app.exe"});
  EXPECT_EQ(dialog.statusTexts.back(), u"检测并清除了0个文件，1个文件未能清除");
  Bytes kept;
  ASSERT_TRUE(ReadBytes(c + u"moved/app.exe", &kept));
  EXPECT_EQ(kept, kInfected);
  EXPECT_EQ(ListNames(c + u"moved"), std::vector<std::u16string>{u"app.exe"});
}

TEST_F(WorkerTest, WindowGoneAtStartTouchesNothing) {
  MakeDrive(u'C', kDriveFixed, u"c", {u"app.exe"});
  RecordingDialog dialog;
  dialog.windowAlive = false;
  dialog.m_bScanning = 0;
  dialog.m_bStopRequested = 1;
  EXPECT_EQ(ScanThreadProc(&dialog), 0);
  EXPECT_EQ(dialog.events, std::vector<std::string>{"window"});
  EXPECT_EQ(dialog.Flags(), "0/1");
  EXPECT_EQ(ScanThreadProc(nullptr), 0);
}

struct GoneCase {
  const char* name;
  bool objectGoes;  // else the window goes
};
void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }
class DialogGoneTest : public WorkerTest, public ::testing::WithParamInterface<GoneCase> {};

// Gone while the first file is in hand: nothing more is listed or shown, the end step is
// skipped, and the flags keep the values they had.
TEST_P(DialogGoneTest, WorkerEndsSilently) {
  MakeDrive(u'C', kDriveFixed, u"c", {u"a.exe", u"b.exe", u"sub/c.exe"});
  MakeDrive(u'D', kDriveFixed, u"d", {u"d.exe"});
  RecordingDialog dialog;
  dialog.onStatus = [](RecordingDialog& d, const std::u16string&) {
    (GetParam().objectGoes ? d.objectAlive : d.windowAlive) = false;
  };
  EXPECT_EQ(ScanThreadProc(&dialog), 0);
  EXPECT_EQ(dialog.statusTexts.size(), 1u);
  EXPECT_EQ(dialog.rows.size(), 1u);  // the file in hand is finished
  EXPECT_EQ(dialog.controlCallsWhileGone, 1);  // only the row of the file in hand
  EXPECT_EQ(dialog.Flags(), "1/0");
  EXPECT_FALSE(dialog.startEnabled);
}

INSTANTIATE_TEST_SUITE_P(Gone, DialogGoneTest,
                         ::testing::Values(GoneCase{"object", true}, GoneCase{"window", false}));

}  // namespace
