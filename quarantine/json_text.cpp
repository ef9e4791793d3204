// JSON strings, base64 and exact path members for quarrow-scan's --json output and manifests.
#include "quarantine/json_text.h"

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/utf8.h"
#include "quarantine/path_text.h"

namespace {

void AppendUnicodeEscape(std::string& out, char32_t c) {
  char text[16];
  if (c >= 0x10000) {  // JSON escapes a code point past the BMP as its surrogate pair
    const char32_t v = c - 0x10000;
    std::snprintf(text, sizeof text, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
  } else {
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
  }
  out += text;
}

// Decodes one UTF-8 sequence at text[i]; the input is well formed (made by AppendUtf8).
char32_t DecodeAt(const std::string& text, size_t* i) {
  const unsigned char lead = static_cast<unsigned char>(text[*i]);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 0; k < extra && *i + 1 < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[++*i]) & 0x3F);
  ++*i;
  return c;
}

// Whether the name is a sequence of whole Unicode characters: no lone surrogate (on POSIX the
// bytes that were not UTF-8 are held as U+DC80..U+DCFF, lone surrogates too).
bool IsValidUnicode(const std::u16string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

std::string NativeNameBytes(const std::u16string& path) {
#ifdef _WIN32
  std::string units;
  for (char16_t c : path) {
    units += static_cast<char>(c & 0xFF);
    units += static_cast<char>(c >> 8);
  }
  return units;
#else
  return PosixBytesFromText(path);
#endif
}

}  // namespace

bool IsFormatCharacter(char32_t c) {
  return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F ||
         c == 0x0890 || c == 0x0891 || c == 0x08E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD ||
         (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t c = DecodeAt(utf8, &i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || IsFormatCharacter(c) || c == 0x2028 || c == 0x2029) {
      AppendUnicodeEscape(out, c);
    } else {
      out.append(utf8, start, i - start);
    }
  }
  return out + "\"";
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

std::string JsonPathMembers(const std::u16string& path) {
  if (IsValidUnicode(path)) return "\"path\":" + JsonString(Utf8FromText(path));
  return "\"path\":" + JsonString(EscapedPath(path)) + ",\"path_bytes\":\"" + Base64(NativeNameBytes(path)) + "\"";
}
