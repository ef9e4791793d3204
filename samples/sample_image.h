// Builders of file images for the tests and make-samples: infected images in the virus's layout,
// and clean ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The landmarks of one copy of the virus, as offsets from the copy's base.
struct VirusCopy {
  int32_t usesWindows = 1000;             // "uses windows"
  std::vector<int32_t> prologues{1200, 1500, 1650};  // 55 8B EC each
  int32_t sysconst = 1600;                // "source\rtl\sys\sysconst"
  int32_t call = 1700;                    // E8 with a displacement ...
  int32_t callTarget = 1500;              // ... aimed here
};

// Writes text or raw bytes into the image at an offset (the image grows if needed).
void PutText(Bytes& image, int32_t at, const std::string& text);
void PutCall(Bytes& image, int32_t at, int32_t target);

// "MZ" at 0, "rootdir" at 100 and "bin\dcc32.exe" at 200, zeros elsewhere.
Bytes MakeImageHeader(int32_t size);
// Places one copy of the virus landmarks, shifted by base.
void PutVirusCopy(Bytes& image, const VirusCopy& copy, int32_t base = 0);
// The 4096-byte reference image: header plus one copy at base 0.
Bytes MakeInfectedImage(int32_t size = 4096);
// An "MZ" image of pseudo-random bytes holding none of the markers.
Bytes MakeCleanImage(int32_t size, uint32_t seed = 1);
