// The Delphi repair over the real registry and real files under Wine: keys are written with
// reg.exe into the 32-bit view, where Delphi's 32-bit installers put them on 64-bit Windows.
// Runs as an ordinary user, so read-only files hold. The shared cases (repair_cases.cpp) run here
// too; this file adds what only the real registry and Wine show: its views, value types, links.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/wine_unix.h"
#include "repair/delphi_repair.h"
#include "tests/repair/repair_cases.h"
#include "tests/scan/tree_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"
#include "tests/tools/scan_harness.h"

namespace {

const Bytes kBackup = {'g', 'o', 'o', 'd', ' ', 'u', 'n', 'i', 't'};
const Bytes kDamaged = {'i', 'n', 'f', 'e', 'c', 't', 'e', 'd'};

// One argument in the form the C run-time's command-line parser takes apart again.
std::u16string Quoted(const std::u16string& arg) {
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  return out + u"\"";
}

bool IsWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// True where the registry has a 64-bit view beside the 32-bit one.
bool HasTwoViews() { return sizeof(void*) == 8 || IsWow64(); }

// The system's own reg.exe: a 32-bit process on 64-bit Windows reaches it through sysnative.
const wchar_t* RegProgram() {
  return IsWow64() ? L"C:\\windows\\sysnative\\reg.exe" : L"C:\\windows\\system32\\reg.exe";
}

// Runs reg.exe with the arguments; its exit code.
DWORD Reg(const std::vector<std::u16string>& args) {
  std::u16string line = reinterpret_cast<const char16_t*>(RegProgram());
  for (const std::u16string& a : args) line += u" " + Quoted(a);
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // Under a loaded Wine a process start now and then fails at once; a few tries, then say why.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(RegProgram(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process) != 0;
  }
  if (!started) {
    ADD_FAILURE() << "reg.exe did not start, error " << GetLastError();
    return 9999;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 9999;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::u16string KeyOf(char digit) {
  return std::u16string(u"HKLM\\SOFTWARE\\Borland\\Delphi\\") + static_cast<char16_t>(digit) + u".0";
}

void ForgetKeys() {
  for (const char16_t* view : {u"/reg:32", u"/reg:64"}) Reg({u"delete", u"HKLM\\SOFTWARE\\Borland", u"/f", view});
}

// The folder in the version's key, in a value of the type and view given.
void NameIn(char digit, const std::u16string& value, const std::u16string& folder, const std::u16string& type,
            const std::u16string& view) {
  EXPECT_EQ(Reg({u"add", KeyOf(digit), u"/v", value, u"/t", type, u"/d", folder, u"/f", view}), 0u) << Narrow(folder);
}

void NameFolder(char digit, const std::u16string& folder) { NameIn(digit, u"RootDir", folder, u"REG_SZ", u"/reg:32"); }
void NameInOtherValue(char digit, const std::u16string& folder) {
  NameIn(digit, u"Other", folder, u"REG_SZ", u"/reg:32");
}
void MakeWritable(const std::u16string& file) {
  SetFileAttributesW(Wide(file), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

const RepairBackend kRepairBackend = {ForgetKeys, NameFolder, NameInOtherValue, SetReadOnly, MakeWritable};

INSTANTIATE_TEST_SUITE_P(RegExe, DelphiRepairCases, ::testing::ValuesIn(RepairCases()), RepairCaseName);

namespace {

class WineRepairTest : public DelphiRepair {
 protected:
  void Name(char digit, const std::u16string& folder, const std::u16string& type = u"REG_SZ",
            const std::u16string& view = u"/reg:32") {
    NameIn(digit, u"RootDir", folder, type, view);
  }
};

// A key in the 64-bit view alone was written by no Delphi installer: it names no installation,
// while the same key in the 32-bit view does, whichever build reads it.
TEST_F(WineRepairTest, KeyOnlyInThe64BitViewIsNotTakenForAnInstallation) {
  if (!HasTwoViews()) GTEST_SKIP() << "32-bit Windows has one registry view";
  std::u16string d6 = Install(u"d6", &kBackup, &kDamaged);
  std::u16string d7 = Install(u"d7", &kBackup, &kDamaged);
  Name('6', d6, u"REG_SZ", u"/reg:64");
  Name('7', d7, u"REG_SZ", u"/reg:32");
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(d6), kDamaged);
  EXPECT_EQ(Unit(d7), kBackup);
}

// The folder is read as text whatever the value's type says, up to the first zero.
TEST_F(WineRepairTest, ValueOfAnyTypeIsTakenAsText) {
  std::u16string d6 = Install(u"d6", &kBackup, &kDamaged);
  std::u16string d7 = Install(u"d7", &kBackup, &kDamaged);
  Name('6', d6, u"REG_EXPAND_SZ");
  // The folder's UTF-16 bytes with no terminating zero, as raw binary data.
  std::u16string hex;
  const char16_t* digits = u"0123456789abcdef";
  for (char16_t c : d7) {
    for (int shift : {4, 0, 12, 8}) hex += digits[(c >> shift) & 0xF];
  }
  Name('7', hex, u"REG_BINARY");
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(d6), kBackup);
  EXPECT_EQ(Unit(d7), kBackup);
}

TEST_F(WineRepairTest, FolderLongerThanTheBufferIsPassedOver) {
  std::u16string d7 = Install(u"d7", &kBackup, &kDamaged);
  // 300 characters naming the same folder: too long to be read, so nothing is copied.
  std::u16string longName = d7;
  while (longName.size() < 300) longName += u"\\.";
  Name('7', longName);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(d7), kDamaged);
}

// quarrow-scan --delphi takes the installations the registry names in either view, each once,
// and restores an infected unit from a clean backup where the repair would copy it.
TEST_F(WineRepairTest, TheScannerReportsTheInstallationsOfBothViews) {
  const Bytes infected = MakeInfectedImage(), clean = MakeCleanImage(3000, 3);
  std::u16string d5 = Install(u"d5", &clean, &infected);
  std::u16string d6 = Install(u"d6", nullptr, &infected);
  std::u16string d7 = Install(u"d7", &clean, &clean);
  Name('5', d5, u"REG_SZ", u"/reg:32");
  Name('5', d5, u"REG_SZ", u"/reg:64");  // the same folder in both: reported once
  Name('6', d6, u"REG_SZ", u"/reg:64");
  Name('7', d7, u"REG_SZ", u"/reg:32");
  const auto line = [](const std::u16string& root, const char* version, const std::string& said) {
    return Narrow(root) + "\\Lib\\SysConst.dcu: Delphi " + version + ": " + said;
  };
  const std::string noCopy =
      "unit infected, SysConst.bak missing: infected, not cleaned: no clean SysConst.bak; restore Lib\\SysConst.dcu "
      "from the installation disc";
  ToolRun run = RunTool({u"--delphi", u"-n"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // On 32-bit Windows /reg:64 writes the one view there is: d6 is named there too.
  const std::vector<std::string> expected = {
      line(d5, "5.0", "unit infected, SysConst.bak clean: would be restored from SysConst.bak (dry run)"),
      line(d6, "6.0", noCopy), line(d7, "7.0", "unit clean, SysConst.bak clean")};
  EXPECT_EQ(run.lines, expected) << run.err;
  EXPECT_EQ(Unit(d5), infected);

  run = RunTool({u"--delphi"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], line(d5, "5.0", "unit infected, SysConst.bak clean: restored from SysConst.bak"));
  EXPECT_EQ(Unit(d5), clean);
  EXPECT_EQ(Unit(d6), infected);
  // Named on the command line, a folder the registry names keeps its version.
  run = RunTool({u"--delphi", d5 + u"\\"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.lines, std::vector<std::string>{Narrow(d5) + "\\\\Lib\\SysConst.dcu: Delphi 5.0: unit clean, SysConst.bak clean"});
}

// Made on the Unix side before Wine started (run-in-prepared-prefix --repair-links): the Windows
// API follows a Unix link without a word, so the copy would write through one, or copy a private
// file's text into a unit anyone may read.
TEST_F(WineRepairTest, UnixLinkAtEitherEndCopiesNothing) {
  const std::u16string unitLink = u"C:\\quarrow-repair-links\\unit-link";
  const std::u16string bakLink = u"C:\\quarrow-repair-links\\bak-link";
  ASSERT_EQ(ListNames(unitLink + u"\\Lib"), (std::vector<std::u16string>{u"SysConst.bak", u"SysConst.dcu"}));
  Name('6', unitLink);
  Name('7', bakLink);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(unitLink), (Bytes{'o', 'u', 't', 's', 'i', 'd', 'e'})) << "the file out of C: is as it was";
  EXPECT_EQ(Unit(bakLink), (Bytes{'i', 'n', 'f', 'e', 'c', 't', 'e', 'd'})) << "no private text in the unit";
  for (const std::u16string& root : {unitLink, bakLink}) {
    EXPECT_EQ(ListNames(root + u"\\Lib"), (std::vector<std::u16string>{u"SysConst.bak", u"SysConst.dcu"}));
  }
  // Still a link, not a file put in its place.
  UnixFileFacts facts;
  ASSERT_TRUE(UnixFacts(WineUnixPath(unitLink + u"\\Lib\\SysConst.dcu"), false, false, &facts, nullptr));
  EXPECT_EQ(facts.mode & kUnixTypeMask, kUnixLink);
}

}  // namespace
