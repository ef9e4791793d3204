// The four text markers of the Kessra infection and the infection test over a file image.
#pragma once

#include <cstdint>

#include "detect/image_bounds.h"
#include "detect/matcher.h"

constexpr int kMarkerCount = 4;
extern const char* const InfectionMarkers[kMarkerCount];

// Fills an empty matcher with the four markers (ids 0 to 3) and prepares it.
PatternMatcher* InitMarkerMatcher(PatternMatcher* matcher);

// True when the matcher holds all four markers and is prepared: what InitMarkerMatcher leaves
// unless memory ran out. Anything less cannot tell an infected image from a clean one.
bool MarkerMatcherWhole(const PatternMatcher* matcher);

enum class InfectionTest {
  kClean,        // searched, and not all four markers occur; or outside the size bounds
  kInfected,     // all four markers occur
  kNotSearched,  // the matcher lacks a marker, or its search failed (out of memory)
};

// The infection test of buffer[0, size), telling a failed search from a clean image.
InfectionTest TestInfection(int32_t size, const uint8_t* buffer, PatternMatcher* matcher);

// True when all four markers occur in buffer[0, size); false when not, and when not searched.
bool IsInfected(int32_t size, const uint8_t* buffer, PatternMatcher* matcher);
