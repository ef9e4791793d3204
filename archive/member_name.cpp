// Member names: code page 437 for the high bytes, the UTF-8 check, the program test by name.
#include "archive/member_name.h"

#include <cstring>

#include "platform/utf8.h"
#include "scan/file_kinds.h"

namespace {

// Code page 437, bytes 0x80 to 0xFF.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The UTF-8 sequence at s[i], or -1 where it is not a shortest-form scalar value.
int Utf8Length(const std::string& s, size_t i, char32_t* c) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
  // continuation byte or 0xF8 and above as a lead gives -1.
  int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : -1;
  // A sequence cut off by the string's end is rejected before any continuation byte is read, so
  // s[i + k] stays in bounds.
  if (n < 0 || i + static_cast<size_t>(n) > s.size()) return -1;
  char32_t v = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return -1;
    v = (v << 6) | (t & 0x3F);
  }
  // least[n] is the smallest value that needs n bytes: C0 80 decodes to 0, below 0x80, so that
  // overlong form gives -1, as do values past U+10FFFF and the surrogates D800 to DFFF.
  const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
  *c = v;
  return n;
}

// UTF-8 as it is; each byte of a broken sequence as U+FFFD. True when nothing was replaced.
bool Utf8Text(const std::string& bytes, std::string* text) {
  bool exact = true;
  // A failed sequence moves on by one byte only, so E2 82 at the text's end gives two U+FFFD, and
  // a good sequence right after a bad lead byte is still kept.
  for (size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    const int n = Utf8Length(bytes, i, &c);
    if (n < 0) {
      AppendUtf8(*text, 0xFFFD);
      exact = false;
      ++i;
    } else {
      text->append(bytes, i, static_cast<size_t>(n));
      i += static_cast<size_t>(n);
    }
  }
  return exact;
}

// Only ASCII A to Z are folded, so ending must be given in lower case.
bool EndsWithFolded(const std::string& name, const char* ending) {
  const size_t n = std::strlen(ending);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[name.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

}  // namespace

// The UTF-8 flag is tried first, then the Info-ZIP field, then code page 437.
MemberName MemberNameOf(const ZipEntry& entry) {
  MemberName name;
  name.bytes = entry.name;
  if ((entry.flags & kZipFlagUtf8) != 0) {
    name.exact = Utf8Text(entry.name, &name.text);
    return name;
  }
  std::string unicode;
  // An empty Unicode field, or one that is not wholly valid UTF-8, falls through to code page 437.
  if (!entry.unicodeName.empty() && Utf8Text(entry.unicodeName, &unicode)) {
    name.text = unicode;
    // Exact only where the field spells out the stored bytes themselves, as for an all-ASCII name.
    name.exact = unicode == entry.name;
    return name;
  }
  // Bytes below 0x80 stand for themselves; any high byte goes through the table and clears exact.
  for (unsigned char b : entry.name) {
    if (b < 0x80) {
      name.text += static_cast<char>(b);
    } else {
      AppendUtf8(name.text, kCp437High[b - 0x80]);
      name.exact = false;
    }
  }
  return name;
}

void AppendMemberName(MemberName* chain, const MemberName& next) {
  // The separator comes only once the chain holds something: an empty chain given a.zip, then
  // x.exe, becomes a.zip!x.exe.
  if (!chain->bytes.empty() || !chain->text.empty()) {
    chain->text += '!';
    chain->bytes += '!';
  }
  chain->text += next.text;
  chain->bytes += next.bytes;
  // One inexact part makes the whole chain inexact.
  chain->exact = chain->exact && next.exact;
}

bool MemberHasProgramEnding(const std::string& name) {
  // The endings are ASCII: every other byte may stand for itself, it matches none of them.
  std::u16string wide;
  // Each byte widens unchanged, so the test sees the stored bytes, not their decoded text.
  for (const char c : name) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return HasProgramEnding(wide);
}

// Case is folded, so A.ZIP counts.
bool MemberIsZipByName(const std::string& name) { return EndsWithFolded(name, ".zip"); }
