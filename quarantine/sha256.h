// SHA-256 of a block of bytes, for the backup manifest: what a file held before and after a clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256State {
  uint32_t h[8];
  uint64_t length = 0;  // bytes taken so far
  uint8_t block[64];
  size_t filled = 0;
};

void Sha256Begin(Sha256State* state);
void Sha256Add(Sha256State* state, const void* data, size_t count);
// The digest as 64 lowercase hexadecimal digits; the state is spent.
std::string Sha256End(Sha256State* state);

// The digest of count bytes at data, as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const void* data, size_t count);
