// The loop that reads a whole count of bytes in as many calls as the system needs, shared by both
// systems' PlatformReadAll (platform/files.h): their calls differ (pread at an offset, ReadFile in
// chunks from the handle's position), the loop and its answer to a short read do not.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills buffer with exactly count bytes: readSome(out, offset, wanted) reads at most wanted bytes
// at offset and gives how many; 0 (the file ends early) or less (an error) ends it with false.
template <typename ReadSome>
bool ReadWhole(void* buffer, size_t count, ReadSome readSome) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const int64_t n = readSome(out + done, done, count - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
