// libFuzzer target: the matcher against the naive reference on arbitrary input, each search made
// on every path (the best the processor has, AVX-512 with and without VBMI, AVX2, SSE2, scalar;
// the tables are the same for all).
// The first bytes choose the patterns, the rest is the text; any disagreement in the calls, their
// order or the count aborts with a description. Built and run by tests/fuzz/run.
//
// Input: [count] then per pattern [length code][id] and either the pattern's bytes or, when the
// length code's top bit is set, one byte that picks where in the text the pattern is copied
// from (so that long patterns occur). count bit 3 holds the last pattern back until after a
// first search, to exercise the rebuild of a prepared matcher; bit 4 repeats the text to more
// than 64 KiB, so that searches which work block by block cross the seams of their blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "detect/match_engine.h"
#include "detect/matcher.h"
#include "tests/detect/reference_matcher.h"

namespace {

struct PatternChoice {
  int32_t length;
  int32_t id;
  bool fromText;
  size_t offset;                // fromText: where in the text
  std::vector<uint8_t> bytes;   // otherwise
};

int32_t LengthFromCode(uint8_t code) {
  uint8_t low = code & 0x7F;
  if (low < 96) return 1 + low % 12;           // mostly short and medium
  return 3 + (low - 96) * 9;                   // up to 282, past the 256 window cap
}

void Record(int32_t position, int32_t id, void* userData) {
  static_cast<std::vector<reference::Call>*>(userData)->push_back({position, id});
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "matcher disagrees with the reference: %s\n", what.c_str());
  std::abort();
}

constexpr int32_t kPaths[] = {kMatchPathBest, kMatchPathAvx512Vbmi, kMatchPathAvx512, kMatchPathAvx2,
                              kMatchPathSse2, kMatchPathScalar};
constexpr size_t kPathCount = sizeof(kPaths) / sizeof(kPaths[0]);

void SearchAndCompare(PatternMatcher* matcher, const std::vector<reference::Pattern>& patterns, const uint8_t* text,
                      size_t length, const char* stage) {
  std::vector<reference::Group> expected = reference::ExpectedGroups(patterns, text, length);
  for (size_t p = 0; p < kPathCount; ++p) {
    MatchEngineSetSearchPath(matcher->engine, kPaths[p]);
    const std::string when = std::string(stage) + " (path cap " + std::to_string(kPaths[p]) + ")";
    std::vector<reference::Call> calls;
    int32_t result = MatcherSearch(matcher, text, static_cast<int32_t>(length), Record, &calls);
    std::string difference = reference::Compare(expected, calls);
    if (!difference.empty()) Fail(when + ": " + difference);
    if (result != static_cast<int32_t>(reference::CountOf(expected))) {
      Fail(when + ": count " + std::to_string(result) + ", expected " + std::to_string(reference::CountOf(expected)));
    }
    if (MatcherSearch(matcher, text, static_cast<int32_t>(length), nullptr, nullptr) != result) {
      Fail(when + ": a null callback changed the count");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t at = 0;
  const uint8_t header = data[at++];
  const int count = 1 + (header & 0x07);
  const bool holdBackLast = (header & 0x08) != 0;

  std::vector<PatternChoice> choices;
  for (int k = 0; k < count && at + 2 <= size; ++k) {
    PatternChoice choice{};
    choice.fromText = (data[at] & 0x80) != 0;
    choice.length = LengthFromCode(data[at]);
    choice.id = static_cast<int8_t>(data[at + 1]);
    at += 2;
    if (choice.fromText) {
      if (at >= size) break;
      choice.offset = data[at++];
    } else {
      size_t n = static_cast<size_t>(choice.length);
      if (size - at < n) break;
      choice.bytes.assign(data + at, data + at + n);
      at += n;
    }
    choices.push_back(choice);
  }
  if (choices.empty() || at >= size) return 0;
  std::vector<uint8_t> tiled;
  if ((header & 0x10) != 0) {
    const size_t n = size - at;
    tiled.resize(65536 + 4096 + static_cast<size_t>(data[at]) * 61);
    for (size_t i = 0; i < tiled.size(); ++i) tiled[i] = data[at + i % n];
  } else {
    tiled.assign(data + at, data + size);
  }
  const uint8_t* text = tiled.data();
  const size_t length = tiled.size();

  std::vector<reference::Pattern> all;
  for (PatternChoice& choice : choices) {
    if (choice.fromText) {
      size_t n = static_cast<size_t>(choice.length);
      if (n > length) n = length;
      size_t from = (choice.offset * length / 256) % (length - n + 1);
      choice.bytes.assign(text + from, text + from + n);
    }
    all.push_back({choice.bytes, choice.id});
  }

  PatternMatcher matcher;
  MatcherCreate(&matcher);
  if (matcher.engine == nullptr) Fail("no engine");
  std::vector<reference::Pattern> added;
  const size_t first = holdBackLast && all.size() > 1 ? all.size() - 1 : all.size();
  for (size_t k = 0; k < first; ++k) {
    if (MatcherAddPattern(&matcher, all[k].bytes.data(), static_cast<int32_t>(all[k].bytes.size()), all[k].id) != 1) {
      Fail("add refused");
    }
    added.push_back(all[k]);
  }
  SearchAndCompare(&matcher, added, text, length, "first search");
  if (first < all.size()) {
    const reference::Pattern& last = all.back();
    MatcherAddPattern(&matcher, last.bytes.data(), static_cast<int32_t>(last.bytes.size()), last.id);
    added.push_back(last);
    SearchAndCompare(&matcher, added, text, length, "after adding to a prepared matcher");
  }
  // A window that starts inside the text: nothing before it or beyond it counts.
  if (length > 1) SearchAndCompare(&matcher, added, text + 1, length - 1, "window from byte 1");
  MatcherDestroy(&matcher);
  return 0;
}
