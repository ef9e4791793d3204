// The four text markers of the Kessra infection and the infection test over a file image.
#pragma once

#include <cstdint>

#include "detect/matcher.h"

constexpr int kMarkerCount = 4;
extern const char* const InfectionMarkers[kMarkerCount];

// Images outside these bounds are never examined.
constexpr int32_t kMinImageSize = 1024;
constexpr int32_t kMaxImageSize = 33554432;

// Fills an empty matcher with the four markers (ids 0 to 3) and prepares it.
PatternMatcher* InitMarkerMatcher(PatternMatcher* matcher);

// True when all four markers occur in buffer[0, size).
bool IsInfected(int32_t size, const uint8_t* buffer, PatternMatcher* matcher);
