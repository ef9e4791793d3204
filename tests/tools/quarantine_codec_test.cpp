// The qrq1 form of backups: its bytes against a keystream computed here from the written rule,
// no marker text in any encoded file (seen by the real marker matcher), the key retries, and the
// refusal of whatever is no whole qrq1 file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "detect/markers.h"
#include "detect/matcher.h"
#include "quarantine/backup.h"
#include "quarantine/manifest.h"
#include "quarantine/quarantine_codec.h"
#include "quarantine/sha256.h"
#include "samples/sample_image.h"

namespace {

// The keystream as the format states it, independently of the codec: state = key; per four
// bytes: state ^= state << 13, ^= state >> 17, ^= state << 5, then the state little-endian.
std::string Keystream(uint32_t key, size_t count) {
  std::string out;
  uint32_t state = key;
  while (out.size() < count) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    for (int i = 0; i < 4 && out.size() < count; ++i) out += static_cast<char>((state >> (8 * i)) & 0xFF);
  }
  return out;
}

uint32_t Little32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

uint64_t Little64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// How many marker texts the real marker matcher finds in the bytes.
int32_t MarkersFound(const std::string& bytes) {
  PatternMatcher matcher{nullptr, 0};
  InitMarkerMatcher(&matcher);
  const int32_t found = MatcherSearch(&matcher, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, nullptr);
  MatcherDestroy(&matcher);
  return found;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(QuarantineCodecTest, BytesAreHeaderThenOriginalXorKeystream) {
  for (const size_t size : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(4099)}) {
    std::string original;
    for (size_t i = 0; i < size; ++i) original += static_cast<char>(i * 31 + 7);
    std::string encoded;
    uint32_t key = 0;
    ASSERT_TRUE(EncodeQuarantined(Data(original), original.size(), 0x12345678u, &encoded, &key)) << size;
    EXPECT_EQ(key, 0x12345678u);
    ASSERT_EQ(encoded.size(), 16 + size);
    EXPECT_EQ(encoded.substr(0, 4), "QRQ1");
    EXPECT_EQ(Little32(encoded, 4), key);
    EXPECT_EQ(Little64(encoded, 8), size);
    const std::string stream = Keystream(key, size);
    for (size_t i = 0; i < size; ++i) {
      ASSERT_EQ(static_cast<uint8_t>(encoded[16 + i]), static_cast<uint8_t>(original[i] ^ stream[i])) << size << " at " << i;
    }
    std::string back, why;
    ASSERT_TRUE(DecodeQuarantined(encoded, &back, &why)) << why;
    EXPECT_EQ(back, original);
  }
}

// An infected image holds all four texts; its encoded form holds none of them, and decodes back.
TEST(QuarantineCodecTest, AnEncodedInfectedImageHoldsNoMarkerText) {
  for (const int32_t size : {4096, 65536, 1 << 20}) {
    const std::string original = AsText(MakeInfectedImage(size));
    ASSERT_EQ(MarkersFound(original), 4) << size;
    std::string encoded, back, why;
    uint32_t key = 0;
    ASSERT_TRUE(EncodeQuarantined(Data(original), original.size(), QuarantineFirstKey(Sha256Hex(original.data(), original.size())),
                                  &encoded, &key));
    EXPECT_EQ(MarkersFound(encoded), 0) << size;
    EXPECT_FALSE(HoldsAnyMarker(Data(encoded), encoded.size()));
    ASSERT_TRUE(DecodeQuarantined(encoded, &back, &why)) << why;
    EXPECT_EQ(back, original);
  }
}

// An original made so that the keys' outputs would hold a marker at some offset: each such key
// is passed over, and the first key that gives none is kept.
struct RetryCase {
  const char* name;
  int spoiledKeys;  // how many keys from the first one spoil the output
  bool upperCase;   // the marker as it would appear spelt in capitals (the matcher folds case)
  bool made;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
class KeyRetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(KeyRetryTest, TakesTheNextKeyWhereAMarkerWouldShow) {
  const RetryCase& c = GetParam();
  const uint32_t first = 0xC0FFEE01u;
  std::string original(8192, '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>((i * 131) >> 3);
  uint32_t key = first;
  for (int k = 0; k < c.spoiledKeys; ++k, key = QuarantineNextKey(key)) {
    std::string marker = InfectionMarkers[k % kMarkerCount];
    if (c.upperCase) {
      for (char& ch : marker) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    const size_t offset = 100 + 300 * static_cast<size_t>(k) + static_cast<size_t>(k % 3);  // not always aligned
    const std::string stream = Keystream(key, offset + marker.size());
    for (size_t i = 0; i < marker.size(); ++i) original[offset + i] = static_cast<char>(marker[i] ^ stream[offset + i]);
  }
  std::string encoded;
  uint32_t used = 0;
  ASSERT_EQ(EncodeQuarantined(Data(original), original.size(), first, &encoded, &used), c.made);
  if (!c.made) {
    EXPECT_TRUE(encoded.empty());
    return;
  }
  EXPECT_EQ(used, key);  // the first key past the spoiled ones
  EXPECT_EQ(Little32(encoded, 4), key);
  EXPECT_EQ(MarkersFound(encoded), 0);
  std::string back, why;
  ASSERT_TRUE(DecodeQuarantined(encoded, &back, &why)) << why;
  EXPECT_EQ(back, original);
  // The construction is sound: the first key alone would have shown the marker.
  if (c.spoiledKeys > 0) {
    std::string plain = original;
    QuarantineXor(first, reinterpret_cast<uint8_t*>(&plain[0]), plain.size());
    EXPECT_GT(MarkersFound(plain), 0);
  }
}

const RetryCase kRetryCases[] = {
    {"no key spoiled", 0, false, true},
    {"first key spoiled", 1, false, true},
    {"first key spoiled in capitals", 1, true, true},
    {"fifteen keys spoiled", kQuarantineKeyTries - 1, false, true},
    {"every key spoiled", kQuarantineKeyTries, false, false},
};
INSTANTIATE_TEST_SUITE_P(Table, KeyRetryTest, ::testing::ValuesIn(kRetryCases));

TEST(QuarantineCodecTest, WhatIsNoWholeQrq1FileIsRefused) {
  const std::string original = AsText(MakeInfectedImage(4096));
  std::string good;
  uint32_t key = 0;
  ASSERT_TRUE(EncodeQuarantined(Data(original), original.size(), 7, &good, &key));
  std::string zeroKey = good;
  std::memset(&zeroKey[4], 0, 4);
  std::string larger = good;
  larger[8] = static_cast<char>(larger[8] + 1);
  std::string huge = good;
  huge[15] = '\x01';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, 15)},
      {"other magic", "QRQ2" + good.substr(4)},
      {"lower-case magic", "qrq1" + good.substr(4)},
      {"plain original", original},
      {"zero key", zeroKey},
      {"body cut short", good.substr(0, good.size() - 1)},
      {"body longer", good + "x"},
      {"header says more", larger},
      {"header says 2^56 more", huge},
  };
  for (const auto& c : cases) {
    std::string back = "left over", why;
    EXPECT_FALSE(DecodeQuarantined(c.bytes, &back, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_TRUE(back.empty()) << c.name;
  }
}

TEST(QuarantineCodecTest, FirstKeyComesFromTheDigestAndIsNeverZero) {
  EXPECT_EQ(QuarantineFirstKey("0123abcd" + std::string(56, '0')), 0x0123abcdu);
  EXPECT_NE(QuarantineFirstKey(std::string(64, '0')), 0u);
  EXPECT_NE(QuarantineFirstKey(""), 0u);
}

TEST(QuarantineManifestTest, StoredIsWrittenReadAndOtherFormsRefused) {
  BackupRecord record;
  record.original = u"/t/a.exe";
  record.backup = u"t/a.exe.qrq";
  record.stored = "qrq1";
  record.size = 10;
  record.before = Sha256Hex("a", 1);
  record.after = Sha256Hex("b", 1);
  std::string line = ManifestLine(record);
  EXPECT_NE(line.find(",\"stored\":\"qrq1\","), std::string::npos) << line;
  line.pop_back();
  BackupRecord back;
  std::string error;
  ASSERT_TRUE(ParseManifestLine(line, &back, &error)) << error;
  EXPECT_EQ(back.stored, "qrq1");
  EXPECT_EQ(back.backup, record.backup);
  // Without "stored": a plain copy as 1.0.0 wrote it, and written back without the member.
  record.stored.clear();
  record.backup = u"t/a.exe";
  std::string plain = ManifestLine(record);
  EXPECT_EQ(plain.find("stored"), std::string::npos) << plain;
  plain.pop_back();
  ASSERT_TRUE(ParseManifestLine(plain, &back, &error)) << error;
  EXPECT_EQ(back.stored, "");
  for (const char* other : {"\"qrq2\"", "\"\"", "\"QRQ1\""}) {
    const std::string bad = line.substr(0, line.find("\"qrq1\"")) + other + line.substr(line.find("\"qrq1\"") + 6);
    EXPECT_FALSE(ParseManifestLine(bad, &back, &error)) << bad;
  }
}

TEST(QuarantineManifestTest, EachFormLiesAtItsOwnName) {
  EXPECT_EQ(StoredBackupRelativePath(u"/t/a.exe", "qrq1"), BackupRelativePath(u"/t/a.exe") + u".qrq");
  EXPECT_EQ(StoredBackupRelativePath(u"/t/a.exe", ""), BackupRelativePath(u"/t/a.exe"));
}

}  // namespace
