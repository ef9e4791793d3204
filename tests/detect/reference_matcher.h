// A naive matcher to check the real one against: tries every pattern at every position, and
// says in which order the real matcher must report what it finds.
//
// Order: first the one- and two-byte patterns by ascending position, at one position in the
// order of their folded bytes (a one-byte pattern before the two-byte ones that begin with it);
// then the longer patterns by ascending position. Patterns with the same folded bytes, and long
// patterns found at one position (they all share the hash of their first three bytes there),
// may come in any order among themselves, so the reference delivers them as one group.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace reference {

inline uint8_t Fold(uint8_t b) { return b >= 0x61 && b <= 0x7A ? static_cast<uint8_t>(b - 0x20) : b; }

struct Pattern {
  std::vector<uint8_t> bytes;  // as added, not folded
  int32_t id = 0;
};

struct Call {
  int32_t position = 0;
  int32_t id = 0;
};

// Occurrences that may arrive in any order among themselves; ids sorted.
struct Group {
  int32_t position = 0;
  bool isLong = false;
  std::vector<int32_t> ids;
};

inline std::vector<uint8_t> Folded(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(bytes.size());
  std::transform(bytes.begin(), bytes.end(), out.begin(), Fold);
  return out;
}

// foldedText holds the text already folded.
inline bool OccursAt(const std::vector<uint8_t>& folded, const std::vector<uint8_t>& foldedText, size_t at) {
  if (folded.size() > foldedText.size() - at) return false;
  return std::memcmp(folded.data(), foldedText.data() + at, folded.size()) == 0;
}

// Every occurrence of every pattern in text[0, length), grouped and ordered as the matcher must
// report them.
inline std::vector<Group> ExpectedGroups(const std::vector<Pattern>& patterns, const uint8_t* text, size_t length) {
  struct Entry {
    std::vector<uint8_t> folded;
    int32_t id;
  };
  std::vector<Entry> shorts, longs;
  for (const Pattern& p : patterns) {
    if (p.bytes.empty()) continue;
    (p.bytes.size() <= 2 ? shorts : longs).push_back({Folded(p.bytes), p.id});
  }
  // Byte-wise comparison where a prefix comes first is exactly the short array's order.
  std::stable_sort(shorts.begin(), shorts.end(), [](const Entry& a, const Entry& b) { return a.folded < b.folded; });

  const std::vector<uint8_t> foldedText = Folded(std::vector<uint8_t>(text, text + length));
  std::vector<Group> groups;
  // At one position every matching short pattern of one length has the same folded bytes (the
  // text's), so consecutive finds of one length form one group.
  size_t lastLength = 0;
  for (size_t i = 0; i < length; ++i) {
    for (const Entry& e : shorts) {
      if (!OccursAt(e.folded, foldedText, i)) continue;
      if (!groups.empty() && groups.back().position == static_cast<int32_t>(i) && lastLength == e.folded.size()) {
        groups.back().ids.push_back(e.id);
      } else {
        groups.push_back({static_cast<int32_t>(i), false, {e.id}});
        lastLength = e.folded.size();
      }
    }
  }
  for (size_t i = 0; i < length; ++i) {
    Group group{static_cast<int32_t>(i), true, {}};
    for (const Entry& e : longs) {
      if (OccursAt(e.folded, foldedText, i)) group.ids.push_back(e.id);
    }
    if (!group.ids.empty()) groups.push_back(group);
  }
  for (Group& group : groups) std::sort(group.ids.begin(), group.ids.end());
  return groups;
}

inline size_t CountOf(const std::vector<Group>& groups) {
  size_t count = 0;
  for (const Group& g : groups) count += g.ids.size();
  return count;
}

// Empty when the calls are exactly the groups in order (any order within a group); otherwise
// a description of the first difference.
inline std::string Compare(const std::vector<Group>& expected, const std::vector<Call>& actual) {
  size_t next = 0;
  for (size_t g = 0; g < expected.size(); ++g) {
    const Group& group = expected[g];
    std::string where = "call " + std::to_string(next) + " (" + (group.isLong ? "long" : "short") + " group at " +
                        std::to_string(group.position) + "): ";
    if (actual.size() - next < group.ids.size()) {
      return where + "only " + std::to_string(actual.size()) + " calls, expected " + std::to_string(CountOf(expected));
    }
    std::vector<int32_t> ids;
    for (size_t k = 0; k < group.ids.size(); ++k, ++next) {
      if (actual[next].position != group.position) {
        return where + "position " + std::to_string(actual[next].position) + " (id " +
               std::to_string(actual[next].id) + "), expected " + std::to_string(group.position);
      }
      ids.push_back(actual[next].id);
    }
    std::sort(ids.begin(), ids.end());
    if (ids != group.ids) return where + "ids differ";
  }
  if (next != actual.size()) {
    return "call " + std::to_string(next) + ": unexpected extra call at " + std::to_string(actual[next].position) +
           " (id " + std::to_string(actual[next].id) + "), expected " + std::to_string(CountOf(expected)) + " calls";
  }
  return std::string();
}

}  // namespace reference
