// The Kessra markers and the one-search infection test.
#include "detect/markers.h"

#include <cstring>

const char* const InfectionMarkers[kMarkerCount] = {
    "uses windows",
    "source\\rtl\\sys\\sysconst",
    "rootdir",
    "bin\\dcc32.exe",
};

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

bool IsInfected(int32_t size, const uint8_t* buffer, PatternMatcher* matcher) {
  if (buffer == nullptr || size < kMinImageSize || size > kMaxImageSize) return false;
  uint8_t found[kMarkerCount] = {0, 0, 0, 0};
  MatcherSearch(matcher, buffer, size, MarkFound, found);
  for (uint8_t flag : found) {
    if (!flag) return false;
  }
  return true;
}
