// The stored form of a backup ("qrq1"): the original XORed with a keystream, so that the backup
// holds none of the four marker texts and no scanner that knows the family takes it for infected.
//
// Bytes: "QRQ1", the key (uint32, little-endian, nonzero), the original's size (uint64,
// little-endian), then the original's bytes, each XORed with the keystream of the key: xorshift32
// from state = key, each step (state ^= state << 13; ^= state >> 17; ^= state << 5) giving the
// next four bytes, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kQuarantineHeaderSize = 16;
// Keys tried before a backup is given up: each has odds of about 2^-30 per byte to show a marker.
constexpr int kQuarantineKeyTries = 16;

extern const char kStoredQrq1[];          // "qrq1", the manifest's "stored" member
extern const char16_t kQrq1Ending[];      // ".qrq", after the plain backup name

// One xorshift32 step: the next state of the keystream, and also the next key to try.
uint32_t QuarantineNextKey(uint32_t state);

// XORs count bytes with the keystream of key, from its start (its own inverse).
void QuarantineXor(uint32_t key, uint8_t* bytes, size_t count);

// The first key for an original: taken from its SHA-256 (hexadecimal), so that nobody can make
// an original whose encoded form holds a marker without knowing its digest in advance.
uint32_t QuarantineFirstKey(const std::string& sha256Hex);

// The encoded form of the original, tried with firstKey and the keys after it; the first whose
// whole output (header included) holds none of the marker texts, compared as the matcher
// compares, is kept in *encoded, its key in *key. False when none of kQuarantineKeyTries keys
// gives such an output (or the matcher cannot be made), *encoded then empty.
bool EncodeQuarantined(const uint8_t* original, size_t size, uint32_t firstKey, std::string* encoded, uint32_t* key);

// The original back from an encoded file; false with the reason in plain words when the bytes
// are not a whole qrq1 file (no "QRQ1", a zero key, a size other than the header's).
bool DecodeQuarantined(const std::string& encoded, std::string* original, std::string* why);

// Whether the bytes hold any of the four marker texts (case-folded, as the matcher compares);
// true also when the matcher cannot be made, as nothing then shows they do not.
bool HoldsAnyMarker(const uint8_t* bytes, size_t size);
