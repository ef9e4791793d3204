// The single-pattern window searches of the neutralisation. Each stops at its answer: the first
// occurrence is sought forwards from the window's start, the last prologue backwards from its
// end, so a search costs about the bytes up to the answer and an image full of virus copies is
// neutralised in time linear in its size. Letters a-z match A-Z, as in the matcher.
#include <cstddef>
#include <cstring>

#include "detect/file_check.h"

namespace {
uint8_t Fold(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 0x20) : b; }

// The arguments as unsigned 32-bit numbers: a window that cannot hold the pattern gives -1.
// A negative position would pass that test as a huge one and point before the image.
bool WindowHolds(int32_t start, int32_t end, int32_t length) {
  if (start < 0 || end < 0) return false;
  uint32_t s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(end), n = static_cast<uint32_t>(length);
  return n >= 1 && s <= e && e - s >= n;
}

// The first byte in [from, to) that folds to folded (a capital letter or any other byte), or null.
// memchr is the fast path; a letter is sought in both forms a block at a time, so that a form
// that never occurs does not send the search to the window's end.
const uint8_t* FindFolded(const uint8_t* from, const uint8_t* to, uint8_t folded) {
  if (folded < 'A' || folded > 'Z') {
    return static_cast<const uint8_t*>(std::memchr(from, folded, static_cast<size_t>(to - from)));
  }
  constexpr ptrdiff_t kBlock = 1024;
  for (const uint8_t* block = from; block < to; block += kBlock) {
    const size_t length = static_cast<size_t>(to - block < kBlock ? to - block : kBlock);
    const uint8_t* capital = static_cast<const uint8_t*>(std::memchr(block, folded, length));
    const size_t before = capital != nullptr ? static_cast<size_t>(capital - block) : length;
    const uint8_t* small = static_cast<const uint8_t*>(std::memchr(block, folded + 0x20, before));
    if (small != nullptr) return small;
    if (capital != nullptr) return capital;
  }
  return nullptr;
}

bool RestMatches(const uint8_t* at, const uint8_t* pattern, int32_t length) {
  for (int32_t i = 1; i < length; ++i) {
    if (Fold(at[i]) != Fold(pattern[i])) return false;
  }
  return true;
}
}  // namespace

int32_t FindFirstFrom(int32_t start, int32_t end, const uint8_t* buffer, const uint8_t* pattern, int32_t length) {
  if (pattern == nullptr || !WindowHolds(start, end, length)) return -1;
  const uint8_t first = Fold(pattern[0]);
  const uint8_t* at = buffer + start;
  const uint8_t* stop = buffer + (end - length) + 1;  // one past the last possible start
  while (at < stop) {
    at = FindFolded(at, stop, first);
    if (at == nullptr) return -1;
    if (RestMatches(at, pattern, length)) return static_cast<int32_t>(at - buffer);
    ++at;
  }
  return -1;
}

int32_t FindLastPrologue(int32_t start, int32_t end, const uint8_t* buffer) {
  if (!WindowHolds(start, end, 3)) return -1;
  // 55 8B EC; 55 is the letter U, so 75 (u) counts too. 8B and EC are no letters.
  for (int32_t p = end - 3; p >= start; --p) {
    if (buffer[p + 2] == 0xEC && buffer[p + 1] == 0x8B && (buffer[p] | 0x20) == 0x75) return p;
  }
  return -1;
}
