// The matcher's heap routines over the C run-time heap, with a failure switch for tests.
//
// Every search takes a scratch copy of its text and every single-pattern search builds two 4 MiB
// tables. Fresh large blocks come straight from the system as untouched pages, and touching them
// costs more than the search itself; so each thread keeps a few large blocks it freed and hands
// them out again. To the caller nothing changes: every request is still an allocation that can
// fail, and every block is still released by the caller.
#include "detect/matcher_alloc.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {
// Tests run the matcher on one thread; the worker never touches the switch.
long gFailAt = 0;
long gCount = 0;

bool ShouldFail() {
  ++gCount;
  return gFailAt != 0 && gCount == gFailAt;
}

struct alignas(16) BlockHeader {
  size_t capacity;
};

constexpr size_t kReusedFrom = 256 * 1024;  // smaller blocks go back to the heap at once
constexpr int kKeptBlocks = 4;

struct KeptBlocks {
  BlockHeader* blocks[kKeptBlocks] = {};
  ~KeptBlocks() {
    for (BlockHeader* block : blocks) std::free(block);
  }
};
thread_local KeptBlocks tKept;

void* Payload(BlockHeader* header) { return header + 1; }
BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// The smallest kept block that holds size bytes, taken out of the keep; null if none.
BlockHeader* TakeKept(size_t size) {
  int best = -1;
  for (int i = 0; i < kKeptBlocks; ++i) {
    BlockHeader* b = tKept.blocks[i];
    if (b != nullptr && b->capacity >= size && (best < 0 || b->capacity < tKept.blocks[best]->capacity)) best = i;
  }
  if (best < 0) return nullptr;
  BlockHeader* block = tKept.blocks[best];
  tKept.blocks[best] = nullptr;
  return block;
}

// Large blocks are rounded up to a power of two, so that texts of similar sizes share them.
size_t CapacityFor(size_t size) {
  if (size < kReusedFrom) return size;
  size_t capacity = kReusedFrom;
  while (capacity < size && capacity <= (static_cast<size_t>(-1) >> 2)) capacity <<= 1;
  return capacity < size ? size : capacity;
}

void* Allocate(size_t size, bool zeroed) {
  if (size == 0) size = 1;
  if (size >= kReusedFrom) {
    if (BlockHeader* kept = TakeKept(size)) {
      if (zeroed) std::memset(Payload(kept), 0, size);
      return Payload(kept);
    }
  }
  size_t capacity = CapacityFor(size);
  if (capacity > static_cast<size_t>(-1) - sizeof(BlockHeader)) return nullptr;
  void* raw = zeroed ? std::calloc(1, sizeof(BlockHeader) + capacity) : std::malloc(sizeof(BlockHeader) + capacity);
  if (raw == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->capacity = capacity;
  return Payload(header);
}
}  // namespace

void* MatcherMalloc(size_t size) { return ShouldFail() ? nullptr : Allocate(size, false); }

void* MatcherCalloc(size_t count, size_t size) {
  if (ShouldFail()) return nullptr;
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  return Allocate(count * size, true);
}

void MatcherFree(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  if (header->capacity >= kReusedFrom) {
    // Keep it in an empty slot, or in place of the smallest kept block if that is smaller.
    BlockHeader** target = &tKept.blocks[0];
    for (BlockHeader*& slot : tKept.blocks) {
      if (slot == nullptr) {
        target = &slot;
        break;
      }
      if (slot->capacity < (*target)->capacity) target = &slot;
    }
    if (*target == nullptr || (*target)->capacity < header->capacity) std::swap(*target, header);
  }
  std::free(header);
}

void MatcherFailAllocation(long failAt) {
  gFailAt = failAt;
  gCount = 0;
}

long MatcherAllocationCount() { return gCount; }
