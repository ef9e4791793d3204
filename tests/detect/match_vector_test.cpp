// The vector filters' own edges, on every path: occurrences across a step or a block of steps,
// at the last start, letters beside the bytes 0x20 away from them, texts shorter than a step,
// bytes with the top bit set at a probe, windows longer than the VBMI shift reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "detect/match_engine.h"
#include "detect/match_vector.h"
#include "detect/matcher.h"
#include "tests/detect/search_records.h"
#include "tests/detect/reference_matcher.h"
#include "tests/support/text.h"

namespace {


// Search callback: appends each report to the vector in userData in the order the engine makes
// them, which is the order reference::Compare checks.
void RecordCall(int32_t position, int32_t id, void* userData) {
  static_cast<std::vector<reference::Call>*>(userData)->push_back({position, id});
}

struct Placed {
  size_t at;
  std::string bytes;
};

// Hits are kept sorted by position, then by id, the same order the test sorts the engine's reports
// into before comparing.
struct VectorCase {
  const char* name;
  std::vector<std::pair<std::string, int32_t>> patterns;  // bytes, id
  size_t length;                                           // of a text of filler bytes
  std::vector<Placed> placed;                              // then written over it
  std::vector<Hit> hits;  // by position; at one position in the order of ids
  char filler = '.';
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

// Filler of `length` bytes, then each Placed overwrites its own span; every case keeps its spans
// inside the text, so the length never changes.
std::string Text(const VectorCase& c) {
  std::string text(c.length, c.filler);
  for (const Placed& p : c.placed) text.replace(p.at, p.bytes.size(), p.bytes);
  return text;
}

// 100 bytes.
const std::string kLong100 = "A long pattern [of] {one} hundred @bytes` that reaches past what a VBMI shift covers..." +
                             std::string(13, 'z');

// Lengths 127 and 129 lie one byte either side of two steps. At 988 the 12-byte cut pattern lacks
// its final byte, so only 900 counts. [ and { or @ and ` differ by 0x20 but are not letters, so
// only 10, 430 and 640 match. High bytes never fold: 0xC9 against 0xE9 misses at 300, 0x41 against
// 0xC1 misses at 230. At 60 both abcdefg and abcdefgh match. "aAaAa" at 61 gives three overlapping
// hits across offset 64.
const VectorCase kCases[] = {
    {"across the first step and the next",
     {{"uses windows", 0}},
     200,
     {{58, "USES WINDOWS"}, {127, "uses windows"}, {180, "Uses Windows"}},
     {{58, 0}, {127, 0}, {180, 0}}},
    {"across a block of steps",
     {{"uses windows", 0}, {"rootdir", 1}},
     9000,
     {{4090, "uses windows"}, {4102, "rootdir"}, {8185, "rootdir"}, {8192, "ROOTDIR"}},
     {{4090, 0}, {4102, 1}, {8185, 1}, {8192, 1}}},
    {"at the last start",
     {{"rootdir", 1}, {"bin\\dcc32.exe", 2}},
     1000,
     {{980, "bin\\dcc32.exe"}, {993, "RootDir"}},
     {{980, 2}, {993, 1}}},
    {"longer pattern cut by the end",
     {{"rootdir", 1}, {"bin\\dcc32.exe", 2}},
     1000,
     {{988, "bin\\dcc32.ex"}, {900, "bin\\dcc32.exe"}},
     {{900, 2}}},
    {"letters beside @ ` [ {",
     {{"[az{`@", 3}},
     700,
     {{10, "[AZ{`@"}, {80, "{AZ{`@"}, {150, "[@Z{`@"}, {220, "[AZ[`@"}, {290, "[AZ{@@"}, {360, "[AZ{``"},
      {430, "[aZ{`@"}, {500, "[A[{`@"}, {570, "[`Z{`@"}, {640, "[AZ{`@"}},
     {{10, 3}, {430, 3}, {640, 3}}},
    {"letters against their neighbours at every probe",
     {{"AZAZAZA", 4}},
     400,
     {{3, "@Z@Z@Z@"}, {70, "`Z`Z`Z`"}, {140, "A[A[A[A"}, {210, "A{A{A{A"}, {280, "azazaza"}, {350, "AzAzAzA"}},
     {{280, 4}, {350, 4}}},
    {"text shorter than a step",
     {{"rootdir", 1}},
     40,
     {{0, "rootdir"}, {33, "ROOTDIR"}},
     {{0, 1}, {33, 1}}},
    {"text one byte short of two steps",
     {{"rootdir", 1}},
     127,
     {{0, "rootdir"}, {63, "rootdir"}, {120, "rootdir"}},
     {{0, 1}, {63, 1}, {120, 1}}},
    {"text of two steps and one byte",
     {{"rootdir", 1}},
     129,
     {{1, "rootdir"}, {64, "rootdir"}, {122, "rootdir"}},
     {{1, 1}, {64, 1}, {122, 1}}},
    {"high bytes are not letters",
     {{"uses windows", 0}},
     300,
     {{5, "\xF5ses windows"}, {70, "uses\xA0windows"}, {140, "uses w\xE9ndows"}, {210, "u\xD3\xC5s windows"},
      {280, "USES\x20WINDOW"}},
     {}},
    {"pattern with high bytes at its probes",
     {{"\xE9\x41\x80\x42\xFF", 5}, {"xyz\xC1z", 6}},
     400,
     {{20, "\xE9" "a\x80" "b\xFF"}, {90, "\x69" "a\x20" "b\x7F"}, {160, "xyz\xC1Z"}, {230, "xyz\x41z"},
      {300, "\xC9" "a\x80" "b\xFF"}},
     {{20, 5}, {160, 6}}},
    {"window longer than a VBMI shift",
     {{kLong100, 7}},
     1000,
     {{0, kLong100}, {130, kLong100}, {450, kLong100}, {900, kLong100}},
     {{0, 7}, {130, 7}, {450, 7}, {900, 7}}},
    {"eight patterns, one bucket each",
     {{"abcdefg", 0}, {"abcdefh", 1}, {"abcdeFi", 2}, {"bbcdefg", 3},
      {"abcxefg", 4}, {"abcdefgh", 5}, {"zzzzzzz", 6}, {"\x01\x02\x03\x04\x05\x06\x07", 7}},
     600,
     {{60, "ABCDEFGH"}, {130, "abcdefh"}, {200, "bbcdefg"}, {270, "zzzzzzz"}, {340, "\x01\x02\x03\x04\x05\x06\x07"},
      {410, "abcxefg"}, {480, "abcdefi"}},
     {{60, 0}, {60, 5}, {130, 1}, {200, 3}, {270, 6}, {340, 7}, {410, 4}, {480, 2}}},
    {"overlapping occurrences across the first seam",
     {{"aaa", 1}},
     70,
     {{61, "aAaAa"}},
     {{61, 1}, {62, 1}, {63, 1}}},
};


// Every case is crossed with every search path.
class VectorEdges : public testing::TestWithParam<std::tuple<VectorCase, SearchPath>> {};

TEST_P(VectorEdges, ReportsWhatTheReferenceFinds) {
  const VectorCase& c = std::get<0>(GetParam());
  const SearchPath& path = std::get<1>(GetParam());
  SKIP_IF_PROCESSOR_LACKS(path);
  SCOPED_TRACE(std::string(c.name) + " on " + path.name);
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  ASSERT_NE(matcher.engine, nullptr);
  std::vector<reference::Pattern> patterns;
  for (const auto& p : c.patterns) {
    // Each pattern goes into the engine and, with the same bytes and id, into the reference list
    // the result is judged by.
    ASSERT_EQ(1, MatcherAddPattern(&matcher, p.first.data(), static_cast<int32_t>(p.first.size()), p.second));
    patterns.push_back({std::vector<uint8_t>(p.first.begin(), p.first.end()), p.second});
  }
  // Patterns are prepared before the search path is set and before any search.
  ASSERT_EQ(0, MatcherPrepare(&matcher));
  MatchEngineSetSearchPath(matcher.engine, path.cap);
  // Held to a path the processor has, the search takes exactly that one.
  const int32_t chosen = MatchEngineChosenPath(matcher.engine);
  // Checked only for a named path the processor's vector level reaches; for kMatchPathBest, or a
  // cap above that level, the engine picks.
  if (path.cap != kMatchPathBest && path.cap <= MatchVectorLevel()) {
    EXPECT_EQ(path.cap, chosen);
  }
  const std::string text = Text(c);
  std::vector<reference::Call> calls;
  const int32_t count = MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), RecordCall, &calls);
  // In the order the reference gives (patterns at one position in the engine's own order)...
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // An empty string from Compare means the engine's calls agree with the reference, group by
  // group.
  EXPECT_EQ("", reference::Compare(reference::ExpectedGroups(patterns, bytes, text.size()), calls));
  // ...and exactly the table's hits.
  std::vector<Hit> hits;
  for (const reference::Call& call : calls) hits.push_back({call.position, call.id});
  // The engine may report ids at one position in its own order; sorting by position then id lines
  // the calls up with the table.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.position != b.position ? a.position < b.position : a.id < b.id;
  });
  EXPECT_EQ(c.hits, hits);
  // The returned count must equal the number of callbacks made.
  EXPECT_EQ(static_cast<int32_t>(c.hits.size()), count);
  MatcherDestroy(&matcher);
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorEdges, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kSearchPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<VectorCase, SearchPath>>& item) {
                           return TestNameOf(std::string(std::get<0>(item.param).name) + "_" + std::get<1>(item.param).name);
                         });

// Every start of a text a few steps long, one occurrence at a time, on every path: the filter's
// lanes, the seams between steps and the one-by-one tail all report it at its place.
class VectorEveryStart : public testing::TestWithParam<SearchPath> {};

// With a 23-byte pattern in 300 bytes, starts 0 through 277 are tried one at a time. Odd starts
// use capitals, so folding is tested at both parities. The filler 'S' is the pattern's first
// letter folded, which gives the filter a near-miss at every probe. "rootdir" is never placed, so
// the only hit expected is id 2.
TEST_P(VectorEveryStart, FindsAnOccurrenceAtEachStart) {
  const SearchPath& path = GetParam();
  SKIP_IF_PROCESSOR_LACKS(path);
  const std::string pattern = "source\\rtl\\sys\\sysconst";
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  ASSERT_EQ(1, MatcherAddPattern(&matcher, "rootdir", 7, 1));
  ASSERT_EQ(1, MatcherAddPattern(&matcher, pattern.data(), static_cast<int32_t>(pattern.size()), 2));
  MatchEngineSetSearchPath(matcher.engine, path.cap);
  const size_t length = 300;
  for (size_t at = 0; at + pattern.size() <= length; ++at) {
    std::string text(length, 'S');
    text.replace(at, pattern.size(), at % 2 ? "SOURCE\\RTL\\SYS\\SYSCONST" : pattern);
    std::vector<Hit> hits;
    MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &hits);
    // Stops at the first start that fails, naming the start and the path.
    ASSERT_EQ((std::vector<Hit>{{static_cast<int32_t>(at), 2}}), hits) << "at " << at << " on " << path.name;
  }
  MatcherDestroy(&matcher);
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorEveryStart, testing::ValuesIn(kSearchPaths),
                         [](const testing::TestParamInfo<SearchPath>& item) { return std::string(item.param.name); });

}  // namespace
