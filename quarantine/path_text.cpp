// A file's path as one line of text for a terminal or a log: one text for one name.
#include "quarantine/path_text.h"

#include <cstdio>
#include <string>

#include "platform/utf8.h"
#include "quarantine/json_text.h"

namespace {

#ifdef _WIN32
constexpr bool kNamesAreUnits = true;  // a Windows name is 16-bit units; the backslash separates
#else
constexpr bool kNamesAreUnits = false;  // a POSIX name is bytes
#endif

void AppendHex(std::string& out, unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte & 0xFF);
  out += text;
}

void AppendCodePoint(std::string& out, char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(c));
  out += text;
}

// A character a terminal acts on, or that is not valid here, as the bytes a POSIX name holds or
// as its unit on Windows.
void AppendRaw(std::string& out, char32_t c) {
  if (kNamesAreUnits) {
    AppendCodePoint(out, c);
    return;
  }
  std::string bytes;
  AppendUtf8(bytes, c);
  for (char b : bytes) AppendHex(out, static_cast<unsigned char>(b));
}

// C0 controls, DEL and C1 controls: a terminal acts on them.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Shown as it is, a character that changes how the line reads or where it breaks.
bool IsHidden(char32_t c) { return IsFormatCharacter(c) || c == 0x2028 || c == 0x2029; }

}  // namespace

std::string EscapedPath(const std::u16string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
      if (IsHidden(c)) {
        AppendCodePoint(out, c);  // tag characters, among others
      } else {
        AppendUtf8(out, c);
      }
    } else if (c >= 0xDC80 && c <= 0xDCFF && !kNamesAreUnits) {
      AppendHex(out, static_cast<unsigned>(c - 0xDC00));  // a byte that was not UTF-8 on POSIX
    } else if ((c >= 0xD800 && c < 0xE000) || IsControl(c)) {
      AppendRaw(out, c);  // on POSIX a lone surrogate as its generalised UTF-8
    } else if (IsHidden(c)) {
      AppendCodePoint(out, c);
    } else if (c == u'\\' && !kNamesAreUnits) {
      out += "\\\\";
    } else if (c == u'\\' && path.compare(i + 1, 2, u"u{") == 0) {
      AppendCodePoint(out, c);  // a separator that would read as the start of an escape
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}
