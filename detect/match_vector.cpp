// The vector long pass: for a few long patterns, a filter that tests 16, 32 or 64 window starts
// per step (SSE2, AVX2, AVX-512), then the exact check.
//
// Every long pattern is at least min bytes long, so each has a byte at offset 0 and one at
// min - 1 of its window; two bytes a whole window apart are far less often both matched by
// chance than two neighbours. A step loads the text at both offsets from consecutive starts, sets
// bit 0x20 of every byte and compares with each pattern's two bytes (0x20 set too). Setting the
// bit maps a letter of either case onto one value, so no folded match is missed; it also pairs
// some non-letters (0x00 with 0x20, 0x5C with 0x7C), which the exact check throws out. A start
// that passes is tried, by ascending position, against the patterns whose two bytes stand there,
// in long-array order, all their folded bytes compared (eight at a time): the scalar pass's
// reports in the scalar pass's order. The text is read in place, so no folded copy is made.
// Starts too few for a whole step are tried one by one. Two compares per pattern and step make
// this the faster way only for small sets; larger ones keep the table-driven pass.
#include "detect/match_vector.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUARROW_VECTOR_X86 1
#endif

namespace {

constexpr size_t kMaskedBytes = 64;

struct Search {
  const MatchPattern* patterns[kVectorMaxPatterns];  // long-array order
  uint8_t first[kVectorMaxPatterns];                 // probe bytes, 0x20 set
  uint8_t last[kVectorMaxPatterns];
  // Per byte with 0x20 set, bit k for each pattern k whose first or last probe it is: a start
  // goes straight to the patterns whose probes both pass there.
  uint8_t byFirst[256];
  uint8_t byLast[256];
  // The first kMaskedBytes bytes of each pattern made ready for WordAgrees: 0x20 where the
  // pattern has a letter, and the pattern with those bits set.
  uint8_t caseBits[kVectorMaxPatterns][kMaskedBytes];
  uint8_t lowered[kVectorMaxPatterns][kMaskedBytes];
  int32_t patternCount;
  size_t lastOffset;  // min - 1
  const uint8_t* text;
  size_t length;
  MatchCallback callback;
  void* userData;
  int32_t* count;
};

inline uint64_t Word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// Eight text bytes against eight folded pattern bytes: with 0x20 set where the pattern has a
// letter (always a capital, being folded), either case of it agrees; other bytes must be equal.
inline bool WordAgrees(const uint8_t* text, const uint8_t* caseBits, const uint8_t* lowered) {
  return (Word(text) | Word(caseBits)) == Word(lowered);
}

// The same for pattern bytes beyond the prepared ones, their letters found on the fly: added to
// the low seven bits of a byte, 0x3F carries into its top bit from 'A' up and 0x25 from 'Z' + 1
// up, and neither sum carries into the next byte.
inline bool FoldedWordAgrees(const uint8_t* text, const uint8_t* folded) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t pattern = Word(folded);
  const uint64_t low = pattern & (0x7F * kOnes);
  const uint64_t letters = (low + 0x3F * kOnes) & ~(low + 0x25 * kOnes) & ~pattern & (0x80 * kOnes);
  const uint64_t caseBits = letters >> 2;
  return (Word(text) | caseBits) == (pattern | caseBits);
}

// Whether the k-th pattern, of n bytes, occurs at text (n bytes readable).
bool OccursAt(const Search* search, int32_t k, const uint8_t* text, size_t n) {
  const uint8_t* folded = search->patterns[k]->folded;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (kFoldTable[text[i]] != folded[i]) return false;
    }
    return true;
  }
  const uint8_t* caseBits = search->caseBits[k];
  const uint8_t* lowered = search->lowered[k];
  const size_t masked = n < kMaskedBytes ? n : kMaskedBytes;
  size_t i = 0;
  for (; i + 8 <= masked; i += 8) {
    if (!WordAgrees(text + i, caseBits + i, lowered + i)) return false;
  }
  if (n <= kMaskedBytes) return i == n || WordAgrees(text + n - 8, caseBits + n - 8, lowered + n - 8);
  for (; i + 8 <= n; i += 8) {
    if (!FoldedWordAgrees(text + i, folded + i)) return false;
  }
  return i == n || FoldedWordAgrees(text + n - 8, folded + n - 8);
}

// Reports every pattern that occurs at w, in long-array order.
inline void TryStart(Search* search, size_t w) {
  const uint8_t* text = search->text + w;
  uint32_t candidates = search->byFirst[text[0] | 0x20] & search->byLast[text[search->lastOffset] | 0x20];
  for (; candidates != 0; candidates &= candidates - 1) {
    const int32_t k = __builtin_ctz(candidates);
    const MatchPattern* pattern = search->patterns[k];
    const size_t n = static_cast<size_t>(pattern->length);
    if (w + n > search->length || !OccursAt(search, k, text, n)) continue;
    ++*search->count;
    search->callback(static_cast<int32_t>(w), pattern->id, search->userData);
  }
}

// The starts base + bit for each set bit, ascending.
void TryStarts(Search* search, size_t base, uint64_t starts) {
  for (; starts != 0; starts &= starts - 1) TryStart(search, base + static_cast<size_t>(__builtin_ctzll(starts)));
}

#if QUARROW_VECTOR_X86
// 32-bit Windows promises only 4-byte stack alignment to a thread's first function; the vector
// steps realign their own frames rather than trust the caller's.
#if defined(__i386__)
#define QUARROW_VECTOR_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QUARROW_VECTOR_ENTRY
#endif

// One per instruction set and pattern count, so that the probes stay in registers. Each tests
// starts from 0 while a whole step fits below lastStart and returns the first start not tested.
template <int N>
__attribute__((target("sse2"))) QUARROW_VECTOR_ENTRY size_t StepsSse2(Search* search, size_t lastStart) {
  const uint8_t* text = search->text;
  const size_t far = search->lastOffset;
  const __m128i caseBit = _mm_set1_epi8(0x20);
  __m128i first[N], last[N];
  for (int k = 0; k < N; ++k) {
    first[k] = _mm_set1_epi8(static_cast<char>(search->first[k]));
    last[k] = _mm_set1_epi8(static_cast<char>(search->last[k]));
  }
  size_t w = 0;
  for (; w + 31 <= lastStart; w += 32) {
    const __m128i* at = reinterpret_cast<const __m128i*>(text + w);
    const __m128i* atFar = reinterpret_cast<const __m128i*>(text + w + far);
    __m128i a0 = _mm_or_si128(_mm_loadu_si128(at), caseBit), a1 = _mm_or_si128(_mm_loadu_si128(at + 1), caseBit);
    __m128i c0 = _mm_or_si128(_mm_loadu_si128(atFar), caseBit), c1 = _mm_or_si128(_mm_loadu_si128(atFar + 1), caseBit);
    __m128i h0 = _mm_setzero_si128(), h1 = _mm_setzero_si128();
    for (int k = 0; k < N; ++k) {
      h0 = _mm_or_si128(h0, _mm_and_si128(_mm_cmpeq_epi8(a0, first[k]), _mm_cmpeq_epi8(c0, last[k])));
      h1 = _mm_or_si128(h1, _mm_and_si128(_mm_cmpeq_epi8(a1, first[k]), _mm_cmpeq_epi8(c1, last[k])));
    }
    uint32_t starts = static_cast<uint32_t>(_mm_movemask_epi8(h0)) | static_cast<uint32_t>(_mm_movemask_epi8(h1)) << 16;
    if (starts != 0) TryStarts(search, w, starts);
  }
  return w;
}

template <int N>
__attribute__((target("avx2"))) QUARROW_VECTOR_ENTRY size_t StepsAvx2(Search* search, size_t lastStart) {
  const uint8_t* text = search->text;
  const size_t far = search->lastOffset;
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  __m256i first[N], last[N];
  for (int k = 0; k < N; ++k) {
    first[k] = _mm256_set1_epi8(static_cast<char>(search->first[k]));
    last[k] = _mm256_set1_epi8(static_cast<char>(search->last[k]));
  }
  size_t w = 0;
  for (; w + 63 <= lastStart; w += 64) {
    const __m256i* at = reinterpret_cast<const __m256i*>(text + w);
    const __m256i* atFar = reinterpret_cast<const __m256i*>(text + w + far);
    __m256i a0 = _mm256_or_si256(_mm256_loadu_si256(at), caseBit);
    __m256i a1 = _mm256_or_si256(_mm256_loadu_si256(at + 1), caseBit);
    __m256i c0 = _mm256_or_si256(_mm256_loadu_si256(atFar), caseBit);
    __m256i c1 = _mm256_or_si256(_mm256_loadu_si256(atFar + 1), caseBit);
    __m256i h0 = _mm256_setzero_si256(), h1 = _mm256_setzero_si256();
    for (int k = 0; k < N; ++k) {
      h0 = _mm256_or_si256(h0, _mm256_and_si256(_mm256_cmpeq_epi8(a0, first[k]), _mm256_cmpeq_epi8(c0, last[k])));
      h1 = _mm256_or_si256(h1, _mm256_and_si256(_mm256_cmpeq_epi8(a1, first[k]), _mm256_cmpeq_epi8(c1, last[k])));
    }
    uint64_t starts = static_cast<uint32_t>(_mm256_movemask_epi8(h0)) |
                      static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h1))) << 32;
    if (starts != 0) TryStarts(search, w, starts);
  }
  // The steps leave the upper halves dirty; clear them before scalar code runs on.
  _mm256_zeroupper();
  return w;
}

template <int N>
__attribute__((target("avx512f,avx512bw"))) QUARROW_VECTOR_ENTRY size_t StepsAvx512(Search* search,
                                                                                     size_t lastStart) {
  const uint8_t* text = search->text;
  const size_t far = search->lastOffset;
  const __m512i caseBit = _mm512_set1_epi8(0x20);
  __m512i first[N], last[N];
  for (int k = 0; k < N; ++k) {
    first[k] = _mm512_set1_epi8(static_cast<char>(search->first[k]));
    last[k] = _mm512_set1_epi8(static_cast<char>(search->last[k]));
  }
  size_t w = 0;
  for (; w + 63 <= lastStart; w += 64) {
    __m512i a = _mm512_or_si512(_mm512_loadu_si512(text + w), caseBit);
    __m512i c = _mm512_or_si512(_mm512_loadu_si512(text + w + far), caseBit);
    __mmask64 starts = 0;
    for (int k = 0; k < N; ++k) starts |= _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, first[k]), c, last[k]);
    if (starts != 0) TryStarts(search, w, starts);
  }
  _mm256_zeroupper();
  return w;
}

typedef size_t (*Steps)(Search*, size_t);

// Indexed by pattern count - 1.
const Steps kStepsSse2[kVectorMaxPatterns] = {StepsSse2<1>, StepsSse2<2>, StepsSse2<3>, StepsSse2<4>,
                                              StepsSse2<5>, StepsSse2<6>, StepsSse2<7>, StepsSse2<8>};
const Steps kStepsAvx2[kVectorMaxPatterns] = {StepsAvx2<1>, StepsAvx2<2>, StepsAvx2<3>, StepsAvx2<4>,
                                              StepsAvx2<5>, StepsAvx2<6>, StepsAvx2<7>, StepsAvx2<8>};
const Steps kStepsAvx512[kVectorMaxPatterns] = {StepsAvx512<1>, StepsAvx512<2>, StepsAvx512<3>, StepsAvx512<4>,
                                                StepsAvx512<5>, StepsAvx512<6>, StepsAvx512<7>, StepsAvx512<8>};
#endif

}  // namespace

int32_t MatchVectorLevel() {
#if QUARROW_VECTOR_X86
  static const int32_t level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return kMatchPathAvx512;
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
  Search search;
  search.text = text;
  search.length = length;
  search.callback = callback;
  search.userData = userData;
  search.count = count;
  const size_t window = static_cast<size_t>(engine->minLongLength);
  search.lastOffset = window - 1;
  search.patternCount = engine->longCount;
  std::memset(search.byFirst, 0, sizeof(search.byFirst));
  std::memset(search.byLast, 0, sizeof(search.byLast));
  for (int32_t k = 0; k < search.patternCount; ++k) {
    const MatchPattern* pattern = engine->longArray[k];
    search.patterns[k] = pattern;
    search.first[k] = static_cast<uint8_t>(pattern->folded[0] | 0x20);
    search.last[k] = static_cast<uint8_t>(pattern->folded[search.lastOffset] | 0x20);
    search.byFirst[search.first[k]] |= static_cast<uint8_t>(1u << k);
    search.byLast[search.last[k]] |= static_cast<uint8_t>(1u << k);
    const size_t n = static_cast<size_t>(pattern->length);
    for (size_t i = 0; i < kMaskedBytes && i < n; ++i) {
      const uint8_t b = pattern->folded[i];
      search.caseBits[k][i] = b >= 'A' && b <= 'Z' ? 0x20 : 0;
      search.lowered[k][i] = static_cast<uint8_t>(b | search.caseBits[k][i]);
    }
  }
  // A step from w reads up to w + lastOffset + width - 1, which stays inside the text while its
  // starts stay at or below length - window, the last start where a long pattern can fit.
  const size_t lastStart = length - window;
  size_t w = 0;
#if QUARROW_VECTOR_X86
  const int32_t k = search.patternCount - 1;
  if (path == kMatchPathAvx512) w = kStepsAvx512[k](&search, lastStart);
  if (path == kMatchPathAvx2) w = kStepsAvx2[k](&search, lastStart);
  if (path == kMatchPathSse2) w = kStepsSse2[k](&search, lastStart);
#else
  (void)path;
#endif
  for (; w <= lastStart; ++w) TryStart(&search, w);
}
