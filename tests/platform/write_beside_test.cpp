// Faults at every step of writing beside a file, for each of its four users: the target keeps
// its bytes exactly and nothing is left beside it; a failed roll back leaves only a temporary
// name, which the leftover examination then removes as redundant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "detect/file_check.h"
#include "detect/markers.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/new_files.h"
#include "platform/paths.h"
#include "platform/temp_name.h"
#include "platform/write_beside.h"
#include "samples/sample_image.h"
#include "scan/leftovers.h"
#include "tests/support/cleaned.h"
#include "tests/support/temp_dir.h"

namespace {

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const Bytes kInfected = MakeInfectedImage(8192);
const Bytes kOldUnit = MakeCleanImage(3000, 7);
const Bytes kBackupUnit = MakeCleanImage(3000, 8);
const std::string kFirstLine = "{\"line\":1}\n";
const std::string kSecondLine = "{\"line\":2}\n";

// One user of the module: what its folder holds before, the call that fails, and the file whose
// bytes must stay as they were.
struct UserCase {
  const char* name;
  BesideUser user;
  std::vector<std::pair<std::u16string, Bytes>> before;
  std::u16string target;  // must hold exactly its bytes of before (or still be missing)
  bool (*run)(const TempDir& dir);
};

bool RunRewrite(const TempDir& dir) {
  const std::u16string path = dir.Path(u"app.exe");
  PlatformFile* file = PlatformOpenForReading(path);
  if (file == nullptr) return true;  // counts as a success, so the test fails
  Bytes image(kInfected.size());
  EXPECT_TRUE(PlatformReadAll(file, image.data(), image.size()));
  const Bytes cleaned = Cleaned(image);
  std::string why;
  const bool ok = PlatformReplaceContents(file, path, cleaned.data(), cleaned.size(), &why);
  if (!ok) {
    EXPECT_FALSE(why.empty()) << "a refusal says why";
  }
  PlatformClose(file);
  return ok;
}

bool RunRepairCopy(const TempDir& dir) { return PlatformCopyFile(dir.Path(u"SysConst.bak"), dir.Path(u"SysConst.dcu"), false); }

bool RunBackup(const TempDir& dir) {
  return PlatformWriteNewFile(dir.Path(u"backup.exe"), kBackupUnit.data(), kBackupUnit.size()) == kNewFileWritten;
}

bool RunManifest(const TempDir& dir) { return PlatformAppendDurably(dir.Path(u"manifest.jsonl"), kSecondLine); }

std::vector<UserCase> Users() {
  return {
      {"rewrite", BesideUser::kRewrite, {{u"app.exe", kInfected}}, u"app.exe", RunRewrite},
      {"repair_copy", BesideUser::kRepairCopy, {{u"SysConst.bak", kBackupUnit}, {u"SysConst.dcu", kOldUnit}}, u"SysConst.dcu",
       RunRepairCopy},
      // The original the backup is of lies beside it, as a leftover's sibling would.
      {"backup", BesideUser::kBackup, {{u"app.exe", kBackupUnit}}, u"backup.exe", RunBackup},
      {"manifest", BesideUser::kManifest, {{u"manifest.jsonl", AsBytes(kFirstLine)}}, u"manifest.jsonl", RunManifest},
  };
}

struct FaultCase {
  UserCase user;
  std::vector<BesideStep> steps;
  std::string label;
};

const char* StepName(BesideStep step) {
  switch (step) {
    case BesideStep::kCreate: return "create";
    case BesideStep::kWrite: return "write";
    case BesideStep::kFlush: return "flush";
    case BesideStep::kCommit: return "commit";
    case BesideStep::kRollBack: return "rollback";
  }
  return "?";
}

std::vector<FaultCase> AllFaults() {
  const std::vector<std::vector<BesideStep>> stepSets = {
      {BesideStep::kCreate},
      {BesideStep::kWrite},
      {BesideStep::kFlush},
      {BesideStep::kCommit},
      {BesideStep::kWrite, BesideStep::kRollBack},
      {BesideStep::kCommit, BesideStep::kRollBack},
  };
  std::vector<FaultCase> cases;
  for (const UserCase& user : Users()) {
    for (const std::vector<BesideStep>& steps : stepSets) {
      std::string label = user.name;
      for (BesideStep step : steps) label += std::string("_") + StepName(step);
      cases.push_back({user, steps, label});
    }
  }
  return cases;
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

class BesideFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { InitMarkerMatcher(&matcher_); }
  void TearDown() override {
    PlatformClearBesideFaults();
    MatcherDestroy(&matcher_);
  }
  std::vector<std::u16string> NamesBefore() const {
    std::vector<std::u16string> names;
    for (const auto& file : GetParam().user.before) names.push_back(file.first);
    std::sort(names.begin(), names.end());
    return names;
  }
  PatternMatcher matcher_;
  TempDir dir_;
};

TEST_P(BesideFaults, TargetKeepsItsBytesAndNothingIsLeft) {
  const FaultCase& c = GetParam();
  for (const auto& file : c.user.before) ASSERT_TRUE(WriteBytes(dir_.Path(file.first), file.second));
  // The other users' faults are set too: only the named user's may count.
  for (BesideStep step : c.steps) PlatformInjectBesideFault(c.user.user, step);
  EXPECT_FALSE(c.user.run(dir_));
  PlatformClearBesideFaults();

  bool rolledBack = true;
  for (BesideStep step : c.steps) rolledBack = rolledBack && step != BesideStep::kRollBack;
  Bytes target;
  const bool targetBefore = [&] {
    for (const auto& file : c.user.before) {
      if (file.first == c.user.target) return true;
    }
    return false;
  }();
  if (c.user.user == BesideUser::kManifest && !rolledBack) {
    // What a failed roll back leaves of the manifest is cut back to whole lines by the next append.
    ASSERT_TRUE(PlatformAppendDurably(dir_.Path(c.user.target), "{\"line\":3}\n"));
    ASSERT_TRUE(ReadBytes(dir_.Path(c.user.target), &target));
    const std::string text(target.begin(), target.end());
    EXPECT_TRUE(text == kFirstLine + "{\"line\":3}\n" || text == kFirstLine + kSecondLine + "{\"line\":3}\n") << text;
    EXPECT_EQ(NamesBefore(), ListNames(dir_.path()));
    return;
  }
  if (targetBefore) {
    ASSERT_TRUE(ReadBytes(dir_.Path(c.user.target), &target));
    for (const auto& file : c.user.before) {
      if (file.first == c.user.target) {
        EXPECT_TRUE(file.second == target) << "the target changed";
      }
    }
  } else {
    EXPECT_FALSE(PathExists(dir_.Path(c.user.target)));
  }
  std::vector<std::u16string> names = ListNames(dir_.path());
  if (!rolledBack) {
    // A name the roll back could not remove has the temporary form (where the file was named
    // before the commit). Whole, it is provably redundant and the leftover examination removes
    // it; half written it is like nothing beside it, and is only named.
    const bool whole = std::find(c.steps.begin(), c.steps.end(), BesideStep::kWrite) == c.steps.end();
    const std::vector<std::u16string> before = NamesBefore();
    for (const std::u16string& name : names) {
      if (name == c.user.target || std::find(before.begin(), before.end(), name) != before.end()) continue;
      ASSERT_TRUE(IsTemporaryName(name)) << Narrow(name);
      const LeftoverReport report = ExamineLeftover(&matcher_, dir_.Path(name), true);
      EXPECT_EQ(whole ? LeftoverVerdict::kRemoved : LeftoverVerdict::kUnrelated, report.verdict)
          << Narrow(name) << ": " << LeftoverText(report);
      if (!whole) PlatformDeleteFile(dir_.Path(name));
    }
    names = ListNames(dir_.path());
  }
  EXPECT_EQ(NamesBefore(), names);
}

INSTANTIATE_TEST_SUITE_P(EveryStepOfEveryUser, BesideFaults, ::testing::ValuesIn(AllFaults()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return param.param.label; });

// Without faults each user does its work and leaves nothing but its target.
TEST(BesideUsers, WithoutFaultsEachLeavesOnlyItsTarget) {
  for (const UserCase& user : Users()) {
    SCOPED_TRACE(user.name);
    TempDir dir;
    for (const auto& file : user.before) ASSERT_TRUE(WriteBytes(dir.Path(file.first), file.second));
    EXPECT_TRUE(user.run(dir));
    std::vector<std::u16string> names;
    for (const auto& file : user.before) names.push_back(file.first);
    if (std::find(names.begin(), names.end(), user.target) == names.end()) names.push_back(user.target);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, ListNames(dir.path()));
  }
}

// Two appenders to one manifest, as two scanners sharing a backup folder: every line whole.
TEST(BesideUsers, ConcurrentAppendsKeepEveryLineWhole) {
  TempDir dir;
  const std::u16string manifest = dir.Path(u"manifest.jsonl");
  constexpr int kLines = 200;
  auto append = [&](char tag) {
    for (int i = 0; i < kLines; ++i) {
      EXPECT_TRUE(PlatformAppendDurably(manifest, std::string(1, tag) + std::to_string(i) + std::string(60, tag) + "\n"));
    }
  };
  std::thread other(append, 'b');
  append('a');
  other.join();
  Bytes bytes;
  ASSERT_TRUE(ReadBytes(manifest, &bytes));
  const std::string text(bytes.begin(), bytes.end());
  int lines = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(std::string::npos, end) << "an unfinished line";
    const std::string line = text.substr(at, end - at);
    ASSERT_GE(line.size(), 61u);
    EXPECT_EQ(std::string(60, line[0]), line.substr(line.size() - 60)) << line;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(2 * kLines, lines);
}

// A line left unfinished (a kill, a power cut) is cut off by the next append.
TEST(BesideUsers, AnUnfinishedLineIsCutByTheNextAppend) {
  TempDir dir;
  const std::u16string manifest = dir.Path(u"manifest.jsonl");
  ASSERT_TRUE(WriteBytes(manifest, AsBytes(kFirstLine + "{\"line\":2,\"ha")));
  ASSERT_TRUE(PlatformAppendDurably(manifest, kSecondLine));
  Bytes bytes;
  ASSERT_TRUE(ReadBytes(manifest, &bytes));
  EXPECT_EQ(kFirstLine + kSecondLine, std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(WriteBytes(manifest, AsBytes("no newline at all")));
  ASSERT_TRUE(PlatformAppendDurably(manifest, kSecondLine));
  ASSERT_TRUE(ReadBytes(manifest, &bytes));
  EXPECT_EQ(kSecondLine, std::string(bytes.begin(), bytes.end()));
}

#ifndef _WIN32
// The folder's own form on POSIX: the commit goes to the folder that was opened, wherever it has
// gone, never to whatever folder the path leads to by then. Made, then the folder renamed and a
// new one put at its old path holding a target of the same name, then committed each way.
struct FolderFormCase {
  const char* name;
  bool (*commit)(BesideFile* file);
};

bool CommitByExchange(BesideFile* file) {
  const BesideCheck always{[](const std::u16string&, void*) { return true; }, nullptr};
  return BesideCommitExchange(file, always) == kBesideCommitted;
}
bool CommitByReplace(BesideFile* file) { return BesideCommitReplace(file); }
bool CommitByNoReplace(BesideFile* file) { return BesideCommitNoReplace(file) == kNewFileWritten; }

void PrintTo(const FolderFormCase& c, std::ostream* out) { *out << c.name; }

class BesideFolderForm : public ::testing::TestWithParam<FolderFormCase> {};

TEST_P(BesideFolderForm, CommitLandsInTheOpenFolderAfterItWasRenamed) {
  TempDir dir;
  const bool noReplace = GetParam().commit == CommitByNoReplace;
  ASSERT_TRUE(MakeFolder(dir.Path(u"f")));
  if (!noReplace) {
    ASSERT_TRUE(WriteBytes(dir.Path(u"f/app.exe"), kOldUnit));
  }
  const int folder = ::open(PosixBytesFromText(dir.Path(u"f")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  BesideFile file;
  ASSERT_TRUE(BesideCreateIn(&file, folder, dir.Path(u"f/app.exe"), BesideUser::kAny, 0644));
  ASSERT_TRUE(BesideWrite(&file, kBackupUnit.data(), kBackupUnit.size()) && BesideFlush(&file));
  ASSERT_EQ(0, ::rename(PosixBytesFromText(dir.Path(u"f")).c_str(), PosixBytesFromText(dir.Path(u"moved")).c_str()));
  ASSERT_TRUE(MakeFolder(dir.Path(u"f")));
  ASSERT_TRUE(WriteBytes(dir.Path(u"f/app.exe"), kInfected));  // another file under the path now
  EXPECT_TRUE(GetParam().commit(&file));
  BesideRollBack(&file);
  ::close(folder);
  Bytes moved, other;
  ASSERT_TRUE(ReadBytes(dir.Path(u"moved/app.exe"), &moved));
  ASSERT_TRUE(ReadBytes(dir.Path(u"f/app.exe"), &other));
  EXPECT_TRUE(moved == kBackupUnit) << "the new file took the name in the folder it was made in";
  EXPECT_TRUE(other == kInfected) << "the folder now at the path is not touched";
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir.Path(u"moved")));
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir.Path(u"f")));
}

// A roll back after the move removes the temporary name from the open folder, and nothing at the path.
TEST(BesideFolderFormRollBack, RemovesTheTemporaryNameInTheOpenFolder) {
  TempDir dir;
  ASSERT_TRUE(MakeFolder(dir.Path(u"f")));
  ASSERT_TRUE(WriteBytes(dir.Path(u"f/app.exe"), kOldUnit));
  const int folder = ::open(PosixBytesFromText(dir.Path(u"f")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  BesideFile file;
  ASSERT_TRUE(BesideCreateIn(&file, folder, dir.Path(u"f/app.exe"), BesideUser::kRewrite, 0644));
  ASSERT_TRUE(BesideWrite(&file, kBackupUnit.data(), kBackupUnit.size()));
  ASSERT_EQ(0, ::rename(PosixBytesFromText(dir.Path(u"f")).c_str(), PosixBytesFromText(dir.Path(u"moved")).c_str()));
  ASSERT_TRUE(MakeFolder(dir.Path(u"f")));
  const BesideCheck refuse{[](const std::u16string&, void*) { return false; }, nullptr};
  EXPECT_EQ(kBesideCheckFailed, BesideCommitExchange(&file, refuse));
  BesideRollBack(&file);
  ::close(folder);
  Bytes kept;
  ASSERT_TRUE(ReadBytes(dir.Path(u"moved/app.exe"), &kept));
  EXPECT_TRUE(kept == kOldUnit);
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir.Path(u"moved")));
  EXPECT_TRUE(ListNames(dir.Path(u"f")).empty());
}

INSTANTIATE_TEST_SUITE_P(Commits, BesideFolderForm,
                         ::testing::Values(FolderFormCase{"exchange", CommitByExchange}, FolderFormCase{"replace", CommitByReplace},
                                           FolderFormCase{"no_replace", CommitByNoReplace}),
                         [](const ::testing::TestParamInfo<FolderFormCase>& p) { return std::string(p.param.name); });
#endif

}  // namespace
