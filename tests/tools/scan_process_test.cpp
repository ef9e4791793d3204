// The command-line scanner as a process: one line per finding on standard output, the summary
// on standard error, names that are not UTF-8, and Ctrl+C ending the walk after the files in hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {

// The built quarrow-scan with these arguments, in English whatever the machine's language.
ProgramRun RunScanProgram(const std::vector<std::string>& args, bool interruptAfterFirstLine = false) {
  std::vector<std::string> inEnglish{"--lang=en"};
  inEnglish.insert(inEnglish.end(), args.begin(), args.end());
  return RunProgram(QUARROW_SCAN_TOOL, inEnglish, interruptAfterFirstLine);
}

TEST(QuarrowScanToolTest, ListsEveryCleanedFileAndExitsOne) {
  TempDir tmp;
  const Bytes infected = MakeInfectedImage();
  ASSERT_TRUE(MakeFolder(tmp.Path(u"one/sub")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"two")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/a.exe"), infected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/sub/b.DLL"), infected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/clean.exe"), MakeCleanImage(4096)));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"two/c.exe"), infected));

  ProgramRun run = RunScanProgram({Native(tmp.Path(u"one")), Native(tmp.Path(u"missing")), Native(tmp.Path(u"two"))});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], Native(tmp.Path(u"one/a.exe")) + ": cleaned");
  EXPECT_EQ(run.lines[1], Native(tmp.Path(u"one/sub/b.DLL")) + ": cleaned");
  EXPECT_EQ(run.lines[2], Native(tmp.Path(u"two/c.exe")) + ": cleaned");
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"two/c.exe"), &now));
  EXPECT_NE(now, infected);
}

TEST(QuarrowScanToolTest, NameThatIsNotUtf8NorPrintableIsEscaped) {
  TempDir tmp;
  // Bytes 0xFF and a newline in a real file name: neither may reach the output as such.
  const std::u16string name = PosixTextFromBytes(std::string("ev\xff\nil.exe"));
  ASSERT_TRUE(WriteBytes(tmp.path() + name, MakeInfectedImage()));
  ProgramRun run = RunScanProgram({"-n", Native(tmp.path())});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Native(tmp.path()) + "ev\\xFF\\x0Ail.exe: infected");
}

TEST(QuarrowScanToolTest, InterruptStopsAfterTheFilesInHand) {
  TempDir tmp;
  const Bytes infected = MakeInfectedImage();
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = std::to_string(i);
    ASSERT_TRUE(WriteBytes(tmp.Path(std::u16string(name.begin(), name.end()) + u".exe"), infected));
  }
  ProgramRun run = RunScanProgram({"-j", "2", Native(tmp.path())}, true);
  EXPECT_EQ(run.exitCode, 1);  // infected files were found, stopped or not
  ASSERT_GE(run.lines.size(), 1u);
  const size_t listed = run.lines.size();
  EXPECT_LT(listed, static_cast<size_t>(kFiles));
  // Every file is either cleaned and listed, or untouched: none is half-written.
  int untouched = 0;
  for (const std::u16string& name : ListNames(tmp.path())) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(tmp.path() + name, &now));
    EXPECT_EQ(now.size(), infected.size()) << Narrow(name);
    if (now == infected) ++untouched;
  }
  EXPECT_EQ(static_cast<size_t>(untouched), kFiles - listed);
}

TEST(QuarrowScanToolTest, HelpVersionAndBadUse) {
  ProgramRun help = RunScanProgram({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_EQ(help.lines[0], "usage: quarrow-scan [OPTIONS] PATH...");
  ProgramRun version = RunScanProgram({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  ASSERT_EQ(version.lines.size(), 1u);
  EXPECT_EQ(version.lines[0].rfind("quarrow-scan ", 0), 0u);
  EXPECT_EQ(RunScanProgram({}).exitCode, 2);
  EXPECT_EQ(RunScanProgram({"-j", "x", "/"}).exitCode, 2);
}

}  // namespace
