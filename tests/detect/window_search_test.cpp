// The window searches and the neutralisation against their slow, matcher-based form, over
// arbitrary windows of images crowded with landmarks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "detect/neutralize.h"
#include "detect/markers.h"
#include "tests/detect/landmark_image.h"
#include "tests/detect/slow_neutralize.h"

namespace {
// Each Next applies three shift-and-XOR steps to x, so a seed always gives the same sequence and
// the seed printed with a failure reproduces the case exactly.
struct Seeded : landmarks::Source {
  explicit Seeded(uint32_t seed) : x(seed * 2654435761u + 12345u) {}
  uint32_t Next() override {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  uint32_t x;
};

// Two draws in five give a marker text, one each gives the two fixed three-byte sequences, and the
// last gives a short random mix, so the searches meet patterns that occur often in the landmark
// images.
std::vector<uint8_t> Pattern(Seeded& random) {
  switch (random.Next() % 5) {
    case 0: return {0x55, 0x8B, 0xEC};
    case 1: return {0x75, 0x8B, 0xEC};
    case 2:
    case 3: {
      // Only the first two entries of InfectionMarkers are drawn; strlen leaves the terminating
      // NUL out of the pattern.
      const char* marker = InfectionMarkers[random.Next() % 2];
      return std::vector<uint8_t>(marker, marker + std::strlen(marker));
    }
    default: {  // short, mostly letters and landmark bytes
      static const uint8_t kBytes[] = {'u', 'U', 's', 0x8B, 0xEC, 0x55, 0x75, 0x00};
      // One to four bytes, each drawn from kBytes, the 0x00 entry included.
      std::vector<uint8_t> bytes(1 + random.Next() % 4);
      for (uint8_t& b : bytes) b = kBytes[random.Next() % sizeof kBytes];
      return bytes;
    }
  }
}

// Returns a value in [-4, size + 3]: for size 100, Next() % 108 gives 0..107, and subtracting 4
// gives -4..103, so windows that start before the image or end past it are tried too.
int32_t Position(Seeded& random, int32_t size) {
  return static_cast<int32_t>(random.Next() % static_cast<uint32_t>(size + 8)) - 4;  // a little outside too
}

TEST(WindowSearches, SameAnswersAsTheMatcherBasedForm) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    Seeded random(seed);
    std::vector<uint8_t> image(64 + random.Next() % 3000);
    landmarks::Fill(image, random);
    const int32_t size = static_cast<int32_t>(image.size());
    for (int k = 0; k < 30; ++k) {
      int32_t start = Position(random, size), end = Position(random, size);
      // Start and end are drawn independently, so a window may be empty or have its start after
      // its end; both forms must still agree there.
      if (end > size) end = size;  // callers never let a window reach past the image
      // A quarter of the windows end exactly at the image's end, where searches meet the edge of
      // the buffer.
      if (random.Next() % 4 == 0) end = size;
      if (start < 0 && random.Next() % 2 == 0) start = 0;
      std::vector<uint8_t> pattern = Pattern(random);
      const int32_t length = static_cast<int32_t>(pattern.size());
      // Both searches get the same window and pattern; ASSERT stops at the first disagreement so
      // that its seed, window and length are the ones reported.
      ASSERT_EQ(slow::FindFirstFrom(start, end, image.data(), pattern.data(), length),
                FindFirstFrom(start, end, image.data(), pattern.data(), length))
          << "seed " << seed << " window [" << start << ", " << end << ") length " << length;
      ASSERT_EQ(slow::FindLastPrologue(start, end, image.data()), FindLastPrologue(start, end, image.data()))
          << "seed " << seed << " window [" << start << ", " << end << ")";
    }
  }
}

TEST(WindowSearches, NeutralizationSameAsTheSlowForm) {
  int changedImages = 0;
  // A count of images the slow form changed is kept, so the check after the loop can tell whether
  // enough images were actually rewritten.
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    Seeded random(seed);
    // Images are 1024 to 7023 bytes long.
    std::vector<uint8_t> image(1024 + random.Next() % 6000);
    landmarks::Fill(image, random);
    // The slow form works on its own copy, so both results can be compared byte for byte after
    // both have run.
    std::vector<uint8_t> expected = image;
    const int32_t size = static_cast<int32_t>(image.size());
    const bool slowChanged = slow::NeutralizeInfection(expected.data(), size);
    ASSERT_EQ(slowChanged, NeutralizeInfection(image.data(), size)) << "seed " << seed;
    ASSERT_TRUE(expected == image) << "seed " << seed;
    changedImages += slowChanged ? 1 : 0;
  }
  // The images must exercise the neutralisation, not only its early stops.
  EXPECT_GT(changedImages, 20);
}
}  // namespace
