// A built program run as a child process (POSIX): its exit code and both streams, and Ctrl+C as
// a signal sent while it works; and a piece of this test run in a child as an ordinary user.
#pragma once

#include <functional>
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

// Runs body in a forked child of this process, as user 65534 when this process is the superuser
// (as itself otherwise), and gives back the lines of the text body returned. exitCode is 0 when
// the child did it all: 3 when it could not become that user, 4 when its text did not get out.
ProgramRun RunInChildAsOrdinaryUser(const std::function<std::string()>& body);
