// The Kessra markers and the one-search infection test.
#include "detect/markers.h"

#include <cstring>

#include "detect/match_engine.h"

namespace {
// The markers are kept encoded in the program's image and decoded when it starts: the four texts
// verbatim would make the cleaner itself, and every program it is linked into, look infected
// to its own scan. Each byte is XOR 0x5A; the decoded texts are NUL-terminated.
constexpr unsigned char kMarkerKey = 0x5A;
constexpr size_t kMarkerRoom = 32;
const unsigned char kEncodedMarkers[kMarkerCount][kMarkerRoom] = {
    {0x2F, 0x29, 0x3F, 0x29, 0x7A, 0x2D, 0x33, 0x34, 0x3E, 0x35, 0x2D, 0x29},
    {0x29, 0x35, 0x2F, 0x28, 0x39, 0x3F, 0x06, 0x28, 0x2E, 0x36, 0x06, 0x29, 0x23, 0x29, 0x06, 0x29, 0x23, 0x29, 0x39, 0x35, 0x34, 0x29, 0x2E},
    {0x28, 0x35, 0x35, 0x2E, 0x3E, 0x33, 0x28},
    {0x38, 0x33, 0x34, 0x06, 0x3E, 0x39, 0x39, 0x69, 0x68, 0x74, 0x3F, 0x22, 0x3F},
};

char gMarkerTexts[kMarkerCount][kMarkerRoom];

struct MarkerDecoder {
  MarkerDecoder() {
    // Read through a volatile so the compiler cannot fold the plain texts into the image.
    volatile unsigned char key = kMarkerKey;
    for (int id = 0; id < kMarkerCount; ++id) {
      for (size_t i = 0; i < kMarkerRoom && kEncodedMarkers[id][i] != 0; ++i) {
        gMarkerTexts[id][i] = static_cast<char>(kEncodedMarkers[id][i] ^ key);
      }
    }
  }
} gDecoder;
}  // namespace

const char* const InfectionMarkers[kMarkerCount] = {gMarkerTexts[0], gMarkerTexts[1], gMarkerTexts[2],
                                                    gMarkerTexts[3]};

PatternMatcher* InitMarkerMatcher(PatternMatcher* matcher) {
  MatcherCreate(matcher);
  for (int32_t id = 0; id < kMarkerCount; ++id) {
    const char* marker = InfectionMarkers[id];
    int32_t length = marker ? static_cast<int32_t>(std::strlen(marker)) : 0;
    if (matcher->engine != nullptr && length > 0) MatcherAddPattern(matcher, marker, length, id);
  }
  if (matcher->engine != nullptr && !matcher->ready) MatcherPrepare(matcher);
  return matcher;
}

namespace {
void MarkFound(int32_t, int32_t patternId, void* userData) {
  if (patternId >= 0 && patternId < kMarkerCount) static_cast<uint8_t*>(userData)[patternId] = 1;
}
}  // namespace

bool MarkerMatcherWhole(const PatternMatcher* matcher) {
  return matcher != nullptr && matcher->engine != nullptr && matcher->ready &&
         MatchEnginePatternCount(matcher->engine) == kMarkerCount;
}

InfectionTest TestInfection(int32_t size, const uint8_t* buffer, PatternMatcher* matcher) {
  if (buffer == nullptr || size < kMinImageSize || size > kMaxImageSize) return InfectionTest::kClean;
  // A marker that could not be added is never found: such a search proves nothing. A matcher
  // that is only unprepared is searched; the search tries the preparation again.
  if (matcher == nullptr || MatchEnginePatternCount(matcher->engine) != kMarkerCount) {
    return InfectionTest::kNotSearched;
  }
  uint8_t found[kMarkerCount] = {0, 0, 0, 0};
  if (MatcherSearch(matcher, buffer, size, MarkFound, found) < 0) return InfectionTest::kNotSearched;
  for (uint8_t flag : found) {
    if (!flag) return InfectionTest::kClean;
  }
  return InfectionTest::kInfected;
}

bool IsInfected(int32_t size, const uint8_t* buffer, PatternMatcher* matcher) {
  return TestInfection(size, buffer, matcher) == InfectionTest::kInfected;
}
