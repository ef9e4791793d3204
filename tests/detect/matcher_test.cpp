// The matcher's contract: results, codes and the exact order of callbacks, as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "detect/match_engine.h"
#include "detect/matcher.h"
#include "tests/detect/search_records.h"
#include "tests/support/text.h"

namespace {

// Each pattern's id is passed to MatcherAddPattern and comes back in every hit it causes.
struct Pattern {
  std::string bytes;
  int32_t id;
};

// The expected hits are compared as a whole vector, so their order is part of the contract. For
// example, "short before long" expects AB at 0 and 3 (the short pass), then ABC at 0 (the long
// pass).
struct MatchCase {
  const char* name;
  std::vector<Pattern> patterns;
  std::string text;
  std::vector<Hit> hits;  // in callback order
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

std::string Long(char c, size_t n) { return std::string(n, c); }

// Every case runs on every search path. "overlapping occurrences" shows that hits may overlap:
// "aaa" fits "AAAAA" at 5 - 3 + 1 = 3 starts, 0, 1 and 2, and each is found by folding.
const MatchCase kCases[] = {
    {"overlapping occurrences", {{"aaa", 7}}, "AAAAA", {{0, 7}, {1, 7}, {2, 7}}},
    {"short before long, each pass ascending", {{"AB", 1}, {"ABC", 2}}, "ABCAB", {{0, 1}, {3, 1}, {0, 2}}},
    {"long occurrence on the last byte", {{"ABC", 1}}, "xxABC", {{2, 1}}},
    {"short occurrence on the last byte", {{"a", 3}}, "aAbA", {{0, 3}, {1, 3}, {3, 3}}},
    {"two-byte pattern cut by the end", {{"Ab", 1}}, "xxxA", {}},
    {"one-byte before two-byte at one position", {{"AB", 2}, {"A", 1}}, "zAB", {{1, 1}, {1, 2}}},
    {"folding both ways", {{"uses windows", 0}}, "USES WINDOWS uSeS wInDoWs", {{0, 0}, {13, 0}}},
    {"no fold above 0x7A", {{"\xE9\x41\x42", 0}, {"\x5B\x41\x42", 1}}, "\xC9\x41\x42 \x7B\x41\x42", {}},
    {"high bytes match themselves", {{"\xE9\x41\x42", 0}}, "x\xE9\x61\x42", {{1, 0}}},
    {"text shorter than the window", {{"ABCDEF", 1}, {"q", 2}}, "ABCDq", {{4, 2}}},
    {"shared block hash, own bytes only", {{"\x01\x41\x42", 1}, {"\x11\x41\x42", 2}},
     "\x11\x41\x42..\x01\x41\x42", {{0, 2}, {5, 1}}},
    {"pattern registered twice", {{"xyz", 4}, {"XYZ", 4}}, "..xyz", {{2, 4}, {2, 4}}},
    {"long pattern of 300 bytes at the end", {{Long('k', 300), 9}}, Long('.', 50) + Long('k', 300), {{50, 9}}},
    {"window of the shortest long pattern", {{"abc", 1}, {"bcdefghi", 2}}, "abcdefg abcdefghi",
     {{0, 1}, {8, 1}, {9, 2}}},
    {"no patterns", {}, "anything", {}},
};

// The parameter is each pair of one case and one search path.
class MatcherCases : public ::testing::TestWithParam<std::tuple<MatchCase, SearchPath>> {};

TEST_P(MatcherCases, ReportsEveryOccurrenceInOrder) {
  const MatchCase& c = std::get<0>(GetParam());
  const SearchPath& path = std::get<1>(GetParam());
  SKIP_IF_PROCESSOR_LACKS(path);
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  for (const Pattern& p : c.patterns) {
    // A pattern that is accepted returns 1, not 0.
    ASSERT_EQ(1, MatcherAddPattern(&matcher, p.bytes.data(), static_cast<int32_t>(p.bytes.size()), p.id));
  }
  // Prepare returns 0 on success and sets ready to 1.
  ASSERT_EQ(0, MatcherPrepare(&matcher));
  EXPECT_EQ(1, matcher.ready);
  // The path is set after Prepare, and the search below is held to it.
  MatchEngineSetSearchPath(matcher.engine, path.cap);
  std::vector<Hit> hits;
  // The return value is the number of hits, so it must equal the number of expected hits.
  int32_t count = MatcherSearch(&matcher, c.text.data(), static_cast<int32_t>(c.text.size()), Record, &hits);
  EXPECT_EQ(c.hits, hits);
  EXPECT_EQ(static_cast<int32_t>(c.hits.size()), count);
  // A null callback still counts.
  EXPECT_EQ(count, MatcherSearch(&matcher, c.text.data(), static_cast<int32_t>(c.text.size()), nullptr, nullptr));
  MatcherDestroy(&matcher);
}

// Each test name joins the case name and the path name, for example "overlapping occurrences" with
// "_Best", and passes the result through TestNameOf.
INSTANTIATE_TEST_SUITE_P(Edges, MatcherCases, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kSearchPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<MatchCase, SearchPath>>& item) {
                           return TestNameOf(std::string(std::get<0>(item.param).name) + "_" + std::get<1>(item.param).name);
                         });

// A matcher with no engine is checked before its other arguments, as the null text and length -1
// on the calls below show.
TEST(Matcher, ArgumentCodes) {
  PatternMatcher none{nullptr, 0};
  const char text[] = "abc";
  EXPECT_EQ(kMatcherNoEngine, MatcherAddPattern(&none, nullptr, 0, 0));  // no engine comes first
  EXPECT_EQ(kMatcherNoEngine, MatcherPrepare(&none));
  EXPECT_EQ(kMatcherNoEngine, MatcherSearch(&none, nullptr, -1, nullptr, nullptr));
  // MatcherDestroy must also accept a matcher that has no engine.
  MatcherDestroy(&none);

  PatternMatcher matcher;
  MatcherCreate(&matcher);
  // A created matcher is not ready until Prepare succeeds.
  EXPECT_EQ(0, matcher.ready);
  // A null buffer, a zero length and a negative length each return kMatcherBadArgument, for adding
  // and for searching alike.
  EXPECT_EQ(kMatcherBadArgument, MatcherAddPattern(&matcher, nullptr, 3, 0));
  EXPECT_EQ(kMatcherBadArgument, MatcherAddPattern(&matcher, text, 0, 0));
  EXPECT_EQ(kMatcherBadArgument, MatcherAddPattern(&matcher, text, -5, 0));
  EXPECT_EQ(kMatcherBadArgument, MatcherSearch(&matcher, nullptr, 3, nullptr, nullptr));
  EXPECT_EQ(kMatcherBadArgument, MatcherSearch(&matcher, text, 0, nullptr, nullptr));
  EXPECT_EQ(kMatcherBadArgument, MatcherSearch(&matcher, text, -1, nullptr, nullptr));
  // An empty matcher prepares and finds nothing.
  EXPECT_EQ(0, MatcherPrepare(&matcher));
  EXPECT_EQ(1, matcher.ready);
  std::vector<Hit> hits;
  EXPECT_EQ(0, MatcherSearch(&matcher, text, 3, Record, &hits));
  EXPECT_TRUE(hits.empty());
  MatcherDestroy(&matcher);
}

// No Prepare is called here. In "zz rootdir zz" the first search finds zz at 0 and 11, count 2.
// After ROOTDIR is added, the next search also finds it at 3 by folding, so the count is 3.
TEST(Matcher, PatternAddedAfterSearchIsFound) {
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  MatcherAddPattern(&matcher, "zz", 2, 1);
  const std::string text = "zz rootdir zz";
  EXPECT_EQ(2, MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), nullptr, nullptr));
  MatcherAddPattern(&matcher, "ROOTDIR", 7, 2);
  std::vector<Hit> hits;
  EXPECT_EQ(3, MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &hits));
  // The two-byte hits come first and the long hit last, although the long one lies at 3, between
  // them.
  EXPECT_EQ((std::vector<Hit>{{0, 1}, {11, 1}, {3, 2}}), hits);
  MatcherDestroy(&matcher);
}

// Only a to z fold, onto A to Z; every other byte is itself.
int Folded(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

TEST(Matcher, OnlyLowercaseLettersFoldInTheSearch) {
  // Each byte value against each: a pattern byte matches a text byte exactly when both fold
  // alike, on all 65536 pairs.
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  // There are 256 three-byte patterns, "<" then byte p then ">", and each uses p as its id.
  for (int p = 0; p < 256; ++p) {
    const uint8_t pattern[3] = {'<', static_cast<uint8_t>(p), '>'};
    MatcherAddPattern(&matcher, pattern, 3, p);
  }
  std::vector<uint8_t> text;
  // Each triple starts at 3t, so text byte t sits at 3t + 1 and every possible hit starts at 3t.
  for (int t = 0; t < 256; ++t) text.insert(text.end(), {'<', static_cast<uint8_t>(t), '>'});
  std::vector<Hit> hits;
  MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &hits);
  // Patterns that fold alike share a bucket in an order of the engine's choosing: compare sorted.
  std::vector<std::pair<int32_t, int32_t>> found, expected;
  for (const Hit& h : hits) found.emplace_back(h.position, h.id);
  for (int t = 0; t < 256; ++t) {
    for (int p = 0; p < 256; ++p) {
      // For example, t = 'a' folds like p = 'A' and p = 'a', so both are expected at 3 * 0x61 =
      // 291. Expected is built by ascending (3t, p), so it is already sorted.
      if (Folded(t) == Folded(p)) expected.emplace_back(3 * t, p);
    }
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(expected, found);
  MatcherDestroy(&matcher);
}

// The vector paths verify by folding too: groups of eight one-byte-apart patterns (the most one
// filter holds) against every byte, on every path.
class MatcherFoldOnEveryPath : public ::testing::TestWithParam<SearchPath> {};

// Each group makes a fresh matcher, so eight patterns at a time are checked against all 256 text
// bytes.
TEST_P(MatcherFoldOnEveryPath, OnlyLowercaseLettersFold) {
  const SearchPath& path = GetParam();
  SKIP_IF_PROCESSOR_LACKS(path);
  std::string text;
  // Each entry is 7 bytes long, so byte t sits at 7t + 3 and a hit of its pattern starts at 7t.
  for (int t = 0; t < 256; ++t) text += "<<<" + std::string(1, static_cast<char>(t)) + ">>>";
  // 256 / 8 gives 32 groups.
  for (int group = 0; group < 256; group += 8) {
    PatternMatcher matcher;
    MatcherCreate(&matcher);
    for (int p = group; p < group + 8; ++p) {
      const std::string pattern = "<<<" + std::string(1, static_cast<char>(p)) + ">>>";
      ASSERT_EQ(1, MatcherAddPattern(&matcher, pattern.data(), 7, p));
    }
    ASSERT_EQ(0, MatcherPrepare(&matcher));
    MatchEngineSetSearchPath(matcher.engine, path.cap);
    // Best gives no fixed path to compare, so only the held paths are checked against what the
    // engine reports.
    if (path.cap != kMatchPathBest) {
      EXPECT_EQ(path.cap, MatchEngineChosenPath(matcher.engine));
    }
    std::vector<Hit> hits;
    MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &hits);
    std::vector<std::pair<int32_t, int32_t>> found, expected;
    for (const Hit& h : hits) found.emplace_back(h.position, h.id);
    for (int t = 0; t < 256; ++t) {
      for (int p = group; p < group + 8; ++p) {
        if (Folded(t) == Folded(p)) expected.emplace_back(7 * t, p);
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(expected, found) << "patterns " << group << " to " << group + 7;
    MatcherDestroy(&matcher);
  }
}

// Here the test names are the path names alone.
INSTANTIATE_TEST_SUITE_P(Paths, MatcherFoldOnEveryPath, ::testing::ValuesIn(kSearchPaths),
                         [](const ::testing::TestParamInfo<SearchPath>& item) { return std::string(item.param.name); });

// The window moves on only as far as no occurrence can be passed over: an occurrence at every
// start, after each kind of block that ends in a pattern's first bytes ("xRO", "xxR", "ROOT"...),
// is found, and a one-byte pattern at the end of each text too.
TEST(Matcher, NoShiftPassesOverAnOccurrence) {
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  ASSERT_EQ(1, MatcherAddPattern(&matcher, "rootdir", 7, 0));
  ASSERT_EQ(1, MatcherAddPattern(&matcher, "bin\\dcc32.exe", 13, 1));
  // The one-byte pattern "q" matches the final "Q" of each text. It is short, so it is reported
  // before the long word.
  ASSERT_EQ(1, MatcherAddPattern(&matcher, "q", 1, 2));
  ASSERT_EQ(0, MatcherPrepare(&matcher));
  // The words are written in mixed or capital case, so finding them depends on folding.
  const std::pair<std::string, int32_t> words[] = {{"RootDir", 0}, {"BIN\\DCC32.EXE", 1}};
  for (const char* lead : {"", "x", "xR", "xRO", "xxR", "ROO", "ROOT", "ROOTD", "bin", "bin\\dcc", "###"}) {
    for (const auto& word : words) {
      for (int32_t at = 0; at < 24; ++at) {
        // For at = 2, lead "xRO" and "RootDir", the text is "##xRORootDir##Q" (15 bytes). The word
        // is expected at 2 + 3 = 5 and the "q" hit at 14.
        const std::string text = std::string(at, '#') + lead + word.first + "##Q";
        const int32_t where = at + static_cast<int32_t>(std::char_traits<char>::length(lead));
        std::vector<Hit> hits;
        MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &hits);
        // The short hit at size - 1 is listed first, even though it lies after the word.
        const std::vector<Hit> expected = {{static_cast<int32_t>(text.size()) - 1, 2}, {where, word.second}};
        ASSERT_EQ(expected, hits) << "\"" << text << "\"";
      }
    }
  }
  // A single matcher, prepared once, serves every search in the loops above.
  MatcherDestroy(&matcher);
}
}  // namespace
