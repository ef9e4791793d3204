// The matching engine: a Wu-Manber search over blocks of three folded bytes.
//
// Patterns of three bytes or more ("long") are found by sliding a window of min bytes, min being
// the shortest long pattern's length (at most 256). The last three bytes of the window give a
// 20-bit block hash: the low four bits of the first byte and all bits of the other two, so that
// one table lookup needs no chaining and the table (2^20 int32) stays a fixed 4 MiB. The shift
// table tells, per hash, how far the window may move without passing the end of any pattern's
// first min bytes; a shift of 0 means some pattern may start at the window. Only then is the
// prefix bucket consulted: long patterns sorted by the hash of their first three bytes, with
// the index of the first pattern of each hash, so a candidate window tries only the patterns
// that can begin there. Hashes ignore the high four bits of the first byte, so every candidate
// is still compared byte for byte. Patterns of one or two bytes ("short") cannot be found that
// way; a separate pass tries them at every position, through buckets by first byte.
//
// The text is folded once into a scratch copy; from then on only folded bytes are compared.
// Without that copy, or without the tables, nothing is searched and the search says so by a
// negative code: "not searched" must never read as "no occurrence".
// A few long patterns and no short ones go the vector way instead (match_vector.cpp), which reads
// the text in place; ChooseSearchPath is where that is decided.
#include "detect/match_engine.h"

#include <cstdlib>
#include <cstring>

#include "detect/matcher_alloc.h"
#include "detect/match_vector.h"

namespace {
constexpr uint8_t FoldByte(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

struct FoldTableBuilder {
  uint8_t table[256];
  constexpr FoldTableBuilder() : table() {
    for (int i = 0; i < 256; ++i) table[i] = FoldByte(static_cast<uint8_t>(i));
  }
};
constexpr FoldTableBuilder kFold{};

int CompareLongPatterns(const void* a, const void* b) {
  uint32_t ha = BlockHash((*static_cast<MatchPattern* const*>(a))->folded);
  uint32_t hb = BlockHash((*static_cast<MatchPattern* const*>(b))->folded);
  return ha < hb ? -1 : (ha > hb ? 1 : 0);
}

int CompareShortPatterns(const void* a, const void* b) {
  const MatchPattern* pa = *static_cast<MatchPattern* const*>(a);
  const MatchPattern* pb = *static_cast<MatchPattern* const*>(b);
  int32_t common = pa->length < pb->length ? pa->length : pb->length;
  int order = std::memcmp(pa->folded, pb->folded, static_cast<size_t>(common));
  if (order != 0) return order;
  return pa->length < pb->length ? -1 : (pa->length > pb->length ? 1 : 0);
}

// Folds the text into the scratch copy. Written as arithmetic rather than a table lookup so the
// compiler can fold many bytes per instruction; it agrees with kFoldTable on every byte.
void FoldText(const uint8_t* text, uint8_t* folded, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    folded[i] = static_cast<uint8_t>(c - (static_cast<uint8_t>(c - 'a') < 26 ? 32 : 0));
  }
}

// Fills buckets[0..count) so that the items with key k lie from buckets[k] up to buckets[k + 1]
// (up to itemCount for the last key); keyOf gives the key of the i-th sorted item.
template <typename KeyOf>
void FillBuckets(int32_t* buckets, int32_t count, int32_t itemCount, KeyOf keyOf) {
  for (int32_t k = 0; k < count; ++k) buckets[k] = itemCount;
  int32_t previous = -1;
  for (int32_t i = 0; i < itemCount; ++i) {
    int32_t key = keyOf(i);
    if (key != previous) {
      for (int32_t k = previous + 1; k <= key; ++k) buckets[k] = i;
      previous = key;
    }
  }
}

void ShortPass(const MatchEngine* engine, const uint8_t* text, int32_t length, MatchCallback callback,
               void* userData, int32_t* count) {
  for (int32_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    int32_t first = engine->firstByteBuckets[c];
    int32_t last = c == 255 ? engine->shortCount : engine->firstByteBuckets[c + 1];
    for (int32_t k = first; k < last; ++k) {
      const MatchPattern* pattern = engine->shortArray[k];
      if (pattern->length > length - i) continue;
      if (pattern->length == 2 && pattern->folded[1] != text[i + 1]) continue;
      ++*count;
      callback(i, pattern->id, userData);
    }
  }
}

// Tries the patterns of one prefix bucket at window start w.
void TryWindow(const MatchEngine* engine, const uint8_t* text, size_t length, size_t w, MatchCallback callback,
               void* userData, int32_t* count) {
  uint32_t h = BlockHash(text + w);
  int32_t first = engine->prefixBuckets[h];
  int32_t last = h == kBlockHashCount - 1 ? engine->longCount : engine->prefixBuckets[h + 1];
  for (int32_t k = first; k < last; ++k) {
    const MatchPattern* pattern = engine->longArray[k];
    size_t patternLength = static_cast<size_t>(pattern->length);
    if (w + patternLength > length) continue;
    if (pattern->folded[0] != text[w] || pattern->folded[1] != text[w + 1]) continue;
    if (std::memcmp(pattern->folded + 2, text + w + 2, patternLength - 2) != 0) continue;
    ++*count;
    callback(static_cast<int32_t>(w), pattern->id, userData);
  }
}

// Resolves a zero from the pair table against the full shift table; a true zero marks the
// window ending at e as a candidate.
inline size_t FullShift(const int32_t* shift, const uint8_t* text, size_t e, uint64_t* candidates, size_t base) {
  int32_t s = shift[BlockHash(text + e - 2)];
  if (s != 0) return static_cast<size_t>(s);
  candidates[(e - base) >> 6] |= uint64_t{1} << ((e - base) & 63);
  return 1;
}

inline size_t PairShift(const uint8_t* pairShift, const uint8_t* text, size_t e) {
  return pairShift[(static_cast<uint32_t>(text[e - 1]) << 8) | text[e]];
}

// The long pass. Window ends e are taken in blocks; inside a block four independent scans run
// side by side over four quarters, so that the loads of one do not wait for another's. A scan
// may start anywhere: the shifts never pass the end of an occurrence's first min bytes, so each
// quarter finds every candidate in it. Candidates are marked in a bitmap and tried afterwards
// in ascending order, which keeps the order of the callbacks that of a single scan.
void LongPass(const MatchEngine* engine, const uint8_t* text, size_t length, MatchCallback callback, void* userData,
              int32_t* count) {
  constexpr size_t kQuarter = 16384, kBlock = 4 * kQuarter;
  const int32_t* shift = engine->shiftTable;
  const uint8_t* pair = engine->pairShift;
  const size_t window = static_cast<size_t>(engine->minLongLength);
  uint64_t candidates[kBlock / 64];

  for (size_t base = window - 1; base < length; base += kBlock) {
    std::memset(candidates, 0, sizeof(candidates));
    size_t start[4], end[4], e[4];
    for (size_t k = 0; k < 4; ++k) {
      start[k] = base + k * kQuarter;
      end[k] = start[k] + kQuarter < length ? start[k] + kQuarter : length;
      e[k] = start[k];
    }
    const auto step = [&](size_t k) {
      size_t s = PairShift(pair, text, e[k]);
      e[k] += s != 0 ? s : FullShift(shift, text, e[k], candidates, base);
    };
    while (e[0] < end[0] && e[1] < end[1] && e[2] < end[2] && e[3] < end[3]) {
      step(0);
      step(1);
      step(2);
      step(3);
    }
    for (size_t k = 0; k < 4; ++k) {
      while (e[k] < end[k]) step(k);
    }
    for (size_t word = 0; word < kBlock / 64; ++word) {
      for (uint64_t bits = candidates[word]; bits != 0; bits &= bits - 1) {
        size_t last = base + word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        TryWindow(engine, text, length, last + 1 - window, callback, userData, count);
      }
    }
  }
}

void IgnoreMatch(int32_t, int32_t, void*) {}

// Set by tests only, before the engines it is for are made.
int32_t gNewEnginePath = kMatchPathBest;

// The one place where a search's path is chosen. The vector pass handles long patterns only,
// and pays per pattern; the processor decides how wide it can go; a cap set on the engine holds.
int32_t ChooseSearchPath(const MatchEngine* engine) {
  if (engine->searchPath == kMatchPathScalar) return kMatchPathScalar;
  if (engine->shortCount > 0 || engine->longCount == 0 || engine->longCount > kVectorMaxPatterns) {
    return kMatchPathScalar;
  }
  int32_t level = MatchVectorLevel();
  if (engine->searchPath != kMatchPathBest && engine->searchPath < level) level = engine->searchPath;
  return level;
}

void FreeBlockTables(MatchEngine* engine) {
  MatcherFree(engine->shiftTable);
  MatcherFree(engine->prefixBuckets);
  engine->shiftTable = nullptr;
  engine->prefixBuckets = nullptr;
}

// The long pass's block tables: prefix buckets, shift table and pair shifts. 0 when memory ran
// out (nothing is kept then).
int32_t BuildBlockTables(MatchEngine* engine) {
  const int32_t longCount = engine->longCount;
  engine->prefixBuckets = static_cast<int32_t*>(MatcherMalloc(kBlockHashCount * sizeof(int32_t)));
  if (engine->prefixBuckets == nullptr) {
    FreeBlockTables(engine);
    return 0;
  }
  FillBuckets(engine->prefixBuckets, kBlockHashCount, longCount,
              [engine](int32_t i) { return static_cast<int32_t>(BlockHash(engine->longArray[i]->folded)); });

  const int32_t min = engine->minLongLength;
  engine->shiftTable = static_cast<int32_t*>(MatcherMalloc(kBlockHashCount * sizeof(int32_t)));
  uint8_t* firstBytes = engine->shiftTable ? static_cast<uint8_t*>(MatcherCalloc(256, 1)) : nullptr;
  uint8_t* firstPairs = firstBytes ? static_cast<uint8_t*>(MatcherCalloc(65536, 1)) : nullptr;
  if (firstPairs == nullptr) {
    MatcherFree(firstBytes);
    FreeBlockTables(engine);
    return 0;
  }
  for (int32_t k = 0; k < longCount; ++k) {
    const uint8_t* folded = engine->longArray[k]->folded;
    firstBytes[folded[0]] = 1;
    firstPairs[folded[0] * 256 + folded[1]] = 1;
  }
  int32_t* shift = engine->shiftTable;
  for (int32_t i = 0; i < kBlockHashCount; ++i) {
    shift[i] = firstPairs[i & 0xFFFF] ? min - 2 : (firstBytes[i & 0xFF] ? min - 1 : min);
  }
  MatcherFree(firstPairs);
  MatcherFree(firstBytes);

  for (int32_t k = 0; k < longCount; ++k) {
    const uint8_t* folded = engine->longArray[k]->folded;
    for (int32_t m = 2; m < min; ++m) {
      uint32_t h = BlockHash(folded + m - 2);
      if (shift[h] > min - 1 - m) shift[h] = min - 1 - m;
    }
  }
  std::memset(engine->pairShift, 255, sizeof(engine->pairShift));
  for (int32_t i = 0; i < kBlockHashCount; ++i) {
    uint8_t s = static_cast<uint8_t>(shift[i] < 255 ? shift[i] : 255);
    if (s < engine->pairShift[i & 0xFFFF]) engine->pairShift[i & 0xFFFF] = s;
  }
  return 1;
}

void ReleasePattern(MatchPattern* pattern) {
  if (pattern == nullptr) return;
  MatcherFree(pattern->folded);
  MatcherFree(pattern);
}
}  // namespace

const uint8_t kFoldTable[256] = {
#define ROW(n) kFold.table[n], kFold.table[n + 1], kFold.table[n + 2], kFold.table[n + 3], \
               kFold.table[n + 4], kFold.table[n + 5], kFold.table[n + 6], kFold.table[n + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

MatchEngine* MatchEngineCreate() {
  MatchEngine* engine = static_cast<MatchEngine*>(MatcherCalloc(1, sizeof(MatchEngine)));
  if (engine != nullptr) {
    engine->minLongLength = kMaxWindow;
    engine->searchPath = gNewEnginePath;
  }
  return engine;
}

int32_t MatchEngineAdd(MatchEngine* engine, const uint8_t* bytes, int32_t length, int32_t id) {
  if (engine == nullptr || bytes == nullptr || length <= 0) return 0;
  MatchPatternNode* node = static_cast<MatchPatternNode*>(MatcherMalloc(sizeof(MatchPatternNode)));
  MatchPattern* pattern = node ? static_cast<MatchPattern*>(MatcherMalloc(sizeof(MatchPattern))) : nullptr;
  uint8_t* folded = pattern ? static_cast<uint8_t*>(MatcherMalloc(static_cast<size_t>(length))) : nullptr;
  if (folded == nullptr) {
    MatcherFree(pattern);
    MatcherFree(node);
    return 0;
  }
  for (int32_t i = 0; i < length; ++i) folded[i] = kFoldTable[bytes[i]];
  pattern->id = id;
  pattern->length = length;
  pattern->folded = folded;
  node->pattern = pattern;
  node->next = engine->patterns;
  engine->patterns = node;
  if (length <= 2) {
    ++engine->shortCount;
  } else {
    ++engine->longCount;
    if (length < engine->minLongLength) engine->minLongLength = length;
  }
  engine->prepared = 0;
  return 1;
}

void MatchEngineClear(MatchEngine* engine) {
  if (engine == nullptr) return;
  MatcherFree(engine->longArray);
  MatcherFree(engine->shortArray);
  MatcherFree(engine->shiftTable);
  MatcherFree(engine->prefixBuckets);
  engine->longArray = nullptr;
  engine->shortArray = nullptr;
  engine->shiftTable = nullptr;
  engine->prefixBuckets = nullptr;
  std::memset(engine->firstByteBuckets, 0, sizeof(engine->firstByteBuckets));
}

int32_t MatchEngineBuild(MatchEngine* engine) {
  if (engine == nullptr) return 0;
  if (engine->prepared) return 1;
  MatchEngineClear(engine);

  const int32_t longCount = engine->longCount;
  const int32_t shortCount = engine->shortCount;
  if (longCount > 0) engine->longArray = static_cast<MatchPattern**>(MatcherCalloc(longCount, sizeof(MatchPattern*)));
  if (shortCount > 0) {
    engine->shortArray = static_cast<MatchPattern**>(MatcherCalloc(shortCount, sizeof(MatchPattern*)));
  }
  if ((longCount > 0 && engine->longArray == nullptr) || (shortCount > 0 && engine->shortArray == nullptr)) {
    MatchEngineClear(engine);
    return 0;
  }

  int32_t nextLong = 0, nextShort = 0;
  for (MatchPatternNode* node = engine->patterns; node != nullptr; node = node->next) {
    if (node->pattern->length >= 3) {
      engine->longArray[nextLong++] = node->pattern;
    } else {
      engine->shortArray[nextShort++] = node->pattern;
    }
  }
  if (longCount > 0) std::qsort(engine->longArray, longCount, sizeof(MatchPattern*), CompareLongPatterns);
  if (shortCount > 0) {
    std::qsort(engine->shortArray, shortCount, sizeof(MatchPattern*), CompareShortPatterns);
    FillBuckets(engine->firstByteBuckets, 256, shortCount,
                [engine](int32_t i) { return static_cast<int32_t>(engine->shortArray[i]->folded[0]); });
  }
  if (longCount == 0) {
    engine->prepared = 1;
    return 1;
  }

  // The block tables (8 MiB) serve the scalar pass alone: built, and their pages touched, only
  // where that pass is to run.
  if (ChooseSearchPath(engine) == kMatchPathScalar && !BuildBlockTables(engine)) {
    MatchEngineClear(engine);
    return 0;
  }
  engine->prepared = 1;
  return 1;
}

int32_t MatchEngineSearch(MatchEngine* engine, const uint8_t* text, int32_t length, MatchCallback callback,
                          void* userData) {
  if (engine == nullptr || text == nullptr || length <= 0) return 0;
  if (!MatchEngineBuild(engine)) return kMatcherNotPrepared;
  if (callback == nullptr) callback = IgnoreMatch;
  const int32_t path = ChooseSearchPath(engine);
  if (path != kMatchPathScalar) {
    int32_t count = 0;
    if (length >= engine->minLongLength) {
      MatchVectorLongPass(engine, path, text, static_cast<size_t>(length), callback, userData, &count);
    }
    return count;
  }
  // Tables that could not be made: the text cannot be searched.
  if (engine->longCount > 0 && engine->shiftTable == nullptr) return kMatcherNotPrepared;
  uint8_t* folded = static_cast<uint8_t*>(MatcherMalloc(static_cast<size_t>(length)));
  if (folded == nullptr) return kMatcherSearchNoMemory;
  FoldText(text, folded, static_cast<size_t>(length));

  int32_t count = 0;
  if (engine->shortCount > 0) ShortPass(engine, folded, length, callback, userData, &count);
  if (engine->longCount > 0 && length >= engine->minLongLength) {
    LongPass(engine, folded, static_cast<size_t>(length), callback, userData, &count);
  }
  MatcherFree(folded);
  return count;
}

void MatchEngineSetSearchPath(MatchEngine* engine, int32_t path) {
  if (engine == nullptr) return;
  engine->searchPath = path;
  // A built engine that now goes the scalar way needs the tables it was built without. Where
  // memory runs out they stay missing, and its searches fail (-4), as a failed build's do.
  if (engine->prepared && engine->longCount > 0 && engine->shiftTable == nullptr &&
      ChooseSearchPath(engine) == kMatchPathScalar) {
    BuildBlockTables(engine);
  }
}

void MatchEngineSetNewEnginePath(int32_t path) { gNewEnginePath = path; }

int32_t MatchEngineChosenPath(const MatchEngine* engine) {
  return engine == nullptr ? kMatchPathScalar : ChooseSearchPath(engine);
}

void MatchEngineFree(MatchEngine* engine) {
  if (engine == nullptr) return;
  MatchEngineClear(engine);
  for (MatchPatternNode* node = engine->patterns; node != nullptr;) {
    MatchPatternNode* next = node->next;
    ReleasePattern(node->pattern);
    MatcherFree(node);
    node = next;
  }
  MatcherFree(engine);
}

int32_t MatchEnginePatternCount(const MatchEngine* engine) {
  return engine == nullptr ? 0 : engine->longCount + engine->shortCount;
}
