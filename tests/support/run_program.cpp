// The child process runners of the tests: fork, then exec or a piece of the test, the pipes read
// until they close.
#include "tests/support/run_program.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, bool interruptAfterFirstLine) {
  ProgramRun run;
  int out[2], err[2];
  // Failures here leave run as default-constructed: exitCode -1, no lines.
  if (pipe(out) != 0) return run;
  // Closes the first pipe when the second cannot be made, so no descriptor leaks.
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  const pid_t child = fork();
  // Child: stdout and stderr go to the write ends, then all four pipe descriptors are closed. This
  // lets the parent see end of file once the program's copies close.
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the atexit handlers and stream flushes inherited
    // from the test process.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never return 0 and the loop below would
  // never end.
  close(out[1]);
  close(err[1]);
  std::string text;
  bool interrupted = false;
  // Both streams are read as they come, so that neither fills its pipe while the other waits.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&text, &run.err};
  // When fork failed (child < 0) the loop is skipped and exitCode stays -1.
  for (int open = child > 0 ? 2 : 0; open > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // End of file or a read error retires that stream. Setting fd to -1 makes poll ignore it,
      // and the loop ends once both are retired.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      into[i]->append(buffer, static_cast<size_t>(n));
    }
    // Checked after each round of reads, so SIGINT goes out once, as soon as any chunk has
    // completed a line of stdout.
    if (interruptAfterFirstLine && !interrupted && text.find('\n') != std::string::npos) {
      kill(child, SIGINT);
      interrupted = true;
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  std::istringstream lines(text);
  // A last line without '\n' is still kept; a '\r' before a newline stays in the line.
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

ProgramRun RunInChildAsOrdinaryUser(const std::function<std::string()>& body) {
  ProgramRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    // setgid must come before setuid, because once setuid drops root the group can no longer be
    // changed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::string text = body();
    // Exits 0 only when a single write carries the whole text.
    _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  // The parent reads until every write end is closed; the child's write may block until this loop
  // drains the pipe.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // exitCode stays -1 when the child died by a signal or fork failed.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}
