// The virus's copies in a file image: the window searches, the landmarks and the zeroing.
#include "detect/neutralize.h"

#include <cstddef>
#include <cstring>

#include "detect/markers.h"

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

const uint8_t kPrologue[3] = {0x55, 0x8B, 0xEC};  // push ebp; mov ebp, esp
constexpr int32_t kCallWindow = 512;
constexpr uint8_t kCallOpcode = 0xE8;
constexpr uint8_t kNop = 0x90;

const uint8_t* Marker(int id) { return reinterpret_cast<const uint8_t*>(InfectionMarkers[id]); }
int32_t MarkerLength(int id) { return static_cast<int32_t>(std::strlen(InfectionMarkers[id])); }

// Position of the call into target within the window after marker, or -1. The target is worked
// out in 64 bits: a displacement near the limits must not wrap round onto a real position.
int32_t FindCallInto(const uint8_t* buffer, int32_t size, int32_t marker, int32_t target) {
  for (int32_t i = 0; i < kCallWindow; ++i) {
    int64_t at = static_cast<int64_t>(marker) + i;
    if (at + 5 > size) break;
    const uint8_t* p = buffer + at;
    if (p[0] != kCallOpcode) continue;
    uint32_t raw = static_cast<uint32_t>(p[1]) | (static_cast<uint32_t>(p[2]) << 8) |
                   (static_cast<uint32_t>(p[3]) << 16) | (static_cast<uint32_t>(p[4]) << 24);
    int64_t displacement = static_cast<int32_t>(raw);
    if (at + 5 + displacement == target) return static_cast<int32_t>(at);
  }
  return -1;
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

bool NeutralizeInfection(uint8_t* buffer, int32_t size) {
  bool changed = false;
  int32_t start = 0;
  while (buffer != nullptr) {
    int32_t usesWindows = FindFirstFrom(start, size, buffer, Marker(0), MarkerLength(0));
    if (usesWindows < 0) break;
    int32_t firstRoutine = FindFirstFrom(usesWindows, size, buffer, kPrologue, 3);
    if (firstRoutine < 0) break;
    int32_t sysconst = FindFirstFrom(firstRoutine, size, buffer, Marker(1), MarkerLength(1));
    if (sysconst < 0) break;
    // The virus's routine is the last one before the sysconst text, and not the first one.
    int32_t entry = FindLastPrologue(firstRoutine, sysconst, buffer);
    if (entry <= firstRoutine) break;
    int32_t call = FindCallInto(buffer, size, sysconst, entry);
    if (call < 0) break;
    int32_t caller = FindLastPrologue(sysconst, call, buffer);
    if (caller < 0) break;
    std::memset(buffer + usesWindows, 0, static_cast<size_t>(caller - usesWindows));
    std::memset(buffer + call, kNop, 5);
    changed = true;
    start = call;
  }
  return changed;
}
