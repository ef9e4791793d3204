// The dialog's walk and the leftovers of an interrupted clean: it passes over dot-named entries
// but these, removes the redundant ones and lists an infected one as any infected file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "scan/leftovers.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/support/leftover_cases.h"
#include "tests/support/temp_dir.h"

namespace {
using leftover_cases::Case;

class DialogLeftovers : public ::testing::TestWithParam<Case> {};

TEST_P(DialogLeftovers, RemovedWhenRedundantListedWhenInfected) {
  const Case& c = GetParam();
  TempDir tmp;
  const std::u16string leftover = tmp.Path(leftover_cases::kLeftover);
  ASSERT_NO_FATAL_FAILURE(leftover_cases::LayOut(c, leftover, tmp.Path(u"app.exe")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u".hidden.exe"), leftover_cases::Infected()));  // still passed over
  RecordingDialog dialog;
  ScanDirectory(tmp.path(), &dialog);
  const bool listed = std::find(dialog.rows.begin(), dialog.rows.end(), leftover) != dialog.rows.end();
  EXPECT_EQ(c.listed, listed);
  leftover_cases::ExpectLeftAsTheCaseSays(c, leftover, tmp.Path(u"app.exe"));
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u".hidden.exe"), &now));
  EXPECT_TRUE(now == leftover_cases::Infected());
}

INSTANTIATE_TEST_SUITE_P(Table, DialogLeftovers, ::testing::ValuesIn(leftover_cases::All()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A leftover that a program still holds open for writing (a scan in another process writing it)
// is never removed, redundant or not.
TEST(LeftoverInUse, IsKept) {
  TempDir tmp;
  const std::u16string leftover = tmp.Path(leftover_cases::kLeftover);
  ASSERT_TRUE(WriteBytes(tmp.Path(u"app.exe"), leftover_cases::Clean()));
  ASSERT_TRUE(WriteBytes(leftover, leftover_cases::Clean()));
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  {
    std::fstream writer(ToPath(leftover), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(writer.is_open());
    const LeftoverReport report = ExamineLeftover(&matcher, leftover, true);
    // POSIX reads it and finds it redundant but in use; Windows cannot even read it past the writer.
    EXPECT_TRUE(report.verdict == LeftoverVerdict::kRedundant || report.verdict == LeftoverVerdict::kUnreadable)
        << LeftoverText(report);
    if (report.verdict == LeftoverVerdict::kRedundant) {
      EXPECT_EQ("in use by another program", report.reason);
    }
    EXPECT_TRUE(PathExists(leftover));
  }
  EXPECT_EQ(LeftoverVerdict::kRemoved, ExamineLeftover(&matcher, leftover, true).verdict);
  EXPECT_FALSE(PathExists(leftover));
  MatcherDestroy(&matcher);
}

}  // namespace
