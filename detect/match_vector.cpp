// The vector long pass: for a few long patterns, a filter that tests 64 window starts per step,
// then the exact check.
//
// Every long pattern is at least min bytes long, so each has a byte at three probe offsets below
// min. Each pattern owns one bit ("bucket") of a byte, at most eight. Per probe a table says, for
// every text byte, which patterns may stand there: the folded byte and, for a capital letter, its
// small form too, nothing else. The AVX-512 filters look up the text bytes at the three probes of
// 64 consecutive starts and AND the answers, so a start keeps exactly the patterns whose three
// probe bytes agree, at a cost flat in the pattern count:
//  - VBMI: vpermi2b looks up the low seven bits in a 128-entry table; bytes with the top bit set
//    are ruled out unless some pattern has one at a probe. Probes 0, (min - 1) / 2 and min - 1
//    (at most 64): bytes spread over the window are less often all matched by chance.
//  - BW alone: a byte's low and high four bits each index a 16-entry table (vpshufb); with one
//    pattern per bucket the two answers ANDed are exact. Probes min - 3 to min - 1, neighbours.
//  - AVX2 and SSE2 compare the bytes at 0 and min - 1, bit 0x20 set, with each pattern's:
//    measured here, they were not slower than nibble lookups at 16 and 32 bytes a step.
// Steps run in blocks; the starts that pass are then tried, by ascending position, against the
// patterns their three probes leave, in long-array order, all their folded bytes compared eight
// at a time, the last eight first: the scalar pass's reports in its order. The text is read in
// place, no folded copy is made. Starts too few for a whole step are tried one by one through
// the same tables.
#include "detect/match_vector.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUARROW_VECTOR_X86 1
#endif

namespace {

constexpr size_t kMaskedBytes = 64;
constexpr int kProbes = 3;

struct Search {
  const MatchPattern* patterns[kVectorMaxPatterns];  // long-array order, pattern k is bucket bit k
  size_t probeOffset[kProbes];                       // each below min, in ascending order
  // Per probe and text byte, the buckets of the patterns that byte agrees with there.
  uint8_t byProbe[kProbes][256];
  // The same per low and per high four bits of the byte (vpshufb, 16 entries repeated to fill
  // a register), and per low seven bits (vpermi2b).
  alignas(64) uint8_t nibbleLow[kProbes][64];
  alignas(64) uint8_t nibbleHigh[kProbes][64];
  alignas(64) uint8_t sevenBits[kProbes][128];
  // The VBMI step's byte indices of the second and third probe, from the first.
  alignas(64) uint8_t shiftIndex[2][64];
  // 0x80 when no pattern has a byte of 0x80 or above at a probe: such text bytes then pass none.
  uint8_t highBit;
  // The compare filters: each pattern's first and last byte of the window with 0x20 set.
  uint8_t first[kVectorMaxPatterns];
  uint8_t last[kVectorMaxPatterns];
  size_t lengths[kVectorMaxPatterns];
  int32_t ids[kVectorMaxPatterns];
  // The first kMaskedBytes bytes of each pattern made ready for WordAgrees: 0x20 where the
  // pattern has a letter, and the pattern with those bits set; beyond a shorter pattern's end
  // both 0xFF.
  uint8_t caseBits[kVectorMaxPatterns][kMaskedBytes];
  uint8_t lowered[kVectorMaxPatterns][kMaskedBytes];
  int32_t patternCount;
  size_t window;  // min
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

// Whether the k-th pattern, of n bytes, 8 <= n <= kMaskedBytes, occurs at text, kMaskedBytes
// readable. Its last eight bytes first: a text dense with the patterns' beginnings fails there at
// once. Then all prepared words, without a branch per word (the padding agrees with every byte).
inline bool ShortOccursAt(const Search* search, int32_t k, const uint8_t* text, size_t n) {
  const uint8_t* caseBits = search->caseBits[k];
  const uint8_t* lowered = search->lowered[k];
  if (!WordAgrees(text + n - 8, caseBits + n - 8, lowered + n - 8)) return false;
  uint64_t differ = 0;
  for (size_t i = 0; i < kMaskedBytes; i += 8) differ |= (Word(text + i) | Word(caseBits + i)) ^ Word(lowered + i);
  return differ == 0;
}

// Reports every pattern of buckets that occurs at w, in long-array order.
inline void TryPatterns(Search* search, size_t w, uint32_t buckets) {
  const uint8_t* text = search->text + w;
  const bool roomy = w + kMaskedBytes <= search->length;
  for (; buckets != 0; buckets &= buckets - 1) {
    const int32_t k = __builtin_ctz(buckets);
    const size_t n = search->lengths[k];
    if (roomy && n >= 8 && n <= kMaskedBytes) {
      if (!ShortOccursAt(search, k, text, n)) continue;
    } else if (w + n > search->length || !OccursAt(search, k, text, n)) {
      continue;
    }
    ++*search->count;
    search->callback(static_cast<int32_t>(w), search->ids[k], search->userData);
  }
}

// The buckets whose three probe bytes agree at w.
inline uint32_t BucketsAt(const Search* search, size_t w) {
  const uint8_t* text = search->text + w;
  return search->byProbe[0][text[search->probeOffset[0]]] & search->byProbe[1][text[search->probeOffset[1]]] &
         search->byProbe[2][text[search->probeOffset[2]]];
}

inline void TryStart(Search* search, size_t w) { TryPatterns(search, w, BucketsAt(search, w)); }

// The starts base + bit for each set bit, ascending, their buckets looked up again.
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

// A filter runs `steps` steps of 64 starts from w and writes the starts that pass, bit i for
// start w + 64 * j + i, to starts[j]; it returns their union. The exact checks come afterwards,
// outside it: the callback may clobber any register, and the tables stay in them this way.
// Every step reads no more than kStepReach[path] bytes from its first start (below).

// The SSE2 filter, made per pattern count so that the probes stay in registers.
template <int N>
__attribute__((target("sse2"))) QUARROW_VECTOR_ENTRY uint64_t FilterSse2(const Search* search, size_t w, size_t steps,
                                                                        uint64_t* starts) {
  const uint8_t* text = search->text;
  const size_t far = search->window - 1;
  const __m128i caseBit = _mm_set1_epi8(0x20);
  __m128i first[N], last[N];
  for (int k = 0; k < N; ++k) {
    first[k] = _mm_set1_epi8(static_cast<char>(search->first[k]));
    last[k] = _mm_set1_epi8(static_cast<char>(search->last[k]));
  }
  uint64_t any = 0;
  for (size_t j = 0; j < steps; ++j, w += 64) {
    uint64_t passed = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + w + 16 * q)), caseBit);
      const __m128i c = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + w + 16 * q + far)), caseBit);
      __m128i h = _mm_setzero_si128();
      for (int k = 0; k < N; ++k) h = _mm_or_si128(h, _mm_and_si128(_mm_cmpeq_epi8(a, first[k]), _mm_cmpeq_epi8(c, last[k])));
      passed |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(h))) << (16 * q);
    }
    starts[j] = passed;
    any |= passed;
  }
  return any;
}

// The AVX-512 filters read the text once: a step loads the block after the one it tests, and
// the probe bytes further on are the two blocks shifted together. The VBMI filter shifts by any
// count up to a block, by a two-source permute; the nibble one by one and two bytes, so that its
// probes lie next to each other. Loading the text at each probe instead costs more than the
// lookups here: unaligned 64-byte loads cross cache lines.

// The AVX2 filter compares as the SSE2 one does, 32 starts at a time: measured, it is faster
// than nibble lookups at this width.
template <int N>
__attribute__((target("avx2"))) QUARROW_VECTOR_ENTRY uint64_t FilterAvx2(const Search* search, size_t w, size_t steps,
                                                                        uint64_t* starts) {
  const uint8_t* text = search->text;
  const size_t far = search->window - 1;
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  __m256i first[N], last[N];
  for (int k = 0; k < N; ++k) {
    first[k] = _mm256_set1_epi8(static_cast<char>(search->first[k]));
    last[k] = _mm256_set1_epi8(static_cast<char>(search->last[k]));
  }
  uint64_t any = 0;
  for (size_t j = 0; j < steps; ++j, w += 64) {
    const __m256i* at = reinterpret_cast<const __m256i*>(text + w);
    const __m256i* atFar = reinterpret_cast<const __m256i*>(text + w + far);
    const __m256i a0 = _mm256_or_si256(_mm256_loadu_si256(at), caseBit);
    const __m256i a1 = _mm256_or_si256(_mm256_loadu_si256(at + 1), caseBit);
    const __m256i c0 = _mm256_or_si256(_mm256_loadu_si256(atFar), caseBit);
    const __m256i c1 = _mm256_or_si256(_mm256_loadu_si256(atFar + 1), caseBit);
    __m256i h0 = _mm256_setzero_si256(), h1 = _mm256_setzero_si256();
    for (int k = 0; k < N; ++k) {
      h0 = _mm256_or_si256(h0, _mm256_and_si256(_mm256_cmpeq_epi8(a0, first[k]), _mm256_cmpeq_epi8(c0, last[k])));
      h1 = _mm256_or_si256(h1, _mm256_and_si256(_mm256_cmpeq_epi8(a1, first[k]), _mm256_cmpeq_epi8(c1, last[k])));
    }
    const uint64_t passed = static_cast<uint32_t>(_mm256_movemask_epi8(h0)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h1))) << 32;
    starts[j] = passed;
    any |= passed;
  }
  // The steps leave the upper halves dirty; clear them before scalar code runs on.
  _mm256_zeroupper();
  return any;
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i NibbleLookup(__m512i bytes, __m512i low, __m512i high) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  return _mm512_and_si512(_mm512_shuffle_epi8(low, _mm512_and_si512(bytes, nibble)),
                          _mm512_shuffle_epi8(high, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble)));
}

__attribute__((target("avx512f,avx512bw"))) QUARROW_VECTOR_ENTRY uint64_t FilterAvx512(const Search* search, size_t w,
                                                                                      size_t steps, uint64_t* starts) {
  const uint8_t* text = search->text + search->probeOffset[0];
  __m512i low[kProbes], high[kProbes];
  for (int p = 0; p < kProbes; ++p) {
    low[p] = _mm512_load_si512(search->nibbleLow[p]);
    high[p] = _mm512_load_si512(search->nibbleHigh[p]);
  }
  uint64_t any = 0;
  __m512i x = _mm512_loadu_si512(text + w);
  for (size_t j = 0; j < steps; ++j, w += 64) {
    const __m512i next = _mm512_loadu_si512(text + w + 64);
    // Shifted by four dwords across lanes, then by bytes within them.
    const __m512i across = _mm512_maskz_alignr_epi32(0xFFFF, next, x, 4);
    const __m512i t0 = NibbleLookup(x, low[0], high[0]);
    const __m512i t1 = NibbleLookup(_mm512_alignr_epi8(across, x, 1), low[1], high[1]);
    const __m512i t2 = NibbleLookup(_mm512_alignr_epi8(across, x, 2), low[2], high[2]);
    x = next;
    const __m512i all = _mm512_ternarylogic_epi32(t0, t1, t2, 0x80);  // t0 & t1 & t2
    const uint64_t passed = _mm512_test_epi8_mask(all, all);
    starts[j] = passed;
    any |= passed;
  }
  _mm256_zeroupper();
  return any;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) QUARROW_VECTOR_ENTRY uint64_t
FilterAvx512Vbmi(const Search* search, size_t w, size_t steps, uint64_t* starts) {
  const uint8_t* text = search->text;
  __m512i below[kProbes], above[kProbes];  // entries 0-63 and 64-127
  for (int p = 0; p < kProbes; ++p) {
    below[p] = _mm512_load_si512(search->sevenBits[p]);
    above[p] = _mm512_load_si512(search->sevenBits[p] + 64);
  }
  const __m512i shift1 = _mm512_load_si512(search->shiftIndex[0]);
  const __m512i shift2 = _mm512_load_si512(search->shiftIndex[1]);
  const __m512i highBit = _mm512_set1_epi8(static_cast<char>(search->highBit));
  uint64_t any = 0;
  __m512i x = _mm512_loadu_si512(text + w);
  for (size_t j = 0; j < steps; ++j, w += 64) {
    const __m512i next = _mm512_loadu_si512(text + w + 64);
    const __m512i x1 = _mm512_permutex2var_epi8(x, shift1, next);
    const __m512i x2 = _mm512_permutex2var_epi8(x, shift2, next);
    const __m512i t0 = _mm512_permutex2var_epi8(below[0], x, above[0]);
    const __m512i t1 = _mm512_permutex2var_epi8(below[1], x1, above[1]);
    const __m512i t2 = _mm512_permutex2var_epi8(below[2], x2, above[2]);
    const __m512i all = _mm512_ternarylogic_epi32(t0, t1, t2, 0x80);  // t0 & t1 & t2
    const __m512i bytes = _mm512_ternarylogic_epi32(x, x1, x2, 0xFE);  // x | x1 | x2
    x = next;
    const __mmask64 seven = _mm512_testn_epi8_mask(bytes, highBit);
    const uint64_t passed = _mm512_mask_test_epi8_mask(seven, all, all);
    starts[j] = passed;
    any |= passed;
  }
  _mm256_zeroupper();
  return any;
}

typedef uint64_t (*Filter)(const Search*, size_t, size_t, uint64_t*);

// Indexed by pattern count - 1.
const Filter kFiltersSse2[kVectorMaxPatterns] = {FilterSse2<1>, FilterSse2<2>, FilterSse2<3>, FilterSse2<4>,
                                                 FilterSse2<5>, FilterSse2<6>, FilterSse2<7>, FilterSse2<8>};
const Filter kFiltersAvx2[kVectorMaxPatterns] = {FilterAvx2<1>, FilterAvx2<2>, FilterAvx2<3>, FilterAvx2<4>,
                                                 FilterAvx2<5>, FilterAvx2<6>, FilterAvx2<7>, FilterAvx2<8>};

Filter FilterOf(int32_t path, int32_t patternCount) {
  switch (path) {
    case kMatchPathAvx512Vbmi: return FilterAvx512Vbmi;
    case kMatchPathAvx512: return FilterAvx512;
    case kMatchPathAvx2: return kFiltersAvx2[patternCount - 1];
    case kMatchPathSse2: return kFiltersSse2[patternCount - 1];
    default: return nullptr;
  }
}

// How far past its first start a step of the path reads: the compare filters to the last probe
// of its last start; the AVX-512 ones one whole block past their first probe.
size_t StepReach(const Search* search, int32_t path) {
  return path == kMatchPathSse2 || path == kMatchPathAvx2 ? 63 + search->window : search->probeOffset[0] + 128;
}
#endif

// The tables of the filter of `path` for the engine's long patterns.
void Prepare(Search* search, const MatchEngine* engine, int32_t path) {
  const size_t window = static_cast<size_t>(engine->minLongLength);
  if (path == kMatchPathAvx512) {
    // Neighbours at the window's end, where the fixed shifts need them.
    search->probeOffset[0] = window - 3;
    search->probeOffset[1] = window - 2;
  } else {
    // Spread over the window, or its first 65 bytes, as far as the VBMI step's shift reaches.
    const size_t far = window - 1 < 64 ? window - 1 : 64;
    search->probeOffset[0] = 0;
    search->probeOffset[1] = far / 2;
  }
  search->probeOffset[2] = path == kMatchPathAvx512Vbmi && window - 1 > 64 ? 64 : window - 1;
  for (int i = 0; i < 64; ++i) {
    search->shiftIndex[0][i] = static_cast<uint8_t>(i + search->probeOffset[1] - search->probeOffset[0]);
    search->shiftIndex[1][i] = static_cast<uint8_t>(i + search->probeOffset[2] - search->probeOffset[0]);
  }
  search->patternCount = engine->longCount;
  search->window = window;
  search->highBit = 0x80;
  std::memset(search->byProbe, 0, sizeof(search->byProbe));
  std::memset(search->nibbleLow, 0, sizeof(search->nibbleLow));
  std::memset(search->nibbleHigh, 0, sizeof(search->nibbleHigh));
  std::memset(search->sevenBits, 0, sizeof(search->sevenBits));
  for (int32_t k = 0; k < search->patternCount; ++k) {
    const MatchPattern* pattern = engine->longArray[k];
    const uint8_t bucket = static_cast<uint8_t>(1u << k);
    search->patterns[k] = pattern;
    for (int p = 0; p < kProbes; ++p) {
      const uint8_t folded = pattern->folded[search->probeOffset[p]];
      const bool letter = folded >= 'A' && folded <= 'Z';
      for (int form = 0; form < (letter ? 2 : 1); ++form) {
        const uint8_t b = static_cast<uint8_t>(folded + form * 0x20);
        search->byProbe[p][b] |= bucket;
        for (int lane = 0; lane < 64; lane += 16) {
          search->nibbleLow[p][lane + (b & 0x0F)] |= bucket;
          search->nibbleHigh[p][lane + (b >> 4)] |= bucket;
        }
        search->sevenBits[p][b & 0x7F] |= bucket;
        if (b >= 0x80) search->highBit = 0;
      }
    }
    search->first[k] = static_cast<uint8_t>(pattern->folded[0] | 0x20);
    search->last[k] = static_cast<uint8_t>(pattern->folded[window - 1] | 0x20);
    const size_t n = static_cast<size_t>(pattern->length);
    search->lengths[k] = n;
    search->ids[k] = pattern->id;
    for (size_t i = 0; i < kMaskedBytes; ++i) {
      const uint8_t b = i < n ? pattern->folded[i] : 0xFF;
      search->caseBits[k][i] = i >= n ? 0xFF : (b >= 'A' && b <= 'Z' ? 0x20 : 0);
      search->lowered[k][i] = static_cast<uint8_t>(b | search->caseBits[k][i]);
    }
  }
}

}  // namespace

int32_t MatchVectorLevel() {
#if QUARROW_VECTOR_X86
  static const int32_t level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) return kMatchPathAvx512Vbmi;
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
  Prepare(&search, engine, path);
  // The last start where a long pattern fits; steps run while all their starts lie at or below
  // it and their reads inside the text, and the starts after them are tried one by one.
  const size_t lastStart = length - search.window;
  size_t w = 0;
#if QUARROW_VECTOR_X86
  const Filter filter = FilterOf(path, search.patternCount);
  const size_t reach = StepReach(&search, path);
  if (filter != nullptr && lastStart >= 63 && length >= reach) {
    const size_t lastStep = lastStart - 63 < length - reach ? lastStart - 63 : length - reach;
    size_t steps = lastStep / 64 + 1;
    // A block of steps is filtered, then its starts are checked: 4 KiB of text at a time.
    constexpr size_t kBlockSteps = 64;
    uint64_t starts[kBlockSteps];
    while (steps > 0) {
      const size_t block = steps < kBlockSteps ? steps : kBlockSteps;
      if (filter(&search, w, block, starts) != 0) {
        for (size_t j = 0; j < block; ++j) TryStarts(&search, w + 64 * j, starts[j]);
      }
      w += 64 * block;
      steps -= block;
    }
  }
#else
  (void)path;
#endif
  for (; w <= lastStart; ++w) TryStart(&search, w);
}
