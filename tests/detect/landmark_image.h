// Pseudo-random images crowded with the neutralisation's landmarks: marker texts in both letter
// cases, cut short or whole, prologues 55/75 8B EC, and E8 calls aimed at or near a prologue.
// Shared by the differential test and the fuzz target, which drives it from its input bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "detect/markers.h"

namespace landmarks {

// Any source of bytes: the fuzzer's input or a seeded generator.
struct Source {
  virtual ~Source() = default;
  virtual uint32_t Next() = 0;
};

inline void Put(std::vector<uint8_t>& image, size_t at, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n && at + i < image.size(); ++i) image[at + i] = bytes[i];
}

// Fills image (its size is kept) with filler and landmarks chosen by source.
inline void Fill(std::vector<uint8_t>& image, Source& source) {
  const size_t size = image.size();
  if (size == 0) return;
  static const uint8_t kFiller[] = {0x00, 0x55, 0x75, 0x8B, 0xEC, 0xE8, 'u', 'S', 0x90, 0xFF};
  for (size_t i = 0; i < size; ++i) image[i] = kFiller[source.Next() % sizeof kFiller];
  std::vector<size_t> prologues;
  const size_t count = 1 + source.Next() % (size / 16 + 1);
  for (size_t k = 0; k < count; ++k) {
    const size_t at = source.Next() % size;
    const uint32_t kind = source.Next() % 9;
    if (kind == 8) {  // a whole copy: text, two routines, marker 1, the caller and its call
      size_t p = at;
      Put(image, p, reinterpret_cast<const uint8_t*>(InfectionMarkers[0]), std::strlen(InfectionMarkers[0]));
      p += 12 + source.Next() % 8;
      const uint8_t prologue[3] = {0x55, 0x8B, 0xEC};
      Put(image, p, prologue, 3);
      p += 3 + source.Next() % 8;
      const size_t entry = p;
      Put(image, p, prologue, 3);
      p += 3 + source.Next() % 8;
      Put(image, p, reinterpret_cast<const uint8_t*>(InfectionMarkers[1]), std::strlen(InfectionMarkers[1]));
      p += 23 + source.Next() % 8;
      Put(image, p, prologue, 3);
      p += 3 + source.Next() % 8;
      const uint32_t displacement = static_cast<uint32_t>(entry - p - 5);
      const uint8_t call[5] = {0xE8, static_cast<uint8_t>(displacement), static_cast<uint8_t>(displacement >> 8),
                               static_cast<uint8_t>(displacement >> 16), static_cast<uint8_t>(displacement >> 24)};
      Put(image, p, call, 5);
      prologues.push_back(entry);
    } else if (kind < 3) {  // a marker, perhaps in small letters or cut short
      const char* text = InfectionMarkers[kind == 2 ? source.Next() % kMarkerCount : kind];
      std::string bytes(text);
      if (source.Next() % 4 == 0) {
        for (char& c : bytes) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      if (source.Next() % 5 == 0) bytes.resize(source.Next() % (bytes.size() + 1));
      Put(image, at, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else if (kind < 6) {
      const uint8_t prologue[3] = {static_cast<uint8_t>(source.Next() % 3 == 0 ? 0x75 : 0x55), 0x8B, 0xEC};
      Put(image, at, prologue, 3);
      prologues.push_back(at);
    } else {  // a call aimed at a prologue, a byte off one, or anywhere
      int64_t target = prologues.empty() || source.Next() % 4 == 0
                           ? static_cast<int64_t>(source.Next() % (size + 16)) - 8
                           : static_cast<int64_t>(prologues[source.Next() % prologues.size()]) +
                                 (source.Next() % 5 == 0 ? 1 : 0);
      const uint32_t displacement = static_cast<uint32_t>(target - static_cast<int64_t>(at) - 5);
      const uint8_t call[5] = {0xE8, static_cast<uint8_t>(displacement), static_cast<uint8_t>(displacement >> 8),
                               static_cast<uint8_t>(displacement >> 16), static_cast<uint8_t>(displacement >> 24)};
      Put(image, at, call, 5);
    }
  }
}

}  // namespace landmarks
