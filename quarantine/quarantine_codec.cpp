// The qrq1 form of a backup: header, keystream, the search for marker texts and the key retries.
#include "quarantine/quarantine_codec.h"

#include <cstring>

#include "detect/markers.h"
#include "detect/matcher.h"

const char kStoredQrq1[] = "qrq1";
const char16_t kQrq1Ending[] = u".qrq";

namespace {

// The first four bytes of every encoded file, written before the key. DecodeQuarantined turns away
// any file that does not begin with them.
const uint8_t kMagic[4] = {'Q', 'R', 'Q', '1'};

// One marker matcher for every backup of the process, built on first use (the dialog's worker
// and the scanner's checking threads may back up at once; a search changes nothing in it).
struct SharedMarkerMatcher {
  PatternMatcher matcher{nullptr, 0};
  SharedMarkerMatcher() { InitMarkerMatcher(&matcher); }
  ~SharedMarkerMatcher() { MatcherDestroy(&matcher); }
};

// A function-local static is built on the first call, once even when several threads call at once,
// and destroyed at process exit, so every backup shares one matcher.
PatternMatcher* MarkerMatcher() {
  static SharedMarkerMatcher shared;
  return &shared.matcher;
}

// Writes the low `bytes` bytes of value, least significant first: 0x0102 with bytes = 2 gives 02
// 01.
void PutLittle(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads from the last byte down, so the first byte ends least significant. It undoes PutLittle: 02
// 01 gives 0x0102.
uint64_t GetLittle(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

uint32_t QuarantineNextKey(uint32_t state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// The state advances before each use, so the first word is QuarantineNextKey(key), not key. A tail
// shorter than four bytes takes the low bytes of one more step: 6 bytes use two steps, the second
// giving only two bytes. The stream depends only on key and position, so a second call restores
// the bytes.
void QuarantineXor(uint32_t key, uint8_t* bytes, size_t count) {
  uint32_t state = key;
  size_t at = 0;
  for (; at + 4 <= count; at += 4) {
    state = QuarantineNextKey(state);
    bytes[at] ^= static_cast<uint8_t>(state);
    bytes[at + 1] ^= static_cast<uint8_t>(state >> 8);
    bytes[at + 2] ^= static_cast<uint8_t>(state >> 16);
    bytes[at + 3] ^= static_cast<uint8_t>(state >> 24);
  }
  if (at < count) {
    state = QuarantineNextKey(state);
    for (int shift = 0; at < count; ++at, shift += 8) bytes[at] ^= static_cast<uint8_t>(state >> shift);
  }
}

// Takes up to eight hex digits, first digit most significant: "1a2b3c4d..." gives 0x1A2B3C4D, and
// "ff" gives 0xFF. An upper-case or other character counts as zero. An empty text gives zero,
// which falls to the fixed key.
uint32_t QuarantineFirstKey(const std::string& sha256Hex) {
  uint32_t key = 0;
  for (size_t i = 0; i < 8 && i < sha256Hex.size(); ++i) {
    const char c = sha256Hex[i];
    key = (key << 4) | static_cast<uint32_t>(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0);
  }
  return key != 0 ? key : 0x9E3779B9u;  // xorshift32 never leaves zero: a zero key is no key
}

bool HoldsAnyMarker(const uint8_t* bytes, size_t size) {
  if (size == 0) return false;
  // Such a size cannot pass as the matcher's int32_t count, so the bytes count as holding a
  // marker.
  if (size > static_cast<size_t>(INT32_MAX)) return true;  // past what one search can take
  const int32_t found = MatcherSearch(MarkerMatcher(), bytes, static_cast<int32_t>(size), nullptr, nullptr);
  return found != 0;  // a failed search (below zero) proves nothing either
}

bool EncodeQuarantined(const uint8_t* original, size_t size, uint32_t firstKey, std::string* encoded, uint32_t* key) {
  encoded->assign(kQuarantineHeaderSize + size, '\0');
  uint8_t* out = reinterpret_cast<uint8_t*>(&(*encoded)[0]);
  // A zero firstKey takes the fallback key through an empty digest.
  uint32_t candidate = firstKey != 0 ? firstKey : QuarantineFirstKey(std::string());
  // A failed key's successor is its own next xorshift step, so the keys tried from one firstKey
  // are always the same sequence.
  for (int attempt = 0; attempt < kQuarantineKeyTries; ++attempt, candidate = QuarantineNextKey(candidate)) {
    std::memcpy(out, kMagic, sizeof kMagic);
    PutLittle(out + 4, candidate, 4);
    PutLittle(out + 8, static_cast<uint64_t>(size), 8);
    // The original is copied afresh on each try. XORing the previous try's output again would
    // stack two keystreams.
    if (size > 0) std::memcpy(out + kQuarantineHeaderSize, original, size);
    QuarantineXor(candidate, out + kQuarantineHeaderSize, size);
    // The header is searched too, since the key's bytes beside "QRQ1" and the size could complete
    // a marker.
    if (!HoldsAnyMarker(out, encoded->size())) {
      *key = candidate;
      return true;
    }
  }
  // On failure nothing of the last try is left behind.
  encoded->clear();
  return false;
}

bool DecodeQuarantined(const std::string& encoded, std::string* original, std::string* why) {
  original->clear();
  const uint8_t* in = reinterpret_cast<const uint8_t*>(encoded.data());
  if (encoded.size() < kQuarantineHeaderSize || std::memcmp(in, kMagic, sizeof kMagic) != 0) {
    *why = "no qrq1 header";
    return false;
  }
  const uint32_t key = static_cast<uint32_t>(GetLittle(in + 4, 4));
  const uint64_t size = GetLittle(in + 8, 8);
  // A zero key gives a zero keystream, so it would decode nothing.
  if (key == 0) {
    *why = "a zero key";
    return false;
  }
  // Cannot underflow, since the first check proved the file holds at least a whole header.
  if (size != encoded.size() - kQuarantineHeaderSize) {
    *why = "its header gives " + std::to_string(size) + " bytes, it holds " +
           std::to_string(encoded.size() - kQuarantineHeaderSize);
    return false;
  }
  original->assign(encoded, kQuarantineHeaderSize, std::string::npos);
  if (!original->empty()) QuarantineXor(key, reinterpret_cast<uint8_t*>(&(*original)[0]), original->size());
  return true;
}
