// quarrow-scan --restore over real scans with --backup: hostile trees come back byte for byte, and
// a file changed since, a missing file, a damaged manifest or backup and a dry run change nothing.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "detect/file_check.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "quarantine/backup.h"
#include "quarantine/json_text.h"
#include "quarantine/manifest.h"
#include "quarantine/quarantine_codec.h"
#include "quarantine/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"
#include "tools/quarrow-scan/output.h"

namespace {

bool RemoveFolderTree(const std::u16string& path) {
  std::error_code error;
  std::filesystem::remove_all(ToPath(path), error);
  return !error;
}

struct TreeFile {
  std::u16string relative;  // '/' between parts
  Bytes image;
};

// Infected files under names a backup must keep apart and a disk may refuse, nested, beside a
// clean one that the scan leaves alone.
std::vector<TreeFile> HostileTree() {
  std::vector<TreeFile> files = {
      {u"t/plain.exe", MakeInfectedImage(4096)},
      {u"t/deep/er/and/deeper/x.dll", MakeInfectedImage(4608)},
      {u"t/程序 folder/程序.exe", MakeInfectedImage(5120)},
      {u"t/100%25/a%3Ab.exe", MakeInfectedImage(5632)},
      {u"t/" + std::u16string(246, u'L') + u".exe", MakeInfectedImage(6144)},
      {u"t/spaces in name.exe", MakeInfectedImage(6656)},
  };
#ifndef _WIN32
  const std::vector<TreeFile> posixOnly = {
      {u"t/a:b.exe", MakeInfectedImage(7168)},
      {u"t/ab.exe", MakeInfectedImage(7680)},
      {u"t/Case/app.exe", MakeInfectedImage(8192)},
      {u"t/case/app.exe", MakeInfectedImage(8704)},
      {u"t/" + PosixTextFromBytes("\xff\xfe") + u"/" + PosixTextFromBytes("bad\x80.exe"), MakeInfectedImage(9216)},
      {u"t/con.exe", MakeInfectedImage(9728)},
      {u"t/dot./star*.dll", MakeInfectedImage(10240)},
  };
  files.insert(files.end(), posixOnly.begin(), posixOnly.end());
#endif
  return files;
}

bool MakeTree(const TempDir& tmp, const std::vector<TreeFile>& files) {
  for (const TreeFile& f : files) {
    const std::u16string path = tmp.Path(f.relative);
    if (!MakeFolder(path.substr(0, path.rfind(kPathSeparator))) || !WriteBytes(path, f.image)) return false;
  }
  return WriteBytes(tmp.Path(u"t/clean.exe"), MakeCleanImage(4096));
}

void ExpectTreeIs(const TempDir& tmp, const std::vector<TreeFile>& files, bool original) {
  for (const TreeFile& f : files) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(tmp.Path(f.relative), &now)) << Narrow(f.relative);
    if (original) {
      EXPECT_EQ(now, f.image) << Narrow(f.relative);
    } else {
      EXPECT_NE(now, f.image) << Narrow(f.relative);
      EXPECT_EQ(now.size(), f.image.size());
    }
  }
}

// The files of the tree but those the records name (every image has a size of its own).
std::vector<TreeFile> Except(const std::vector<TreeFile>& files, const std::vector<BackupRecord>& named) {
  std::vector<TreeFile> rest;
  for (const TreeFile& f : files) {
    bool skip = false;
    for (const BackupRecord& r : named) skip = skip || r.size == static_cast<int64_t>(f.image.size());
    if (!skip) rest.push_back(f);
  }
  EXPECT_EQ(rest.size() + named.size(), files.size());
  return rest;
}

struct Cleaned {
  TempDir tmp;
  std::vector<TreeFile> files = HostileTree();
  std::u16string backups = tmp.Path(u"bk");
};

// A tree scanned with --backup: every file cleaned, each in the manifest.
void CleanTree(Cleaned* c) {
  ASSERT_TRUE(MakeTree(c->tmp, c->files));
  ToolRun scan = RunTool({u"--backup", c->backups, c->tmp.Path(u"t")});
  ASSERT_EQ(scan.exitCode, 1) << scan.err;
  ASSERT_EQ(scan.lines.size(), c->files.size()) << scan.err;
  for (const std::string& line : scan.lines) ASSERT_EQ(line.substr(line.size() - 9), ": cleaned") << line << scan.err;
  ASSERT_EQ(ReadManifest(c->backups).size(), c->files.size());
  ExpectTreeIs(c->tmp, c->files, false);
}

// A restore of the whole backup folder that succeeds and gives every original back.
void ExpectAllComeBack(const Cleaned& c) {
  const ToolRun restore = RunTool({u"--restore", c.backups});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  ExpectTreeIs(c.tmp, c.files, true);
}

TEST(RestoreTest, AHostileTreeComesBackByteForByte) {
  Cleaned c;
  CleanTree(&c);
  ToolRun restore = RunTool({u"--restore", c.backups});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  ASSERT_EQ(restore.lines.size(), c.files.size());
  for (const std::string& line : restore.lines) EXPECT_EQ(line.substr(line.size() - 10), ": restored") << line;
  EXPECT_NE(restore.err.find("restored: " + std::to_string(c.files.size()) + "\n"), std::string::npos) << restore.err;
  ExpectTreeIs(c.tmp, c.files, true);
  // A second restore finds every file its original already and changes nothing.
  ToolRun again = RunTool({u"--restore", c.backups});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  for (const std::string& line : again.lines) EXPECT_NE(line.find(": not cleaned, already the original"), std::string::npos) << line;
  EXPECT_NE(again.err.find("restored: 0\nalready the original: " + std::to_string(c.files.size()) + "\n"), std::string::npos)
      << again.err;
  ExpectTreeIs(c.tmp, c.files, true);
}

TEST(RestoreTest, AReportThatCannotBeWrittenStopsTheRestore) {
  Cleaned c;
  CleanTree(&c);
  ToolRunOptions fullDisk;
  fullDisk.outWrites = 1;
  ToolRun restore = RunTool({u"--restore", c.backups}, fullDisk);
  EXPECT_EQ(restore.exitCode, 2) << restore.err;
  ASSERT_EQ(restore.lines.size(), 1u);
  // The file whose line could not be written was restored whole; nothing after it was touched.
  size_t originals = 0;
  for (const TreeFile& f : c.files) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(c.tmp.Path(f.relative), &now));
    if (now == f.image) ++originals;
  }
  EXPECT_EQ(originals, 2u);
  ExpectAllComeBack(c);
}

TEST(RestoreTest, DryRunSaysWhatItWouldDoAndChangesNothing) {
  Cleaned c;
  CleanTree(&c);
  ToolRun dry = RunTool({u"--restore", c.backups, u"--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  ASSERT_EQ(dry.lines.size(), c.files.size());
  for (const std::string& line : dry.lines) EXPECT_EQ(line.substr(line.size() - 19), ": would be restored") << line;
  EXPECT_NE(dry.err.find("dry run"), std::string::npos);
  ExpectTreeIs(c.tmp, c.files, false);
}

// A file changed after the clean, or gone, is left as it is; the others still come back.
TEST(RestoreTest, AChangedOrMissingFileIsLeftAndNamed) {
  Cleaned c;
  CleanTree(&c);
  const std::vector<BackupRecord> records = ReadManifest(c.backups);
  const Bytes changed = MakeCleanImage(4096, 77);
  ASSERT_TRUE(WriteBytes(records[0].original, changed));
  ASSERT_TRUE(PlatformDeleteFile(records[1].original));
  for (const bool json : {true, false}) {
    std::vector<std::u16string> args = {u"--restore", c.backups};
    if (json) args.push_back(u"--json");
    ToolRun restore = RunTool(args);
    EXPECT_EQ(restore.exitCode, 1) << restore.err;
    ASSERT_EQ(restore.lines.size(), records.size());
    if (json) {
      EXPECT_EQ(restore.lines[0], "{" + JsonPathMembers(records[0].original) +
                                      ",\"result\":\"changed since the clean, left as it is\"}");
      EXPECT_EQ(restore.lines[1], "{" + JsonPathMembers(records[1].original) + ",\"result\":\"missing\"}");
      EXPECT_EQ(restore.err.rfind("{\"restored\":", 0), 0u) << restore.err;
    } else {
      EXPECT_EQ(restore.lines[0], EscapedPath(records[0].original) + ": changed since the clean, left as it is");
      EXPECT_EQ(restore.lines[1], EscapedPath(records[1].original) + ": missing");
    }
  }
  Bytes now;
  ASSERT_TRUE(ReadBytes(records[0].original, &now));
  EXPECT_EQ(now, changed);
  EXPECT_FALSE(PathExists(records[1].original));
  ExpectTreeIs(c.tmp, Except(c.files, {records[0], records[1]}), true);
}

// A manifest that cannot be read whole restores nothing, and says so.
TEST(RestoreTest, ADamagedOrMissingManifestChangesNothing) {
  Cleaned c;
  CleanTree(&c);
  Bytes text;
  ASSERT_TRUE(ReadBytes(ManifestPath(c.backups), &text));
  const size_t firstEnd = std::string(text.begin(), text.end()).find('\n');
  Bytes damaged(text.begin(), text.begin() + firstEnd + 1);
  for (char ch : std::string("{\"path\":\"/x\",\"size\":\n")) damaged.push_back(static_cast<uint8_t>(ch));
  damaged.insert(damaged.end(), text.begin() + firstEnd + 1, text.end());
  // The whole folder is refused: nothing put back, and the words say why.
  auto expectRefused = [&c](const Bytes& manifest, const std::string& words) {
    ASSERT_TRUE(WriteBytes(ManifestPath(c.backups), manifest));
    const ToolRun restore = RunTool({u"--restore", c.backups});
    EXPECT_EQ(restore.exitCode, 2);
    EXPECT_TRUE(restore.lines.empty());
    EXPECT_NE(restore.err.find(words), std::string::npos) << restore.err;
    ExpectTreeIs(c.tmp, c.files, false);
  };
  expectRefused(damaged, "damaged at line 2");

  // A line whose backup is not where its path puts it (here outside the folder) is refused.
  ASSERT_TRUE(WriteBytes(ManifestPath(c.backups), text));
  std::vector<BackupRecord> records = ReadManifest(c.backups);
  records[0].backup = u".." + std::u16string(1, kPathSeparator) + records[0].backup;
  const std::string stray = ManifestLine(records[0]);
  Bytes strayText = text;
  strayText.insert(strayText.end(), stray.begin(), stray.end());
  expectRefused(strayText, "not where its path puts it");

  ToolRun none = RunTool({u"--restore", c.tmp.Path(u"no-such-folder")});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err.rfind("quarrow-scan: cannot read the manifest ", 0), 0u) << none.err;
  // In JSON a restore's word on the whole run is a message, as a scan's is.
  none = RunTool({u"--json", u"--restore", c.tmp.Path(u"no-such-folder")});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err.rfind("{\"message\":\"cannot read the manifest ", 0), 0u) << none.err;
  EXPECT_EQ(none.err.find("\"error\""), std::string::npos) << none.err;

  // A last line cut short (a scan ended while writing it) names a file that was never rewritten.
  Bytes cut = text;
  for (char ch : std::string("{\"path\":\"/x")) cut.push_back(static_cast<uint8_t>(ch));
  ASSERT_TRUE(WriteBytes(ManifestPath(c.backups), cut));
  ToolRun partial = RunTool({u"--restore", c.backups});
  EXPECT_EQ(partial.exitCode, 0) << partial.err;
  EXPECT_NE(partial.err.find("last line is incomplete"), std::string::npos) << partial.err;
  ExpectTreeIs(c.tmp, c.files, true);
}

// A backup that is no longer the original is never put back.
TEST(RestoreTest, ADamagedBackupIsNotPutBack) {
  Cleaned c;
  CleanTree(&c);
  const std::vector<BackupRecord> records = ReadManifest(c.backups);
  std::u16string backup = c.backups + kPathSeparator + records[0].backup;
  Bytes kept;
  ASSERT_TRUE(ReadBytes(backup, &kept));
  kept[kept.size() / 2] ^= 0x01;
  ASSERT_TRUE(WriteBytes(backup, kept));
  ToolRun restore = RunTool({u"--restore", c.backups});
  EXPECT_EQ(restore.exitCode, 2);
  ASSERT_EQ(restore.lines.size(), records.size());
  EXPECT_NE(restore.lines[0].find("is no longer the original, not put back"), std::string::npos) << restore.lines[0];
  Bytes now;
  ASSERT_TRUE(ReadBytes(records[0].original, &now));
  EXPECT_EQ(static_cast<int64_t>(now.size()), records[0].size);
  EXPECT_EQ(Sha256Hex(now.data(), now.size()), records[0].after);  // still the cleaned file
  ExpectTreeIs(c.tmp, Except(c.files, {records[0]}), true);
}

// A backup made for a rewrite that then failed: the manifest names it, the file is still the
// original, and a restore says so rather than claiming a restore or a change.
TEST(RestoreTest, ARewriteThatFailedAfterTheBackupIsNotMisreported) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
  const Bytes image = MakeInfectedImage(4096);
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/a.exe"), image));
  PlatformInjectReplaceFault(ReplaceFault::kReplace);
  ToolRun scan = RunTool({u"--backup", tmp.Path(u"bk"), tmp.Path(u"t")});
  PlatformInjectReplaceFault(ReplaceFault::kNone);
  ASSERT_EQ(scan.lines.size(), 1u);
  EXPECT_EQ(scan.lines[0], EscapedPath(tmp.Path(u"t/a.exe")) + ": infected, not cleaned");
  ASSERT_EQ(ReadManifest(tmp.Path(u"bk")).size(), 1u);
  ToolRun restore = RunTool({u"--restore", tmp.Path(u"bk")});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  ASSERT_EQ(restore.lines.size(), 1u);
  EXPECT_NE(restore.lines[0].find(": not cleaned, already the original"), std::string::npos) << restore.lines[0];
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"t/a.exe"), &now));
  EXPECT_EQ(now, image);
}

TEST(RestoreTest, RestoreTakesNoBackup) {
  TempDir tmp;
  EXPECT_EQ(RunTool({u"--restore", tmp.path(), u"--backup", tmp.Path(u"bk")}).exitCode, 2);
  EXPECT_EQ(RunTool({u"--restore", tmp.path(), u"--backup", tmp.Path(u"bk"), tmp.path()}).exitCode, 2);
  EXPECT_EQ(RunTool({u"--restore"}).exitCode, 2);
  EXPECT_EQ(RunTool({u"--restore="}).exitCode, 2);
}

// Every backup is stored encoded, at its plain name + ".qrq", and none holds a runnable name.
TEST(RestoreTest, BackupsAreStoredEncodedUnderTheQrqEnding) {
  Cleaned c;
  CleanTree(&c);
  for (const BackupRecord& r : ReadManifest(c.backups)) {
    EXPECT_EQ(r.stored, "qrq1");
    EXPECT_EQ(r.backup, BackupRelativePath(r.original) + u".qrq");
    Bytes raw, kept;
    ASSERT_TRUE(ReadBytes(c.backups + kPathSeparator + r.backup, &raw));
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "QRQ1");
    EXPECT_FALSE(HoldsAnyMarker(raw.data(), raw.size())) << Narrow(r.backup);
    ASSERT_TRUE(ReadKept(c.backups + kPathSeparator + r.backup, &kept));
    EXPECT_EQ(Sha256Hex(kept.data(), kept.size()), r.before);
  }
}

// With PATHs only those originals come back, each however it is named; a PATH that no line
// names is said and makes the exit code 1, and changes nothing.
TEST(RestoreTest, OnlyTheNamedOriginalsComeBack) {
  Cleaned c;
  CleanTree(&c);
  const std::vector<BackupRecord> records = ReadManifest(c.backups);
  const std::u16string& first = records[0].original;
  const size_t cut = first.rfind(kPathSeparator);
  const std::u16string roundabout = first.substr(0, cut) + kPathSeparator + u"." + kPathSeparator + u"no-such" +
                                    kPathSeparator + u".." + first.substr(cut);
  ToolRun one = RunTool({u"--restore", c.backups, roundabout});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(one.lines.size(), 1u);
  EXPECT_EQ(one.lines[0], EscapedPath(first) + ": restored");
  ExpectTreeIs(c.tmp, Except(c.files, {records[0]}), false);

  const std::u16string stranger = c.tmp.Path(u"t/clean.exe");
  ToolRun two = RunTool({u"--json", u"--restore", c.backups, records[1].original, stranger});
  EXPECT_EQ(two.exitCode, 1) << two.err;
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.lines[0], "{" + JsonPathMembers(records[1].original) + ",\"result\":\"restored\"}");
  EXPECT_EQ(two.lines[1], "{" + JsonPathMembers(stranger) + ",\"result\":\"not in the manifest, nothing put back\"}");
  EXPECT_NE(two.err.find("\"not_in_manifest\":1"), std::string::npos) << two.err;
  ExpectTreeIs(c.tmp, Except(c.files, {records[0], records[1]}), false);
  // The rest come back with no PATH.
  ExpectAllComeBack(c);
}

// A qrq1 backup that is not what the scan wrote is never put back: exit code 2, and the file
// stays the cleaned one.
TEST(RestoreTest, ADamagedOrForgedQrqIsRefused) {
  const struct {
    const char* name;
    void (*damage)(Bytes*);
  } cases[] = {
      {"other magic", [](Bytes* b) { (*b)[3] = '2'; }},
      {"zero key", [](Bytes* b) { std::fill(b->begin() + 4, b->begin() + 8, 0); }},
      {"another key", [](Bytes* b) { (*b)[4] ^= 0x40; }},
      {"header gives another size", [](Bytes* b) { (*b)[8] ^= 0x01; }},
      {"cut short", [](Bytes* b) { b->pop_back(); }},
      {"longer", [](Bytes* b) { b->push_back(0); }},
      {"header only", [](Bytes* b) { b->resize(16); }},
      {"a byte of the body changed", [](Bytes* b) { (*b)[b->size() / 2] ^= 0x01; }},
      {"the plain original instead", [](Bytes* b) {
         std::string original, why;
         DecodeQuarantined(std::string(b->begin(), b->end()), &original, &why);
         b->assign(original.begin(), original.end());
       }},
  };
  Cleaned c;
  CleanTree(&c);
  const std::vector<BackupRecord> records = ReadManifest(c.backups);
  const std::u16string backup = c.backups + kPathSeparator + records[0].backup;
  Bytes good;
  ASSERT_TRUE(ReadBytes(backup, &good));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes bad = good;
    k.damage(&bad);
    ASSERT_TRUE(WriteBytes(backup, bad));
    ToolRun restore = RunTool({u"--restore", c.backups, records[0].original});
    EXPECT_EQ(restore.exitCode, 2) << restore.err;
    ASSERT_EQ(restore.lines.size(), 1u);
    EXPECT_NE(restore.lines[0].find(", not put back"), std::string::npos) << restore.lines[0];
    Bytes now;
    ASSERT_TRUE(ReadBytes(records[0].original, &now));
    EXPECT_EQ(Sha256Hex(now.data(), now.size()), records[0].after);
  }
  ASSERT_TRUE(WriteBytes(backup, good));
  EXPECT_EQ(RunTool({u"--restore", c.backups}).exitCode, 0);
  ExpectTreeIs(c.tmp, c.files, true);
}

// A backup folder as version 1.0.0 left it: plain copies, lines without "stored". Written here
// by hand from a scan's record.
struct OldBackup {
  BackupRecord record;  // stored empty, backup the plain name
  Bytes original;
};

std::string OldManifestLine(const BackupRecord& r) {
  return "{\"path\":" + JsonString(Utf8FromText(r.original)) + ",\"backup\":" + JsonString(Utf8FromText(r.backup)) +
         ",\"size\":" + std::to_string(r.size) + ",\"sha256_before\":\"" + r.before + "\",\"sha256_after\":\"" +
         r.after + "\"}\n";
}

// Cleans file (infected with image) through a scratch backup folder, then leaves in oldFolder a
// 1.0.0 backup of it; the file is left cleaned.
void MakeOldBackup(const TempDir& tmp, const std::u16string& file, const Bytes& image, const std::u16string& oldFolder,
                   OldBackup* old) {
  ASSERT_TRUE(MakeFolder(file.substr(0, file.rfind(kPathSeparator))));
  ASSERT_TRUE(WriteBytes(file, image));
  const std::u16string scratch = tmp.Path(u"scratch");
  ASSERT_EQ(RunTool({u"--backup", scratch, file}).exitCode, 1);
  std::vector<BackupRecord> records = ReadManifest(scratch);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(RemoveFolderTree(scratch));
  old->record = records[0];
  old->record.stored.clear();
  old->record.backup = BackupRelativePath(old->record.original);
  old->original = image;
  const std::u16string copy = oldFolder + kPathSeparator + old->record.backup;
  ASSERT_TRUE(MakeFolder(copy.substr(0, copy.rfind(kPathSeparator))));
  ASSERT_TRUE(WriteBytes(copy, image));
  const std::string line = OldManifestLine(old->record);
  Bytes text;
  ReadBytes(ManifestPath(oldFolder), &text);
  text.insert(text.end(), line.begin(), line.end());
  ASSERT_TRUE(WriteBytes(ManifestPath(oldFolder), text));
}

TEST(RestoreTest, APlainBackupOfVersion100ComesBack) {
  TempDir tmp;
  const std::u16string old = tmp.Path(u"old");
  OldBackup a, b;
  MakeOldBackup(tmp, tmp.Path(u"t/a.exe"), MakeInfectedImage(4096), old, &a);
  MakeOldBackup(tmp, tmp.Path(u"t/程序.exe"), MakeInfectedImage(4608), old, &b);
  ToolRun restore = RunTool({u"--restore", old});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  ASSERT_EQ(restore.lines.size(), 2u);
  EXPECT_EQ(restore.lines[0], EscapedPath(a.record.original) + ": restored");
  EXPECT_EQ(restore.lines[1], EscapedPath(b.record.original) + ": restored");
  for (const OldBackup* o : {&a, &b}) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(o->record.original, &now));
    EXPECT_EQ(now, o->original);
  }
}

// A line's backup lies exactly where its form puts it: a plain line naming a ".qrq" file, or a
// qrq1 line naming the plain copy, is no line the scanner wrote.
TEST(RestoreTest, ALineWhoseBackupIsNotWhereItsFormPutsItIsRefused) {
  TempDir tmp;
  const std::u16string old = tmp.Path(u"old");
  OldBackup a;
  MakeOldBackup(tmp, tmp.Path(u"t/a.exe"), MakeInfectedImage(4096), old, &a);
  BackupRecord plainNamingQrq = a.record;
  plainNamingQrq.backup += u".qrq";
  BackupRecord qrqNamingPlain = a.record;
  qrqNamingPlain.stored = "qrq1";
  for (const BackupRecord& forged : {plainNamingQrq, qrqNamingPlain}) {
    ASSERT_TRUE(WriteBytes(ManifestPath(old), [&] {
      const std::string line = ManifestLine(forged);
      return Bytes(line.begin(), line.end());
    }()));
    ToolRun restore = RunTool({u"--restore", old});
    EXPECT_EQ(restore.exitCode, 2) << Narrow(forged.backup);
    EXPECT_NE(restore.err.find("not where its path puts it"), std::string::npos) << restore.err;
    Bytes now;
    ASSERT_TRUE(ReadBytes(a.record.original, &now));
    EXPECT_EQ(Sha256Hex(now.data(), now.size()), a.record.after);
  }
}

// Earlier backup folders are never walked: a scan with another backup folder passes over the
// first one's (encoded) backups and a 1.0.0 folder's plain copies alike, and each folder still
// restores everything it holds.
TEST(RestoreTest, EarlierBackupFoldersAreLeftWholeByLaterScans) {
  TempDir tmp;
  OldBackup old;
  MakeOldBackup(tmp, tmp.Path(u"t/old.exe"), MakeInfectedImage(6144), tmp.Path(u"t/old-bk"), &old);
  const std::vector<std::u16string> files = {u"t/a.exe", u"t/sub/b.dll"};
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(MakeFolder(tmp.Path(files[i]).substr(0, tmp.Path(files[i]).rfind(kPathSeparator))));
    ASSERT_TRUE(WriteBytes(tmp.Path(files[i]), MakeInfectedImage(4096 + 512 * static_cast<int32_t>(i))));
  }
  // Made outside the tree (a backup folder inside it is refused), then moved in.
  ToolRun first = RunTool({u"--backup", tmp.Path(u"qbk"), tmp.Path(u"t")});
  EXPECT_EQ(first.exitCode, 1) << first.err;
  EXPECT_EQ(first.lines.size(), files.size()) << first.err;
  ASSERT_TRUE(PlatformRenameReplacing(tmp.Path(u"qbk"), tmp.Path(u"t/qbk")));
  ToolRun second = RunTool({u"--backup", tmp.Path(u"qbk2"), tmp.Path(u"t")});
  EXPECT_EQ(second.exitCode, 0) << second.err;  // nothing infected is left outside the quarantines
  EXPECT_TRUE(second.lines.empty()) << second.lines[0];
  Bytes kept;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"t/old-bk/") + old.record.backup, &kept));
  EXPECT_EQ(kept, old.original);  // the plain 1.0.0 copy, infected as it is, untouched

  ToolRun restore = RunTool({u"--restore", tmp.Path(u"t/qbk")});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  ASSERT_EQ(restore.lines.size(), files.size());
  for (const std::string& line : restore.lines) EXPECT_EQ(line.substr(line.size() - 10), ": restored") << line;
  ToolRun restoreOld = RunTool({u"--restore", tmp.Path(u"t/old-bk")});
  EXPECT_EQ(restoreOld.exitCode, 0) << restoreOld.err;
  ASSERT_EQ(restoreOld.lines.size(), 1u);
  EXPECT_EQ(restoreOld.lines[0], EscapedPath(old.record.original) + ": restored");
  for (size_t i = 0; i < files.size(); ++i) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(tmp.Path(files[i]), &now));
    EXPECT_EQ(now, MakeInfectedImage(4096 + 512 * static_cast<int32_t>(i)));
  }
}

// ---- a manifest is trusted no further than a clean could have made it ----------------------

std::u16string Sep() { return std::u16string(1, kPathSeparator); }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const Bytes& b) { return Sha256Hex(b.data(), b.size()); }

// A backup folder whose one line is forged: a plain (1.0.0) copy of backup named for the file at
// victim, with the digests given. The folder is made as a scan makes it.
void Forge(const std::u16string& folder, const std::u16string& victim, const Bytes& backup, const std::string& after) {
  BackupRecord r;
  r.original = victim;
  r.backup = BackupRelativePath(victim);
  r.size = static_cast<int64_t>(backup.size());
  r.before = Hex(backup);
  r.after = after;
  const std::u16string copy = folder + Sep() + r.backup;
  ASSERT_TRUE(MakeFolder(copy.substr(0, copy.rfind(kPathSeparator))));
  ASSERT_TRUE(WriteBytes(copy, backup));
  ASSERT_TRUE(WriteBytes(ManifestPath(folder), AsBytes(OldManifestLine(r))));
}

// What the forged restore must leave: the file as it was, and the reason in its line or on
// standard error.
struct Forgery {
  const char* name;
  int exitCode;
  const char* said;
  // Makes the forged folder bk for the victim file (victim holds victimBytes); tmp is the scratch.
  void (*make)(const TempDir& tmp, const std::u16string& bk, const std::u16string& victim, const Bytes& victimBytes);
};

// A root-owned 0644 file outside every tree, as an attacker would aim at it.
Bytes VictimBytes() {
  Bytes b = AsBytes("root:x:0:0:root:/root:/bin/sh\n");
  b.resize(4096, '\n');
  return b;
}

// The attacker's bytes of the victim's size, beginning "MZ" so that only the markers tell.
Bytes EvilBytes() {
  Bytes b = AsBytes("MZevil:x:0:0::/:/bin/sh\n");
  b.resize(4096, '\n');
  return b;
}

const Forgery kForgeries[] = {
    {"hashes right, the backup not infected", 2, "is not infected: no clean took it",
     [](const TempDir&, const std::u16string& bk, const std::u16string& victim, const Bytes& now) {
       Forge(bk, victim, EvilBytes(), Hex(now));
     }},
    {"an infected backup whose cleaned form is not the file there", 2, "does not clean to the file the manifest names",
     [](const TempDir&, const std::u16string& bk, const std::u16string& victim, const Bytes& now) {
       Forge(bk, victim, MakeInfectedImage(4096), Hex(now));
     }},
    {"an infected backup with its own digests, another file there", 1, "changed since the clean, left as it is",
     [](const TempDir&, const std::u16string& bk, const std::u16string& victim, const Bytes&) {
       Bytes cleaned = MakeInfectedImage(4096);
       ASSERT_TRUE(NeutralizeInfection(cleaned.data(), static_cast<int32_t>(cleaned.size())));
       Forge(bk, victim, MakeInfectedImage(4096), Hex(cleaned));
     }},
    {"a relative path", 2, "its path is not absolute and resolved",
     [](const TempDir& tmp, const std::u16string& bk, const std::u16string& victim, const Bytes& now) {
       (void)tmp;
       Forge(bk, victim.substr(victim.rfind(kPathSeparator) + 1), MakeInfectedImage(4096), Hex(now));
     }},
    {"a path with a dot-dot part", 2, "its path is not absolute and resolved",
     [](const TempDir& tmp, const std::u16string& bk, const std::u16string& victim, const Bytes& now) {
       ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
       const size_t cut = victim.rfind(kPathSeparator);
       Forge(bk, victim.substr(0, cut) + Sep() + u"t" + Sep() + u".." + victim.substr(cut), MakeInfectedImage(4096),
             Hex(now));
     }},
    {"a path with a dot part", 2, "its path is not absolute and resolved",
     [](const TempDir&, const std::u16string& bk, const std::u16string& victim, const Bytes& now) {
       const size_t cut = victim.rfind(kPathSeparator);
       Forge(bk, victim.substr(0, cut) + Sep() + u"." + victim.substr(cut), MakeInfectedImage(4096), Hex(now));
     }},
};

class ForgedManifestTest : public ::testing::TestWithParam<Forgery> {};
void PrintTo(const Forgery& f, std::ostream* os) { *os << f.name; }

TEST_P(ForgedManifestTest, WritesNothing) {
  const Forgery& f = GetParam();
  TempDir tmp;
  const std::u16string victim = tmp.Path(u"passwd");
  const Bytes before = VictimBytes();
  ASSERT_TRUE(WriteBytes(victim, before));
  const std::u16string bk = tmp.Path(u"bk");
  f.make(tmp, bk, PlatformResolvedPath(victim), before);
  for (const bool dryRun : {false, true}) {
    std::vector<std::u16string> args = {u"--restore", bk};
    if (dryRun) args.push_back(u"-n");
    ToolRun restore = RunTool(args);
    EXPECT_EQ(restore.exitCode, f.exitCode) << restore.err;
    std::string all = restore.err;
    for (const std::string& line : restore.lines) all += line + "\n";
    EXPECT_NE(all.find(f.said), std::string::npos) << all;
    EXPECT_EQ(all.find(": restored\n"), std::string::npos) << all;
    Bytes now;
    ASSERT_TRUE(ReadBytes(victim, &now));
    EXPECT_EQ(now, before);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, ForgedManifestTest, ::testing::ValuesIn(kForgeries));

#ifndef _WIN32
// A backup folder, manifest or backup that another user could have written is never believed;
// as root, neither is one that another user owns. The genuine scan's own folder restores.
struct Untrusted {
  const char* name;
  bool needsRoot;
  const char* said;
  // What is changed in the cleaned tree's backup folder bk; first is the first record's backup.
  bool (*change)(const std::u16string& bk, const std::u16string& first);
};

bool Mode(const std::u16string& path, mode_t mode) { return ::chmod(PosixBytesFromText(path).c_str(), mode) == 0; }
bool Owner(const std::u16string& path, uid_t user) { return ::lchown(PosixBytesFromText(path).c_str(), user, user) == 0; }
std::u16string Parent(const std::u16string& path) { return path.substr(0, path.rfind(u'/')); }

const Untrusted kUntrusted[] = {
    {"the folder writable by every user", false, "can be written by every user; nothing was restored",
     [](const std::u16string& bk, const std::u16string&) { return Mode(bk, 0777); }},
    {"the folder writable by its group", false, "can be written by its group; nothing was restored",
     [](const std::u16string& bk, const std::u16string&) { return Mode(bk, 0775); }},
    {"the manifest writable by every user", false, "can be written by every user; nothing was restored",
     [](const std::u16string& bk, const std::u16string&) { return Mode(ManifestPath(bk), 0666); }},
    {"a backup writable by its group", false, "is not trusted: can be written by its group, not put back",
     [](const std::u16string&, const std::u16string& first) { return Mode(first, 0620); }},
    {"a folder on a backup's way writable by every user", false, "can be written by every user, not put back",
     [](const std::u16string&, const std::u16string& first) { return Mode(Parent(first), 0777); }},
    {"a folder on a backup's way a link", false, "is a link, not put back",
     [](const std::u16string&, const std::u16string& first) {
       const std::string folder = PosixBytesFromText(Parent(first));
       return ::rename(folder.c_str(), (folder + ".real").c_str()) == 0 &&
              ::symlink((folder + ".real").c_str(), folder.c_str()) == 0;
     }},
    {"the folder owned by another user", true, "belongs to user 65534, neither this user nor root; nothing was restored",
     [](const std::u16string& bk, const std::u16string&) { return Owner(bk, 65534); }},
    {"the manifest owned by another user", true, "belongs to user 65534, neither this user nor root; nothing was",
     [](const std::u16string& bk, const std::u16string&) { return Owner(ManifestPath(bk), 65534); }},
    {"a backup owned by another user", true, "belongs to user 65534, neither this user nor root, not put back",
     [](const std::u16string&, const std::u16string& first) { return Owner(first, 65534); }},
};

class UntrustedBackupTest : public ::testing::TestWithParam<Untrusted> {};
void PrintTo(const Untrusted& u, std::ostream* os) { *os << u.name; }

TEST_P(UntrustedBackupTest, IsRefused) {
  const Untrusted& u = GetParam();
  if (u.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  Cleaned c;
  CleanTree(&c);
  const std::vector<BackupRecord> records = ReadManifest(c.backups);
  ASSERT_TRUE(u.change(c.backups, c.backups + Sep() + records[0].backup));
  ToolRun restore = RunTool({u"--restore", c.backups});
  EXPECT_EQ(restore.exitCode, 2) << restore.err;
  std::string all = restore.err;
  for (const std::string& line : restore.lines) all += line + "\n";
  EXPECT_NE(all.find(u.said), std::string::npos) << all;
  Bytes now;
  ASSERT_TRUE(ReadBytes(records[0].original, &now));
  EXPECT_EQ(Hex(now), records[0].after);  // still the cleaned file
}
INSTANTIATE_TEST_SUITE_P(Table, UntrustedBackupTest, ::testing::ValuesIn(kUntrusted));

// Under a umask that lets the group write, the scan's own backup folder is still one the
// restore believes: the folders it makes give group and others no write right.
TEST(RestoreTest, AScanUnderAGroupWritableUmaskStillRestores) {
  const mode_t before = ::umask(002);
  Cleaned c;
  CleanTree(&c);
  ::umask(before);
  struct stat info;
  ASSERT_EQ(::stat(PosixBytesFromText(c.backups).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 022, 0u);
  ExpectAllComeBack(c);
}

// A path through a link in its folder is no path a scan wrote: the original is not sent there.
TEST(RestoreTest, APathThroughALinkedFolderIsRefused) {
  Cleaned c;
  CleanTree(&c);
  const std::vector<BackupRecord> records = ReadManifest(c.backups);
  std::error_code error;
  std::filesystem::create_directory_symlink(ToPath(c.tmp.Path(u"t")), ToPath(c.tmp.Path(u"via")), error);
  ASSERT_FALSE(error) << error.message();
  const std::u16string real = PlatformResolvedPath(c.tmp.Path(u"t/plain.exe"));
  BackupRecord r;
  for (const BackupRecord& each : records) {
    if (each.original == real) r = each;
  }
  ASSERT_FALSE(r.original.empty());
  Bytes kept;
  ASSERT_TRUE(ReadBytes(c.backups + Sep() + r.backup, &kept));
  r.original = PlatformResolvedPath(c.tmp.path()) + u"/via/plain.exe";
  r.backup = StoredBackupRelativePath(r.original, r.stored);
  const std::u16string copy = c.backups + Sep() + r.backup;
  ASSERT_TRUE(MakeFolder(copy.substr(0, copy.rfind(u'/'))));
  ASSERT_TRUE(WriteBytes(copy, kept));
  ASSERT_TRUE(WriteBytes(ManifestPath(c.backups), AsBytes(ManifestLine(r))));
  ToolRun restore = RunTool({u"--restore", c.backups});
  EXPECT_EQ(restore.exitCode, 2) << restore.err;
  ASSERT_EQ(restore.lines.size(), 1u);
  EXPECT_NE(restore.lines[0].find("names a file whose path the system resolves elsewhere"), std::string::npos)
      << restore.lines[0];
  Bytes now;
  ASSERT_TRUE(ReadBytes(real, &now));
  EXPECT_EQ(Hex(now), r.after);
}

// A manifest that is a pipe says so, and the restore neither waits on it nor claims success.
TEST(RestoreTest, AManifestThatIsAPipeSaysWhy) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"bk")));
  ASSERT_EQ(::mkfifo(PosixBytesFromText(ManifestPath(tmp.Path(u"bk"))).c_str(), 0600), 0);
  ToolRun restore = RunTool({u"--restore", tmp.Path(u"bk")});
  EXPECT_EQ(restore.exitCode, 2);
  EXPECT_NE(restore.err.find("(not a regular file (a link, a pipe or a device))"), std::string::npos) << restore.err;
  EXPECT_EQ(restore.err.find("Success"), std::string::npos) << restore.err;
}
#endif

TEST(RestoreTest, AManifestThatIsAFolderSaysWhy) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(ManifestPath(tmp.Path(u"bk"))));
  ToolRun restore = RunTool({u"--restore", tmp.Path(u"bk")});
  EXPECT_EQ(restore.exitCode, 2);
  EXPECT_NE(restore.err.find("(a folder, not a file)"), std::string::npos) << restore.err;
  EXPECT_EQ(restore.err.find("Success"), std::string::npos) << restore.err;
}

// A restore whose rewrite fails says so in its own words (it writes an original back, not a
// cleaned copy), and leaves the cleaned file as it was.
TEST(RestoreTest, AFailedRestoreSaysTheOriginalCannotBeWrittenBack) {
  const struct {
    ReplaceFault fault;
    const char* said;
  } cases[] = {
      {ReplaceFault::kWriteHalf, "cannot be written (the original cannot be written back"},
      {ReplaceFault::kFlush, "cannot be written (the original's copy cannot be flushed to disk"},
      {ReplaceFault::kReplace, "cannot be written (the original cannot take the cleaned file's place"},
  };
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/a.exe"), MakeInfectedImage(4096)));
  ASSERT_EQ(RunTool({u"--backup", tmp.Path(u"bk"), tmp.Path(u"t")}).exitCode, 1);
  Bytes cleaned;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"t/a.exe"), &cleaned));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.said);
    PlatformInjectReplaceFault(k.fault);
    ToolRun restore = RunTool({u"--restore", tmp.Path(u"bk")});
    PlatformInjectReplaceFault(ReplaceFault::kNone);
    EXPECT_EQ(restore.exitCode, 1) << restore.err;
    ASSERT_EQ(restore.lines.size(), 1u);
    EXPECT_NE(restore.lines[0].find(k.said), std::string::npos) << restore.lines[0];
    EXPECT_EQ(restore.lines[0].find("cleaned copy"), std::string::npos) << restore.lines[0];
    Bytes now;
    ASSERT_TRUE(ReadBytes(tmp.Path(u"t/a.exe"), &now));
    EXPECT_EQ(now, cleaned);
  }
}

#ifdef _WIN32
// A 32-bit scanner on 64-bit Windows cleans System32 as it is (not SysWOW64 under its name); its
// restore must put the original back there too, not look for it in SysWOW64.
TEST(RestoreTest, AFileOfSystem32ComesBackToSystem32) {
  BOOL wow64 = FALSE;
  const bool redirected = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
  const std::u16string name = u"quarrow-restore-test.exe";
  const std::u16string system = u"C:\\windows\\system32\\" + name;
  // The test's own reads and writes name the real System32 the way a 32-bit program can.
  const std::u16string forUs = redirected ? u"C:\\windows\\sysnative\\" + name : system;
  const std::u16string wow = u"C:\\windows\\syswow64\\" + name;
  const Bytes image = MakeInfectedImage(4096);
  ASSERT_TRUE(WriteBytes(forUs, image));
  TempDir tmp;
  ToolRun scan = RunTool({u"--backup", tmp.Path(u"bk"), system});
  EXPECT_EQ(scan.exitCode, 1) << scan.err;
  Bytes now;
  ASSERT_TRUE(ReadBytes(forUs, &now));
  EXPECT_NE(now, image);
  ToolRun restore = RunTool({u"--restore", tmp.Path(u"bk")});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  ASSERT_EQ(restore.lines.size(), 1u);
  EXPECT_EQ(restore.lines[0].substr(restore.lines[0].size() - 10), ": restored") << restore.lines[0];
  ASSERT_TRUE(ReadBytes(forUs, &now));
  EXPECT_EQ(now, image);
  if (redirected) {
    EXPECT_FALSE(PathExists(wow));
  }
  DeleteFileW(reinterpret_cast<const wchar_t*>(forUs.c_str()));
}
#endif

}  // namespace
