// The standard streams, the language, the stop signals and the processors on POSIX, for the
// command-line scanner.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace {
void (*gInterruptHandler)() = nullptr;

void OnSignal(int) {
  if (gInterruptHandler != nullptr) gInterruptHandler();
}
}  // namespace

bool PlatformStreamIsTerminal(int stream) { return isatty(stream == kStreamErr ? STDERR_FILENO : STDOUT_FILENO) != 0; }

bool PlatformWriteStream(int stream, const std::string& text) {
  const int fd = stream == kStreamErr ? STDERR_FILENO : STDOUT_FILENO;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void PlatformOnInterrupt(void (*handler)()) {
  gInterruptHandler = handler;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  // A second signal of a kind ends the program at once; reads and writes in progress go on.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A closed pipe (quarrow-scan | head) must end the writes, not the process mid-rewrite.
  signal(SIGPIPE, SIG_IGN);
}

int PlatformProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

std::string PlatformRedirectedText(const std::string& text, bool) { return text; }

bool PlatformUserLanguageIsChinese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value[0] == 'z' && value[1] == 'h';
  }
  return false;
}
