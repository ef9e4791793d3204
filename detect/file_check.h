// Check and clean one file: read it whole, test it, neutralise the virus in memory, write it back.
#pragma once

#include <cstdint>
#include <string>

#include "detect/matcher.h"

enum : int32_t {
  kCheckClean = 0,       // not infected, or not examined
  kCheckNotRewritten = 1,  // infected, but the file could not be (or needed not be) rewritten
  kCheckCleaned = 2,     // infected, neutralised and written back
};

int32_t CheckAndCleanFile(PatternMatcher* matcher, const std::u16string& path);

// Neutralises every copy of the virus in the image; true when the image changed.
bool NeutralizeInfection(uint8_t* buffer, int32_t size);

// Lowest p with start <= p and p + length <= end where the pattern occurs (case-folded), or -1.
int32_t FindFirstFrom(int32_t start, int32_t end, const uint8_t* buffer, const uint8_t* pattern, int32_t length);
// Highest p with start <= p and p + 3 <= end where the routine prologue 55 8B EC occurs, or -1.
int32_t FindLastPrologue(int32_t start, int32_t end, const uint8_t* buffer);
