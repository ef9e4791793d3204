// Names compared as the system compares them: Windows ignores the case of A-Z (and of nothing
// else, as far as the scanner needs), POSIX tells every character apart.
#pragma once

#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

// A name's character in the form two names that the system takes as one share.
inline char16_t FoldedAsTheSystemDoes(char16_t c) {
  return kNamesIgnoreCase && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
