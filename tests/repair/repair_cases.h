// The Delphi repair's cases, written once and run over each registry: the stand-in one natively,
// the real one filled with reg.exe under Wine. A backend says how to name a folder in a version's
// key and how to make a unit read-only; the cases make the files and judge the outcome.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "samples/sample_image.h"
#include "tests/support/temp_dir.h"

struct RepairBackend {
  void (*forgetKeys)();
  // The version's key (digit '4' to '7') names `folder` in its value "RootDir", as text.
  void (*nameFolder)(char digit, const std::u16string& folder);
  // The version's key holds `folder` in a value of another name, and no "RootDir".
  void (*nameInOtherValue)(char digit, const std::u16string& folder);
  bool (*makeReadOnly)(const std::u16string& file);
  void (*makeWritable)(const std::u16string& file);  // so that the scratch folder can go
};

// Defined by each backend's test file, for the cases and the tests below to run over.
extern const RepairBackend kRepairBackend;

enum class Named { kNot, kRootDir, kRootDirWithSeparator, kOtherValue };

// One installation of a case: its folder "d<digit>" with Lib\SysConst.bak and Lib\SysConst.dcu
// as asked, and what Lib holds after one repair.
struct CaseInstall {
  char digit;
  Named named;
  const Bytes* backup;  // none when null
  const Bytes* unit;
  bool readOnlyUnit;
  const Bytes* unitAfter;  // the unit's bytes after the repair; null: there is none
  bool backupAfterChecked;  // the backup's bytes and Lib's names are checked too
};

struct RepairCase {
  const char* name;
  std::vector<CaseInstall> installs;
};

inline void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

std::vector<RepairCase> RepairCases();
std::string RepairCaseName(const ::testing::TestParamInfo<RepairCase>& info);

// Scratch installations and the registry forgotten before and after each test.
class DelphiRepair : public ::testing::Test {
 protected:
  void SetUp() override { kRepairBackend.forgetKeys(); }
  void TearDown() override { kRepairBackend.forgetKeys(); }

  // An installation folder with Lib/SysConst.bak and Lib/SysConst.dcu as asked.
  std::u16string Install(const std::u16string& name, const Bytes* backup, const Bytes* unit);
  // The unit's bytes, or "none" when it cannot be read.
  Bytes Unit(const std::u16string& root);

  TempDir tmp_;
};

class DelphiRepairCases : public DelphiRepair, public ::testing::WithParamInterface<RepairCase> {};
