// The --exclude-dir matcher: a table of patterns and names, each case with and without folding.
#include <gtest/gtest.h>

#include <string>

#include "scan/name_glob.h"

namespace {

// One row: a pattern, a folder name, and the expected result with case kept and with case folded.
struct GlobCase {
  const char* name;
  std::u16string pattern, folder;
  // Expected result when NameMatchesGlob gets false as its third argument; matchesFolded is the
  // result when it gets true.
  bool matches;  // case kept
  bool matchesFolded;
};

void PrintTo(const GlobCase& c, std::ostream* os) { *os << c.name; }

class NameGlobTest : public ::testing::TestWithParam<GlobCase> {};

// Each row is run once per fold setting, so a single row fixes both results.
TEST_P(NameGlobTest, MatchesAsAShellDoes) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(NameMatchesGlob(c.pattern, c.folder, false), c.matches);
  EXPECT_EQ(NameMatchesGlob(c.pattern, c.folder, true), c.matchesFolded);
}

// Rows come in groups: stars and question marks, bracket sets, backslash escapes, case folding,
// and text beyond ASCII. A malformed set or escape is matched literally, so "[ab" matches only the
// name "[ab".
const GlobCase kCases[] = {
    // basics
    {"plain name", u"snapshots", u"snapshots", true, true},
    {"plain name is whole, not a part", u"snap", u"snapshots", false, false},
    {"plain name is not a prefix of it", u"snapshots", u"snap", false, false},
    {"empty pattern, empty name", u"", u"", true, true},
    {"empty pattern", u"", u"a", false, false},
    {"star alone", u"*", u"anything.at all", true, true},
    {"star matches nothing too", u"a*", u"a", true, true},
    {"star in the middle", u"back*up", u"back-2024-up", true, true},
    {"star needs its tail", u"back*up", u"back-2024-upx", false, false},
    {"two stars", u"*.snap*", u"daily.snapshot", true, true},
    {"star backtracks past a false start", u"*ab", u"aab", true, true},
    {"star backtracks many times", u"*a*a*a*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false, false},
    {"question mark is one", u"?.d", u"x.d", true, true},
    {"question mark is not none", u"?.d", u".d", false, false},
    {"question mark is not two", u"?.d", u"xy.d", false, false},
    // sets
    {"set", u"[abc]", u"b", true, true},
    {"set misses", u"[abc]", u"d", false, false},
    {"range", u"v[0-9]", u"v7", true, true},
    {"range misses", u"v[0-9]", u"vx", false, false},
    {"negated with bang", u"[!a]x", u"bx", true, true},
    {"negated with caret", u"[^a]x", u"ax", false, false},
    {"close bracket first is a member", u"[]a]", u"]", true, true},
    {"dash last is a member", u"[a-]", u"-", true, true},
    {"unclosed bracket is itself", u"[ab", u"[ab", true, true},
    {"unclosed bracket is not a set", u"[ab", u"a", false, false},
    {"set then star", u"[.]*", u".git", true, true},
    // escapes
    {"escaped star is a star", u"a\\*", u"a*", true, true},
    {"escaped star is not any run", u"a\\*", u"ab", false, false},
    {"escaped question mark", u"\\?", u"?", true, true},
    {"escaped bracket", u"\\[x]", u"[x]", true, true},
    {"trailing backslash is itself", u"a\\", u"a\\", true, true},
    // case
    {"case differs", u"Snapshots", u"snapshots", false, true},
    {"case differs in a range", u"[A-C]x", u"bx", false, true},
    {"case differs under a star", u"*.BAK", u"old.bak", false, true},
    {"only A-Z fold", u"\u00C4", u"\u00E4", false, false},
    // names beyond ASCII, unit by unit
    {"Chinese name", u"备份*", u"备份2024", true, true},
    {"Chinese question mark", u"?份", u"备份", true, true},
};

// No name generator is given, so gtest numbers these tests; the PrintTo overload above labels each
// case in failure messages.
INSTANTIATE_TEST_SUITE_P(Table, NameGlobTest, ::testing::ValuesIn(kCases));

}  // namespace
