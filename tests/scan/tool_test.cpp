// The command-line scanner: one line per listed file on standard output, the summary last,
// exit code 0, and Ctrl+C ending the walk through the stop request.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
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
    std::vector<char*> argv{const_cast<char*>(QUARROW_SCAN_TOOL)};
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

TEST(QuarrowScanToolTest, ListsEveryCleanedFileThenTheSummary) {
  TempDir tmp;
  const Bytes infected = MakeInfectedImage();
  ASSERT_TRUE(MakeFolder(tmp.Path(u"one/sub")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"two")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/a.exe"), infected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/sub/b.DLL"), infected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"one/clean.exe"), MakeCleanImage(4096)));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"two/c.exe"), infected));

  ToolRun run = RunTool({Native(tmp.Path(u"one")), Native(tmp.Path(u"two")), Native(tmp.Path(u"missing"))}, false);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0], Native(tmp.Path(u"one/a.exe")));
  EXPECT_EQ(run.lines[1], Native(tmp.Path(u"one/sub/b.DLL")));
  EXPECT_EQ(run.lines[2], Native(tmp.Path(u"two/c.exe")));
  EXPECT_EQ(run.lines[3], "检测并清除了3个文件");
  Bytes now;
  ASSERT_TRUE(ReadBytes(tmp.Path(u"two/c.exe"), &now));
  EXPECT_NE(now, infected);
}

TEST(QuarrowScanToolTest, InterruptStopsAfterTheFileInHand) {
  TempDir tmp;
  const Bytes infected = MakeInfectedImage();
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = std::to_string(i);
    ASSERT_TRUE(WriteBytes(tmp.Path(std::u16string(name.begin(), name.end()) + u".exe"), infected));
  }
  ToolRun run = RunTool({Native(tmp.path())}, true);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_GE(run.lines.size(), 2u);
  const size_t listed = run.lines.size() - 1;
  EXPECT_LT(listed, static_cast<size_t>(kFiles));
  EXPECT_EQ(run.lines.back(), "检测并清除了" + std::to_string(listed) + "个文件");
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

TEST(QuarrowScanToolTest, HelpAndBadUse) {
  ToolRun help = RunTool({"--help"}, false);
  EXPECT_EQ(help.exitCode, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_EQ(help.lines[0], "usage: quarrow-scan FOLDER...");
  EXPECT_EQ(RunTool({}, false).exitCode, 2);
  EXPECT_EQ(RunTool(std::vector<std::string>(27, "/nonexistent"), false).exitCode, 2);
}

}  // namespace
