// Splitting a --files-from list into names, a block at a time.
#include "tools/quarrow-scan/name_list.h"

#include <string>

#include "platform/errors.h"

namespace {

constexpr size_t kBlockSize = 65536;

// A name ends at its separator; Windows tools (dir /b, a list saved by Notepad) end lines in CRLF.
std::u16string ListedName(std::string bytes, bool nulSeparated) {
#ifdef _WIN32
  if (!nulSeparated && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
#endif
  (void)nulSeparated;
  return PlatformPathFromListBytes(bytes);
}

// A list saved by Notepad begins with a byte-order mark; a name on POSIX may begin with anything.
size_t LeadingMarkLength(const std::string& block, size_t end) {
#ifdef _WIN32
  if (end >= 3 && block.compare(0, 3, "\xEF\xBB\xBF") == 0) return 3;
#endif
  (void)block;
  (void)end;
  return 0;
}

}  // namespace

bool ReadNameList(PlatformNameList* list, bool nulSeparated, const std::function<bool(const std::u16string&)>& onName,
                  std::string* error) {
  const char separator = nulSeparated ? '\0' : '\n';
  std::string block(kBlockSize, '\0');
  std::string pending;  // the start of a name whose end is not read yet
  bool first = true;
  for (;;) {
    const long got = PlatformNameListRead(list, &block[0], block.size());
    if (got < 0) {
      *error = PlatformLastErrorText();
      return false;
    }
    if (got == 0) break;
    size_t at = 0;
    const size_t end = static_cast<size_t>(got);
    if (first) at = LeadingMarkLength(block, end);
    first = false;
    while (at < end) {
      const size_t stop = block.find(separator, at);
      if (stop == std::string::npos || stop >= end) {
        pending.append(block, at, end - at);
        break;
      }
      pending.append(block, at, stop - at);
      at = stop + 1;
      if (!pending.empty()) {
        const std::u16string name = ListedName(pending, nulSeparated);
        pending.clear();
        if (!name.empty() && !onName(name)) return true;
      }
    }
  }
  if (!pending.empty()) {
    const std::u16string name = ListedName(pending, nulSeparated);
    if (!name.empty()) onName(name);
  }
  return true;
}
