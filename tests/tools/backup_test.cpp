// Backups of originals: SHA-256 against published vectors, the escaping of backup names, the
// manifest's lines, and whole scans where two files could once share one backup.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"
#include "quarantine/backup.h"
#include "quarantine/json_text.h"
#include "quarantine/manifest.h"
#include "tools/quarrow-scan/output.h"
#include "quarantine/sha256.h"

namespace {

// '/' in an expected path stands for the system's separator.
std::u16string Native(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/') c = kPathSeparator;
  }
  return path;
}

TEST(Sha256Test, PublishedVectors) {
  const std::string million(1000000, 'a');
  const struct {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input.data(), c.input.size()), c.digest) << c.input.size();
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  for (size_t cut = 0; cut <= data.size(); cut += 13) {
    for (size_t piece : {size_t(1), size_t(55), size_t(64), size_t(65)}) {
      std::string part = data.substr(0, cut);
      Sha256State state;
      Sha256Begin(&state);
      for (size_t at = 0; at < part.size(); at += piece) Sha256Add(&state, part.data() + at, std::min(piece, part.size() - at));
      EXPECT_EQ(Sha256End(&state), Sha256Hex(part.data(), part.size())) << cut << " in pieces of " << piece;
    }
  }
}

struct EscapeCase {
  std::u16string part, escaped;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << Narrow(c.part); }

class BackupNameTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(BackupNameTest, EveryPartGetsANameOfItsOwn) { EXPECT_EQ(Narrow(EscapeBackupName(GetParam().part)), Narrow(GetParam().escaped)); }

std::vector<EscapeCase> EscapeCases() {
  std::vector<EscapeCase> cases = {
      {u"ab.exe", u"ab.exe"},
      {u"a:b.exe", u"a%3Ab.exe"},
      {u"a%3Ab.exe", u"a%253Ab.exe"},  // the escape character itself, so the two stay apart
      {u"%", u"%25"},
      {u"a<b>c\"d|e?f*g", u"a%3Cb%3Ec%22d%7Ce%3Ff%2Ag"},
      {u"back\\slash.exe", u"back%5Cslash.exe"},
      {u"tab\there", u"tab%09here"},
      {u"ends.", u"ends%2E"},
      {u"ends ", u"ends%20"},
      {u"mid. dle", u"mid. dle"},
      {u"CON", u"%43ON"},
      {u"nul.exe", u"%6Eul.exe"},
      {u"Com7.dll", u"%43om7.dll"},
      {u"com10.dll", u"com10.dll"},
      {u"console.exe", u"console.exe"},
      {u"程序.exe", u"程序.exe"},
  };
#ifndef _WIN32
  // Bytes that are not UTF-8, as a POSIX name holds them.
  cases.push_back({PosixTextFromBytes("\xff\xfe.exe"), u"%FF%FE.exe"});
#endif
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Table, BackupNameTest, ::testing::ValuesIn(EscapeCases()));

TEST(BackupPathTest, TheDriveOrRootIsTheFirstFolder) {
  EXPECT_EQ(BackupRelativePath(u"/a/b.exe"), Native(u"a/b.exe"));
  EXPECT_EQ(BackupRelativePath(u"/a:b/c.exe"), Native(u"a%3Ab/c.exe"));
#ifdef _WIN32
  EXPECT_EQ(BackupRelativePath(u"C:\\a\\b.exe"), u"C\\a\\b.exe");
  EXPECT_EQ(BackupRelativePath(u"d:\\x.dll"), u"D\\x.dll");
  EXPECT_EQ(BackupRelativePath(u"\\\\server\\share\\x.exe"), u"UNC\\server\\share\\x.exe");
#else
  EXPECT_EQ(BackupRelativePath(u"/a\\b.exe"), u"a%5Cb.exe");  // one POSIX name, not two parts
#endif
}

TEST(ManifestTest, LinesReadBackExactly) {
  std::vector<std::u16string> names = {u"/t/plain.exe", u"/t/\"quoted\"\\and\x1b.exe", u"/t/程序 \x202E.exe"};
#ifdef _WIN32
  names.push_back(std::u16string(u"C:\\t\\lone") + char16_t(0xD800) + u".exe");
#else
  names.push_back(PosixTextFromBytes("/t/\xff\xfe\x80.exe"));
#endif
  for (const std::u16string& name : names) {
    BackupRecord record;
    record.original = name;
    record.backup = name.substr(1) + u"%25";
    record.size = 4096;
    record.before = Sha256Hex("a", 1);
    record.after = Sha256Hex("b", 1);
    const std::string line = ManifestLine(record);
    ASSERT_EQ(line.back(), '\n');
    BackupRecord back;
    std::string error;
    ASSERT_TRUE(ParseManifestLine(line.substr(0, line.size() - 1), &back, &error)) << error << ": " << line;
    EXPECT_EQ(back.original, record.original) << line;
    EXPECT_EQ(back.backup, record.backup) << line;
    EXPECT_EQ(back.size, record.size);
    EXPECT_EQ(back.before, record.before);
    EXPECT_EQ(back.after, record.after);
  }
}

TEST(ManifestTest, AnythingButAWholeRecordIsRefused) {
  BackupRecord record;
  record.original = u"/t/a.exe";
  record.backup = u"t/a.exe";
  record.size = 10;
  record.before = Sha256Hex("a", 1);
  record.after = Sha256Hex("b", 1);
  std::string good = ManifestLine(record);
  good.pop_back();
  const std::string bad[] = {
      "",
      "{}",
      good.substr(0, good.size() - 1),          // cut short
      good + "x",                               // trailing text
      good.substr(0, good.find("\"size\"")) + "\"size\":-1" + good.substr(good.find(",\"sha256_before\"")),
      good.substr(0, good.find("\"sha256_before\"")) + "\"sha256_before\":\"00\"" + good.substr(good.find(",\"sha256_after\"")),
      "{\"path\":\"/t/a\\ud800.exe\",\"backup\":\"x\",\"size\":1}",  // a lone surrogate and no bytes
      "{\"path\":\"/t/a.exe\",\"path_bytes\":\"!!!!\",\"backup\":\"x\",\"size\":1}",
      "not json at all",
  };
  for (const std::string& line : bad) {
    BackupRecord back;
    std::string error;
    EXPECT_FALSE(ParseManifestLine(line, &back, &error)) << line;
  }
  BackupRecord back;
  std::string error;
  EXPECT_TRUE(ParseManifestLine(good, &back, &error)) << error;
}

TEST(Base64DecodeTest, InvertsTheEncoderAndRefusesWhatItNeverGives) {
  const std::string samples[] = {"", "f", "fo", "foo", "foob", std::string("\xff\x00\x80\x7f", 4)};
  for (const std::string& s : samples) {
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64(s), &back)) << Base64(s);
    EXPECT_EQ(back, s);
  }
  for (const char* text : {"Zg=", "Z===", "Zg==Zg==", "Z*==", "=Zg="}) {
    std::string back;
    EXPECT_FALSE(Base64Decode(text, &back)) << text;
  }
}

// ---- whole scans ------------------------------------------------------------------------------

// An infected image told apart from others by its size, so a backup shows whose original it is.
Bytes Infected(int k) { return MakeInfectedImage(4096 + 512 * k); }

struct CollisionCase {
  const char* name;
  // Makes the files in tmp and gives the paths to name on the command line, each with its image.
  std::function<bool(const TempDir&, std::vector<std::u16string>*, std::vector<Bytes>*)> make;
};
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

class CollisionTest : public ::testing::TestWithParam<CollisionCase> {};

// Every file named is cleaned with a backup of its own that holds its own original, and a
// restore gives every file back byte for byte.
TEST_P(CollisionTest, EachFileHasItsOwnBackupAndComesBack) {
  TempDir tmp;
  std::vector<std::u16string> files;
  std::vector<Bytes> images;
  if (!GetParam().make(tmp, &files, &images)) GTEST_SKIP() << "this file system cannot hold the case";
  const std::u16string backups = tmp.Path(u"bk");
  std::vector<std::u16string> args = {u"-j", u"1", u"--backup", backups};
  args.insert(args.end(), files.begin(), files.end());
  ToolRun scan = RunTool(args);
  EXPECT_EQ(scan.exitCode, 1) << scan.err;
  ASSERT_EQ(scan.lines.size(), files.size()) << scan.err;
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(scan.lines[i], EscapedPath(files[i]) + ": cleaned") << scan.err;
  const std::vector<BackupRecord> records = ReadManifest(backups);
  ASSERT_EQ(records.size(), files.size());
  for (size_t i = 0; i < records.size(); ++i) {
    Bytes kept;
    ASSERT_TRUE(ReadKept(Native(backups + u"/" + records[i].backup), &kept)) << Narrow(records[i].backup);
    EXPECT_EQ(kept, images[i]) << Narrow(records[i].backup);
    EXPECT_EQ(records[i].before, Sha256Hex(images[i].data(), images[i].size()));
    for (size_t j = 0; j < i; ++j) EXPECT_NE(records[i].backup, records[j].backup);
    Bytes now;
    ASSERT_TRUE(ReadBytes(files[i], &now));
    EXPECT_NE(now, images[i]);
    EXPECT_EQ(records[i].after, Sha256Hex(now.data(), now.size()));
  }
  ToolRun restore = RunTool({u"--restore", backups});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  ASSERT_EQ(restore.lines.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(restore.lines[i], EscapedPath(records[i].original) + ": restored");
    Bytes now;
    ASSERT_TRUE(ReadBytes(files[i], &now));
    EXPECT_EQ(now, images[i]) << Narrow(files[i]);
  }
}

bool Put(const TempDir& tmp, const std::u16string& relative, int k, std::vector<std::u16string>* files,
         std::vector<Bytes>* images) {
  const std::u16string path = tmp.Path(relative);
  const size_t cut = path.rfind(kPathSeparator);
  if (!MakeFolder(path.substr(0, cut)) || !WriteBytes(path, Infected(k))) return false;
  files->push_back(path);
  images->push_back(Infected(k));
  return true;
}

std::vector<CollisionCase> CollisionCases() {
  std::vector<CollisionCase> cases = {
      {"escape character beside what it escapes",
       [](const TempDir& t, std::vector<std::u16string>* f, std::vector<Bytes>* i) {
         return Put(t, u"t/a%3Ab.exe", 0, f, i) && Put(t, u"t/a%253Ab.exe", 1, f, i);
       }},
      {"long name",
       [](const TempDir& t, std::vector<std::u16string>* f, std::vector<Bytes>* i) {
         // 250 bytes (and UTF-16 units): the backup's temporary name must not make it longer.
         return Put(t, u"t/" + std::u16string(246, u'n') + u".exe", 0, f, i);
       }},
#ifndef _WIN32
      {"colon dropped",
       [](const TempDir& t, std::vector<std::u16string>* f, std::vector<Bytes>* i) {
         return Put(t, u"t/a:b.exe", 0, f, i) && Put(t, u"t/ab.exe", 1, f, i);
       }},
      {"dot-dot through a link",
       [](const TempDir& t, std::vector<std::u16string>* f, std::vector<Bytes>* i) {
         if (!Put(t, u"t/x.exe", 0, f, i) || !Put(t, u"elsewhere/x.exe", 1, f, i) || !MakeFolder(t.Path(u"elsewhere/sub"))) {
           return false;
         }
         if (::symlink(Narrow(t.Path(u"elsewhere/sub")).c_str(), Narrow(t.Path(u"t/link")).c_str()) != 0) return false;
         (*f)[1] = t.Path(u"t/link/../x.exe");  // the kernel's elsewhere/x.exe, lexically t/x.exe
         return true;
       }},
      {"case twins",
       [](const TempDir& t, std::vector<std::u16string>* f, std::vector<Bytes>* i) {
         if (!Put(t, u"t/Bin/app.exe", 0, f, i) || !Put(t, u"t/bin/app.exe", 1, f, i)) return false;
         Bytes first;
         return ReadBytes(t.Path(u"t/Bin/app.exe"), &first) && first == Infected(0);  // not one folder
       }},
      {"bytes that are not UTF-8 and a backslash",
       [](const TempDir& t, std::vector<std::u16string>* f, std::vector<Bytes>* i) {
         return Put(t, u"t/" + PosixTextFromBytes("\xff.exe"), 0, f, i) && Put(t, u"t/%FF.exe", 1, f, i) &&
                Put(t, u"t/a\\b.exe", 2, f, i) && Put(t, u"t/a/b.exe", 3, f, i);
       }},
#endif
  };
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Table, CollisionTest, ::testing::ValuesIn(CollisionCases()),
                         [](const ::testing::TestParamInfo<CollisionCase>& c) {
                           std::string name;
                           for (const char* p = c.param.name; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

// Where the backup's name is taken by a file that no line of the manifest names as a backup of
// this path (a stray file, a name in another case where the backup disk ignores case), nothing is
// replaced, the file is left as it was and the reason is given.
TEST(BackupTest, ATakenNameLeavesTheFileAsItWas) {
  for (const bool json : {false, true}) {
    TempDir tmp;
    ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
    ASSERT_TRUE(WriteBytes(tmp.Path(u"t/App.exe"), Infected(0)));
    const std::u16string backups = tmp.Path(u"bk");
    // A first scan shows where the backup goes; the file is then infected anew.
    ASSERT_EQ(RunTool({u"--backup", backups, tmp.Path(u"t")}).exitCode, 1);
    std::vector<BackupRecord> first = ReadManifest(backups);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(WriteBytes(tmp.Path(u"t/App.exe"), Infected(1)));
    ASSERT_TRUE(WriteBytes(ManifestPath(backups), Bytes{}));  // the file under the name is no known backup
#ifdef _WIN32
    // The backup disk ignores case: a twin in another case holds the name as well.
    const std::u16string taken = Native(backups + u"/" + first[0].backup);
    const std::u16string twin = taken.substr(0, taken.size() - 11) + u"aPP.EXE.QRQ";
    ASSERT_TRUE(PlatformRenameReplacing(taken, twin));
#endif
    std::vector<std::u16string> args = {u"--backup", backups, tmp.Path(u"t")};
    if (json) args.insert(args.begin(), u"--json");
    ToolRun again = RunTool(args);
    EXPECT_EQ(again.exitCode, 1);
    ASSERT_EQ(again.lines.size(), 1u);
    EXPECT_NE(again.lines[0].find("infected, not cleaned"), std::string::npos) << again.lines[0];
    EXPECT_NE(again.err.find("is taken"), std::string::npos) << again.err;
    if (json) {
      EXPECT_EQ(again.err.rfind("{\"path\":", 0), 0u) << again.err;
      EXPECT_NE(again.err.find("\"result\":\"not cleaned\",\"reason\":\"backup failed ("), std::string::npos) << again.err;
    }
    Bytes now, kept;
    ASSERT_TRUE(ReadBytes(tmp.Path(u"t/App.exe"), &now));
    EXPECT_EQ(now, Infected(1));
    ASSERT_TRUE(ReadKept(Native(backups + u"/" + first[0].backup), &kept));
    EXPECT_EQ(kept, Infected(0));  // the first original is still there
    EXPECT_EQ(ReadManifest(backups).size(), 0u);
    // No temporary file is left beside the backup.
    const std::u16string where = Native(backups + u"/" + first[0].backup);
    EXPECT_EQ(ListNames(where.substr(0, where.rfind(kPathSeparator) + 1)).size(), 1u);
  }
}

// A program infected again with other bytes (rebuilt with an infected Delphi) is cleaned again:
// each clean keeps its own backup version beside the earlier ones, and the restore puts back the
// original of the last clean.
TEST(BackupTest, EachCleanOfOtherBytesKeepsAVersionOfItsOwn) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
  const std::u16string backups = tmp.Path(u"bk");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(WriteBytes(tmp.Path(u"t/App.exe"), Infected(round)));
    ToolRun run = RunTool({u"--backup", backups, tmp.Path(u"t")});
    ASSERT_EQ(run.lines.size(), 1u) << run.err;
    EXPECT_EQ(run.lines[0], EscapedPath(tmp.Path(u"t/App.exe")) + ": cleaned") << run.err;
  }
  const std::vector<BackupRecord> records = ReadManifest(backups);
  ASSERT_EQ(records.size(), 3u);
  const char16_t* versions[] = {u".qrq", u"%v2.qrq", u"%v3.qrq"};
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Narrow(records[round].backup), Narrow(BackupRelativePath(records[round].original) + versions[round]));
    Bytes kept;
    ASSERT_TRUE(ReadKept(Native(backups + u"/" + records[round].backup), &kept));
    EXPECT_EQ(kept, Infected(round));
  }
  ToolRun restore = RunTool({u"--restore", backups});
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"t/App.exe"), &now));
  EXPECT_EQ(now, Infected(2)) << restore.err;
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_NE(restore.err.find("restored: 1\n"), std::string::npos) << restore.err;
  EXPECT_NE(restore.err.find("backups of earlier cleans, kept: 2\n"), std::string::npos) << restore.err;
  ASSERT_EQ(restore.lines.size(), 3u);
  EXPECT_NE(restore.lines[0].find("is of an earlier clean, kept"), std::string::npos) << restore.lines[0];
  EXPECT_EQ(restore.lines[2], EscapedPath(records[2].original) + ": restored");
}

// A backup made before a late refusal (here the replacement itself refused, as for a file open
// for writing) serves the next scan of the same bytes: the file is cleaned with it, the manifest
// keeps one line, and the restore puts the original back. Where the run ended between the backup
// and its line, the line is added then.
TEST(BackupTest, AnEarlierBackupOfTheSameBytesServesTheClean) {
  for (const bool lineLost : {false, true}) {
    SCOPED_TRACE(lineLost ? "its line lost" : "its line written");
    TempDir tmp;
    ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
    ASSERT_TRUE(WriteBytes(tmp.Path(u"t/App.exe"), Infected(0)));
    const std::u16string backups = tmp.Path(u"bk");
    PlatformInjectReplaceFault(ReplaceFault::kReplace);
    ToolRun refused = RunTool({u"--backup", backups, tmp.Path(u"t")});
    PlatformInjectReplaceFault(ReplaceFault::kNone);
    ASSERT_EQ(refused.lines.size(), 1u);
    ASSERT_NE(refused.lines[0].find("infected, not cleaned"), std::string::npos) << refused.lines[0];
    const std::vector<BackupRecord> first = ReadManifest(backups);
    ASSERT_EQ(first.size(), 1u);
    if (lineLost) {
      ASSERT_TRUE(WriteBytes(ManifestPath(backups), Bytes{}));
    }

    ToolRun again = RunTool({u"--backup", backups, tmp.Path(u"t")});
    EXPECT_EQ(again.exitCode, 1) << again.err;
    ASSERT_EQ(again.lines.size(), 1u);
    EXPECT_EQ(again.lines[0], EscapedPath(tmp.Path(u"t/App.exe")) + ": cleaned") << again.err;
    const std::vector<BackupRecord> after = ReadManifest(backups);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].backup, first[0].backup);
    EXPECT_EQ(after[0].before, first[0].before);
    const std::u16string where = Native(backups + u"/" + first[0].backup);
    EXPECT_EQ(ListNames(where.substr(0, where.rfind(kPathSeparator) + 1)).size(), 1u);

    ToolRun restore = RunTool({u"--restore", backups});
    EXPECT_EQ(restore.exitCode, 0) << restore.err;
    Bytes now;
    ASSERT_TRUE(ReadBytes(tmp.Path(u"t/App.exe"), &now));
    EXPECT_EQ(now, Infected(0));
  }
}

// A plain copy that version 1.0.0 left in the folder, named by its line, holding the very bytes:
// it serves the clean, and no encoded one is made beside it.
TEST(BackupTest, APlainCopyOfVersion100OfTheSameBytesServesTheClean) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"t/App.exe"), Infected(0)));
  const std::u16string backups = tmp.Path(u"bk");
  // What 1.0.0 would have written: a scan's record, rewritten as a plain copy and its line.
  PlatformInjectReplaceFault(ReplaceFault::kReplace);
  RunTool({u"--backup", backups, tmp.Path(u"t")});
  PlatformInjectReplaceFault(ReplaceFault::kNone);
  std::vector<BackupRecord> records = ReadManifest(backups);
  ASSERT_EQ(records.size(), 1u);
  const std::u16string encoded = Native(backups + u"/" + records[0].backup);
  ASSERT_TRUE(PlatformDeleteFile(encoded));
  BackupRecord plain = records[0];
  plain.stored.clear();
  plain.backup = BackupRelativePath(plain.original);
  ASSERT_TRUE(WriteBytes(Native(backups + u"/" + plain.backup), Infected(0)));
  const std::string line = ManifestLine(plain);
  ASSERT_TRUE(WriteBytes(ManifestPath(backups), Bytes(line.begin(), line.end())));

  ToolRun again = RunTool({u"--backup", backups, tmp.Path(u"t")});
  EXPECT_EQ(again.exitCode, 1) << again.err;
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_EQ(again.lines[0], EscapedPath(tmp.Path(u"t/App.exe")) + ": cleaned") << again.err;
  EXPECT_FALSE(PathExists(encoded));
  ASSERT_EQ(ReadManifest(backups).size(), 1u);
  EXPECT_EQ(RunTool({u"--restore", backups}).exitCode, 0);
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"t/App.exe"), &now));
  EXPECT_EQ(now, Infected(0));
}

}  // namespace
