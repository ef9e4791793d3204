// Folder names against a shell pattern (--exclude-dir): "*" any run, "?" one character,
// "[...]" one of a set ("[!...]" or "[^...]" none of it, "a-z" ranges), "\" takes the next
// character as it is. Names are 16-bit units, compared unit by unit.
#pragma once

#include <string>

// Whether name, a whole folder name, matches pattern. With foldCase, A-Z and a-z are one (as
// Windows names are). A "[" without its "]" stands for itself.
bool NameMatchesGlob(const std::u16string& pattern, const std::u16string& name, bool foldCase);
