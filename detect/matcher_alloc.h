// The matcher's heap routines. Tests make them fail on purpose to prove that every allocation
// failure gives the documented result and leaks nothing.
#pragma once

#include <cstddef>

void* MatcherMalloc(size_t size);
void* MatcherCalloc(size_t count, size_t size);
void MatcherFree(void* block);

// Test hook: from now on, the failAt-th allocation (1 = the next one) and only that one fails;
// 0 turns failures off. Counting restarts at each call.
void MatcherFailAllocation(long failAt);
// Allocations made since the last MatcherFailAllocation call.
long MatcherAllocationCount();
