// The pattern matcher of --exclude-dir: iterative, with one saved position for the last "*", so
// a pattern costs at most pattern length × name length steps, never an exponential backtrack.
#include "scan/name_glob.h"

#include <string>

namespace {

char16_t Folded(char16_t c, bool foldCase) {
  return foldCase && c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The set at pattern[at] ("[" ...): whether c is in it, and where the pattern goes on after it.
// False in *whole when there is no closing "]": the "[" is then a plain character.
bool InSet(const std::u16string& pattern, size_t at, char16_t c, bool foldCase, size_t* after, bool* whole) {
  size_t i = at + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^')) {
    negated = true;
    ++i;
  }
  bool found = false;
  bool first = true;  // a "]" right after the opening stands for itself
  const char16_t key = Folded(c, foldCase);
  while (i < pattern.size() && (first || pattern[i] != u']')) {
    first = false;
    char16_t low = pattern[i];
    if (low == u'\\' && i + 1 < pattern.size()) low = pattern[++i];
    ++i;
    char16_t high = low;
    if (i + 1 < pattern.size() && pattern[i] == u'-' && pattern[i + 1] != u']') {
      high = pattern[i + 1];
      if (high == u'\\' && i + 2 < pattern.size()) high = pattern[++i + 1];
      i += 2;
    }
    const char16_t a = Folded(low, foldCase), b = Folded(high, foldCase);
    if ((key >= a && key <= b) || (c >= low && c <= high)) found = true;
  }
  *whole = i < pattern.size();
  *after = i + 1;
  return found != negated;
}

}  // namespace

bool NameMatchesGlob(const std::u16string& pattern, const std::u16string& name, bool foldCase) {
  size_t p = 0, n = 0;
  size_t starP = std::u16string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char16_t want = pattern[p];
      if (want == u'*') {
        starP = ++p;
        starN = n;
        continue;
      }
      if (want == u'?') {
        ++p;
        ++n;
        continue;
      }
      if (want == u'[') {
        size_t after = 0;
        bool whole = false;
        const bool in = InSet(pattern, p, name[n], foldCase, &after, &whole);
        if (whole) {
          if (in) {
            p = after;
            ++n;
            continue;
          }
        } else if (name[n] == u'[') {
          ++p;
          ++n;
          continue;
        }
      } else {
        size_t at = p;
        if (want == u'\\' && p + 1 < pattern.size()) ++at;
        if (Folded(pattern[at], foldCase) == Folded(name[n], foldCase)) {
          p = at + 1;
          ++n;
          continue;
        }
      }
    }
    // No match here: the last "*" takes one more character, or the name does not match.
    if (starP == std::u16string::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}
