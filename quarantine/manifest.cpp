// The manifest's lines: written with the exact path members of the JSON output, read back by a
// parser of just that much JSON (one flat object of strings and whole numbers).
#include "quarantine/manifest.h"

#include <map>
#include <string>

#include "platform/paths.h"
#include "platform/utf8.h"
#include "quarantine/json_text.h"
#include "quarantine/quarantine_codec.h"

// It lies in the backup folder itself, beside the drive-letter, "UNC" and root folders that
// backups go under, and ManifestPath appends it to the folder.
const char16_t kManifestName[] = u"%manifest.jsonl";

namespace {

// JsonPathMembers under other names: "path" and "path_bytes" become NAME and NAME_bytes.
std::string NamedPathMembers(const std::string& name, const std::u16string& path) {
  std::string members = JsonPathMembers(path);
  const std::string bytes = ",\"path_bytes\":";
  const size_t at = members.rfind(bytes);  // last: the readable string cannot hold it unescaped
  if (at != std::string::npos) members.replace(at, bytes.size(), ",\"" + name + "_bytes\":");
  // substr(6) drops the six characters of "\"path\"" and keeps the colon, so for the name "backup"
  // the members read "backup":"…" and, where given, "backup_bytes":"…".
  return "\"" + name + "\"" + members.substr(6);
}

// A cursor over one manifest line that the caller keeps alive; each method moves at past what it
// takes, and on false leaves it mid-token, after which ParseManifestLine gives up on the line.
// Newlines are no space here, since lines are split at them.
struct Reader {
  const std::string& text;
  size_t at = 0;
  void Space() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
  }
  bool Take(char c) {
    Space();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  // Exactly four hexadecimal digits of either case, e.g. "00e9" gives 0xE9.
  bool Hex4(unsigned* value) {
    if (at + 4 > text.size()) return false;
    *value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[at++];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      *value = *value * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }
  // A JSON string as UTF-8; false on a lone surrogate, which a record never holds.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    out->clear();
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return true;
      // A raw control character inside a string is refused, as JSON requires; JsonString always
      // writes them escaped.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at >= text.size()) return false;
      const char e = text[at++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          unsigned unit = 0, low = 0;
          if (!Hex4(&unit)) return false;
          char32_t code = unit;
          if (unit >= 0xD800 && unit < 0xDC00) {
            if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
            at += 2;
            if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit < 0xE000) {
            return false;
          }
          AppendUtf8(*out, code);
          break;
        }
        default: return false;
      }
    }
    // The line ended before the closing quote.
    return false;
  }
  bool Number(int64_t* value) {
    Space();
    const size_t start = at;
    *value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 18) *value = *value * 10 + (text[at++] - '0');
    return at > start && (at >= text.size() || text[at] < '0' || text[at] > '9');
  }
};

// Text from UTF-8 that a record holds (made by JsonString from whole characters).
bool TextFromUtf8(const std::string& utf8, std::u16string* text) {
#ifdef _WIN32
  text->clear();
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // Lead bytes 0x80 to 0xC1 and 0xF5 and up give -1 and fail the parse.
    const int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xF0 && lead < 0xF5 ? 3 : -1;
    if (extra < 0 || i + extra >= utf8.size() + 1) return false;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    i += 1 + extra;
    // A code point past the BMP is split back into its surrogate pair, the reverse of
    // Reader::String.
    if (c >= 0x10000) {
      *text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *text += static_cast<char16_t>(c);
    }
  }
  return true;
#else
  *text = PosixTextFromBytes(utf8);
  // Anything that did not decode as UTF-8 came back as escaped bytes: not what a record holds.
  for (char16_t c : *text) {
    if (c >= 0xDC80 && c <= 0xDCFF) return false;
  }
  return true;
#endif
}

// The exact name from its bytes: native bytes on POSIX, UTF-16LE code units on Windows.
bool TextFromNameBytes(const std::string& bytes, std::u16string* text) {
#ifdef _WIN32
  // An odd count cannot be whole 16-bit units.
  if (bytes.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i < bytes.size(); i += 2) {
    *text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
#else
  *text = PosixTextFromBytes(bytes);
#endif
  return true;
}

// Uppercase hexadecimal is refused as well, since the record's digests are lowercase.
bool IsDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A path member and its _bytes member: the bytes, where given, are the exact name.
bool PathOf(const std::map<std::string, std::string>& strings, const std::string& name, std::u16string* path) {
  // Where NAME_bytes is there it alone gives the path and the readable member is ignored; an empty
  // path fails either way.
  const auto readable = strings.find(name);
  if (readable == strings.end()) return false;
  const auto exact = strings.find(name + "_bytes");
  if (exact == strings.end()) return TextFromUtf8(readable->second, path) && !path->empty();
  std::string bytes;
  return Base64Decode(exact->second, &bytes) && TextFromNameBytes(bytes, path) && !path->empty();
}

}  // namespace

// A folder ending in either '/' or the native separator takes no second one: "backups" gives
// "backups/%manifest.jsonl" on POSIX.
std::u16string ManifestPath(const std::u16string& backupFolder) {
  std::u16string path = backupFolder;
  if (path.empty() || (path.back() != u'/' && path.back() != kPathSeparator)) path += kPathSeparator;
  return path + kManifestName;
}

std::string ManifestLine(const BackupRecord& r) {
  // A plain copy's line has no "stored" member, so it reads as a 1.0.0 line and parses back with
  // stored empty.
  const std::string stored = r.stored.empty() ? std::string() : ",\"stored\":" + JsonString(r.stored);
  return "{" + NamedPathMembers("path", r.original) + "," + NamedPathMembers("backup", r.backup) + stored +
         ",\"size\":" + std::to_string(r.size) + ",\"sha256_before\":\"" + r.before + "\",\"sha256_after\":\"" + r.after +
         "\"}\n";
}

bool ParseManifestLine(const std::string& line, BackupRecord* record, std::string* error) {
  Reader in{line};
  std::map<std::string, std::string> strings;
  bool hasSize = false;
  *record = BackupRecord{};
  bool ok = in.Take('{');
  bool first = true;
  // Members come in any order; a repeated key keeps its last string value.
  while (ok && !in.Take('}')) {
    std::string key, value;
    ok = (first || in.Take(',')) && in.String(&key) && in.Take(':');
    first = false;
    if (!ok) break;
    in.Space();
    // A string value is kept under any key, known or not; a value of any other kind is taken only
    // as "size".
    if (in.at < line.size() && line[in.at] == '"') {
      ok = in.String(&value);
      strings[key] = value;
    } else if (key == "size") {
      ok = in.Number(&record->size);
      hasSize = true;
    } else {
      ok = false;
    }
  }
  in.Space();
  // Only space after the closing brace is allowed: anything else left on the line fails it.
  if (!ok || in.at != line.size()) {
    *error = "not a JSON object of strings and numbers";
    return false;
  }
  const auto stored = strings.find("stored");
  // A line naming an unknown storage fails, so a restore never takes such a backup as a plain
  // copy.
  if (stored != strings.end() && stored->second != kStoredQrq1) {
    *error = "a backup stored in a form this scanner does not know";
    return false;
  }
  if (stored != strings.end()) record->stored = stored->second;
  // operator[] gives an empty string for a missing digest, which IsDigest then refuses below.
  record->before = strings["sha256_before"];
  record->after = strings["sha256_after"];
  if (!PathOf(strings, "path", &record->original) || !PathOf(strings, "backup", &record->backup)) {
    *error = "no exact path or backup";
    return false;
  }
  if (!hasSize || !IsDigest(record->before) || !IsDigest(record->after)) {
    *error = "no size or SHA-256 digests";
    return false;
  }
  return true;
}

// Empty text gives no bytes and true. '=' may only fill the last one or two places of the final
// group of four, and no digit may follow it.
bool Base64Decode(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int digit = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+' ? 62 : c == '/' ? 63 : c == '=' ? -2 : -1;
      if (digit == -1) return false;
      if (digit == -2) {
        if (i + 4 != text.size() || k < 2) return false;
        ++pad;
        digit = 0;
      } else if (pad > 0) {
        return false;
      }
      v = (v << 6) | static_cast<uint32_t>(digit);
    }
    // Each group gives three bytes less one per '=': "QQ==" has v = 0x410000 and gives the one
    // byte 0x41.
    for (int k = 0; k < 3 - pad; ++k) *bytes += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
  }
  return true;
}
