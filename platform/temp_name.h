// Names of the temporary files written beside a target: ".qr-", eight hex digits and an ending,
// always the same length, so that a file whose name is at the system's limit can be rewritten too.
// Every temporary name of the program is made here, and told here from any other name.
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

// Whether a file's name (without its folder) has the form of a temporary name: ".qr-" (or ".qb-",
// which the backups once used) and eight lowercase hex digits, then ".tmp", or ".old" for the
// file a Windows replacement moves aside. Such a file is only ever left by a clean or a backup
// that was interrupted.
template <typename Text>
bool IsTemporaryName(const Text& name) {
  if (name.size() != 16 || name[0] != '.' || name[1] != 'q' || (name[2] != 'r' && name[2] != 'b') || name[3] != '-') {
    return false;
  }
  for (size_t i = 4; i < 12; ++i) {
    const auto c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (name[12] != '.') return false;
  const bool tmp = name[13] == 't' && name[14] == 'm' && name[15] == 'p';
  const bool old = name[13] == 'o' && name[14] == 'l' && name[15] == 'd';
  return tmp || old;
}
