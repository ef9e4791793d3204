// A built program run as a child process (POSIX): its exit code and both streams, and Ctrl+C as
// a signal sent while it works.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int exitCode = -1;                  // -1 when it did not exit by itself (killed by a signal)
  std::vector<std::string> lines;     // standard output, line by line
  std::string err;                    // standard error as written
};

// Runs the program with these arguments; with interruptAfterFirstLine, sends it SIGINT as soon
// as the first whole line of its standard output has arrived.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      bool interruptAfterFirstLine = false);
