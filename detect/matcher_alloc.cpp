// The matcher's heap routines over the C run-time heap, with a failure switch for tests.
#include "detect/matcher_alloc.h"

#include <cstdlib>

namespace {
// Tests run the matcher on one thread; the worker never touches the switch.
long gFailAt = 0;
long gCount = 0;

bool ShouldFail() {
  ++gCount;
  return gFailAt != 0 && gCount == gFailAt;
}
}  // namespace

void* MatcherMalloc(size_t size) { return ShouldFail() ? nullptr : std::malloc(size == 0 ? 1 : size); }

void* MatcherCalloc(size_t count, size_t size) {
  return ShouldFail() ? nullptr : std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void MatcherFree(void* block) { std::free(block); }

void MatcherFailAllocation(long failAt) {
  gFailAt = failAt;
  gCount = 0;
}

long MatcherAllocationCount() { return gCount; }
