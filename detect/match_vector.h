// The vector search path: the long pass for small sets of long patterns, by SIMD compares of two
// bytes of every pattern against 16, 32 or 64 text positions at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detect/match_engine.h"

// At most this many long patterns go the vector way; each costs two compares per step.
constexpr int32_t kVectorMaxPatterns = 8;

// The best path this processor can run: kMatchPathAvx512, kMatchPathAvx2, kMatchPathSse2 or
// kMatchPathScalar.
int32_t MatchVectorLevel();

// The long pass over the unfolded text with the instructions of `path` (SSE2, AVX2 or AVX-512): every
// occurrence of a long pattern, by ascending position and at one position in long-array order,
// exactly as the scalar pass reports them. Needs no scratch copy. The engine is built, has no
// more than kVectorMaxPatterns long patterns, and length is at least its min.
void MatchVectorLongPass(const MatchEngine* engine, int32_t path, const uint8_t* text, size_t length,
                         MatchCallback callback, void* userData, int32_t* count);
