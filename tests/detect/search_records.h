// What the matcher tests share: a match as the callback reports it, the callback that records
// them in order, and the search paths a test can hold a search to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "detect/match_engine.h"
#include "detect/match_vector.h"

struct Hit {
  int32_t position;
  int32_t id;
  bool operator==(const Hit& o) const { return position == o.position && id == o.id; }
};

inline void PrintTo(const Hit& hit, std::ostream* os) { *os << "(" << hit.position << ", " << hit.id << ")"; }

// The callback: userData is a std::vector<Hit>.
inline void Record(int32_t position, int32_t id, void* userData) {
  static_cast<std::vector<Hit>*>(userData)->push_back({position, id});
}

// The paths a search can be held to: the best one the processor has, each vector one, the scalar
// one. Where the processor lacks one, the cap gives the best below it.
struct SearchPath {
  const char* name;
  int32_t cap;
};

inline void PrintTo(const SearchPath& path, std::ostream* out) { *out << path.name; }

// True when the path is a vector one this processor lacks: held to it, a search would take the
// best path below, which its own row already runs.
inline bool ProcessorLacks(const SearchPath& path) {
  return path.cap != kMatchPathBest && path.cap != kMatchPathScalar && path.cap > MatchVectorLevel();
}

// In a test on a path: skips, saying so, where the processor lacks the path.
#define SKIP_IF_PROCESSOR_LACKS(path) \
  if (ProcessorLacks(path)) GTEST_SKIP() << "this processor lacks the " << (path).name << " path"

inline const SearchPath kSearchPaths[] = {{"Best", kMatchPathBest}, {"Avx512Vbmi", kMatchPathAvx512Vbmi},
                                          {"Avx512", kMatchPathAvx512}, {"Avx2", kMatchPathAvx2},
                                          {"Sse2", kMatchPathSse2}, {"Scalar", kMatchPathScalar}};
