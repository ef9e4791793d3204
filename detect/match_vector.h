// The vector search path: the long pass for small sets of long patterns, by SIMD table lookups
// (or, with SSE2 alone, compares) of three bytes of every window against 16 to 64 starts at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detect/match_engine.h"

// At most this many long patterns go the vector way: one bit of a byte each in the filter's tables.
constexpr int32_t kVectorMaxPatterns = 8;

// The best path this processor can run: kMatchPathAvx512Vbmi down to kMatchPathSse2, or
// kMatchPathScalar.
int32_t MatchVectorLevel();

// The long pass over the unfolded text with the instructions of `path` (one of the vector ones): every
// occurrence of a long pattern, by ascending position and at one position in long-array order,
// exactly as the scalar pass reports them. Needs no scratch copy. The engine is built, has no
// more than kVectorMaxPatterns long patterns, and length is at least its min.
void MatchVectorLongPass(const MatchEngine* engine, int32_t path, const uint8_t* text, size_t length,
                         MatchCallback callback, void* userData, int32_t* count);
