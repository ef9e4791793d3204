// Names of the temporary files written beside a target: ".qr-", eight hex digits and an ending,
// always the same length, so that a file whose name is at the system's limit can be rewritten too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The process and a serial of its own are mixed into the digits, so that names of different
// processes rarely meet; each name is still created exclusively, and one that is taken is passed over.
inline std::string ShortTemporaryName(uint32_t process, uint32_t serial, const char* ending) {
  uint32_t x = process * 0x9E3779B1u ^ serial * 0x85EBCA77u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(x));
  return std::string(".qr-") + digits + ending;
}
