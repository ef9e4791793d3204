// A scan with backups, with each step of writing the backup or its manifest made to fail: the
// program stays exactly as it was, the backup folder holds no backup, no half line and no
// temporary file, and the next scan without the fault makes the backup and the clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"

namespace {

struct Fault {
  BesideUser user;
  BesideStep step;
  const char* name;
};

void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }

// Every file under the folder, by its path below it.
std::vector<std::string> FilesUnder(const std::u16string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ToPath(folder), error)) {
    if (entry.is_regular_file()) files.push_back(Narrow(FromPath(entry.path().lexically_relative(ToPath(folder)))));
  }
  return files;
}

class BackupFaults : public ::testing::TestWithParam<Fault> {
 protected:
  void TearDown() override { PlatformClearBesideFaults(); }
};

TEST_P(BackupFaults, NoCleanNoBackupNothingLeft) {
  TempDir tmp;
  const Bytes infected = MakeInfectedImage();
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/app.exe"), infected));
  const std::u16string backups = tmp.Path(u"backups");

  PlatformInjectBesideFault(GetParam().user, GetParam().step);
  const ToolRun failed = RunTool({u"--backup", backups, tmp.Path(u"tree")});
  PlatformClearBesideFaults();
  EXPECT_EQ(1, failed.exitCode) << failed.err;
  EXPECT_NE(failed.err.find("backup failed"), std::string::npos) << failed.err;
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"tree/app.exe"), &now));
  EXPECT_TRUE(now == infected) << "the program changed";
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(tmp.Path(u"tree")));
  // The manifest may have been made, empty; nothing else may be there.
  for (const std::string& file : FilesUnder(backups)) {
    ASSERT_TRUE(ReadBytes(ManifestPath(backups), &now)) << file;
    EXPECT_TRUE(now.empty()) << file;
    EXPECT_EQ(Narrow(ManifestPath(backups)), Narrow(backups + kPathSeparator) + file);
  }

  const ToolRun again = RunTool({u"--backup", backups, tmp.Path(u"tree")});
  EXPECT_EQ(1, again.exitCode) << again.err;
  ASSERT_EQ(1u, again.lines.size());
  EXPECT_EQ(Narrow(tmp.Path(u"tree/app.exe")) + ": cleaned", again.lines[0]);
  EXPECT_EQ(1u, ReadManifest(backups).size());
  EXPECT_EQ(2u, FilesUnder(backups).size()) << "the backup and the manifest";
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, BackupFaults,
    ::testing::Values(Fault{BesideUser::kBackup, BesideStep::kCreate, "backup_create"},
                      Fault{BesideUser::kBackup, BesideStep::kWrite, "backup_write"},
                      Fault{BesideUser::kBackup, BesideStep::kFlush, "backup_flush"},
                      Fault{BesideUser::kBackup, BesideStep::kCommit, "backup_commit"},
                      Fault{BesideUser::kManifest, BesideStep::kCreate, "manifest_create"},
                      Fault{BesideUser::kManifest, BesideStep::kWrite, "manifest_write"},
                      Fault{BesideUser::kManifest, BesideStep::kFlush, "manifest_flush"},
                      Fault{BesideUser::kManifest, BesideStep::kCommit, "manifest_commit"}),
    [](const ::testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

}  // namespace
