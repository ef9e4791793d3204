// The engine behind PatternMatcher: patterns, tables and the search itself.
#pragma once

#include <cstdint>

#include "detect/matcher.h"

struct MatchPattern {
  int32_t id;
  int32_t length;
  uint8_t* folded;  // the engine's own copy, every byte folded
};

struct MatchPatternNode {
  MatchPattern* pattern;
  MatchPatternNode* next;
};

// Ways to run the long pass. Best takes the fastest one that the processor and the pattern set
// allow; any other value caps the choice there (tests and benchmarks force the scalar path).
// Each instruction set includes the ones numbered below it.
enum : int32_t {
  kMatchPathBest = 0,
  kMatchPathScalar = 1,
  kMatchPathSse2 = 2,
  kMatchPathAvx2 = 3,
  kMatchPathAvx512 = 4,      // AVX-512 F and BW
  kMatchPathAvx512Vbmi = 5,  // and VBMI
};

constexpr int32_t kBlockHashCount = 1 << 20;
constexpr int32_t kMaxWindow = 256;

struct MatchEngine {
  MatchPatternNode* patterns;  // newest first
  MatchPattern** longArray;    // sorted by the block hash of the first three bytes
  MatchPattern** shortArray;   // sorted by folded bytes, shorter first on a tie
  int32_t longCount;
  int32_t shortCount;
  int32_t* shiftTable;         // kBlockHashCount entries
  int32_t* prefixBuckets;      // kBlockHashCount entries
  int32_t firstByteBuckets[256];
  int32_t minLongLength;       // window of the long scan, at most kMaxWindow
  int32_t prepared;
  // Speed only, never seen outside: per last two bytes of a block, the smallest shift over
  // every first byte (capped at 255). It is never more than the true shift, so the scan may
  // use it first and consult the 4 MiB table only where it says 0; it stays in the cache.
  uint8_t pairShift[65536];
  int32_t searchPath;          // kMatchPathBest unless a test or benchmark caps it
};

// The fold table: a-z to A-Z, every other byte to itself.
extern const uint8_t kFoldTable[256];

// Block hash of three folded bytes: low four bits of the first, then the second and the third.
inline uint32_t BlockHash(const uint8_t* block) {
  return (static_cast<uint32_t>(block[0] & 0x0F) << 16) | (static_cast<uint32_t>(block[1]) << 8) | block[2];
}

MatchEngine* MatchEngineCreate();
int32_t MatchEngineAdd(MatchEngine* engine, const uint8_t* bytes, int32_t length, int32_t id);
int32_t MatchEngineBuild(MatchEngine* engine);
// Occurrences reported; kMatcherNotPrepared when the tables are missing and cannot be built,
// kMatcherSearchNoMemory without the scratch copy; 0 for a null engine or text, or length <= 0.
int32_t MatchEngineSearch(MatchEngine* engine, const uint8_t* text, int32_t length, MatchCallback callback,
                          void* userData);
// Patterns registered, long and short.
int32_t MatchEnginePatternCount(const MatchEngine* engine);
// Caps the path of later searches (kMatchPath*); never changes what they report.
void MatchEngineSetSearchPath(MatchEngine* engine, int32_t path);
// Test hook: engines created from now on start capped at this path (kMatchPathBest: no cap), so
// that a whole program's searches can be sent the scalar way, the one that takes scratch memory.
void MatchEngineSetNewEnginePath(int32_t path);
// The path the next search of this engine takes: kMatchPathScalar or one of the vector ones.
int32_t MatchEngineChosenPath(const MatchEngine* engine);
void MatchEngineClear(MatchEngine* engine);
void MatchEngineFree(MatchEngine* engine);
