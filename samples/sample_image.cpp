// Builders of test images.
#include "samples/sample_image.h"

#include <cstring>

// The image only grows, to at + text.size(). The copy takes every byte of text, zeros included, as
// text.size() counts them.
void PutText(Bytes& image, int32_t at, const std::string& text) {
  if (image.size() < static_cast<size_t>(at) + text.size()) image.resize(static_cast<size_t>(at) + text.size());
  std::memcpy(image.data() + at, text.data(), text.size());
}

void PutCall(Bytes& image, int32_t at, int32_t target) {
  // The displacement is counted from the end of the five-byte instruction, in unsigned arithmetic
  // that wraps. With at 1700 and target 1500 it gives 1500 - 1700 - 5 = -205, stored little-endian
  // as 33 FF FF FF.
  uint32_t displacement = static_cast<uint32_t>(target) - static_cast<uint32_t>(at) - 5u;
  std::string call(5, '\0');
  call[0] = static_cast<char>(0xE8);
  for (int i = 0; i < 4; ++i) call[1 + i] = static_cast<char>((displacement >> (8 * i)) & 0xFF);
  PutText(image, at, call);
}

Bytes MakeImageHeader(int32_t size) {
  Bytes image(static_cast<size_t>(size), 0);
  PutText(image, 0, "MZ");
  PutText(image, 100, "rootdir");
  PutText(image, 200, "bin\\dcc32.exe");
  return image;
}

void PutVirusCopy(Bytes& image, const VirusCopy& copy, int32_t base) {
  PutText(image, base + copy.usesWindows, "uses windows");
  for (int32_t p : copy.prologues) PutText(image, base + p, "\x55\x8B\xEC");
  PutText(image, base + copy.sysconst, "source\\rtl\\sys\\sysconst");
  PutCall(image, base + copy.call, base + copy.callTarget);
}

Bytes MakeInfectedImage(int32_t size) {
  Bytes image = MakeImageHeader(size);
  PutVirusCopy(image, VirusCopy{});
  return image;
}

Bytes MakeCleanImage(int32_t size, uint32_t seed) {
  Bytes image(static_cast<size_t>(size));
  // The seed is mixed before use, so seed 0 does not start the xorshift at zero, where it would
  // stay.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : image) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    b = static_cast<uint8_t>('0' + x % 10);  // digits only: no marker can arise
  }
  // An image shorter than two bytes keeps only digits and gets no "MZ".
  if (size >= 2) { image[0] = 'M'; image[1] = 'Z'; }
  return image;
}
