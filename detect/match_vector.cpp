// The vector long pass: for a few long patterns, a filter that tests 16 (SSE2) or 32 (AVX2)
// window starts per step, then the exact check.
//
// Every long pattern is at least min bytes long, so each has bytes at offsets 0, 1 and min - 1
// of its window. A step loads the text at those three offsets from 16 or 32 consecutive starts,
// sets bit 0x20 of every byte, and compares them with the same three bytes of each pattern (bit
// 0x20 set as well). Setting the bit maps a letter of either case onto one value, so a folded
// match is never missed; it also lets a few non-letters through (0x00 and 0x20, 0x5C and 0x7C),
// which the exact check throws out. Each pattern yields a bit mask of starts; a start with a bit
// is tried, by ascending position, against the patterns whose bit is set, in long-array order,
// with every byte compared through the fold table. That is exactly what the scalar pass reports,
// in the same order, and no folded copy of the text is needed: the text is read once, in place.
// The last starts, too few for a full step, are tried one by one. Three compares per pattern and
// step make this the faster way only for small sets; larger ones keep the table-driven pass.
#include "detect/match_vector.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUARROW_VECTOR_X86 1
#endif

namespace {

struct Prefilter {
  const MatchPattern* patterns[kVectorMaxPatterns];  // long-array order
  uint8_t probes[kVectorMaxPatterns][3];             // bytes at offsets 0, 1, last, with 0x20 set
  int32_t count;
  size_t last;  // min - 1, the offset of the third probe
};

struct Search {
  Prefilter filter;
  const uint8_t* text;
  size_t length;
  MatchCallback callback;
  void* userData;
  int32_t* count;
};

bool OccursAt(const MatchPattern* pattern, const uint8_t* text, size_t length, size_t w) {
  size_t n = static_cast<size_t>(pattern->length);
  if (w + n > length) return false;
  const uint8_t* folded = pattern->folded;
  for (size_t i = 0; i < n; ++i) {
    if (kFoldTable[text[w + i]] != folded[i]) return false;
  }
  return true;
}

// Reports what starts at base + bit for each bit of any mask, patterns in long-array order.
void TryStarts(Search* search, size_t base, const uint32_t* masks, uint32_t any) {
  for (; any != 0; any &= any - 1) {
    uint32_t bit = static_cast<uint32_t>(__builtin_ctz(any));
    size_t w = base + bit;
    for (int32_t k = 0; k < search->filter.count; ++k) {
      if (((masks[k] >> bit) & 1) == 0) continue;
      const MatchPattern* pattern = search->filter.patterns[k];
      if (!OccursAt(pattern, search->text, search->length, w)) continue;
      ++*search->count;
      search->callback(static_cast<int32_t>(w), pattern->id, search->userData);
    }
  }
}

// Starts from w up to and including lastStart, one at a time.
void TryEachStart(Search* search, size_t w, size_t lastStart) {
  for (; w <= lastStart; ++w) {
    for (int32_t k = 0; k < search->filter.count; ++k) {
      const MatchPattern* pattern = search->filter.patterns[k];
      if (!OccursAt(pattern, search->text, search->length, w)) continue;
      ++*search->count;
      search->callback(static_cast<int32_t>(w), pattern->id, search->userData);
    }
  }
}

#if QUARROW_VECTOR_X86
// 32-bit Windows promises only 4-byte stack alignment to a thread's first function; the vector
// steps realign their own frames rather than trust the caller's.
#if defined(__i386__)
#define QUARROW_VECTOR_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QUARROW_VECTOR_ENTRY
#endif

// Each returns the first start it has not tested.
__attribute__((target("sse2"))) QUARROW_VECTOR_ENTRY size_t StepsSse2(Search* search, size_t lastStart) {
  const Prefilter& f = search->filter;
  const uint8_t* text = search->text;
  const __m128i caseBit = _mm_set1_epi8(0x20);
  __m128i probes[kVectorMaxPatterns][3];
  for (int32_t k = 0; k < f.count; ++k) {
    for (int j = 0; j < 3; ++j) probes[k][j] = _mm_set1_epi8(static_cast<char>(f.probes[k][j]));
  }
  uint32_t masks[kVectorMaxPatterns];
  size_t w = 0;
  for (; w + 15 <= lastStart; w += 16) {
    __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + w)), caseBit);
    __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + w + 1)), caseBit);
    __m128i c = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + w + f.last)), caseBit);
    uint32_t any = 0;
    for (int32_t k = 0; k < f.count; ++k) {
      __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, probes[k][0]), _mm_cmpeq_epi8(b, probes[k][1])),
                                  _mm_cmpeq_epi8(c, probes[k][2]));
      masks[k] = static_cast<uint32_t>(_mm_movemask_epi8(hit));
      any |= masks[k];
    }
    if (any != 0) TryStarts(search, w, masks, any);
  }
  return w;
}

__attribute__((target("avx2"))) QUARROW_VECTOR_ENTRY size_t StepsAvx2(Search* search, size_t lastStart) {
  const Prefilter& f = search->filter;
  const uint8_t* text = search->text;
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  __m256i probes[kVectorMaxPatterns][3];
  for (int32_t k = 0; k < f.count; ++k) {
    for (int j = 0; j < 3; ++j) probes[k][j] = _mm256_set1_epi8(static_cast<char>(f.probes[k][j]));
  }
  uint32_t masks[kVectorMaxPatterns];
  size_t w = 0;
  for (; w + 31 <= lastStart; w += 32) {
    __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + w)), caseBit);
    __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + w + 1)), caseBit);
    __m256i c = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + w + f.last)), caseBit);
    uint32_t any = 0;
    for (int32_t k = 0; k < f.count; ++k) {
      __m256i hit = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpeq_epi8(a, probes[k][0]), _mm256_cmpeq_epi8(b, probes[k][1])),
          _mm256_cmpeq_epi8(c, probes[k][2]));
      masks[k] = static_cast<uint32_t>(_mm256_movemask_epi8(hit));
      any |= masks[k];
    }
    if (any != 0) TryStarts(search, w, masks, any);
  }
  // The steps leave the upper halves dirty; clear them before scalar code runs on.
  _mm256_zeroupper();
  return w;
}
#endif

}  // namespace

int32_t MatchVectorLevel() {
#if QUARROW_VECTOR_X86
  static const int32_t level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return kMatchPathAvx2;
    if (__builtin_cpu_supports("sse2")) return kMatchPathSse2;
    return kMatchPathScalar;
  }();
  return level;
#else
  return kMatchPathScalar;
#endif
}

void MatchVectorLongPass(const MatchEngine* engine, int32_t path, const uint8_t* text, size_t length,
                         MatchCallback callback, void* userData, int32_t* count) {
  Search search{};
  search.text = text;
  search.length = length;
  search.callback = callback;
  search.userData = userData;
  search.count = count;
  Prefilter& f = search.filter;
  const size_t window = static_cast<size_t>(engine->minLongLength);
  f.last = window - 1;
  f.count = engine->longCount;
  for (int32_t k = 0; k < f.count; ++k) {
    const MatchPattern* pattern = engine->longArray[k];
    f.patterns[k] = pattern;
    f.probes[k][0] = static_cast<uint8_t>(pattern->folded[0] | 0x20);
    f.probes[k][1] = static_cast<uint8_t>(pattern->folded[1] | 0x20);
    f.probes[k][2] = static_cast<uint8_t>(pattern->folded[f.last] | 0x20);
  }
  // A step at w reads up to w + last + width - 1, so it tests starts w .. w + width - 1 only
  // while those reads stay inside the text: its last start is length - window.
  const size_t lastStart = length - window;
  size_t w = 0;
#if QUARROW_VECTOR_X86
  if (path == kMatchPathAvx2) w = StepsAvx2(&search, lastStart);
  if (path == kMatchPathSse2) w = StepsSse2(&search, lastStart);
#else
  (void)path;
#endif
  TryEachStart(&search, w, lastStart);
}
