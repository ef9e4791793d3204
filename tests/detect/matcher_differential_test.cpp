// The matcher against the naive reference over many random pattern sets and texts: every
// callback, its order and the count must agree, on every search path the processor has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "detect/match_engine.h"
#include "detect/match_vector.h"
#include "detect/matcher.h"
#include "tests/detect/reference_matcher.h"
#include "tests/detect/search_records.h"

namespace {

// Same sequence on every system and compiler, unlike the standard distributions.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [low, high].
  int32_t Between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  bool OneIn(int32_t n) { return Next() % static_cast<uint64_t>(n) == 0; }
};

struct Profile {
  const char* name;
  std::vector<uint8_t> alphabet;  // small, so that matches happen often
  int32_t patternsMax;            // per round
  int32_t rounds;                 // rounds of adding, with searches in between
  // Each seed builds once per round (8 MiB of tables), then searches textsPerRound texts.
  int32_t shortWeight, mediumWeight, longWeight;  // lengths 1-2, 3-12, 13-300
  int32_t textMax;
  int32_t seeds;
  int32_t textMin = 1;
  int32_t textsPerRound = 10;
  // Long texts: also plant occurrences around every multiple of 4096, where a search that
  // works block by block changes blocks.
  bool plantAtSeams = false;
};

void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.name; }

// Letters of both cases next to the bytes that lie 0x20 away from them but must not fold (0x5B,
// 0x7B, 0xC1, 0xE1), and bytes that differ from a letter only in the high four bits.
const std::vector<uint8_t> kMixedAlphabet{'A', 'a', 'B', 'b', 'Z', 'z', 0x5B, 0x7B, 0xC1, 0xE1, 0x01, 0x11, 0xFF, 0x80};
const std::vector<uint8_t> kTinyAlphabet{'a', 'A', 'b'};
const std::vector<uint8_t> kHighAlphabet{0x80, 0x81, 0xC1, 0xE1, 0xFF, 'q', 'Q'};

std::vector<Profile> Profiles() {
  return {
      {"ShortOnly", kTinyAlphabet, 8, 1, 1, 0, 0, 200, 300},
      {"MediumOnly", kTinyAlphabet, 8, 1, 0, 1, 0, 300, 120},
      {"Mixed", kMixedAlphabet, 12, 1, 2, 3, 1, 1200, 120},
      {"LongOnly", kMixedAlphabet, 6, 1, 0, 0, 1, 2000, 80},
      {"HighBytes", kHighAlphabet, 10, 1, 1, 2, 1, 800, 100},
      {"AddedAfterSearch", kMixedAlphabet, 5, 4, 2, 3, 1, 900, 60},
      {"ManyPatterns", kTinyAlphabet, 60, 1, 1, 2, 1, 600, 40},
      {"LongTexts", kMixedAlphabet, 6, 2, 1, 3, 2, 200000, 10, 16000, 3, true},
      {"LongTextsDense", kTinyAlphabet, 4, 1, 0, 1, 1, 140000, 6, 60000, 2, true},
      // Few long patterns and no short ones, the sets that the vector path takes; added round
      // by round, some grow past what it takes and go back to the scalar path.
      {"FewLong", kMixedAlphabet, 8, 1, 0, 3, 1, 3000, 150},
      {"FewLongGrowing", kMixedAlphabet, 4, 4, 0, 3, 1, 1500, 60},
  };
}

int32_t PickLength(Random& random, const Profile& profile) {
  int32_t total = profile.shortWeight + profile.mediumWeight + profile.longWeight;
  int32_t pick = random.Between(1, total);
  if (pick <= profile.shortWeight) return random.Between(1, 2);
  if (pick <= profile.shortWeight + profile.mediumWeight) return random.Between(3, 12);
  // Around 256 the window length stops following the shortest long pattern.
  return random.OneIn(3) ? random.Between(250, 300) : random.Between(13, 300);
}

uint8_t FlipCase(Random& random, uint8_t b) {
  if (random.OneIn(2)) return b;
  if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 0x20);
  if (b >= 'A' && b <= 'Z') return static_cast<uint8_t>(b + 0x20);
  return b;
}

reference::Pattern NewPattern(Random& random, const Profile& profile, const std::vector<reference::Pattern>& existing) {
  reference::Pattern pattern;
  pattern.id = random.Between(0, 7);  // few ids, so that many are shared
  if (!existing.empty() && random.OneIn(4)) {
    const reference::Pattern& model = existing[static_cast<size_t>(random.Between(0, static_cast<int32_t>(existing.size()) - 1))];
    pattern.bytes = model.bytes;
    switch (random.Between(0, 2)) {
      case 0:  // the same pattern again, perhaps in other case and with another id
        for (auto& b : pattern.bytes) b = FlipCase(random, b);
        break;
      case 1:  // same block hash, different first byte
        pattern.bytes[0] = static_cast<uint8_t>((pattern.bytes[0] & 0x0F) | (random.Between(0, 15) << 4));
        break;
      default:  // a prefix of it, or it extended
        if (pattern.bytes.size() > 1 && random.OneIn(2)) {
          pattern.bytes.resize(static_cast<size_t>(random.Between(1, static_cast<int32_t>(pattern.bytes.size()) - 1)));
        } else {
          pattern.bytes.push_back(profile.alphabet[static_cast<size_t>(random.Between(0, static_cast<int32_t>(profile.alphabet.size()) - 1))]);
        }
        break;
    }
    return pattern;
  }
  pattern.bytes.resize(static_cast<size_t>(PickLength(random, profile)));
  for (auto& b : pattern.bytes) {
    b = profile.alphabet[static_cast<size_t>(random.Between(0, static_cast<int32_t>(profile.alphabet.size()) - 1))];
  }
  return pattern;
}

// Random bytes of the alphabet with copies of some patterns planted in them (case flipped at
// random), overlapping ones and one flush with the end included.
// Sometimes the text is exactly one pattern long, or shorter than the shortest long pattern.
std::vector<uint8_t> NewText(Random& random, const Profile& profile, const std::vector<reference::Pattern>& patterns) {
  int32_t length = random.Between(profile.textMin, profile.textMax);
  int32_t shortestLong = 0;
  for (const reference::Pattern& p : patterns) {
    int32_t n = static_cast<int32_t>(p.bytes.size());
    if (n >= 3 && (shortestLong == 0 || n < shortestLong)) shortestLong = n;
  }
  if (profile.textMin > 1) {
    // long texts only
  } else if (!patterns.empty() && random.OneIn(8)) {
    length = static_cast<int32_t>(patterns[static_cast<size_t>(random.Between(0, static_cast<int32_t>(patterns.size()) - 1))].bytes.size());
  } else if (shortestLong > 3 && random.OneIn(8)) {
    length = random.Between(1, shortestLong - 1);
  }
  std::vector<uint8_t> text(static_cast<size_t>(length));
  for (auto& b : text) {
    b = profile.alphabet[static_cast<size_t>(random.Between(0, static_cast<int32_t>(profile.alphabet.size()) - 1))];
  }
  if (patterns.empty()) return text;
  const auto plantAt = [&](const reference::Pattern& p, int64_t at) {
    if (at < 0 || at + static_cast<int64_t>(p.bytes.size()) > static_cast<int64_t>(text.size())) return;
    for (size_t i = 0; i < p.bytes.size(); ++i) text[static_cast<size_t>(at) + i] = FlipCase(random, p.bytes[i]);
  };
  if (profile.plantAtSeams) {
    for (int64_t seam = 4096; seam < length; seam += 4096) {
      const reference::Pattern& p = patterns[static_cast<size_t>(random.Between(0, static_cast<int32_t>(patterns.size()) - 1))];
      // Starting just before or after the seam, or ending just before or after it.
      int64_t at = random.OneIn(2) ? seam + random.Between(-3, 3)
                                   : seam - static_cast<int64_t>(p.bytes.size()) + random.Between(-2, 2);
      plantAt(p, at);
    }
  }
  int32_t plants = random.Between(0, 6);
  for (int32_t k = 0; k <= plants; ++k) {
    const reference::Pattern& p = patterns[static_cast<size_t>(random.Between(0, static_cast<int32_t>(patterns.size()) - 1))];
    if (p.bytes.size() > text.size()) continue;
    size_t room = text.size() - p.bytes.size();
    size_t at = k == 0 ? room : static_cast<size_t>(random.Between(0, static_cast<int32_t>(room)));
    plantAt(p, static_cast<int64_t>(at));
  }
  return text;
}

void Record(int32_t position, int32_t id, void* userData) {
  static_cast<std::vector<reference::Call>*>(userData)->push_back({position, id});
}

constexpr int32_t kPathCount = static_cast<int32_t>(sizeof(kSearchPaths) / sizeof(kSearchPaths[0]));

class MatcherDifferential : public testing::TestWithParam<std::tuple<Profile, SearchPath>> {};

TEST_P(MatcherDifferential, AgreesWithReference) {
  const Profile& profile = std::get<0>(GetParam());
  const SearchPath& path = std::get<1>(GetParam());
  int32_t vectorSearches = 0;
  for (int32_t seed = 1; seed <= profile.seeds; ++seed) {
    SCOPED_TRACE(std::string(profile.name) + " seed " + std::to_string(seed));
    Random random{static_cast<uint64_t>(seed) * 1000003u + profile.patternsMax};
    PatternMatcher matcher;
    MatcherCreate(&matcher);
    ASSERT_NE(matcher.engine, nullptr);
    MatchEngineSetSearchPath(matcher.engine, path.cap);
    std::vector<reference::Pattern> patterns;
    bool failed = false;
    for (int32_t round = 0; round < profile.rounds && !failed; ++round) {
      int32_t count = random.Between(1, profile.patternsMax);
      for (int32_t k = 0; k < count; ++k) {
        reference::Pattern p = NewPattern(random, profile, patterns);
        ASSERT_EQ(MatcherAddPattern(&matcher, p.bytes.data(), static_cast<int32_t>(p.bytes.size()), p.id), 1);
        patterns.push_back(p);
      }
      // Sometimes prepared explicitly, sometimes left to the search.
      if (random.OneIn(2)) {
        EXPECT_EQ(MatcherPrepare(&matcher), 0);
      }
      for (int32_t t = 0; t < profile.textsPerRound; ++t) {
        std::vector<uint8_t> text = NewText(random, profile, patterns);
        std::vector<reference::Group> expected = reference::ExpectedGroups(patterns, text.data(), text.size());
        std::vector<reference::Call> calls;
        int32_t chosen = MatchEngineChosenPath(matcher.engine);
        if (path.cap == kMatchPathScalar) {
          EXPECT_EQ(chosen, kMatchPathScalar);
        }
        if (chosen != kMatchPathScalar) ++vectorSearches;
        int32_t result = MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &calls);
        std::string difference = reference::Compare(expected, calls);
        EXPECT_EQ(difference, "") << "round " << round << ", text " << t << " of " << text.size() << " bytes, "
                                  << patterns.size() << " patterns";
        EXPECT_EQ(result, static_cast<int32_t>(reference::CountOf(expected)));
        EXPECT_EQ(MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), nullptr, nullptr), result)
            << "a null callback must not change the count";
        if (!difference.empty() || result != static_cast<int32_t>(reference::CountOf(expected))) failed = true;
      }
    }
    MatcherDestroy(&matcher);
    if (failed) return;  // the first failing seed is enough to go on
  }
  // Sets without short patterns are mostly small enough for the vector path: make sure it ran.
  if (path.cap != kMatchPathScalar && profile.shortWeight == 0 && MatchVectorLevel() != kMatchPathScalar) {
    EXPECT_GT(vectorSearches, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, MatcherDifferential, testing::Combine(testing::ValuesIn(Profiles()), testing::ValuesIn(kSearchPaths)),
                         [](const testing::TestParamInfo<std::tuple<Profile, SearchPath>>& item) {
                           return std::string(std::get<0>(item.param).name) + "_" + std::get<1>(item.param).name;
                         });

// A search of a window inside a larger buffer sees only the window: nothing that starts before
// it or ends after it, positions counted from its first byte.
TEST(MatcherDifferentialWindow, WindowsOfOneBufferAgreeWithReference) {
  Random random{77};
  Profile profile = Profiles()[2];
  for (int32_t seed = 0; seed < 120; ++seed) {
    const SearchPath& path = kSearchPaths[seed % kPathCount];
    SCOPED_TRACE("seed " + std::to_string(seed) + ", path " + path.name);
    std::vector<reference::Pattern> patterns;
    PatternMatcher matcher;
    MatcherCreate(&matcher);
    MatchEngineSetSearchPath(matcher.engine, path.cap);
    for (int32_t k = random.Between(1, 3); k > 0; --k) {
      reference::Pattern p = NewPattern(random, profile, patterns);
      MatcherAddPattern(&matcher, p.bytes.data(), static_cast<int32_t>(p.bytes.size()), p.id);
      patterns.push_back(p);
    }
    std::vector<uint8_t> buffer = NewText(random, profile, patterns);
    for (int32_t w = 0; w < 20; ++w) {
      int32_t start = random.Between(0, static_cast<int32_t>(buffer.size()) - 1);
      int32_t length = random.Between(1, static_cast<int32_t>(buffer.size()) - start);
      std::vector<reference::Group> expected =
          reference::ExpectedGroups(patterns, buffer.data() + start, static_cast<size_t>(length));
      std::vector<reference::Call> calls;
      int32_t result = MatcherSearch(&matcher, buffer.data() + start, length, Record, &calls);
      EXPECT_EQ(reference::Compare(expected, calls), "") << "window " << start << "+" << length;
      EXPECT_EQ(result, static_cast<int32_t>(reference::CountOf(expected)));
    }
    MatcherDestroy(&matcher);
  }
}

// A run that hands the suite a processor without SSE2 (an emulated one) says so in
// QUARROW_EXPECT_NO_SSE2; every search then takes the scalar path, whatever the cap.
TEST(MatchVectorLevel, ProcessorWithoutSse2GetsTheScalarPath) {
  if (std::getenv("QUARROW_EXPECT_NO_SSE2") == nullptr) GTEST_SKIP() << "the processor is not said to lack SSE2";
  EXPECT_EQ(MatchVectorLevel(), kMatchPathScalar);
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  ASSERT_NE(matcher.engine, nullptr);
  const uint8_t pattern[] = "a long pattern of more than twelve bytes";
  ASSERT_EQ(MatcherAddPattern(&matcher, pattern, static_cast<int32_t>(sizeof pattern - 1), 1), 1);
  ASSERT_EQ(MatcherPrepare(&matcher), 0);
  MatchEngineSetSearchPath(matcher.engine, kMatchPathSse2);
  EXPECT_EQ(MatchEngineChosenPath(matcher.engine), kMatchPathScalar);
  MatcherDestroy(&matcher);
}

}  // namespace
