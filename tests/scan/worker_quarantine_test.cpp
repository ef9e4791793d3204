// The worker's quarantine over the POSIX drive table: every original it rewrites is kept first in
// the quarantine at the root of its own drive, named in that folder's manifest, and put back by
// quarrow-scan --restore; where the backup cannot be made, the file is not cleaned.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detect/markers.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "quarantine/manifest.h"
#include "quarantine/sha256.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/scan/tree_helpers.h"
#include "tests/support/manifest_records.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {

const Bytes kInfected = MakeInfectedImage();
constexpr char16_t kQuarantine[] = u"QuarrowQuarantine";

std::u16string RealPath(const std::u16string& path) { return FromPath(std::filesystem::canonical(ToPath(path))); }

// Every regular file below a folder, by its path.
std::vector<std::u16string> FilesBelow(const std::u16string& folder) {
  std::vector<std::u16string> files;
  std::error_code error;
  if (!std::filesystem::exists(ToPath(folder), error)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ToPath(folder), error)) {
    if (entry.is_regular_file()) files.push_back(FromPath(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The built quarrow-scan with these arguments; its exit code.
int RunScanProgram(const std::vector<std::string>& args) { return RunProgram(QUARROW_SCAN_TOOL, args).exitCode; }
int RestoreWithTool(const std::u16string& folder) { return RunScanProgram({"--restore", Native(folder)}); }

// Whether the bytes hold one of the four marker texts, letters compared as the matcher does.
bool HoldsMarkerText(const Bytes& bytes) {
  auto fold = [](uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; };
  for (const char* marker : InfectionMarkers) {
    const std::string text(marker);
    auto hit = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                           [&](uint8_t a, char b) { return fold(a) == fold(static_cast<uint8_t>(b)); });
    if (hit != bytes.end()) return true;
  }
  return false;
}

class WorkerQuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override { PosixClearDrives(); }
  void TearDown() override { PosixClearDrives(); }

  // A folder standing for a drive, with the given infected files; its root, ending in '/'.
  std::u16string MakeDrive(char16_t letter, int type, const std::u16string& name,
                           const std::vector<std::u16string>& files) {
    const std::u16string root = tmp_.Path(name) + kPathSeparator;
    EXPECT_TRUE(MakeFolder(root));
    for (const std::u16string& f : files) {
      const std::u16string path = root + f;
      EXPECT_TRUE(MakeFolder(path.substr(0, path.rfind(kPathSeparator))));
      EXPECT_TRUE(WriteBytes(path, kInfected));
    }
    PosixSetDrive(letter, type, Native(root));
    return root;
  }

  TempDir tmp_;
};

// Two fixed drives and a CD-ROM: each cleaned file has one manifest line in its own drive's
// quarantine, naming a backup that is there, with the digests of the bytes before and after;
// no other drive holds anything of it. The restore puts every original back byte for byte.
TEST_F(WorkerQuarantineTest, EveryCleanedFileIsKeptInItsOwnDrivesQuarantine) {
  const std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"app.exe", u"sub/deeper/lib.dll"});
  const std::u16string d = MakeDrive(u'D', kDriveCdrom, u"d", {u"setup.exe"});
  const std::u16string e = MakeDrive(u'E', kDriveFixed, u"e", {u"tool.exe"});
  ASSERT_TRUE(WriteBytes(c + u"clean.exe", MakeCleanImage(4096)));
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  ASSERT_EQ(dialog.rows, (std::vector<std::u16string>{e + u"tool.exe", c + u"sub/deeper/lib.dll", c + u"app.exe"}));

  const std::string before = Sha256Hex(kInfected.data(), kInfected.size());
  struct Drive {
    std::u16string root;
    std::vector<std::u16string> cleaned;
  };
  for (const Drive& drive : {Drive{c, {c + u"app.exe", c + u"sub/deeper/lib.dll"}}, Drive{e, {e + u"tool.exe"}}}) {
    SCOPED_TRACE(Narrow(drive.root));
    const std::u16string quarantine = drive.root + kQuarantine;
    const std::vector<BackupRecord> records = ReadManifest(quarantine);
    ASSERT_EQ(records.size(), drive.cleaned.size());
    for (const std::u16string& path : drive.cleaned) {
      const auto record = std::find_if(records.begin(), records.end(),
                                       [&](const BackupRecord& r) { return r.original == RealPath(path); });
      ASSERT_NE(record, records.end()) << Narrow(path) << " has no line";
      Bytes now;
      ASSERT_TRUE(ReadBytes(path, &now));
      EXPECT_NE(now, kInfected);
      EXPECT_EQ(record->size, static_cast<int64_t>(kInfected.size()));
      EXPECT_EQ(record->before, before);
      EXPECT_EQ(record->after, Sha256Hex(now.data(), now.size()));
      EXPECT_TRUE(PathExists(quarantine + kPathSeparator + record->backup)) << Narrow(record->backup);
    }
    // The manifest and one backup per cleaned file, nothing else.
    EXPECT_EQ(FilesBelow(quarantine).size(), drive.cleaned.size() + 1);
  }
  EXPECT_FALSE(PathExists(d + kQuarantine));

  EXPECT_EQ(RestoreWithTool(c + kQuarantine), 0);
  EXPECT_EQ(RestoreWithTool(e + kQuarantine), 0);
  for (const std::u16string& path : {c + u"app.exe", c + u"sub/deeper/lib.dll", e + u"tool.exe"}) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(path, &now));
    EXPECT_EQ(now, kInfected) << Narrow(path) << " is not the original again";
  }
}

// A later scan does not clean the quarantine's backups, nor add lines for them.
TEST_F(WorkerQuarantineTest, SecondScanLeavesTheQuarantineAlone) {
  const std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"app.exe"});
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  const std::vector<std::u16string> kept = FilesBelow(c + kQuarantine);
  std::vector<Bytes> keptBytes(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_TRUE(ReadBytes(kept[i], &keptBytes[i]));

  ScanThreadProc(&dialog);
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{c + u"app.exe"});
  ASSERT_EQ(FilesBelow(c + kQuarantine), kept);
  for (size_t i = 0; i < kept.size(); ++i) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(kept[i], &now));
    EXPECT_EQ(now, keptBytes[i]) << Narrow(kept[i]);
  }
}

// Backups made by the scanner (into the drive's quarantine and into a folder of its own) and by
// the dialog, side by side on one drive; then a dialog scan and a scanner scan of that drive
// leave every backup as it is, and the restore of each folder puts every original back. No
// backup's bytes hold any of the four texts, so no scanner that knows the family takes them.
TEST_F(WorkerQuarantineTest, BackupsOfBothProgramsSurviveBothScansAndAllComeBack) {
  const std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"by-scanner.exe", u"own/by-scanner-elsewhere.dll"});
  const std::u16string quarantine = c + kQuarantine;
  const std::u16string elsewhere = c + u"scanner-backups";
  EXPECT_EQ(RunScanProgram({"--backup", Native(quarantine), Native(c + u"by-scanner.exe")}), 1);
  EXPECT_EQ(RunScanProgram({"--backup", Native(elsewhere), Native(c + u"own/by-scanner-elsewhere.dll")}), 1);
  ASSERT_EQ(ReadManifest(quarantine).size(), 1u);
  ASSERT_EQ(ReadManifest(elsewhere).size(), 1u);
  ASSERT_TRUE(MakeFolder(c + u"later"));
  ASSERT_TRUE(WriteBytes(c + u"later/by-dialog.exe", kInfected));
  RecordingDialog dialog;
  ScanThreadProc(&dialog);
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{c + u"later/by-dialog.exe"});
  ASSERT_EQ(ReadManifest(quarantine).size(), 2u);

  std::vector<std::u16string> backups = FilesBelow(quarantine);
  for (const std::u16string& f : FilesBelow(elsewhere)) backups.push_back(f);
  ASSERT_EQ(backups.size(), 5u);  // three backups and two manifests
  std::vector<Bytes> kept(backups.size());
  for (size_t i = 0; i < backups.size(); ++i) {
    ASSERT_TRUE(ReadBytes(backups[i], &kept[i]));
    EXPECT_FALSE(HoldsMarkerText(kept[i])) << Narrow(backups[i]) << " holds a marker text";
  }

  ScanThreadProc(&dialog);
  EXPECT_EQ(dialog.rows.size(), 1u) << Narrow(dialog.rows.front());
  EXPECT_EQ(RunScanProgram({Native(c)}), 0);  // nothing infected left on the drive, backups included
  for (size_t i = 0; i < backups.size(); ++i) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(backups[i], &now));
    EXPECT_EQ(now, kept[i]) << Narrow(backups[i]) << " changed";
  }

  EXPECT_EQ(RestoreWithTool(quarantine), 0);
  EXPECT_EQ(RestoreWithTool(elsewhere), 0);
  for (const std::u16string& path : {c + u"by-scanner.exe", c + u"own/by-scanner-elsewhere.dll", c + u"later/by-dialog.exe"}) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(path, &now));
    EXPECT_EQ(now, kInfected) << Narrow(path) << " is not the original again";
  }
}

// Where the backup cannot be made, the file is not cleaned: it keeps every byte and is listed as
// left infected, and no backup of it is left anywhere.
struct RefusalCase {
  const char* name;
  // Prepares the drive so that no backup can be made there; false: not possible here.
  bool (*prepare)(const std::u16string& root);
  bool asOrdinaryUser;  // run the scan as an ordinary user (the superuser writes anywhere)
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

bool QuarantineIsAPlainFile(const std::u16string& root) { return WriteBytes(root + kQuarantine, Bytes{'x'}); }
bool ManifestNameIsAFolder(const std::u16string& root) {
  return MakeFolder(root + kQuarantine + kPathSeparator + kManifestName);
}
bool RootWithoutWriteRight(const std::u16string& root) { return chmod(ToPath(root).c_str(), 0555) == 0; }

const RefusalCase kRefusals[] = {
    {"QuarantinePathIsAPlainFile", QuarantineIsAPlainFile, false},
    {"ManifestCannotBeWritten", ManifestNameIsAFolder, false},
    {"DriveRootWithoutWriteRight", RootWithoutWriteRight, true},
};

class BackupRefusedTest : public WorkerQuarantineTest, public ::testing::WithParamInterface<RefusalCase> {};

// Runs the scan as user 65534 when this process is the superuser, in a child process, and gives
// back its rows; otherwise as this user.
std::vector<std::u16string> ScanAsOrdinaryUser() {
  if (geteuid() != 0) {
    RecordingDialog dialog;
    ScanThreadProc(&dialog);
    return dialog.rows;
  }
  const ProgramRun run = RunInChildAsOrdinaryUser([] {
    RecordingDialog dialog;
    ScanThreadProc(&dialog);
    std::string text;
    for (const std::u16string& row : dialog.rows) text += Native(row) + "\n";
    return text;
  });
  EXPECT_EQ(run.exitCode, 0) << "the scan as an ordinary user failed";
  std::vector<std::u16string> rows;
  for (const std::string& line : run.lines) rows.push_back(PosixTextFromBytes(line));
  return rows;
}

TEST_P(BackupRefusedTest, FileStaysAsItWasAndIsListedAsNotCleaned) {
  // The file lies in a folder of its own that stays writable: only the backup is refused.
  const std::u16string c = MakeDrive(u'C', kDriveFixed, u"c", {u"sub/app.exe"});
  const std::u16string path = c + u"sub/app.exe";
  if (GetParam().asOrdinaryUser && geteuid() == 0) {
    std::filesystem::permissions(ToPath(tmp_.path()), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    ASSERT_EQ(chown(ToPath(c + u"sub").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(ToPath(path).c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(GetParam().prepare(c));
  const std::vector<std::u16string> before = FilesBelow(c);

  const std::vector<std::u16string> rows =
      GetParam().asOrdinaryUser ? ScanAsOrdinaryUser() : [] {
        RecordingDialog dialog;
        ScanThreadProc(&dialog);
        EXPECT_EQ(dialog.statusTexts.back(), u"检测并清除了0个文件，1个文件未能清除");
        return dialog.rows;
      }();
  chmod(ToPath(c).c_str(), 0755);

  EXPECT_EQ(rows, std::vector<std::u16string>{u"（未能清除）" + path});
  Bytes now;
  ASSERT_TRUE(ReadBytes(path, &now));
  EXPECT_EQ(now, kInfected);
  EXPECT_EQ(FilesBelow(c), before) << "a backup, or a piece of one, was left";
}

INSTANTIATE_TEST_SUITE_P(Refusals, BackupRefusedTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& c) { return std::string(c.param.name); });

}  // namespace
