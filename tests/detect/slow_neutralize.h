// The neutralisation in its first, slow form, to check the real one against: every window search
// builds a matcher of its own for its one pattern and searches the whole window with it, and the
// infection test looks for each marker naively. The fuzz target, which must run thousands of
// images a second, may put a naive whole-window search in the matcher's place (the matcher's
// own fuzz target holds the two equal). Header-only, for the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "detect/markers.h"
#include "detect/matcher.h"
#include "tests/detect/reference_matcher.h"

namespace slow {

inline void KeepFirst(int32_t position, int32_t, void* userData) {
  int32_t* found = static_cast<int32_t*>(userData);
  if (*found < 0) *found = position;
}

inline void KeepLast(int32_t position, int32_t, void* userData) { *static_cast<int32_t*>(userData) = position; }

inline bool WindowHolds(int32_t start, int32_t end, int32_t length) {
  if (start < 0 || end < 0) return false;
  uint32_t s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(end), n = static_cast<uint32_t>(length);
  return n >= 1 && s <= e && e - s >= n;
}

inline int32_t SearchWindow(int32_t start, int32_t end, const uint8_t* buffer, const uint8_t* pattern,
                            int32_t length, MatchCallback keep) {
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  MatcherAddPattern(&matcher, pattern, length, 0);
  MatcherPrepare(&matcher);
  int32_t found = -1;
  MatcherSearch(&matcher, buffer + start, end - start, keep, &found);
  MatcherDestroy(&matcher);
  return found < 0 ? -1 : start + found;
}

inline const uint8_t kPrologue[3] = {0x55, 0x8B, 0xEC};

inline int32_t FindFirstFrom(int32_t start, int32_t end, const uint8_t* buffer, const uint8_t* pattern,
                             int32_t length) {
  if (pattern == nullptr || !WindowHolds(start, end, length)) return -1;
  return SearchWindow(start, end, buffer, pattern, length, KeepFirst);
}

inline int32_t FindLastPrologue(int32_t start, int32_t end, const uint8_t* buffer) {
  if (!WindowHolds(start, end, 3)) return -1;
  return SearchWindow(start, end, buffer, kPrologue, 3, KeepLast);
}

inline int32_t FindCallInto(const uint8_t* buffer, int32_t size, int32_t marker, int32_t target) {
  for (int32_t i = 0; i < 512; ++i) {
    int64_t at = static_cast<int64_t>(marker) + i;
    if (at + 5 > size) break;
    const uint8_t* p = buffer + at;
    if (p[0] != 0xE8) continue;
    uint32_t raw = static_cast<uint32_t>(p[1]) | (static_cast<uint32_t>(p[2]) << 8) |
                   (static_cast<uint32_t>(p[3]) << 16) | (static_cast<uint32_t>(p[4]) << 24);
    if (at + 5 + static_cast<int64_t>(static_cast<int32_t>(raw)) == target) return static_cast<int32_t>(at);
  }
  return -1;
}

// Every position of the window tried in turn; the first, or the last, occurrence kept.
inline int32_t NaiveSearch(int32_t start, int32_t end, const uint8_t* buffer, const uint8_t* pattern, int32_t length,
                           bool keepLast) {
  if (pattern == nullptr || !WindowHolds(start, end, length)) return -1;
  int32_t found = -1;
  for (int32_t p = start; p + length <= end; ++p) {
    bool here = true;
    for (int32_t i = 0; here && i < length; ++i) here = reference::Fold(buffer[p + i]) == reference::Fold(pattern[i]);
    if (here && (found < 0 || keepLast)) found = p;
  }
  return found;
}

struct MatcherSearches {
  static int32_t First(int32_t s, int32_t e, const uint8_t* b, const uint8_t* p, int32_t n) {
    return FindFirstFrom(s, e, b, p, n);
  }
  static int32_t LastPrologue(int32_t s, int32_t e, const uint8_t* b) { return FindLastPrologue(s, e, b); }
};

struct NaiveSearches {
  static int32_t First(int32_t s, int32_t e, const uint8_t* b, const uint8_t* p, int32_t n) {
    return NaiveSearch(s, e, b, p, n, false);
  }
  static int32_t LastPrologue(int32_t s, int32_t e, const uint8_t* b) { return NaiveSearch(s, e, b, kPrologue, 3, true); }
};

template <typename Searches = MatcherSearches>
bool NeutralizeInfection(uint8_t* buffer, int32_t size) {
  const uint8_t* usesText = reinterpret_cast<const uint8_t*>(InfectionMarkers[0]);
  const uint8_t* sysconstText = reinterpret_cast<const uint8_t*>(InfectionMarkers[1]);
  const int32_t usesLength = static_cast<int32_t>(std::strlen(InfectionMarkers[0]));
  const int32_t sysconstLength = static_cast<int32_t>(std::strlen(InfectionMarkers[1]));
  bool changed = false;
  int32_t start = 0;
  while (buffer != nullptr) {
    int32_t t = Searches::First(start, size, buffer, usesText, usesLength);
    if (t < 0) break;
    int32_t p = Searches::First(t, size, buffer, kPrologue, 3);
    if (p < 0) break;
    int32_t m = Searches::First(p, size, buffer, sysconstText, sysconstLength);
    if (m < 0) break;
    int32_t e = Searches::LastPrologue(p, m, buffer);
    if (e <= p) break;
    int32_t c = FindCallInto(buffer, size, m, e);
    if (c < 0) break;
    int32_t r = Searches::LastPrologue(m, c, buffer);
    if (r < 0) break;
    std::memset(buffer + t, 0, static_cast<size_t>(r - t));
    std::memset(buffer + c, 0x90, 5);
    changed = true;
    start = c;
  }
  return changed;
}

// All four markers somewhere in the image, found by trying every position.
inline bool IsInfected(int32_t size, const uint8_t* buffer) {
  if (buffer == nullptr || size < kMinImageSize || size > kMaxImageSize) return false;
  std::vector<uint8_t> text = reference::Folded(std::vector<uint8_t>(buffer, buffer + size));
  for (int id = 0; id < kMarkerCount; ++id) {
    const uint8_t* m = reinterpret_cast<const uint8_t*>(InfectionMarkers[id]);
    std::vector<uint8_t> folded = reference::Folded(std::vector<uint8_t>(m, m + std::strlen(InfectionMarkers[id])));
    bool found = false;
    for (size_t at = 0; !found && at < text.size(); ++at) found = reference::OccursAt(folded, text, at);
    if (!found) return false;
  }
  return true;
}

}  // namespace slow
