// The folder walk over real temporary folders: order, dot entries, the extension test, the
// status texts and the rows, and the checkpoints inside a walk.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/walk.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/scan/tree_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// The one infected image shared by every test here. StillInfected compares a file against it byte
// for byte.
const Bytes kInfected = MakeInfectedImage();

// An ASSERT inside a helper returns only from that helper, so a failed write marks the test failed
// but lets it run on.
void PutInfected(const std::u16string& path) { ASSERT_TRUE(WriteBytes(path, kInfected)) << Narrow(path); }
void PutClean(const std::u16string& path) { ASSERT_TRUE(WriteBytes(path, MakeCleanImage(2048))) << Narrow(path); }
// Returns false both when the bytes differ and when the file cannot be read, so a deleted file
// also counts as no longer infected.
bool StillInfected(const std::u16string& path) {
  Bytes now;
  return ReadBytes(path, &now) && now == kInfected;
}

// What a walk must show, built from the raw listings: a folder's files in listing order, then
// each subfolder in listing order.
void ReferenceWalk(const std::u16string& folder, std::vector<std::u16string>* files) {
  // Subfolders are gathered during the listing and walked after it closes, which puts a folder's
  // files ahead of its subfolders at every depth.
  std::vector<std::u16string> subfolders;
  PlatformEntry entry;
  // PlatformListOpen fills entry with the first entry. A null result, for a missing or unlistable
  // folder, adds nothing.
  PlatformListing* listing = PlatformListOpen(folder, &entry);
  if (listing == nullptr) return;
  do {
    // In a do-while, continue jumps to the loop condition, so the next entry is still fetched.
    // Dot-named files and folders are both dropped, as the walk drops them.
    if (entry.name[0] == u'.') continue;
    if (entry.isDirectory) {
      // A subfolder path ends in a separator, so the recursive call can append entry names
      // straight onto it.
      subfolders.push_back(folder + entry.name + kPathSeparator);
    } else {
      files->push_back(folder + entry.name);
    }
  } while (PlatformListNext(listing, &entry));
  PlatformListClose(listing);
  for (const std::u16string& sub : subfolders) ReferenceWalk(sub, files);
}

// Status texts are shown shortened while rows keep the full path, so expected status texts pass
// through the same function.
std::vector<std::u16string> Shortened(const std::vector<std::u16string>& paths) {
  std::vector<std::u16string> out;
  for (const std::u16string& p : paths) out.push_back(ShortenPathForDisplay(p));
  return out;
}

TEST(WalkTest, FilesOfAFolderComeBeforeItsSubfoldersInListingOrder) {
  TempDir tmp;
  for (const char16_t* dir : {u"tree/b", u"tree/a/deeper", u"tree/c", u"tree/empty"}) {
    ASSERT_TRUE(MakeFolder(tmp.Path(dir)));
  }
  for (const char16_t* file : {u"tree/1.exe", u"tree/2.txt", u"tree/3.dll", u"tree/a/4.exe", u"tree/a/deeper/5.exe",
                               u"tree/b/6.txt", u"tree/c/7.exe", u"tree/c/8.exe"}) {
    PutInfected(tmp.Path(file));
  }
  std::vector<std::u16string> expected;
  ReferenceWalk(tmp.Path(u"tree/"), &expected);
  // All eight files appear. The empty folder and the folders themselves add no entries.
  ASSERT_EQ(expected.size(), 8u);

  RecordingDialog dialog;
  ScanDirectory(tmp.Path(u"tree"), &dialog);

  // Every file gets a status text, .txt files included, in the reference order.
  EXPECT_EQ(dialog.statusTexts, Shortened(expected));
  // Every examined file was cleaned and listed, newest first, by its full path.
  std::vector<std::u16string> examined;
  for (const std::u16string& p : expected) {
    // Each row is inserted at the top, so building the expected list by inserting at the front
    // reverses the order. Reference 1.exe, 2.txt, 3.dll gives rows 3.dll then 1.exe, and the .txt
    // file is dropped because it is never examined.
    if (p.substr(p.size() - 4) != u".txt") examined.insert(examined.begin(), p);
  }
  EXPECT_EQ(dialog.rows, examined);
  for (const std::u16string& p : examined) EXPECT_FALSE(StillInfected(p)) << Narrow(p);
  // The .txt file was shown in the status box but left as it was.
  EXPECT_TRUE(StillInfected(tmp.Path(u"tree/2.txt")));
}

TEST(WalkTest, FolderPathGetsExactlyOneSeparator) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"Tools")));
  PutInfected(tmp.Path(u"Tools/app.exe"));
  // The folder is given without and then with a trailing separator. The row must be the same both
  // times, with no doubled separator.
  for (const std::u16string& given : {tmp.Path(u"Tools"), tmp.Path(u"Tools/")}) {
    SCOPED_TRACE(Narrow(given));
    // The file is written again each round, because the round before cleaned it.
    PutInfected(tmp.Path(u"Tools/app.exe"));
    RecordingDialog dialog;
    ScanDirectory(given, &dialog);
    EXPECT_EQ(dialog.rows, std::vector<std::u16string>{tmp.Path(u"Tools/app.exe")});
  }
}

TEST(WalkTest, EntriesBeginningWithAFullStopAreNeitherWalkedNorShown) {
  TempDir tmp;
  // A dot-named folder: its infected contents must be neither walked nor changed.
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/.git")));
  PutInfected(tmp.Path(u"t/.git/inside.exe"));
  PutInfected(tmp.Path(u"t/.hidden.exe"));
  PutInfected(tmp.Path(u"t/shown.exe"));

  RecordingDialog dialog;
  ScanDirectory(tmp.Path(u"t"), &dialog);

  // Dot-named entries are dropped before any status text, so only shown.exe appears.
  EXPECT_EQ(dialog.statusTexts, std::vector<std::u16string>{ShortenPathForDisplay(tmp.Path(u"t/shown.exe"))});
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{tmp.Path(u"t/shown.exe")});
  EXPECT_TRUE(StillInfected(tmp.Path(u"t/.git/inside.exe")));
  EXPECT_TRUE(StillInfected(tmp.Path(u"t/.hidden.exe")));
}

// A file name under the temporary root, and whether the walk must rewrite it and list it.
struct NameCase {
  const char16_t* name;
  bool examined;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << Narrow(c.name); }

class ExtensionTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtensionTest, OnlyExeAndDllInAnyCaseAreExamined) {
  TempDir tmp;
  const std::u16string path = tmp.Path(GetParam().name);
  PutInfected(path);
  RecordingDialog dialog;
  ScanDirectory(tmp.path(), &dialog);
  // Shown in the status box whatever its name.
  EXPECT_EQ(dialog.statusTexts, std::vector<std::u16string>{ShortenPathForDisplay(path)});
  if (GetParam().examined) {
    EXPECT_EQ(dialog.rows, std::vector<std::u16string>{path});
    EXPECT_FALSE(StillInfected(path));
  } else {
    EXPECT_TRUE(dialog.rows.empty());
    EXPECT_TRUE(StillInfected(path));
  }
}

// The extension is compared without regard to case and must be the final suffix. ".dll.old",
// "setup.exe_" and "setupexe" fail, and other executable extensions are not examined.
INSTANTIATE_TEST_SUITE_P(Names, ExtensionTest,
                         ::testing::Values(NameCase{u"SETUP.EXE", true}, NameCase{u"Setup.Exe", true},
                                           NameCase{u"setup.exe", true}, NameCase{u"ABC.DLL", true},
                                           NameCase{u"x.dLl", true}, NameCase{u"lib.dll.old", false},
                                           NameCase{u"pkg.bpl", false}, NameCase{u"ctrl.ocx", false},
                                           NameCase{u"saver.scr", false}, NameCase{u"tool.com", false},
                                           NameCase{u"setupexe", false}, NameCase{u"setup.exe_", false},
                                           NameCase{u"\u4E2D\u6587.exe", true}));

TEST(WalkTest, LongPathsAreShortenedInTheStatusBoxButListedWhole) {
  TempDir tmp;
  // A 70-unit folder name guarantees a path over 60 units, so the status text must be shortened.
  const std::u16string folder = tmp.Path(std::u16string(70, u'L'));
  ASSERT_TRUE(MakeFolder(folder));
  const std::u16string path = folder + kPathSeparator + u"app.exe";
  PutInfected(path);
  RecordingDialog dialog;
  ScanDirectory(folder, &dialog);
  ASSERT_EQ(dialog.statusTexts.size(), 1u);
  EXPECT_EQ(dialog.statusTexts[0].size(), 60u);
  // The shortened form is the first 3 units, "...", then the last 54 units: 3 + 3 + 54 = 60.
  EXPECT_EQ(dialog.statusTexts[0], path.substr(0, 3) + u"..." + path.substr(path.size() - 54));
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{path});
}

// Infected files the check cannot rewrite: each is listed with its full path and the mark that
// it stays infected, and is left exactly as it was.
struct NotCleanedCase {
  const char* name;
  // Returns false where this system cannot make the file unwritable; the test is then skipped.
  bool (*prepare)(const std::u16string& folder, const std::u16string& file);  // false: skip
};

Bytes WithoutCallerPrologue() {
  VirusCopy copy;
  // This image carries a virus copy that the check still finds, but with no caller prologue to
  // rebuild from, the file cannot be rewritten.
  copy.prologues = {1200, 1500};  // none between the sysconst text and the call
  Bytes image = MakeImageHeader(4096);
  PutVirusCopy(image, copy);
  return image;
}

const NotCleanedCase kNotCleanedCases[] = {
    {"read-only file",
     [](const std::u16string&, const std::u16string& file) { return WriteBytes(file, kInfected) && SetReadOnly(file); }},
    {"folder without write right",
     [](const std::u16string& folder, const std::u16string& file) {
       // Mode 0555 does not stop the superuser, so CanCreateFileIn is also checked. If a file can
       // still be created, prepare returns false and the case is skipped.
       return WriteBytes(file, kInfected) && SetFolderUnwritable(folder) && !CanCreateFileIn(folder);
     }},
    {"layout not found", [](const std::u16string&, const std::u16string& file) {
       return WriteBytes(file, WithoutCallerPrologue());
     }},
};

void PrintTo(const NotCleanedCase& c, std::ostream* out) { *out << c.name; }

class NotCleanedTest : public ::testing::TestWithParam<NotCleanedCase> {};

TEST_P(NotCleanedTest, FileIsListedAsNotCleanedAndKeptAsItWas) {
  TempDir tmp;
  const std::u16string folder = tmp.Path(u"f");
  ASSERT_TRUE(MakeFolder(folder));
  const std::u16string file = folder + kPathSeparator + u"locked.exe";
  if (!GetParam().prepare(folder, file)) {
    // Write rights are given back before skipping, so the folder is writable again when the test
    // ends.
    SetFolderWritable(folder);
    GTEST_SKIP() << "the system lets this user write anyway (superuser)";
  }
  Bytes before;
  ASSERT_TRUE(ReadBytes(file, &before));
  RecordingDialog dialog;
  ScanDirectory(folder, &dialog);
  // Rights are restored right after the walk, before any ASSERT below can end the test early.
  SetFolderWritable(folder);
  // The row is the fixed not-cleaned prefix followed by the full path.
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{u"（未能清除）" + file});
  Bytes after;
  ASSERT_TRUE(ReadBytes(file, &after));
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Causes, NotCleanedTest, ::testing::ValuesIn(kNotCleanedCases),
                         [](const ::testing::TestParamInfo<NotCleanedCase>& tested) {
                           std::string name;
                           // Every character that is not a letter or digit becomes an underscore,
                           // so "read-only file" names the test read_only_file.
                           for (const char* c = tested.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

TEST(WalkTest, SummaryTextsCountBothKindsOfRows) {
  EXPECT_EQ(ScanSummaryText(0, 0), u"检测并清除了0个文件");
  EXPECT_EQ(ScanSummaryText(7, 0), u"检测并清除了7个文件");
  // The first argument counts all rows and the second counts those not cleaned. (3, 1) reports 2
  // cleaned and 1 not cleaned; the second clause appears only when that count is non-zero.
  EXPECT_EQ(ScanSummaryText(3, 1), u"检测并清除了2个文件，1个文件未能清除");
  EXPECT_EQ(ScanSummaryText(2, 2), u"检测并清除了0个文件，2个文件未能清除");
  // After a stop, either form says so.
  EXPECT_EQ(ScanSummaryText(0, 0, true), u"检测并清除了0个文件（扫描已终止）");
  EXPECT_EQ(ScanSummaryText(3, 1, true), u"检测并清除了2个文件，1个文件未能清除（扫描已终止）");
  EXPECT_EQ(ScanSummaryText(3, 1, false), u"检测并清除了2个文件，1个文件未能清除");
}

TEST(WalkTest, StopDuringAListingEndsTheFolderAndSkipsItsSubfolders) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"s/sub")));
  PutInfected(tmp.Path(u"s/sub/deep.exe"));
  for (const char16_t* f : {u"s/a.exe", u"s/b.exe", u"s/c.exe", u"s/d.exe"}) PutInfected(tmp.Path(f));
  std::vector<std::u16string> order;
  ReferenceWalk(tmp.Path(u"s/"), &order);
  ASSERT_EQ(order.size(), 5u);

  RecordingDialog dialog;
  // The scanning flag is raised by hand, so Flags() afterwards shows whether the walk lowered it.
  dialog.m_bScanning = 1;
  // Raised while the second file is in hand: it is still finished, nothing after it is taken up.
  dialog.onStatus = [&](RecordingDialog& d, const std::u16string& text) {
    // The stop is raised just after the second file's status text, while that file is in hand.
    if (text == ShortenPathForDisplay(order[1])) d.m_bStopRequested = 1;
  };
  ScanDirectory(tmp.Path(u"s"), &dialog);

  EXPECT_EQ(dialog.statusTexts, Shortened({order[0], order[1]}));
  // order[1] is still finished and listed above order[0]. The remaining files, including
  // sub/deep.exe, stay untouched.
  EXPECT_EQ(dialog.rows, (std::vector<std::u16string>{order[1], order[0]}));
  for (size_t i = 2; i < order.size(); ++i) EXPECT_TRUE(StillInfected(order[i])) << Narrow(order[i]);
  EXPECT_EQ(dialog.Flags(), "1/1");  // the walk itself lowers nothing
}

TEST(WalkTest, WindowGoneDuringAListingShowsNothingMore) {
  TempDir tmp;
  for (const char16_t* f : {u"a.exe", u"b.exe", u"c.exe"}) PutInfected(tmp.Path(f));
  RecordingDialog dialog;
  // The window vanishes just after the first status text. That file is still finished, and nothing
  // more is shown.
  dialog.onStatus = [](RecordingDialog& d, const std::u16string&) { d.windowAlive = false; };
  ScanDirectory(tmp.path(), &dialog);
  EXPECT_EQ(dialog.statusTexts.size(), 1u);
  EXPECT_EQ(dialog.rows.size(), 1u);  // the file in hand is finished
}

TEST(WalkTest, EntryCheckpointTurnsAwayBadCallsAndGoneDialogs) {
  TempDir tmp;
  PutInfected(tmp.Path(u"a.exe"));
  // A null dialog makes the walk return with no effect on the file.
  ScanDirectory(tmp.path(), nullptr);  // must simply return
  EXPECT_TRUE(StillInfected(tmp.Path(u"a.exe")));

  RecordingDialog noPath;
  ScanDirectory(u"", &noPath);
  // An empty path returns before any checkpoint, not even the object test.
  EXPECT_TRUE(noPath.events.empty());

  RecordingDialog objectGone;
  objectGone.objectAlive = false;
  ScanDirectory(tmp.path(), &objectGone);
  // The object test comes first; when it fails, the window test is never made.
  EXPECT_EQ(objectGone.events, std::vector<std::string>{"object"});

  RecordingDialog windowGone;
  windowGone.windowAlive = false;
  ScanDirectory(tmp.path(), &windowGone);
  EXPECT_EQ(windowGone.events, (std::vector<std::string>{"object", "window"}));
  EXPECT_TRUE(StillInfected(tmp.Path(u"a.exe")));
}

TEST(WalkTest, FoldersThatCannotBeListedArePassedOver) {
  TempDir tmp;
  RecordingDialog missing;
  ScanDirectory(tmp.Path(u"no-such-folder"), &missing);
  // A missing start folder may still run the checkpoints, but it makes no control call.
  EXPECT_TRUE(missing.ControlEvents().empty());

  // A subfolder that is gone by the time its turn comes; its siblings are still walked.
  ASSERT_TRUE(MakeFolder(tmp.Path(u"p/gone")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"p/kept")));
  PutInfected(tmp.Path(u"p/gone/x.exe"));
  PutInfected(tmp.Path(u"p/kept/y.exe"));
  // Files come before subfolders, so this file's status text appears after "gone" has already been
  // listed but before it is walked.
  PutClean(tmp.Path(u"p/trigger.txt"));
  RecordingDialog dialog;
  dialog.onStatus = [&](RecordingDialog&, const std::u16string& text) {
    if (text == ShortenPathForDisplay(tmp.Path(u"p/trigger.txt"))) {
      RemoveTree(tmp.Path(u"p/gone"));
    }
  };
  ScanDirectory(tmp.Path(u"p"), &dialog);
  // The vanished folder is passed over silently, and its sibling is still walked and cleaned.
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{tmp.Path(u"p/kept/y.exe")});
}

TEST(WalkTest, TreeOneHundredLevelsDeep) {
  TempDir tmp;
  std::u16string folder = tmp.Path(u"d");
  std::vector<std::u16string> infected;
  for (int level = 1; level <= 100; ++level) {
    ASSERT_TRUE(MakeFolder(folder)) << level;
    // Infected files sit at levels 25, 50, 75 and 100. Each is inserted at the front, so the
    // deepest comes first, matching rows where the newest is on top.
    if (level % 25 == 0) {
      infected.insert(infected.begin(), folder + kPathSeparator + u"x.exe");
      PutInfected(infected.front());
    }
    if (level < 100) folder += std::u16string{kPathSeparator, u'd'};
  }
  RecordingDialog dialog;
  ScanDirectory(tmp.Path(u"d"), &dialog);
  EXPECT_EQ(dialog.rows, infected);  // deepest (newest) first
}

// A folder that holds a file named "%manifest.jsonl" is a quarantine: neither it nor anything
// below it is listed, shown or cleaned, wherever it sits and wherever the walk starts. A folder
// of that name is no manifest.
TEST(WalkTest, QuarantinesAreNeverEntered) {
  TempDir tmp;
  // In notq, "%manifest.jsonl" is a folder, not a file, so notq is still walked.
  for (const char16_t* dir : {u"t/q/deeper", u"t/notq/%manifest.jsonl", u"t/plain"}) ASSERT_TRUE(MakeFolder(tmp.Path(dir)));
  for (const char16_t* file : {u"t/q/a.exe", u"t/q/deeper/b.exe", u"t/notq/c.exe", u"t/notq/%manifest.jsonl/d.exe",
                               u"t/plain/e.exe"}) {
    PutInfected(tmp.Path(file));
  }
  // The empty file alone makes t/q a quarantine; its content is not looked at.
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/q/%manifest.jsonl"), Bytes{}));
  RecordingDialog dialog;
  ScanDirectory(tmp.Path(u"t"), &dialog);
  for (const std::u16string& shown : dialog.statusTexts) {
    // No status text may contain q's path in its shortened form.
    EXPECT_EQ(shown.find(ShortenPathForDisplay(tmp.Path(u"t/q"))), std::u16string::npos) << Narrow(shown);
  }
  for (const char16_t* file : {u"t/q/a.exe", u"t/q/deeper/b.exe"}) EXPECT_TRUE(StillInfected(tmp.Path(file))) << Narrow(file);
  for (const char16_t* file : {u"t/notq/c.exe", u"t/notq/%manifest.jsonl/d.exe", u"t/plain/e.exe"}) {
    EXPECT_FALSE(StillInfected(tmp.Path(file))) << Narrow(file);
  }
  // The three rows are notq/c.exe, notq/%manifest.jsonl/d.exe and plain/e.exe.
  EXPECT_EQ(dialog.rows.size(), 3u);

  RecordingDialog fromInside;
  // Starting the walk at the quarantine itself shows, lists and cleans nothing.
  ScanDirectory(tmp.Path(u"t/q"), &fromInside);
  EXPECT_TRUE(fromInside.rows.empty());
  EXPECT_TRUE(fromInside.statusTexts.empty());
  EXPECT_TRUE(StillInfected(tmp.Path(u"t/q/a.exe")));
}

}  // namespace
