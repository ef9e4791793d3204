// The console scanner and the leftovers of an interrupted clean: each case of the table, with one
// job and several, the note on standard error, and a dry run that removes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/leftover_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"

namespace {
using leftover_cases::Case;

class ConsoleLeftovers : public ::testing::TestWithParam<Case> {};

TEST_P(ConsoleLeftovers, RemovedWhenRedundantNamedOtherwise) {
  const Case& c = GetParam();
  for (const char16_t* jobs : {u"1", u"4"}) {
    SCOPED_TRACE(Narrow(jobs));
    TempDir tmp;
    const std::u16string leftover = tmp.Path(leftover_cases::kLeftover);
    ASSERT_NO_FATAL_FAILURE(leftover_cases::LayOut(c, leftover, tmp.Path(u"app.exe")));
    const ToolRun run = RunTool({u"-j", jobs, tmp.path()});
    const bool said = run.err.find(Narrow(leftover) + ": " + c.said + "\n") != std::string::npos ||
                      (*c.saidOnceCleaned != '\0' &&
                       run.err.find(Narrow(leftover) + ": " + c.saidOnceCleaned + "\n") != std::string::npos);
    EXPECT_TRUE(said) << run.err;
    const bool listed =
        std::find(run.lines.begin(), run.lines.end(), Narrow(leftover) + ": cleaned") != run.lines.end();
    EXPECT_EQ(c.listed, listed) << run.err;
    leftover_cases::ExpectLeftAsTheCaseSays(c, leftover, tmp.Path(u"app.exe"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleLeftovers, ::testing::ValuesIn(leftover_cases::All()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(ConsoleLeftoversDryRun, NamesButRemovesNothing) {
  TempDir tmp;
  const std::u16string leftover = tmp.Path(leftover_cases::kLeftover);
  ASSERT_TRUE(WriteBytes(tmp.Path(u"app.exe"), leftover_cases::Clean()));
  ASSERT_TRUE(WriteBytes(leftover, leftover_cases::Clean()));
  const ToolRun run = RunTool({u"-n", tmp.path()});
  EXPECT_NE(run.err.find(Narrow(leftover) + ": left by an interrupted clean (the same as app.exe), kept: dry run\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(PathExists(leftover));
}

// Another program's file that merely looks like a leftover by its name is not one: the name must
// have the exact form.
TEST(ConsoleLeftoversNames, OnlyTheExactFormIsALeftover) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"app.exe"), leftover_cases::Clean()));
  for (const char16_t* name : {u".qr-0BADC0DE.tmp", u".qr-0badc0de.tmp2", u".qr-0badc0d.tmp", u"qr-0badc0de.tmp"}) {
    ASSERT_TRUE(WriteBytes(tmp.Path(name), leftover_cases::Clean()));
  }
  const ToolRun run = RunTool({tmp.path()});
  EXPECT_EQ(run.err.find("interrupted clean"), std::string::npos) << run.err;
  EXPECT_EQ(5u, ListNames(tmp.path()).size());
}

}  // namespace
