// A file's path as one line of text for a terminal or a log: one text for one name.
#include "quarantine/path_text.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/utf8.h"
#include "quarantine/json_text.h"

namespace {

void AppendHex(std::string& out, unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte & 0xFF);
  out += text;
}

// C0 controls, DEL and C1 controls: a terminal acts on them.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void AppendCodePoint(std::string& out, char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(c));
  out += text;
}

}  // namespace

std::string EscapedPath(const std::u16string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
      if (IsFormatCharacter(c)) {
        AppendCodePoint(out, c);  // tag characters, among others
      } else {
        AppendUtf8(out, c);
      }
    } else if (c >= 0xDC80 && c <= 0xDCFF && kPathSeparator == u'/') {
      AppendHex(out, static_cast<unsigned>(c - 0xDC00));  // a byte that was not UTF-8 on POSIX
    } else if (c >= 0xD800 && c < 0xE000) {
      std::string bytes;
      AppendUtf8(bytes, c);  // a lone surrogate of a Windows name, as its generalised UTF-8
      for (char b : bytes) AppendHex(out, static_cast<unsigned char>(b));
    } else if (IsControl(c)) {
      std::string bytes;
      AppendUtf8(bytes, c);
      for (char b : bytes) AppendHex(out, static_cast<unsigned char>(b));
    } else if (IsFormatCharacter(c)) {
      AppendCodePoint(out, c);
    } else if (c == u'\\' && kPathSeparator != u'\\') {
      out += "\\\\";
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}
