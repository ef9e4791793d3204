// The Delphi repair's cases over whichever registry the test program's backend fills.
#include "tests/repair/repair_cases.h"

#include <string>
#include <vector>

#include "platform/paths.h"
#include "repair/delphi_repair.h"
#include "tests/support/text.h"

namespace {

const Bytes kBackup = {'g', 'o', 'o', 'd', ' ', 'u', 'n', 'i', 't'};
const Bytes kDamaged = {'i', 'n', 'f', 'e', 'c', 't', 'e', 'd'};
const Bytes kNone = {'n', 'o', 'n', 'e'};
const Bytes kEmpty;
const Bytes kOneByte = {'x'};
const Bytes kBackup4 = {'f', 'o', 'u', 'r'};
const Bytes kBackup5 = {'f', 'i', 'v', 'e'};
const Bytes kBackup6 = {'s', 'i', 'x'};
const Bytes kBackup7 = {'s', 'e', 'v', 'e', 'n'};

std::u16string LibFile(const std::u16string& root, const std::u16string& name) {
  return root + kPathSeparator + u"Lib" + kPathSeparator + name;
}

std::u16string FolderOf(char digit) { return std::u16string(u"d") + static_cast<char16_t>(digit); }

}  // namespace

// Makes a scratch installation under tmp_ with a Lib folder. A null backup or unit leaves that
// file absent. The checks are EXPECT rather than ASSERT, so a failed write is reported but the
// test goes on.
std::u16string DelphiRepair::Install(const std::u16string& name, const Bytes* backup, const Bytes* unit) {
  std::u16string root = tmp_.Path(name);
  EXPECT_TRUE(MakeFolder(root + kPathSeparator + u"Lib"));
  if (backup) {
    EXPECT_TRUE(WriteBytes(LibFile(root, u"SysConst.bak"), *backup));
  }
  if (unit) {
    EXPECT_TRUE(WriteBytes(LibFile(root, u"SysConst.dcu"), *unit));
  }
  return root;
}

// Reading failure, including a missing file, yields kNone, so "no unit" compares equal to kNone
// and never to real contents.
Bytes DelphiRepair::Unit(const std::u16string& root) {
  Bytes bytes;
  if (!ReadBytes(LibFile(root, u"SysConst.dcu"), &bytes)) bytes = kNone;
  return bytes;
}

// Each row lists one case's installations. Within a row each digit appears once, so every
// installation gets its own folder "d<digit>". Rows with readOnlyUnit set always give a unit,
// since only an existing file can be made read-only.
std::vector<RepairCase> RepairCases() {
  // digit, how the key names it, backup, unit, read-only unit, unit after, backup and names checked
  return {
      {"nothing happens without keys", {{'7', Named::kNot, &kBackup, &kDamaged, false, &kDamaged, false}}},
      {"only 7.0 named: repaired, and the backup stays",
       {{'7', Named::kRootDir, &kBackup, &kDamaged, false, &kBackup, true}}},
      {"a missing unit is made", {{'6', Named::kRootDir, &kBackup, nullptr, false, &kBackup, false}}},
      {"without a backup nothing is copied",
       {{'4', Named::kRootDir, nullptr, nullptr, false, nullptr, true},
        {'5', Named::kRootDir, nullptr, &kDamaged, false, &kDamaged, false},
        {'6', Named::kRootDir, nullptr, &kDamaged, false, &kDamaged, false},
        {'7', Named::kRootDir, nullptr, nullptr, false, nullptr, true}}},
      // A 0-byte backup would wipe the unit out at every start; a one-byte one is still copied.
      {"an empty backup is never copied",
       {{'5', Named::kRootDir, &kEmpty, &kDamaged, false, &kDamaged, false},
        {'6', Named::kRootDir, &kEmpty, nullptr, false, nullptr, true},
        {'7', Named::kRootDir, &kOneByte, &kDamaged, false, &kOneByte, false}}},
      {"each version gets its own backup",
       {{'4', Named::kRootDir, &kBackup4, &kDamaged, false, &kBackup4, false},
        {'5', Named::kRootDir, &kBackup5, &kDamaged, false, &kBackup5, false},
        {'6', Named::kRootDir, &kBackup6, &kDamaged, false, &kBackup6, false},
        {'7', Named::kRootDir, &kBackup7, nullptr, false, &kBackup7, false}}},
      {"a key without RootDir is passed over and the next repaired",
       {{'4', Named::kOtherValue, &kBackup, &kDamaged, false, &kDamaged, false},
        {'5', Named::kOtherValue, &kBackup, &kDamaged, false, &kDamaged, false},
        {'6', Named::kRootDir, &kBackup, &kDamaged, false, &kBackup, false}}},
      {"a folder ending in the separator is repaired alike",
       {{'7', Named::kRootDirWithSeparator, &kBackup, &kDamaged, false, &kBackup, false}}},
      {"a read-only first unit stays while the later ones are repaired",
       {{'4', Named::kRootDir, &kBackup, &kDamaged, true, &kDamaged, false},
        {'7', Named::kRootDir, &kBackup, &kDamaged, false, &kBackup, false}}},
      {"a read-only unit between others stays while they are repaired",
       {{'4', Named::kRootDir, &kBackup, &kDamaged, false, &kBackup, false},
        {'5', Named::kRootDir, &kBackup, &kDamaged, true, &kDamaged, false},
        {'7', Named::kRootDir, &kBackup, &kDamaged, false, &kBackup, false}}},
  };
}

// Passes the case's text to TestNameOf, so each instantiated test is named after its row.
std::string RepairCaseName(const ::testing::TestParamInfo<RepairCase>& info) {
  return TestNameOf(info.param.name);
}

// Every installation is made and named before the one repair run, so the repair sees the whole
// case at once, in the same state a real start would find.
TEST_P(DelphiRepairCases, LeavesEachInstallationAsTheTableSays) {
  const RepairCase& c = GetParam();
  std::vector<std::u16string> roots;
  for (const CaseInstall& install : c.installs) {
    const std::u16string root = Install(FolderOf(install.digit), install.backup, install.unit);
    roots.push_back(root);
    // This is done after Install has written the unit. The ASSERT ends the case early if the
    // backend cannot make the unit read-only, since the outcome would then mean nothing.
    if (install.readOnlyUnit) {
      ASSERT_TRUE(kRepairBackend.makeReadOnly(LibFile(root, u"SysConst.dcu")));
    }
    switch (install.named) {
      case Named::kNot: break;
      case Named::kRootDir: kRepairBackend.nameFolder(install.digit, root); break;
      // The same folder plus a trailing separator. With root "/tmp/x/d7" the value names
      // "/tmp/x/d7/", and the repair must still find "/tmp/x/d7/Lib/SysConst.dcu".
      case Named::kRootDirWithSeparator: kRepairBackend.nameFolder(install.digit, root + kPathSeparator); break;
      case Named::kOtherValue: kRepairBackend.nameInOtherValue(install.digit, root); break;
    }
  }
  RestoreDelphiSysConst();
  for (size_t i = 0; i < c.installs.size(); ++i) {
    const CaseInstall& install = c.installs[i];
    SCOPED_TRACE(std::string("Delphi ") + install.digit + ".0");
    // A null unitAfter means the unit must still be missing, which Unit reports as kNone.
    EXPECT_EQ(Unit(roots[i]), install.unitAfter ? *install.unitAfter : kNone);
    // The expected list is the backup's name, then the unit's, each only if that file should
    // exist. Any other file left in Lib, or one made that should not be, fails the comparison.
    if (install.backupAfterChecked) {
      std::vector<std::u16string> names;
      if (install.backup) {
        Bytes backup;
        ASSERT_TRUE(ReadBytes(LibFile(roots[i], u"SysConst.bak"), &backup));
        EXPECT_EQ(backup, *install.backup);
        names.push_back(u"SysConst.bak");
      }
      if (install.unitAfter) names.push_back(u"SysConst.dcu");
      EXPECT_EQ(ListNames(roots[i] + kPathSeparator + u"Lib"), names);
    }
    // Undone per installation after its checks, so the scratch folder can be removed when tmp_
    // goes.
    if (install.readOnlyUnit) kRepairBackend.makeWritable(LibFile(roots[i], u"SysConst.dcu"));
  }
}

// After a successful repair the unit is damaged again. A second run must restore it once more, so
// nothing from the first run may keep the copy from happening again.
TEST_F(DelphiRepair, EveryRunCopiesAgain) {
  std::u16string root = Install(u"d7", &kBackup, &kDamaged);
  kRepairBackend.nameFolder('7', root);
  RestoreDelphiSysConst();
  ASSERT_EQ(Unit(root), kBackup);
  ASSERT_TRUE(WriteBytes(LibFile(root, u"SysConst.dcu"), kDamaged));
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), kBackup);
}
