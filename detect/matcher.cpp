// The matcher handle: argument checks and result codes over one engine.
#include "detect/matcher.h"

#include "detect/match_engine.h"

namespace {
// Passed to the engine in place of a null callback, so a search still counts its occurrences
// without calling anyone.
void IgnoreMatch(int32_t, int32_t, void*) {}
}  // namespace

void MatcherCreate(PatternMatcher* matcher) {
  if (matcher == nullptr) return;
  // The handle stays well formed even when the engine could not be allocated: engine is null and
  // every later call returns kMatcherNoEngine.
  matcher->ready = 0;
  matcher->engine = MatchEngineCreate();
}

int32_t MatcherAddPattern(PatternMatcher* matcher, const void* bytes, int32_t length, int32_t id) {
  if (matcher == nullptr || matcher->engine == nullptr) return kMatcherNoEngine;
  if (bytes == nullptr || length <= 0) return kMatcherBadArgument;
  return MatchEngineAdd(matcher->engine, static_cast<const uint8_t*>(bytes), length, id);
}

int32_t MatcherPrepare(PatternMatcher* matcher) {
  if (matcher == nullptr || matcher->engine == nullptr) return kMatcherNoEngine;
  // ready is set only when the build succeeds. A failed build still returns 0, so it shows only at
  // search time as kMatcherNotPrepared.
  if (!matcher->ready && MatchEngineBuild(matcher->engine)) matcher->ready = 1;
  return 0;
}

int32_t MatcherSearch(PatternMatcher* matcher, const void* text, int32_t length, MatchCallback callback,
                      void* userData) {
  if (matcher == nullptr || matcher->engine == nullptr) return kMatcherNoEngine;
  if (text == nullptr || length <= 0) return kMatcherBadArgument;
  if (callback == nullptr) callback = IgnoreMatch;
  // Searching an unprepared handle builds its tables first. When that build fails, nothing is
  // searched.
  if (!matcher->ready) {
    MatcherPrepare(matcher);
    if (!matcher->ready) return kMatcherNotPrepared;
  }
  return MatchEngineSearch(matcher->engine, static_cast<const uint8_t*>(text), length, callback, userData);
}

void MatcherDestroy(PatternMatcher* matcher) {
  if (matcher == nullptr || matcher->engine == nullptr) return;
  MatchEngineFree(matcher->engine);
  // Clearing engine makes a second destroy return early instead of freeing the engine again.
  matcher->engine = nullptr;
}
