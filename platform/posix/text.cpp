// UTF-16 texts to native path bytes and back, without loss: bytes that are not valid UTF-8 travel
// as lone surrogates U+DC80..U+DCFF, so every name the system gives can be opened again.
#include <string>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace {
constexpr char16_t kEscapeBase = 0xDC00;

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0. Overlong forms, surrogates and values above
// U+10FFFF are not valid, so their bytes are escaped one by one and come back unchanged.
size_t ValidSequence(const std::string& s, size_t i, char32_t* value) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t length;
  char32_t c;
  if (lead < 0x80) { *value = lead; return 1; }
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; c = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; c = lead & 0x0F; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; c = lead & 0x07; }
  else return 0;
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) || c > 0x10FFFF) return 0;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  *value = c;
  return length;
}
}  // namespace

std::u16string PosixTextFromBytes(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c;
    size_t length = ValidSequence(bytes, i, &c);
    if (length == 0) {
      text += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]));
      ++i;
    } else {
      AppendUtf16(text, c);
      i += length;
    }
  }
  return text;
}

std::string PosixBytesFromText(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(bytes, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      bytes += static_cast<char>(unit - kEscapeBase);  // an escaped byte
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(bytes, 0xFFFD);  // a lone surrogate that no name can hold
    } else {
      AppendUtf8(bytes, unit);
    }
  }
  return bytes;
}
