// Multi-pattern byte matcher: finds every occurrence of a set of patterns in a buffer, with the
// letters a-z folded to A-Z on both sides, and reports each by position and pattern id.
#pragma once

#include <cstdint>

// Called once per occurrence: its offset from the start of the searched text, the pattern's id,
// and the caller's user data.
typedef void (*MatchCallback)(int32_t position, int32_t patternId, void* userData);

struct MatchEngine;

struct PatternMatcher {
  MatchEngine* engine;  // null when it could not be allocated
  uint8_t ready;        // set by the first successful preparation, never cleared
};

enum : int32_t {
  kMatcherNoEngine = -2,
  kMatcherBadArgument = -3,
  kMatcherNotPrepared = -4,
  kMatcherSearchNoMemory = -5,  // the search's scratch copy of the text could not be had
};

void MatcherCreate(PatternMatcher* matcher);
// 1 when registered, 0 when memory ran out, -2 without engine, -3 for null bytes or length <= 0.
int32_t MatcherAddPattern(PatternMatcher* matcher, const void* bytes, int32_t length, int32_t id);
// 0, or -2 without engine. Builds the tables unless the handle is ready already.
int32_t MatcherPrepare(PatternMatcher* matcher);
// Number of occurrences reported, or -2, -3, -4 (also when a pattern added to a ready handle
// leaves tables that cannot be rebuilt), -5 when the scratch copy cannot be had. A negative
// result reports nothing: the text was not searched, which is not "no occurrence". A null
// callback counts without calling.
int32_t MatcherSearch(PatternMatcher* matcher, const void* text, int32_t length, MatchCallback callback,
                      void* userData);
void MatcherDestroy(PatternMatcher* matcher);
