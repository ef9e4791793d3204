// Lists of names (--files-from) on POSIX: a file or standard input, read as it comes, so that a
// list written by find through a pipe is scanned while find still runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/name_list.h"
#include "platform/paths.h"

struct PlatformNameList {
  int fd;
  bool owned;  // standard input stays open
};

PlatformNameList* PlatformNameListOpen(const std::u16string& path) {
  if (path == u"-") return new PlatformNameList{STDIN_FILENO, false};
  if (path.empty() || path.find(u'\0') != std::u16string::npos) {
    errno = ENOENT;
    return nullptr;
  }
  const int fd = open(PosixBytesFromText(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return new PlatformNameList{fd, true};
}

long PlatformNameListRead(PlatformNameList* list, void* buffer, size_t count) {
  if (list == nullptr) return -1;
  for (;;) {
    const ssize_t got = read(list->fd, buffer, count);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

void PlatformNameListClose(PlatformNameList* list) {
  if (list == nullptr) return;
  if (list->owned) close(list->fd);
  delete list;
}

std::u16string PlatformPathFromListBytes(const std::string& bytes) { return PosixTextFromBytes(bytes); }
