// quarrow-scan --delphi DIR over installation folders made by the test: each combination of an
// infected, clean, missing or empty unit and backup, what is said of it, what is restored and
// the exit code; natively the stand-in registry gives the version of a folder it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "quarantine/json_text.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"

namespace {

// A compiled unit is no program: the four texts are found in it all the same.
Bytes AsUnit(Bytes image) {
  // Replaces the first two bytes, so the image no longer opens as the program it was built as,
  // while the rest, where the texts lie, is kept; the image needs at least two bytes.
  image[0] = 0xDF, image[1] = 0x00;
  return image;
}
const Bytes kInfectedUnit = AsUnit(MakeInfectedImage());
const Bytes kCleanUnit = AsUnit(MakeCleanImage(3000, 7));
// An empty buffer is written as a zero-length file, the "empty" case, which differs from a null
// pointer, where no file is written at all.
const Bytes kEmpty;

// One installation state: the unit and backup to lay down, the line expected for it and what the
// run must leave behind.
struct UnitCase {
  const char* what;
  const Bytes* unit;    // null: missing
  const Bytes* backup;  // null: missing
  const char* said;     // after "Delphi VERSION: "
  bool restored;        // the unit is afterwards the backup (without -n)
  // 0 when nothing infected remains or is left to restore from, 1 whenever either file is
  // infected, even after a restore, and 2 when unit and backup are both missing.
  int exitCode;
};

// A missing unit with a clean backup is restored yet exits 0; only an infected unit or backup
// raises the code to 1.
const UnitCase kUnitCases[] = {
    {"infected, clean backup", &kInfectedUnit, &kCleanUnit, "unit infected, SysConst.bak clean: restored from SysConst.bak",
     true, 1},
    {"infected, no backup", &kInfectedUnit, nullptr,
     "unit infected, SysConst.bak missing: infected, not cleaned: no clean SysConst.bak; restore Lib\\SysConst.dcu "
     "from the installation disc",
     false, 1},
    {"infected, infected backup", &kInfectedUnit, &kInfectedUnit,
     "unit infected, SysConst.bak infected: infected, not cleaned: no clean SysConst.bak; restore Lib\\SysConst.dcu "
     "from the installation disc",
     false, 1},
    {"infected, empty backup", &kInfectedUnit, &kEmpty,
     "unit infected, SysConst.bak empty: infected, not cleaned: no clean SysConst.bak; restore Lib\\SysConst.dcu "
     "from the installation disc",
     false, 1},
    {"clean, clean backup", &kCleanUnit, &kCleanUnit, "unit clean, SysConst.bak clean", false, 0},
    {"clean, no backup", &kCleanUnit, nullptr, "unit clean, SysConst.bak missing", false, 0},
    {"clean, infected backup", &kCleanUnit, &kInfectedUnit,
     "unit clean, SysConst.bak infected: SysConst.bak is infected and the dialog's start-up repair would copy it over "
     "the unit: delete it or put a clean copy of the unit in its place",
     false, 1},
    {"missing, clean backup", nullptr, &kCleanUnit, "unit missing, SysConst.bak clean: restored from SysConst.bak", true, 0},
    {"missing, no backup", nullptr, nullptr,
     "unit missing, SysConst.bak missing: no clean SysConst.bak; restore Lib\\SysConst.dcu from the installation disc",
     false, 2},
};

// Creates name/Lib under the scratch folder and writes only the files given; a null pointer leaves
// that file absent.
std::u16string Install(const TempDir& tmp, const std::u16string& name, const Bytes* unit, const Bytes* backup) {
  const std::u16string root = tmp.Path(name);
  EXPECT_TRUE(MakeFolder(tmp.Path(name + u"/Lib")));
  if (unit != nullptr) {
    EXPECT_TRUE(WriteBytes(tmp.Path(name + u"/Lib/SysConst.dcu"), *unit));
  }
  if (backup != nullptr) {
    EXPECT_TRUE(WriteBytes(tmp.Path(name + u"/Lib/SysConst.bak"), *backup));
  }
  return root;
}

// Joined with kPathSeparator, the form in which the tool names the unit in its lines.
std::u16string UnitPath(const std::u16string& root) {
  return root + kPathSeparator + u"Lib" + kPathSeparator + u"SysConst.dcu";
}

TEST(DelphiUnitsTest, EachInstallationIsReportedAndRestoredFromACleanBackup) {
  for (const UnitCase& c : kUnitCases) {
    // Each case runs twice, in its own TempDir, so the dry run's folder is never the one the real
    // run changes.
    for (bool dryRun : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (dryRun ? ", dry run" : ""));
      TempDir tmp;
      const std::u16string root = Install(tmp, u"d7", c.unit, c.backup);
      std::vector<std::u16string> args = {u"--delphi", root};
      if (dryRun) args.insert(args.begin(), u"-n");
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      ASSERT_EQ(run.lines.size(), 1u) << run.err;
      std::string said = c.said;
      // Only cases with restored set hold "restored", so find never returns npos here; "…:
      // restored from SysConst.bak" becomes "…: would be restored from SysConst.bak (dry run)".
      if (dryRun && c.restored) said.replace(said.find("restored"), std::string::npos, "would be restored from SysConst.bak (dry run)");
      // No registry entry names the scratch folder, so the version is never known in this test.
      EXPECT_EQ(run.lines[0], Narrow(UnitPath(root)) + ": Delphi (version not known): " + said);
      Bytes now;
      const bool present = ReadBytes(UnitPath(root), &now);
      // A real restore makes the unit equal to the backup, and the backup must not be moved away.
      if (c.restored && !dryRun) {
        EXPECT_TRUE(present && now == *c.backup);
        Bytes backup;
        EXPECT_TRUE(ReadBytes(tmp.Path(u"d7/Lib/SysConst.bak"), &backup) && backup == *c.backup);  // it stays
      } else {
        // Otherwise the unit exists exactly when the case wrote one, with its bytes unchanged; a
        // dry run never writes.
        EXPECT_EQ(present, c.unit != nullptr);
        EXPECT_TRUE(!present || now == *c.unit);
      }
    }
  }
}

TEST(DelphiUnitsTest, JsonAndSeveralFoldersInTheirOrder) {
  TempDir tmp;
  const std::u16string d5 = Install(tmp, u"d5", &kCleanUnit, nullptr);
  const std::u16string d7 = Install(tmp, u"d7", &kInfectedUnit, &kCleanUnit);
  const std::u16string missing = tmp.Path(u"none");
  const ToolRun run = RunTool({u"--json", u"--delphi", d5, missing, d7});
  // Folders are reported in the order named; the missing one goes to err only, and its exit code 2
  // gives way to 1.
  EXPECT_EQ(run.exitCode, 1) << run.err;  // the infected unit outweighs the missing folder
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "{" + JsonPathMembers(UnitPath(d5)) +
                              ",\"delphi\":\"(version not known)\",\"unit\":\"clean\",\"backup\":\"missing\"}");
  EXPECT_EQ(run.lines[1], "{" + JsonPathMembers(UnitPath(d7)) +
                              ",\"delphi\":\"(version not known)\",\"unit\":\"infected\",\"backup\":\"clean\","
                              "\"action\":\"restored from SysConst.bak\"}");
  EXPECT_NE(run.err.find("{" + JsonPathMembers(missing) + ",\"result\":\"cannot read\",\"reason\":\"no such folder\"}"),
            std::string::npos)
      << run.err;
  // A folder that is missing alone is an error.
  EXPECT_EQ(RunTool({u"--delphi", missing}).exitCode, 2);
}

// Each of these combinations is refused with exit code 2 before any folder is reported.
TEST(DelphiUnitsTest, OptionsThatDoNotGoWithIt) {
  for (const std::vector<std::u16string>& args :
       {std::vector<std::u16string>{u"--delphi", u"--all-files", u"x"}, {u"--delphi", u"--backup", u"b", u"x"},
        {u"--delphi", u"--restore", u"b"}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.lines.empty());
  }
#ifndef _WIN32
  // No registry here: an installation folder must be named.
  const ToolRun run = RunTool({u"--delphi"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("needs an installation folder"), std::string::npos) << run.err;
#endif
}

#ifndef _WIN32
// Little-endian UTF-16 followed by a two-byte zero: u"A" gives the bytes 'A', 0, 0, 0.
std::string Utf16Data(const std::u16string& text) {
  std::string data;
  for (char16_t c : text) data += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return data + std::string(2, '\0');
}

// A folder that the registry names is given its version.
TEST(DelphiUnitsTest, TheRegistryGivesTheVersionOfAFolderItNames) {
  TempDir tmp;
  const std::u16string d6 = Install(tmp, u"d6", &kCleanUnit, &kCleanUnit);
  // Cleared before the run so no earlier value names a folder, and again before the checks so a
  // failed ASSERT cannot leave the value set for later tests.
  PosixRegistryClear();
  // The key's last part, 6.0, is the version the line is expected to name for this folder.
  PosixRegistrySetValue(u"SOFTWARE\\Borland\\Delphi\\6.0", u"RootDir", Utf16Data(d6));
  const ToolRun run = RunTool({u"--delphi", d6});
  PosixRegistryClear();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Narrow(UnitPath(d6)) + ": Delphi 6.0: unit clean, SysConst.bak clean");
}
#endif

}  // namespace
