// The dialog's walk under Wine over files whose Unix rights only the Linux side can give
// (run-in-prepared-prefix --rights, tests/wine/unix_side.py): a file that a rewrite would change
// in what the Windows API cannot see is listed as not cleaned and keeps its bytes; the rest is
// cleaned. Each file's name says which it is (kept-..., left-...).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detect/file_check.h"
#include "detect/markers.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/support/temp_dir.h"

namespace {
const std::u16string kTree = u"C:\\quarrow-rights\\";

bool Left(const std::u16string& name) { return name.compare(0, 5, u"left-") == 0; }

TEST(WineRights, DialogListsWhatItCannotCleanWithoutLosingUnixRights) {
  const std::vector<std::u16string> names = ListNames(kTree);
  ASSERT_GE(names.size(), 10u) << "the Linux side made the files";
  std::vector<Bytes> before;
  for (const std::u16string& name : names) {
    Bytes bytes;
    ASSERT_TRUE(ReadBytes(kTree + name, &bytes));
    before.push_back(bytes);
  }
  RecordingDialog dialog;
  ScanDirectory(kTree, &dialog);
  std::vector<std::u16string> expected;
  int left = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    expected.push_back(Left(names[i]) ? NotCleanedRow(kTree + names[i]) : kTree + names[i]);
    left += Left(names[i]) ? 1 : 0;
    Bytes now;
    ASSERT_TRUE(ReadBytes(kTree + names[i], &now));
    EXPECT_EQ(Left(names[i]), now == before[i]) << Narrow(names[i]);
  }
  std::vector<std::u16string> rows = dialog.rows;
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(dialog.notCleanedRows.load(), left);
}

TEST(WineRights, TheFileCheckSaysWhyAFileIsLeft) {
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  FileCheckReport report;
  EXPECT_EQ(kCheckNotRewritten, CheckFile(&matcher, kTree + u"left-setuid4755.exe", FileCheckOptions{}, &report));
  EXPECT_EQ(report.reason, "under Wine the file's Unix rights cannot be kept; use the Linux quarrow-scan");
  MatcherDestroy(&matcher);
}

}  // namespace
