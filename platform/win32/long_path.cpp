// The long form of Windows paths.
#include "platform/win32/long_path.h"

namespace {
constexpr size_t kPlainLimit = 240;  // leaves room for a name appended by the system (8.3, temp)

bool TakesLongForm(const std::u16string& path) {
  if (path.size() < 3 || path[1] != u':' || path[2] != u'\\') return false;
  const char16_t letter = path[0];
  if (!((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z'))) return false;
  if (path.find(u'/') != std::u16string::npos || path.find(u"\\\\") != std::u16string::npos) return false;
  const std::u16string tail = path + u'\\';
  return tail.find(u"\\.\\") == std::u16string::npos && tail.find(u"\\..\\") == std::u16string::npos;
}
}  // namespace

std::u16string LongForm(const std::u16string& path) {
  if (path.size() < kPlainLimit || !TakesLongForm(path)) return path;
  return u"\\\\?\\" + path;
}
