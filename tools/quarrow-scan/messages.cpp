// Looking up and filling in quarrow-scan's texts.
#include "tools/quarrow-scan/messages.h"

#include <atomic>

#include "platform/console.h"

namespace {
// Stored as an int with relaxed ordering; texts are in English until SetMessageLanguage is called.
std::atomic<int> gLanguage{static_cast<int>(Language::kEnglish)};

// Reads "{N}" at text[at], N one digit 1-9; 0 where there is none.
int PlaceholderAt(const char* text, size_t at) {
  // Short-circuiting stops reading at the first mismatch, so a '{' just before the terminator
  // reads no further. "{3}" gives 3, while "{0}" and "{10}" give 0.
  if (text[at] != '{' || text[at + 1] < '1' || text[at + 1] > '9' || text[at + 2] != '}') return 0;
  return text[at + 1] - '0';
}
}  // namespace

void SetMessageLanguage(Language language) { gLanguage.store(static_cast<int>(language), std::memory_order_relaxed); }

Language MessageLanguage() { return static_cast<Language>(gLanguage.load(std::memory_order_relaxed)); }

Language SystemMessageLanguage() { return PlatformUserLanguageIsChinese() ? Language::kChinese : Language::kEnglish; }

const char* MessageTextIn(Language language, MessageId id) {
  const bool chinese = language == Language::kChinese;
  const MessageText* table = chinese ? kChineseMessages : kEnglishMessages;
  const size_t rows = chinese ? kChineseMessageRows : kEnglishMessageRows;
  const size_t at = static_cast<size_t>(id);
  // The fast path expects row i to hold id i. If it does not, the whole table is searched. A
  // Chinese miss falls back to English, and an English miss gives "".
  if (at < rows && table[at].id == id) return table[at].text;
  // A table out of order is a fault the message test names; the words stay readable meanwhile.
  for (size_t i = 0; i < rows; ++i) {
    if (table[i].id == id) return table[i].text;
  }
  return chinese ? MessageTextIn(Language::kEnglish, id) : "";
}

const char* MessageTextOf(MessageId id) { return MessageTextIn(MessageLanguage(), id); }

std::string FormatText(const char* text, const std::vector<std::string>& args) {
  std::string out;
  for (size_t at = 0; text[at] != '\0'; ++at) {
    const int n = PlaceholderAt(text, at);
    // A placeholder numbered beyond args is copied literally: "{3}" with two args stays "{3}". The
    // step below skips the digit and the closing brace.
    if (n > 0 && static_cast<size_t>(n) <= args.size()) {
      out += args[static_cast<size_t>(n - 1)];
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::string FormatMessage(MessageId id, const std::vector<std::string>& args) { return FormatText(MessageTextOf(id), args); }

std::vector<int> MessagePlaceholders(const char* text) {
  bool seen[10] = {};
  // Every position that is not a placeholder marks seen[0], which the loop below never reads.
  for (size_t at = 0; text[at] != '\0'; ++at) seen[PlaceholderAt(text, at)] = true;
  std::vector<int> out;
  for (int n = 1; n <= 9; ++n) {
    if (seen[n]) out.push_back(n);
  }
  return out;
}
