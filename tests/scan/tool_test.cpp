// The command-line scanner as a process: one line per finding on standard output, the summary
// on standard error, names that are not UTF-8, and Ctrl+C ending the walk after the files in hand.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace {

struct ToolRun {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// Runs the tool on the folders; after the first line of output, sends SIGINT when asked.
ToolRun RunTool(const std::vector<std::string>& args, bool interruptAfterFirstLine) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // The tests read the English words, whatever the machine's language.
    std::vector<char*> argv{const_cast<char*>(QUARROW_SCAN_TOOL), const_cast<char*>("--lang=en")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUARROW_SCAN_TOOL, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  bool interrupted = false;
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
    if (interruptAfterFirstLine && !interrupted && text.find('\n') != std::string::npos) {
      kill(child, SIGINT);
      interrupted = true;
    }
  }
  close(out[0]);
  ToolRun run;
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

std::string Native(const std::u16string& path) { return PosixBytesFromText(path); }

TEST(QuarrowScanToolTest, ListsEveryCleanedFileAndExitsOne) {
  TempDir tmp;
  const Bytes infected = MakeInfectedImage();
  ASSERT_TRUE(MakeFolder(tmp.Path(u"one/sub")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"two")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/a.exe"), infected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/sub/b.DLL"), infected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/clean.exe"), MakeCleanImage(4096)));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"two/c.exe"), infected));

  ToolRun run = RunTool({Native(tmp.Path(u"one")), Native(tmp.Path(u"missing")), Native(tmp.Path(u"two"))}, false);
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
  ToolRun run = RunTool({"-n", Native(tmp.path())}, false);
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
  ToolRun run = RunTool({"-j", "2", Native(tmp.path())}, true);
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
  ToolRun help = RunTool({"--help"}, false);
  EXPECT_EQ(help.exitCode, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_EQ(help.lines[0], "usage: quarrow-scan [OPTIONS] PATH...");
  ToolRun version = RunTool({"--version"}, false);
  EXPECT_EQ(version.exitCode, 0);
  ASSERT_EQ(version.lines.size(), 1u);
  EXPECT_EQ(version.lines[0].rfind("quarrow-scan ", 0), 0u);
  EXPECT_EQ(RunTool({}, false).exitCode, 2);
  EXPECT_EQ(RunTool({"-j", "x", "/"}, false).exitCode, 2);
}

}  // namespace
