// Paths, error texts, the standard streams and the stop signals on POSIX, for the command-line scanner.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {
void (*gInterruptHandler)() = nullptr;

void OnSignal(int) {
  if (gInterruptHandler != nullptr) gInterruptHandler();
}

// Folds "." and ".." out of an absolute path by its text alone, as the user wrote it.
std::u16string Normalise(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find(u'/', at);
    if (next == std::u16string::npos) next = path.size();
    std::u16string part = path.substr(at, next - at);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::u16string out;
  for (const std::u16string& part : parts) out += u"/" + part;
  return out.empty() ? u"/" : out;
}
}  // namespace

std::string PlatformLastErrorText() { return std::strerror(errno); }

// Every name a folder lists opens by that name here.
bool PlatformLastOpenRefusedName() { return false; }

int PlatformPathKind(const std::u16string& path) {
  struct stat info;
  if (path.find(u'\0') != std::u16string::npos) return kPathMissing;
  if (lstat(PosixBytesFromText(path).c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? kPathMissing : kPathOther;
  if (S_ISDIR(info.st_mode)) return kPathFolder;
  if (S_ISREG(info.st_mode)) return kPathFile;
  return kPathOther;
}

std::u16string PlatformAbsolutePath(const std::u16string& path) {
  if (!path.empty() && path[0] == u'/') return Normalise(path);
  std::string here(4096, '\0');
  while (getcwd(&here[0], here.size()) == nullptr) {
    if (errno != ERANGE) return Normalise(u"/" + path);
    here.resize(here.size() * 2);
  }
  here.resize(std::strlen(here.c_str()));
  return Normalise(PosixTextFromBytes(here) + u"/" + path);
}

bool PlatformMakeFolders(const std::u16string& path) {
  const std::string bytes = PosixBytesFromText(path);
  for (size_t at = 1; at <= bytes.size(); ++at) {
    if (at != bytes.size() && bytes[at] != '/') continue;
    const std::string prefix = bytes.substr(0, at);
    // Never writable by group or others, whatever the umask: the folders hold backups, and a
    // restore believes none that another user could have changed.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(bytes.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PlatformRenameReplacing(const std::u16string& from, const std::u16string& to) {
  return rename(PosixBytesFromText(from).c_str(), PosixBytesFromText(to).c_str()) == 0;
}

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

bool PlatformDeleteFile(const std::u16string& path) { return unlink(PosixBytesFromText(path).c_str()) == 0; }

std::string PlatformRedirectedText(const std::string& text, bool) { return text; }

bool PlatformUserLanguageIsChinese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value[0] == 'z' && value[1] == 'h';
  }
  return false;
}
