// Whole quarrow-scan runs in the process over scratch trees: walk order with any number of
// jobs, the exit codes, dry runs, backups, JSON, unreadable and missing paths, and stops.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tools/quarrow-scan/backup.h"
#include "tools/quarrow-scan/scan_run.h"

namespace {

const Bytes kInfected = MakeInfectedImage();

struct RecordingConsole final : ScanConsole {
  std::string out, err;
  std::function<void()> afterFinding;  // called after each line on standard output
  bool Write(int stream, const std::string& text) override {
    (stream == kStreamOut ? out : err) += text;
    if (stream == kStreamOut && afterFinding) afterFinding();
    return true;
  }
  bool IsTerminal(int) override { return false; }
};

struct ScanResult {
  int exitCode = -1;
  std::vector<std::string> lines;  // standard output
  std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ScanResult Scan(std::vector<std::u16string> args, std::atomic<int>* stop = nullptr, std::function<void()> afterFinding = {}) {
  RecordingConsole console;
  console.afterFinding = std::move(afterFinding);
  std::atomic<int> none{0};
  ScanResult run;
  run.exitCode = RunQuarrowScan(args, &console, stop != nullptr ? stop : &none);
  run.lines = Lines(console.out);
  run.err = console.err;
  return run;
}

std::string Shown(const std::u16string& path) { return Narrow(path); }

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
    ScanResult run = Scan({u"-j", jobs, tmp.Path(u"t")});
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
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"b.DLL"), kInfected));
  for (const char16_t* jobs : {u"1", u"3"}) {
    ScanResult run = Scan({u"-n", u"-j", jobs, u"--backup", tmp.Path(u"never"), tmp.path()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 2u);
    for (const std::string& line : run.lines) EXPECT_EQ(line.substr(line.size() - 10), ": infected");
  }
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"a.exe"), &now));
  EXPECT_EQ(now, kInfected);
  ASSERT_TRUE(ReadBytes(tmp.Path(u"b.DLL"), &now));
  EXPECT_EQ(now, kInfected);
  EXPECT_FALSE(PathExists(tmp.Path(u"never")));
}

TEST(ScanRunTest, FileNamedDirectlyIsExaminedWhateverItsName) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"sample.bin"), kInfected));
  ScanResult run = Scan({u"-n", tmp.Path(u"sample.bin")});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Shown(tmp.Path(u"sample.bin")) + ": infected");
}

TEST(ScanRunTest, ExitCodes) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"clean")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"clean/ok.exe"), MakeCleanImage(4096)));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"bad.exe"), kInfected));
  EXPECT_EQ(Scan({tmp.Path(u"clean")}).exitCode, 0);
  EXPECT_EQ(Scan({tmp.Path(u"missing")}).exitCode, 2);
  EXPECT_EQ(Scan({u"--bogus", tmp.Path(u"clean")}).exitCode, 2);
  EXPECT_EQ(Scan({u"--help"}).exitCode, 0);
#ifndef _WIN32
  EXPECT_EQ(Scan({}).exitCode, 2);  // no PATH on POSIX
#endif
  // A missing PATH does not keep the next one from being scanned, and a finding wins.
  ScanResult both = Scan({u"-n", tmp.Path(u"missing"), tmp.Path(u"bad.exe")});
  EXPECT_EQ(both.exitCode, 1);
  EXPECT_EQ(both.lines.size(), 1u);
  EXPECT_NE(both.err.find(Shown(tmp.Path(u"missing")) + ": cannot read ("), std::string::npos) << both.err;
  EXPECT_NE(both.err.find("unreadable: 1\n"), std::string::npos);
}

TEST(ScanRunTest, QuietLeavesOutTheSummaryAndJsonGivesObjects) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), kInfected));
  ScanResult quiet = Scan({u"-q", u"-n", tmp.path()});
  EXPECT_EQ(quiet.err, "");
  ScanResult json = Scan({u"--json", tmp.path()});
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
  ScanResult run = Scan({u"--backup", backups, tmp.Path(u"tree")});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Shown(tmp.Path(u"tree/sub/a.exe")) + ": cleaned");
  const std::u16string copy = BackupPathFor(backups, tmp.Path(u"tree/sub/a.exe"));
  EXPECT_EQ(copy.rfind(PlatformAbsolutePath(backups), 0), 0u);
  Bytes saved, now;
  ASSERT_TRUE(ReadBytes(copy, &saved)) << Narrow(copy);
  EXPECT_EQ(saved, kInfected);
  ASSERT_TRUE(ReadBytes(tmp.Path(u"tree/sub/a.exe"), &now));
  EXPECT_NE(now, kInfected);
  // Nothing but the copy itself is left beside it.
  const size_t cut = copy.rfind(kPathSeparator);
  EXPECT_EQ(ListNames(copy.substr(0, cut + 1)), std::vector<std::u16string>{u"a.exe"});
}

TEST(ScanRunTest, NoRewriteWhenTheBackupFails) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/a.exe"), kInfected));
  // The backup folder exists, but where the copy's folders must go there is a file.
  ASSERT_TRUE(MakeFolder(tmp.Path(u"backups")));
  const std::u16string copy = BackupPathFor(tmp.Path(u"backups"), tmp.Path(u"tree/a.exe"));
  const size_t firstPart = copy.find(kPathSeparator, PlatformAbsolutePath(tmp.Path(u"backups")).size() + 1);
  ASSERT_NE(firstPart, std::u16string::npos);
  ASSERT_TRUE(WriteBytes(copy.substr(0, firstPart), Bytes{1, 2, 3}));
  ScanResult run = Scan({u"--backup", tmp.Path(u"backups"), tmp.Path(u"tree")});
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
  ScanResult run = Scan({tmp.path()});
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
    ScanResult run = Scan({u"-j", jobs, tmp.path()}, &stop, [&stop] { stop.store(1); });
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

TEST(ScanRunTest, StopBeforeAnyFileGivesAnIncompleteScan) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"a.exe"), MakeCleanImage(4096)));
  std::atomic<int> stop{1};
  ScanResult run = Scan({tmp.path()}, &stop);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("files seen: 0\n"), std::string::npos) << run.err;
}

}  // namespace
