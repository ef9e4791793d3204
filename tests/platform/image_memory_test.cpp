// Memory for file images: every size asked for is whole, writable from its first byte to its
// last, and large blocks lie on 2 MiB boundaries (where huge pages can back them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/image_memory.h"

namespace {
constexpr size_t kHugePage = size_t{2} << 20;

class ImageMemory : public ::testing::TestWithParam<size_t> {};

TEST_P(ImageMemory, WholeWritableAndAligned) {
  const size_t size = GetParam();
  // Two blocks at once: neither may overlap the other, which trimming a mapping wrongly would do.
  uint8_t* a = static_cast<uint8_t*>(PlatformImageMemoryAllocate(size));
  uint8_t* b = static_cast<uint8_t*>(PlatformImageMemoryAllocate(size));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  const size_t n = size == 0 ? 1 : size;
  EXPECT_TRUE(a + n <= b || b + n <= a);
  std::memset(a, 0xA5, n);
  std::memset(b, 0x5A, n);
  EXPECT_EQ(0xA5, a[0]);
  EXPECT_EQ(0xA5, a[n - 1]);
  EXPECT_EQ(0x5A, b[0]);
  EXPECT_EQ(0x5A, b[n - 1]);
#ifndef _WIN32
  if (size >= kHugePage) {
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % kHugePage);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % kHugePage);
  }
#endif
  PlatformImageMemoryRelease(a, size);
  PlatformImageMemoryRelease(b, size);
  PlatformImageMemoryRelease(nullptr, size);  // nothing to give back
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageMemory,
                         ::testing::Values(size_t{0}, size_t{1}, size_t{4096}, kHugePage - 1, kHugePage, kHugePage + 1,
                                           size_t{33554432}, size_t{33554432} + 1));

// More than any process can map: refused, not a crash.
TEST(ImageMemoryLimits, ImpossibleSizeIsRefused) {
  EXPECT_EQ(nullptr, PlatformImageMemoryAllocate(SIZE_MAX - 4096));
}
}  // namespace
