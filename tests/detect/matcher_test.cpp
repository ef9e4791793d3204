// The matcher's contract: results, codes and the exact order of callbacks, as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "detect/match_engine.h"
#include "detect/matcher.h"
#include "tests/detect/search_records.h"

namespace {

struct Pattern {
  std::string bytes;
  int32_t id;
};

struct MatchCase {
  const char* name;
  std::vector<Pattern> patterns;
  std::string text;
  std::vector<Hit> hits;  // in callback order
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

std::string Long(char c, size_t n) { return std::string(n, c); }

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

class MatcherCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatcherCases, ReportsEveryOccurrenceInOrder) {
  const MatchCase& c = GetParam();
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  for (const Pattern& p : c.patterns) {
    ASSERT_EQ(1, MatcherAddPattern(&matcher, p.bytes.data(), static_cast<int32_t>(p.bytes.size()), p.id));
  }
  ASSERT_EQ(0, MatcherPrepare(&matcher));
  EXPECT_EQ(1, matcher.ready);
  std::vector<Hit> hits;
  int32_t count = MatcherSearch(&matcher, c.text.data(), static_cast<int32_t>(c.text.size()), Record, &hits);
  EXPECT_EQ(c.hits, hits);
  EXPECT_EQ(static_cast<int32_t>(c.hits.size()), count);
  // A null callback still counts.
  EXPECT_EQ(count, MatcherSearch(&matcher, c.text.data(), static_cast<int32_t>(c.text.size()), nullptr, nullptr));
  MatcherDestroy(&matcher);
}

INSTANTIATE_TEST_SUITE_P(Edges, MatcherCases, ::testing::ValuesIn(kCases));

TEST(Matcher, ArgumentCodes) {
  PatternMatcher none{nullptr, 0};
  const char text[] = "abc";
  EXPECT_EQ(kMatcherNoEngine, MatcherAddPattern(&none, nullptr, 0, 0));  // no engine comes first
  EXPECT_EQ(kMatcherNoEngine, MatcherPrepare(&none));
  EXPECT_EQ(kMatcherNoEngine, MatcherSearch(&none, nullptr, -1, nullptr, nullptr));
  MatcherDestroy(&none);

  PatternMatcher matcher;
  MatcherCreate(&matcher);
  EXPECT_EQ(0, matcher.ready);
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

TEST(Matcher, PatternAddedAfterSearchIsFound) {
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  MatcherAddPattern(&matcher, "zz", 2, 1);
  const std::string text = "zz rootdir zz";
  EXPECT_EQ(2, MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), nullptr, nullptr));
  MatcherAddPattern(&matcher, "ROOTDIR", 7, 2);
  std::vector<Hit> hits;
  EXPECT_EQ(3, MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &hits));
  EXPECT_EQ((std::vector<Hit>{{0, 1}, {11, 1}, {3, 2}}), hits);
  MatcherDestroy(&matcher);
}

TEST(Matcher, FoldTableTouchesOnlyLowercaseLetters) {
  for (int c = 0; c < 256; ++c) {
    int expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
    EXPECT_EQ(expected, kFoldTable[c]) << "byte " << c;
  }
}

TEST(Matcher, EveryByteFoldsInTheSearchAsInTheTable) {
  // Each byte value against each: the search must agree with the table on all 65536 pairs.
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  for (int p = 0; p < 256; ++p) {
    const uint8_t pattern[3] = {'<', static_cast<uint8_t>(p), '>'};
    MatcherAddPattern(&matcher, pattern, 3, p);
  }
  std::vector<uint8_t> text;
  for (int t = 0; t < 256; ++t) text.insert(text.end(), {'<', static_cast<uint8_t>(t), '>'});
  std::vector<Hit> hits;
  MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &hits);
  // Patterns that fold alike share a bucket in an order of the engine's choosing: compare sorted.
  std::vector<std::pair<int32_t, int32_t>> found, expected;
  for (const Hit& h : hits) found.emplace_back(h.position, h.id);
  for (int t = 0; t < 256; ++t) {
    for (int p = 0; p < 256; ++p) {
      if (kFoldTable[t] == kFoldTable[p]) expected.emplace_back(3 * t, p);
    }
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(expected, found);
  MatcherDestroy(&matcher);
}

TEST(Matcher, BuildTablesHoldTheirDocumentedValues) {
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  MatcherAddPattern(&matcher, "rootdir", 7, 0);  // min = 7
  MatcherAddPattern(&matcher, "bin\\dcc32.exe", 13, 1);
  MatcherAddPattern(&matcher, "q", 1, 2);
  MatcherPrepare(&matcher);
  const MatchEngine* e = matcher.engine;
  ASSERT_NE(nullptr, e->shiftTable);
  EXPECT_EQ(7, e->minLongLength);
  const uint8_t rootdir[] = "ROOTDIR";
  // The block ending at the last of the first min bytes shifts 0; earlier blocks shift more.
  EXPECT_EQ(0, e->shiftTable[BlockHash(rootdir + 4)]);
  EXPECT_EQ(1, e->shiftTable[BlockHash(rootdir + 3)]);
  const uint8_t endsRo[] = "xRO";
  EXPECT_EQ(5, e->shiftTable[BlockHash(endsRo)]);  // min - 2: could start a pattern one further on
  const uint8_t endsR[] = "xxR";
  EXPECT_EQ(6, e->shiftTable[BlockHash(endsR)]);  // min - 1
  const uint8_t nothing[] = "###";
  EXPECT_EQ(7, e->shiftTable[BlockHash(nothing)]);
  // Buckets: the short pattern lies at firstByteBuckets['Q'].
  EXPECT_EQ(0, e->firstByteBuckets['Q']);
  EXPECT_EQ(1, e->firstByteBuckets['Q' + 1]);
  MatcherDestroy(&matcher);
}
}  // namespace
