// Whole quarrow-scan runs in the process over scratch trees: walk order with any number of
// jobs, the exit codes, dry runs, backups, JSON, unreadable and missing paths, and stops.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "detect/markers.h"
#include "detect/match_engine.h"
#include "detect/matcher_alloc.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "platform/utf8.h"
#include "quarantine/backup.h"
#include "quarantine/json_text.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"
#include "tools/quarrow-scan/scan_run.h"

namespace {

const Bytes kInfected = MakeInfectedImage();

std::string Shown(const std::u16string& path) { return Narrow(path); }

bool SameBytes(const std::u16string& path, const Bytes& expected);

// A tree whose walk order is known from its shape: files of a folder before its subfolders.
// Returns the infected files in walk order; folders hold one file each so that the order of
// entries inside a listing does not matter.
std::vector<std::u16string> MakeNestedTree(const TempDir& tmp, int depth, int width) {
  std::vector<std::u16string> order;
  std::function<void(const std::u16string&, int)> fill = [&](const std::u16string& folder, int level) {
    const std::u16string file = folder + u"/v.exe";
    EXPECT_TRUE(WriteBytes(tmp.Path(file), kInfected));
    order.push_back(tmp.Path(file));
    if (level == depth) return;
    std::vector<std::u16string> subs;
    for (int i = 0; i < width; ++i) {
      std::string digit = std::to_string(i);
      subs.push_back(folder + u"/d" + std::u16string(digit.begin(), digit.end()));
      EXPECT_TRUE(MakeFolder(tmp.Path(subs.back())));
    }
    // Listing order of subfolders is the system's: ask it, as the walk does.
    std::vector<std::u16string> listed;
    PlatformEntry entry;
    std::u16string native = tmp.Path(folder) + kPathSeparator;
    PlatformListing* listing = PlatformListOpen(native, &entry);
    if (listing != nullptr) {
      do {
        if (entry.isDirectory && entry.name[0] != u'.') listed.push_back(folder + u"/" + entry.name);
      } while (PlatformListNext(listing, &entry));
      PlatformListClose(listing);
    }
    for (const std::u16string& sub : listed) fill(sub, level + 1);
  };
  EXPECT_TRUE(MakeFolder(tmp.Path(u"t")));
  fill(u"t", 0);
  return order;
}

TEST(ScanRunTest, CleansAndListsInWalkOrderWhateverTheJobs) {
  for (const char16_t* jobs : {u"1", u"2", u"7"}) {
    TempDir tmp;
    const std::vector<std::u16string> order = MakeNestedTree(tmp, 3, 3);
    ASSERT_TRUE(WriteBytes(tmp.Path(u"t/clean.dll"), MakeCleanImage(8192)));
    ASSERT_TRUE(WriteBytes(tmp.Path(u"t/notes.txt"), kInfected));  // not examined by its name
    ToolRun run = RunTool({u"-j", jobs, tmp.Path(u"t")});
    EXPECT_EQ(run.exitCode, 1) << Narrow(jobs);
    ASSERT_EQ(run.lines.size(), order.size()) << Narrow(jobs);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(run.lines[i], Shown(order[i]) + ": cleaned");
    Bytes now;
    ASSERT_TRUE(ReadBytes(order.back(), &now));
    EXPECT_NE(now, kInfected);
    ASSERT_TRUE(ReadBytes(tmp.Path(u"t/notes.txt"), &now));
    EXPECT_EQ(now, kInfected);
    EXPECT_NE(run.err.find("infected: " + std::to_string(order.size()) + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cleaned: " + std::to_string(order.size()) + "\n"), std::string::npos);
  }
}

TEST(ScanRunTest, DryRunChangesNothing) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/a.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/b.DLL"), kInfected));
  for (const char16_t* jobs : {u"1", u"3"}) {
    ToolRun run = RunTool({u"-n", u"-j", jobs, u"--backup", tmp.Path(u"never"), tmp.Path(u"t")});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 2u);
    for (const std::string& line : run.lines) EXPECT_EQ(line.substr(line.size() - 10), ": infected");
  }
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"t/a.exe"), &now));
  EXPECT_EQ(now, kInfected);
  ASSERT_TRUE(ReadBytes(tmp.Path(u"t/b.DLL"), &now));
  EXPECT_EQ(now, kInfected);
  EXPECT_FALSE(PathExists(tmp.Path(u"never")));
}

TEST(ScanRunTest, FileNamedDirectlyIsExaminedWhateverItsName) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"sample.bin"), kInfected));
  ToolRun run = RunTool({u"-n", tmp.Path(u"sample.bin")});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Shown(tmp.Path(u"sample.bin")) + ": infected");
}

TEST(ScanRunTest, ExitCodes) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"clean")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"clean/ok.exe"), MakeCleanImage(4096)));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"bad.exe"), kInfected));
  EXPECT_EQ(RunTool({tmp.Path(u"clean")}).exitCode, 0);
  EXPECT_EQ(RunTool({tmp.Path(u"missing")}).exitCode, 2);
  EXPECT_EQ(RunTool({u"--bogus", tmp.Path(u"clean")}).exitCode, 2);
  EXPECT_EQ(RunTool({u"--help"}).exitCode, 0);
#ifndef _WIN32
  EXPECT_EQ(RunTool({}).exitCode, 2);  // no PATH on POSIX
#endif
  // A missing PATH does not keep the next one from being scanned, and a finding wins.
  ToolRun both = RunTool({u"-n", tmp.Path(u"missing"), tmp.Path(u"bad.exe")});
  EXPECT_EQ(both.exitCode, 1);
  EXPECT_EQ(both.lines.size(), 1u);
  EXPECT_NE(both.err.find(Shown(tmp.Path(u"missing")) + ": cannot read ("), std::string::npos) << both.err;
  EXPECT_NE(both.err.find("unreadable: 1\n"), std::string::npos);
}

TEST(ScanRunTest, QuietLeavesOutTheSummaryAndJsonGivesObjects) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), kInfected));
  ToolRun quiet = RunTool({u"-q", u"-n", tmp.path()});
  EXPECT_EQ(quiet.err, "");
  ToolRun json = RunTool({u"--json", tmp.path()});
  ASSERT_EQ(json.lines.size(), 1u);
  std::string escaped;
  for (char c : Shown(tmp.Path(u"a.exe"))) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(json.lines[0], "{\"path\":\"" + escaped + "\",\"result\":\"cleaned\"}");
  EXPECT_EQ(json.err.rfind("{\"seen\":1,\"examined\":1,", 0), 0u) << json.err;
}

TEST(ScanRunTest, BackupHoldsTheOriginalUnderItsFullPath) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree/sub")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/sub/a.exe"), kInfected));
  const std::u16string backups = tmp.Path(u"backups");
  ToolRun run = RunTool({u"--backup", backups, tmp.Path(u"tree")});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Shown(tmp.Path(u"tree/sub/a.exe")) + ": cleaned");
  const std::u16string copy = BackupPathFor(backups, tmp.Path(u"tree/sub/a.exe")) + u".qrq";
  EXPECT_EQ(copy.rfind(PlatformAbsolutePath(backups), 0), 0u);
  Bytes saved, now;
  ASSERT_TRUE(ReadKept(copy, &saved)) << Narrow(copy);
  EXPECT_EQ(saved, kInfected);
  ASSERT_TRUE(ReadBytes(tmp.Path(u"tree/sub/a.exe"), &now));
  EXPECT_NE(now, kInfected);
  // Nothing but the copy itself is left beside it.
  const size_t cut = copy.rfind(kPathSeparator);
  EXPECT_EQ(ListNames(copy.substr(0, cut + 1)), std::vector<std::u16string>{u"a.exe.qrq"});
}

// Makes the backup folder so that the file's backup cannot be made in it: where the copy's
// first folder must go there is a file.
bool BlockTheBackupOf(const std::u16string& file, const std::u16string& backups) {
  if (!MakeFolder(backups)) return false;
  const std::u16string copy = BackupPathFor(backups, file);
  const size_t firstPart = copy.find(kPathSeparator, PlatformAbsolutePath(backups).size() + 1);
  return firstPart != std::u16string::npos && WriteBytes(copy.substr(0, firstPart), Bytes{1, 2, 3});
}

TEST(ScanRunTest, NoRewriteWhenTheBackupFails) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/a.exe"), kInfected));
  ASSERT_TRUE(BlockTheBackupOf(tmp.Path(u"tree/a.exe"), tmp.Path(u"backups")));
  ToolRun run = RunTool({u"--backup", tmp.Path(u"backups"), tmp.Path(u"tree")});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Shown(tmp.Path(u"tree/a.exe")) + ": infected, not cleaned");
  EXPECT_NE(run.err.find("backup failed"), std::string::npos);
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"tree/a.exe"), &now));
  EXPECT_EQ(now, kInfected);
}

TEST(ScanRunTest, UnreadableFileIsNamedAndMakesTheScanIncomplete) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"locked.exe"), kInfected));
#ifdef _WIN32
  // Held open with no sharing: nobody else may read it.
  HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(tmp.Path(u"locked.exe").c_str()), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
  ASSERT_EQ(chmod(Narrow(tmp.Path(u"locked.exe")).c_str(), 0), 0);
  PlatformFile* probe = PlatformOpenForReading(tmp.Path(u"locked.exe"));
  if (probe != nullptr) {
    PlatformClose(probe);
    GTEST_SKIP() << "the superuser reads any file";
  }
#endif
  ToolRun run = RunTool({tmp.path()});
#ifdef _WIN32
  CloseHandle(held);
#endif
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.err.find(Shown(tmp.Path(u"locked.exe")) + ": cannot read ("), std::string::npos) << run.err;
}

TEST(ScanRunTest, StopEndsAfterTheFilesInHandAndStillSums) {
  for (const char16_t* jobs : {u"1", u"2"}) {
    TempDir tmp;
    constexpr int kFiles = 120;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = std::to_string(i);
      ASSERT_TRUE(WriteBytes(tmp.Path(std::u16string(name.begin(), name.end()) + u".exe"), kInfected));
    }
    std::atomic<int> stop{0};
    ToolRunOptions stopAtFirst;
    stopAtFirst.stop = &stop;
    stopAtFirst.afterEachOut = [&stop] { stop.store(1); };
    ToolRun run = RunTool({u"-j", jobs, tmp.path()}, stopAtFirst);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_GE(run.lines.size(), 1u);
    EXPECT_LT(run.lines.size(), static_cast<size_t>(kFiles));
    EXPECT_NE(run.err.find("stopped"), std::string::npos);
    EXPECT_NE(run.err.find("cleaned: " + std::to_string(run.lines.size()) + "\n"), std::string::npos) << run.err;
    // Every file is cleaned and listed, or untouched: none half-written, none changed unlisted.
    size_t untouched = 0;
    for (const std::u16string& name : ListNames(tmp.path())) {
      Bytes now;
      ASSERT_TRUE(ReadBytes(tmp.path() + name, &now));
      EXPECT_EQ(now.size(), kInfected.size());
      if (now == kInfected) ++untouched;
    }
    EXPECT_EQ(untouched, kFiles - run.lines.size());
  }
}

// Allocations that building the marker matcher takes, the way the run builds it.
long MarkerMatcherAllocations() {
  MatcherFailAllocation(0);
  PatternMatcher probe;
  InitMarkerMatcher(&probe);
  const long count = MatcherAllocationCount();
  MatcherDestroy(&probe);
  return count;
}

// Whichever step of building the marker matcher runs out of memory, nothing is begun: a scan
// without the four markers would pass every file for clean.
TEST(ScanRunTest, RefusesToStartWithoutAWholeMarkerMatcher) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), kInfected));
  const long count = MarkerMatcherAllocations();
  ASSERT_GT(count, kMarkerCount);
  for (bool json : {false, true}) {
    for (long n = 1; n <= count; ++n) {
      SCOPED_TRACE((json ? "json, allocation " : "allocation ") + std::to_string(n) + " of " + std::to_string(count));
      std::vector<std::u16string> args = {u"--backup", tmp.Path(u"backups"), tmp.path()};
      if (json) args.insert(args.begin(), u"--json");
      MatcherFailAllocation(n);
      ToolRun run = RunTool(args);
      MatcherFailAllocation(0);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_TRUE(run.lines.empty());
      EXPECT_EQ(run.err, json ? "{\"message\":\"cannot scan: out of memory\"}\n" : "quarrow-scan: cannot scan: out of memory\n");
      EXPECT_TRUE(SameBytes(tmp.Path(u"a.exe"), kInfected));
      EXPECT_EQ(PlatformPathKind(tmp.Path(u"backups")), kPathMissing);
    }
  }
  // With memory there the same run cleans.
  EXPECT_EQ(RunTool({tmp.path()}).exitCode, 1);
}

// A file whose search ran out of memory was not judged: it is counted and named as one that
// could not be read, and left as it was; the files around it are scanned as ever.
TEST(ScanRunTest, AFileThatCouldNotBeSearchedIsUnreadable) {
  // Only the scalar path's search takes memory of its own (its scratch copy).
  struct ScalarEngines {
    ScalarEngines() { MatchEngineSetNewEnginePath(kMatchPathScalar); }
    ~ScalarEngines() { MatchEngineSetNewEnginePath(kMatchPathBest); }
  } scalar;
  const long build = MarkerMatcherAllocations();
  for (bool json : {false, true}) {
    for (bool withAnother : {false, true}) {
      SCOPED_TRACE(std::string(json ? "json" : "text") + (withAnother ? ", with an infected file after it" : ""));
      TempDir tmp;
      ASSERT_TRUE(WriteBytes(tmp.Path(u"first.exe"), kInfected));
      ASSERT_TRUE(WriteBytes(tmp.Path(u"second.exe"), kInfected));
      std::vector<std::u16string> args = {u"-j", u"1", tmp.Path(u"first.exe")};
      if (withAnother) args.push_back(tmp.Path(u"second.exe"));
      if (json) args.insert(args.begin(), u"--json");
      // The first search after the build is the first file's.
      MatcherFailAllocation(build + 1);
      ToolRun run = RunTool(args);
      MatcherFailAllocation(0);
      const std::string path = Shown(tmp.Path(u"first.exe"));
      const std::string line = json ? "\"result\":\"cannot read\",\"reason\":\"could not be searched: out of memory\"}"
                                    : path + ": cannot read (could not be searched: out of memory)\n";
      EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(json ? "\"unreadable\":1," : "unreadable: 1\n"), std::string::npos) << run.err;
      EXPECT_TRUE(SameBytes(tmp.Path(u"first.exe"), kInfected));
      // A finding still gives 1; otherwise the scan is incomplete.
      EXPECT_EQ(run.exitCode, withAnother ? 1 : 2);
      EXPECT_EQ(run.lines.size(), withAnother ? 1u : 0u);
      EXPECT_EQ(SameBytes(tmp.Path(u"second.exe"), kInfected), !withAnother);
      EXPECT_NE(run.err.find(json ? "\"examined\":" + std::string(withAnother ? "1" : "0") + ","
                                  : "examined: " + std::string(withAnother ? "1" : "0") + "\n"),
                std::string::npos)
          << run.err;
    }
  }
}

TEST(ScanRunTest, StopBeforeAnyFileGivesAnIncompleteScan) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), MakeCleanImage(4096)));
  std::atomic<int> stop{1};
  ToolRunOptions stopped;
  stopped.stop = &stop;
  ToolRun run = RunTool({tmp.path()}, stopped);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("files seen: 0\n"), std::string::npos) << run.err;
}


bool SameBytes(const std::u16string& path, const Bytes& expected) {
  Bytes now;
  return ReadBytes(path, &now) && now == expected;
}

TEST(ScanRunTest, DotNamedFoldersAndFilesAreWalked) {
  TempDir tmp;
  const std::u16string files[] = {u"t/.wine/drive_c/app.exe", u"t/.vscode/ext/x.dll", u"t/.hidden.exe",
                                  u"t/..two.exe", u"t/.wine-old/b.exe"};
  for (const std::u16string& file : files) {
    const std::u16string path = tmp.Path(file);
    ASSERT_TRUE(MakeFolder(path.substr(0, path.rfind(kPathSeparator))));
    ASSERT_TRUE(WriteBytes(path, kInfected));
  }
  ToolRun run = RunTool({tmp.Path(u"t")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.lines.size(), std::size(files));
  for (const std::u16string& file : files) {
    EXPECT_FALSE(SameBytes(tmp.Path(file), kInfected)) << Narrow(file);
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), Shown(tmp.Path(file)) + ": cleaned"), run.lines.end())
        << Narrow(file);
  }
  EXPECT_NE(run.err.find("files seen: 5\n"), std::string::npos) << run.err;
}

// However the backup folder is named, as the system resolves it, a backup folder that is a PATH or
// holds one is a usage error (the scan would examine nothing there): nothing is made, nothing changed.
struct BackupPlace {
  const char* name;
  std::u16string backupArg;  // relative to the scratch folder
  std::vector<std::u16string> scanned;
  bool needsLinks;
  const char* said;
  std::u16string conflict;  // the PATH named in the message
};
void PrintTo(const BackupPlace& c, std::ostream* os) { *os << c.name; }
class BackupFolderTest : public ::testing::TestWithParam<BackupPlace> {};

// The tree both backup-folder tables scan: t/sub/a.exe and t/b.exe infected, an empty t/bk, and
// with links bk-link to t/bk and out/lnk to t/sub.
void MakeBackupTree(TempDir& tmp, bool links) {
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/sub")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"out")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/sub/a.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/b.exe"), kInfected));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/bk")));
  if (!links) return;
#ifdef _WIN32
  GTEST_SKIP() << "folder links are made on the Unix side only";
#else
  std::error_code error;
  std::filesystem::create_directory_symlink(ToPath(tmp.Path(u"t/bk")), ToPath(tmp.Path(u"bk-link")), error);
  ASSERT_FALSE(error) << error.message();
  std::filesystem::create_directory_symlink(ToPath(tmp.Path(u"t/sub")), ToPath(tmp.Path(u"out/lnk")), error);
  ASSERT_FALSE(error) << error.message();
#endif
}

TEST_P(BackupFolderTest, IsAUsageErrorWhereTheScanWouldReachIt) {
  const BackupPlace& c = GetParam();
  TempDir tmp;
  MakeBackupTree(tmp, c.needsLinks);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "clean");
    std::vector<std::u16string> args = {u"--backup", tmp.Path(c.backupArg)};
    if (dryRun) args.insert(args.begin(), u"-n");
    for (const std::u16string& p : c.scanned) args.push_back(tmp.Path(p));
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.lines.empty());
    // Both named as the system resolves them.
    EXPECT_EQ(run.err, "quarrow-scan: the backup folder " + Shown(PlatformResolvedPath(tmp.Path(c.backupArg))) + " " +
                           c.said + ", " + Shown(PlatformResolvedPath(tmp.Path(c.conflict))) +
                           "\nTry 'quarrow-scan --help'.\n");
    EXPECT_TRUE(SameBytes(tmp.Path(u"t/sub/a.exe"), kInfected));
    EXPECT_TRUE(SameBytes(tmp.Path(u"t/b.exe"), kInfected));
    EXPECT_EQ(PlatformPathKind(tmp.Path(u"t/new")), kPathMissing);
    EXPECT_EQ(PlatformPathKind(tmp.Path(u"out/bk")), kPathMissing);
    EXPECT_EQ(PlatformPathKind(tmp.Path(u"t/sub/bk")), kPathMissing);
  }
}

const BackupPlace kBackupPlaces[] = {
    {"the scanned tree itself", u"t", {u"t"}, false, "is a PATH being scanned", u"t"},
    {"the tree named with a dot-dot part", u"t/sub/..", {u"t"}, false, "is a PATH being scanned", u"t"},
    {"holding the scanned tree", u"", {u"t"}, false, "holds a PATH being scanned", u"t"},
    {"holding a file named as a PATH", u"t/sub", {u"t/sub/a.exe"}, false, "holds a PATH being scanned", u"t/sub/a.exe"},
    {"also given as a PATH", u"t/bk", {u"t/bk", u"t"}, false, "is a PATH being scanned", u"t/bk"},
    // The system's LINK/.. is the target's parent (t), not the text's (out).
    {"a link's parent that is the tree", u"out/lnk/..", {u"t"}, true, "is a PATH being scanned", u"t"},
};
INSTANTIATE_TEST_SUITE_P(Table, BackupFolderTest, ::testing::ValuesIn(kBackupPlaces));

// However the backup folder is named and wherever it sits in the trees, it is never walked: its
// originals stay infected, and each infected file is cleaned and counted once.
struct WalkedBackupPlace {
  const char* name;
  std::u16string backupArg;  // relative to the scratch folder
  std::vector<std::u16string> scanned;
  bool needsLinks;
};
void PrintTo(const WalkedBackupPlace& c, std::ostream* os) { *os << c.name; }
class BackupFolderWalkTest : public ::testing::TestWithParam<WalkedBackupPlace> {};

TEST_P(BackupFolderWalkTest, IsNeverWalked) {
  const WalkedBackupPlace& c = GetParam();
  TempDir tmp;
  MakeBackupTree(tmp, c.needsLinks);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  // A first scan fills the backups; the second runs over them, infected as they are. Its b.exe,
  // infected again with the same bytes, is cleaned with the first scan's backup of it.
  std::vector<std::u16string> args = {u"--backup", tmp.Path(c.backupArg)};
  for (const std::u16string& p : c.scanned) args.push_back(tmp.Path(p));
  ToolRun first = RunTool(args);
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/b.exe"), kInfected));  // infected again
  ToolRun second = RunTool(args);
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.lines.size(), 2u);
  ASSERT_EQ(second.lines.size(), 1u) << second.err;
  EXPECT_EQ(second.lines[0], Shown(tmp.Path(u"t/b.exe")) + ": cleaned");
  EXPECT_NE(first.err.find("infected: 2\n"), std::string::npos) << first.err;
  EXPECT_NE(second.err.find("infected: 1\n"), std::string::npos) << second.err;
  const std::u16string bk = tmp.Path(c.backupArg);
  Bytes kept;
  for (const char16_t* file : {u"t/sub/a.exe", u"t/b.exe"}) {
    ASSERT_TRUE(ReadKept(BackupPathFor(bk, tmp.Path(file)) + u".qrq", &kept)) << Narrow(file);
    EXPECT_EQ(kept, kInfected) << Narrow(file);
  }
  EXPECT_EQ(ReadManifest(bk).size(), 2u);
  EXPECT_FALSE(SameBytes(tmp.Path(u"t/sub/a.exe"), kInfected));
  EXPECT_FALSE(SameBytes(tmp.Path(u"t/b.exe"), kInfected));
}

const WalkedBackupPlace kWalkedBackupPlaces[] = {
    {"inside the scanned tree", u"t/bk", {u"t"}, false},
    {"named with a dot part", u"t/./bk", {u"t"}, false},
    {"named through a link", u"bk-link", {u"t"}, true},
};
INSTANTIATE_TEST_SUITE_P(Table, BackupFolderWalkTest, ::testing::ValuesIn(kWalkedBackupPlaces));

// Another run's quarantine is passed over, but never in silence: a file of that name hides a folder.
TEST(ScanRunTest, AQuarantinePassedOverIsNamed) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/old-backups/C")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/old-backups/%manifest.jsonl"), Bytes{}));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/old-backups/C/kept.exe"), kInfected));
  ToolRun run = RunTool({tmp.Path(u"t")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.lines.empty());
  EXPECT_TRUE(SameBytes(tmp.Path(u"t/old-backups/C/kept.exe"), kInfected));
  EXPECT_NE(run.err.find(Shown(tmp.Path(u"t/old-backups")) + ": not examined (a quarantine: it holds %manifest.jsonl)\n"),
            std::string::npos)
      << run.err;
}

#ifndef _WIN32
// A link inside the tree to a folder outside: "LINK/../bk" is bk beside the link's target for the
// system, and every backup, the manifest and the walk's test use that one folder; nothing is
// made where the text alone would put it (inside the tree).
TEST(ScanRunTest, ABackupFolderThroughALinkIsResolvedOnceForEveryStep) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/sub")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"store/inner")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/sub/a.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/b.exe"), kInfected));
  std::error_code error;
  std::filesystem::create_directory_symlink(ToPath(tmp.Path(u"store/inner")), ToPath(tmp.Path(u"t/lnk")), error);
  ASSERT_FALSE(error) << error.message();
  ToolRun run = RunTool({u"--backup", tmp.Path(u"t/lnk/../bk"), tmp.Path(u"t")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ASSERT_EQ(run.lines.size(), 2u) << run.err;
  for (const std::string& line : run.lines) EXPECT_EQ(line.substr(line.size() - 9), ": cleaned") << line;
  EXPECT_EQ(PlatformPathKind(tmp.Path(u"t/bk")), kPathMissing);
  const std::u16string bk = PlatformResolvedPath(tmp.Path(u"store/bk"));
  ASSERT_EQ(ReadManifest(bk).size(), 2u);
  Bytes kept;
  for (const char16_t* file : {u"t/sub/a.exe", u"t/b.exe"}) {
    ASSERT_TRUE(ReadKept(BackupPathFor(bk, PlatformResolvedPath(tmp.Path(file))) + u".qrq", &kept)) << Narrow(file);
    EXPECT_EQ(kept, kInfected) << Narrow(file);
  }
  // Named the same way, the restore reads that folder too.
  ToolRun restore = RunTool({u"--restore", tmp.Path(u"t/lnk/../bk")});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_TRUE(SameBytes(tmp.Path(u"t/sub/a.exe"), kInfected));
  EXPECT_TRUE(SameBytes(tmp.Path(u"t/b.exe"), kInfected));
}
#endif

// The size bound of the infection test is kept; what lies beyond it is named and counted.
TEST(ScanRunTest, FilesOverTheSizeBoundAreNamedAndCounted) {
  TempDir tmp;
  struct Case {
    std::u16string name;
    uintmax_t size;
    bool tooLarge;
  };
  const Case cases[] = {{u"at-bound.exe", 33554432, false}, {u"over.exe", 33554433, true}, {u"over.DLL", 33554433, true},
                        {u"over.txt", 33554433, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteBytes(tmp.Path(c.name), kInfected));
    std::error_code error;
    std::filesystem::resize_file(ToPath(tmp.Path(c.name)), c.size, error);  // sparse where it can be
    ASSERT_FALSE(error) << error.message();
  }
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::u16string> args = {u"-n", tmp.path()};
    if (json) args.insert(args.begin(), u"--json");
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1);  // at-bound.exe is examined, and infected
    ASSERT_EQ(run.lines.size(), 1u);
    for (const Case& c : cases) {
      const std::u16string path = tmp.Path(c.name);
      const std::string line = json ? "{" + JsonPathMembers(path) + ",\"skipped\":\"over 32 MiB\"}\n"
                                    : Shown(path) + ": not examined (over 32 MiB)\n";
      EXPECT_EQ(run.err.find(line) != std::string::npos, c.tooLarge) << Narrow(c.name) << "\n" << run.err;
    }
    EXPECT_NE(run.err.find(json ? "\"not_examined_over_32_mib\":2," : "not examined (over 32 MiB): 2\n"), std::string::npos)
        << run.err;
  }
  // Nothing over the bound changes the exit code.
  ASSERT_TRUE(PlatformDeleteFile(tmp.Path(u"at-bound.exe")));
  EXPECT_EQ(RunTool({tmp.path()}).exitCode, 0);
}

// A report that cannot be written stops the scan at the next file: with one job, the file
// whose line failed is the last one changed.
TEST(ScanRunTest, AReportThatCannotBeWrittenStopsTheScan) {
  for (const char16_t* jobs : {u"1", u"2"}) {
    SCOPED_TRACE(Narrow(jobs));
    TempDir tmp;
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = std::to_string(i);
      ASSERT_TRUE(WriteBytes(tmp.Path(std::u16string(name.begin(), name.end()) + u".exe"), kInfected));
    }
    constexpr int kWritten = 3;
    ToolRunOptions fullDisk;
    fullDisk.outWrites = kWritten;
    ToolRun run = RunTool({u"-j", jobs, tmp.path()}, fullDisk);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.lines.size(), static_cast<size_t>(kWritten));
    EXPECT_NE(run.err.find("quarrow-scan: the report could not be written"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("stopped: the scan is incomplete\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("files seen: "), std::string::npos) << run.err;
    size_t changed = 0;
    for (const std::u16string& name : ListNames(tmp.path())) changed += SameBytes(tmp.path() + name, kInfected) ? 0 : 1;
    // Listed, the one whose line failed, and with threads those already in work.
    if (jobs == std::u16string(u"1")) {
      EXPECT_EQ(changed, kWritten + 1u);
    } else {
      EXPECT_LT(changed, static_cast<size_t>(kFiles));
      EXPECT_GE(changed, kWritten + 1u);
    }
  }
}

TEST(ScanRunTest, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char16_t* option : {u"--help", u"--version"}) {
    ToolRunOptions nothingWritten;
    nothingWritten.outWrites = 0;
    EXPECT_EQ(RunTool({option}, nothingWritten).exitCode, 2) << Narrow(option);
    EXPECT_EQ(RunTool({option}).exitCode, 0) << Narrow(option);
  }
}

TEST(ScanRunTest, WithJsonEveryLineOnBothStreamsIsAnObject) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/a.exe"), kInfected));
  ASSERT_TRUE(BlockTheBackupOf(tmp.Path(u"tree/a.exe"), tmp.Path(u"backups")));
  for (const std::vector<std::u16string>& args :
       {std::vector<std::u16string>{u"--json", u"--backup", tmp.Path(u"backups"), tmp.Path(u"tree"), tmp.Path(u"missing")},
        std::vector<std::u16string>{u"--bogus", u"--json"}, std::vector<std::u16string>{u"--json", u"-j", u"0"}}) {
    ToolRunOptions ownLanguage;
    ownLanguage.inEnglish = false;
    const ToolRun run = RunTool(args, ownLanguage);
    EXPECT_FALSE(run.errLines.empty());
    for (const std::vector<std::string>* stream : {&run.lines, &run.errLines}) {
      for (const std::string& line : *stream) {
        EXPECT_TRUE(line.size() >= 2 && line.front() == '{' && line.back() == '}') << line;
      }
    }
  }
}

// --files-from: each listed name is scanned as a PATH argument would be, after the PATHs given.
// A name as a list holds it: the native bytes on POSIX, UTF-8 on Windows.
std::string ListName(const std::u16string& path) {
#ifdef _WIN32
  return Utf8FromText(path);
#else
  return PosixBytesFromText(path);
#endif
}

Bytes ListBytes(const std::vector<std::string>& names, char separator) {
  Bytes bytes;
  for (const std::string& name : names) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(static_cast<unsigned char>(separator));
  }
  return bytes;
}

TEST(ScanRunTest, AListOfNamesIsScannedAsPathsWouldBe) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/d")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/a.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/d/b.dll"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/notes.txt"), kInfected));  // named: examined whatever its name
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/unlisted.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"given.exe"), kInfected));
  Bytes list = ListBytes({ListName(tmp.Path(u"t/a.exe")), "", ListName(tmp.Path(u"t/d")), ListName(tmp.Path(u"t/missing.exe"))}, '\n');
  const std::string last = ListName(tmp.Path(u"t/notes.txt"));  // the last line without its end
  list.insert(list.end(), last.begin(), last.end());
  ASSERT_TRUE(WriteBytes(tmp.Path(u"list"), list));
  for (const char16_t* jobs : {u"1", u"3"}) {
    ToolRun run = RunTool({u"-n", u"-j", jobs, tmp.Path(u"given.exe"), u"--files-from", tmp.Path(u"list")});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> expected = {Shown(tmp.Path(u"given.exe")) + ": infected", Shown(tmp.Path(u"t/a.exe")) + ": infected",
                                               Shown(tmp.Path(u"t/d/b.dll")) + ": infected",
                                               Shown(tmp.Path(u"t/notes.txt")) + ": infected"};
    EXPECT_EQ(run.lines, expected) << Narrow(jobs);
    EXPECT_NE(run.err.find(Shown(tmp.Path(u"t/missing.exe")) + ": cannot read (no such file or folder)"), std::string::npos) << run.err;
  }
}

TEST(ScanRunTest, ANulSeparatedListKeepsNamesWhole) {
  TempDir tmp;
#ifdef _WIN32
  const std::u16string odd = u"t/two  spaces and 名字.exe";
#else
  const std::u16string odd = u"t/a line\nend.exe";  // only -0 can carry this name
#endif
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
  ASSERT_TRUE(WriteBytes(tmp.Path(odd), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"list0"), ListBytes({ListName(tmp.Path(odd))}, '\0')));
  ToolRun run = RunTool({u"-n", u"-0", u"--files-from", tmp.Path(u"list0")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ASSERT_EQ(run.lines.size(), 1u) << run.err;
  EXPECT_EQ(run.lines[0].substr(run.lines[0].size() - 10), ": infected");
  EXPECT_EQ(run.err.find("cannot read"), std::string::npos) << run.err;
}

// Windows tools write lists with CRLF and Notepad with a byte-order mark; on POSIX a name is
// its bytes, a CR among them.
TEST(ScanRunTest, AListWithWindowsLineEnds) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), kInfected));
  const std::string text = "\xEF\xBB\xBF" + ListName(tmp.Path(u"a.exe")) + "\r\n";
  ASSERT_TRUE(WriteBytes(tmp.Path(u"list"), Bytes(text.begin(), text.end())));
  ToolRun run = RunTool({u"-n", u"--files-from", tmp.Path(u"list")});
#ifdef _WIN32
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.lines, std::vector<std::string>{Shown(tmp.Path(u"a.exe")) + ": infected"});
#else
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.err.find("a.exe\\x0D: cannot read (no such file or folder)"), std::string::npos) << run.err;
#endif
}

TEST(ScanRunTest, AListThatCannotBeOpenedChangesNothing) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), kInfected));
  ToolRun run = RunTool({tmp.Path(u"a.exe"), u"--files-from", tmp.Path(u"no-list")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.err.find("cannot open the list of names " + Shown(tmp.Path(u"no-list"))), std::string::npos) << run.err;
  EXPECT_TRUE(SameBytes(tmp.Path(u"a.exe"), kInfected));
}

// --exclude-dir: folder names met in the walk; the PATH named is walked whatever its name.
TEST(ScanRunTest, ExcludedFoldersAreNeverWalked) {
  TempDir tmp;
  for (const char16_t* file : {u".snapshot/t/keep/v.exe", u".snapshot/t/.snapshot/v.exe", u".snapshot/t/keep/Backup-1/v.exe",
                               u".snapshot/t/backup-2/v.exe", u".snapshot/t/v7/v.exe", u".snapshot/t/vx/v.exe"}) {
    const std::u16string path = tmp.Path(file);
    ASSERT_TRUE(MakeFolder(path.substr(0, path.rfind(kPathSeparator))));
    ASSERT_TRUE(WriteBytes(path, kInfected));
  }
  ToolRun run = RunTool({u"-n", u"--exclude-dir", u".snapshot", u"--exclude-dir=backup-*", u"--exclude-dir", u"v[0-9]",
                         tmp.Path(u".snapshot")});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> seen = run.lines;
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected = {Shown(tmp.Path(u".snapshot/t/keep/v.exe")) + ": infected",
                                       Shown(tmp.Path(u".snapshot/t/vx/v.exe")) + ": infected"};
#ifndef _WIN32
  expected.push_back(Shown(tmp.Path(u".snapshot/t/keep/Backup-1/v.exe")) + ": infected");  // case counts here
#endif
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected) << run.err;
}

// -x where every folder is on one volume: nothing is left out (the mounts: admin_options_test.py).
TEST(ScanRunTest, OneFileSystemWalksAllOfOneVolume) {
  TempDir tmp;
  const std::vector<std::u16string> order = MakeNestedTree(tmp, 2, 2);
  ToolRun run = RunTool({u"-n", u"-x", tmp.Path(u"t"), tmp.Path(u"t/d0")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.lines.size(), order.size() + 3) << run.err;  // t/d0 holds three of them
}

}  // namespace
