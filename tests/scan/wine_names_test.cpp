// The dialog's walk and the file check under Wine over Unix names that Wine lists but cannot keep
// or open (see make-wine-names, run-in-prepared-prefix --names): a name that is not UTF-8 is left
// infected rather than given a new name, and a name that opens nothing is listed, never passed
// over.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "detect/file_check.h"
#include "detect/markers.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/support/temp_dir.h"

namespace {
const std::u16string kTree = u"C:\\quarrow-names\\";
const Bytes kInfected = MakeInfectedImage();

Bytes Cleaned() {
  Bytes cleaned = kInfected;
  NeutralizeInfection(cleaned.data(), static_cast<int32_t>(cleaned.size()));
  return cleaned;
}

// The Unix name that Wine opens for path, as its bytes: what a Windows program cannot list.
std::string UnixName(const std::u16string& path) {
  using UnixFileNameProc = char*(CDECL*)(const WCHAR*);
  auto unixFileName = reinterpret_cast<UnixFileNameProc>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return "(no wine_get_unix_file_name)";
  char* found = unixFileName(reinterpret_cast<const WCHAR*>(path.c_str()));
  if (found == nullptr) return "";
  std::string name = found;
  HeapFree(GetProcessHeap(), 0, found);
  return name.substr(name.rfind('/') + 1);
}

enum class Then { kStaysInfected, kCleaned, kUnopened };

struct NameCase {
  const char* name;
  std::u16string path;  // below kTree, as Wine lists it
  int32_t result;
  FileReadFailure failure;
  const char* reason;    // a part of the report's reason
  std::string unixName;  // what the file is called on the Unix side afterwards
  Then then;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

const NameCase kNames[] = {
    {"not utf-8: left infected, its name kept", u"renamed\\lat\uFFFD.exe", kCheckNotRewritten, FileReadFailure::kNone,
     "its Unix name is not UTF-8", "lat\xE9.exe", Then::kStaysInfected},
    {"U+FFFD spelt in UTF-8 is kept by a rewrite", u"renamed\\real\uFFFD.exe", kCheckCleaned, FileReadFailure::kNone, "",
     "real\xEF\xBF\xBD.exe", Then::kCleaned},
    {"plain name", u"renamed\\plain.exe", kCheckCleaned, FileReadFailure::kNone, "", "plain.exe", Then::kCleaned},
    {"star", u"unopenable\\star*.exe", kCheckClean, FileReadFailure::kName, "opens no file by this name", "",
     Then::kUnopened},
    {"question mark", u"unopenable\\what?.exe", kCheckClean, FileReadFailure::kName, "opens no file", "", Then::kUnopened},
    {"quote", u"unopenable\\quo\"te.exe", kCheckClean, FileReadFailure::kName, "opens no file", "", Then::kUnopened},
    {"less than", u"unopenable\\less<.exe", kCheckClean, FileReadFailure::kName, "opens no file", "", Then::kUnopened},
    {"greater than", u"unopenable\\more>.dll", kCheckClean, FileReadFailure::kName, "opens no file", "", Then::kUnopened},
    {"bar", u"unopenable\\pipe|.exe", kCheckClean, FileReadFailure::kName, "opens no file", "", Then::kUnopened},
    {"backslash", u"unopenable\\back\\slash.exe", kCheckClean, FileReadFailure::kName, "opens no file", "",
     Then::kUnopened},
    {"control character", u"unopenable\\bell\x07.exe", kCheckClean, FileReadFailure::kName, "opens no file", "",
     Then::kUnopened},
    {"newline", u"unopenable\\new\nline.exe", kCheckClean, FileReadFailure::kName, "opens no file", "",
     Then::kUnopened},
};

// Every test begins from the infected images, written into the files in place (their Unix names
// stay), since a test before may have cleaned them.
void ResetInfected() {
  for (const NameCase& c : kNames) {
    if (c.then != Then::kUnopened) {
      ASSERT_TRUE(WriteBytes(kTree + c.path, kInfected)) << c.name;
    }
  }
}

class WineNameCheck : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override { ResetInfected(); }
};

TEST_P(WineNameCheck, LeavesWhatItCannotKeepAndNamesWhatItCannotOpen) {
  const NameCase& c = GetParam();
  const std::u16string path = kTree + c.path;
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  FileCheckReport report;
  const int32_t result = CheckFile(&matcher, path, FileCheckOptions{}, &report);
  MatcherDestroy(&matcher);
  std::printf("  %s: result %d, reason \"%s\"\n", c.name, result, report.reason.c_str());
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(report.failure, c.failure);
  EXPECT_NE(report.reason.find(c.reason), std::string::npos) << report.reason;
  if (c.then == Then::kUnopened) {
    EXPECT_FALSE(report.examined);
    return;
  }
  EXPECT_EQ(UnixName(path), c.unixName);
  Bytes now;
  ASSERT_TRUE(ReadBytes(path, &now));
  EXPECT_TRUE(now == (c.then == Then::kCleaned ? Cleaned() : kInfected));
}

INSTANTIATE_TEST_SUITE_P(Table, WineNameCheck, ::testing::ValuesIn(kNames));

// The dialog lists each program it could not clean or open, marked, and cleans the rest; the
// summary counts the marked rows apart. readme*.txt is no program: not listed.
TEST(WineNames, DialogListsWhatItCannotCleanOrOpen) {
  ResetInfected();
  RecordingDialog dialog;
  ScanDirectory(kTree, &dialog);
  std::vector<std::u16string> expected;
  int marked = 0;
  for (const NameCase& c : kNames) {
    const bool cleaned = c.then == Then::kCleaned;
    expected.push_back(cleaned ? kTree + c.path : NotCleanedRow(kTree + c.path));
    marked += cleaned ? 0 : 1;
  }
  std::vector<std::u16string> rows = dialog.rows;
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(dialog.notCleanedRows.load(), marked);
  EXPECT_EQ(UnixName(kTree + u"renamed\\lat\uFFFD.exe"), "lat\xE9.exe");
  for (const std::u16string& row : dialog.rows) std::printf("  row %s\n", Narrow(row).c_str());
}

}  // namespace
