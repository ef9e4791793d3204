// libFuzzer target: the infection test and the neutralisation on arbitrary images crowded with
// landmarks, against their slow forms (whole-window naive searches, so that thousands of images
// run each second; the matcher-based form is the differential test's). The first two bytes give the image's size, the rest drive
// what is placed where; with the sanitizers, any access outside the exactly sized image aborts.
// Built and run by tests/fuzz/run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "detect/neutralize.h"
#include "detect/markers.h"
#include "tests/detect/landmark_image.h"
#include "tests/detect/slow_neutralize.h"

namespace {
// The input's bytes, four at a time, then zeros.
struct InputSource : landmarks::Source {
  InputSource(const uint8_t* d, size_t n) : data(d), size(n) {}
  uint32_t Next() override {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | (at < size ? data[at++] : 0u);
    return value;
  }
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "neutralisation disagrees with its slow form: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PatternMatcher* markers = [] {
    static PatternMatcher matcher;
    return InitMarkerMatcher(&matcher);
  }();
  if (size < 2) return 0;
  // Sizes around the lower bound of the infection test, up to 9 KiB.
  const size_t imageSize = 1000 + (static_cast<size_t>(data[0]) << 8 | data[1]) % 8192;
  InputSource source(data + 2, size - 2);
  std::vector<uint8_t> image(imageSize);
  landmarks::Fill(image, source);
  const int32_t n = static_cast<int32_t>(image.size());

  if (IsInfected(n, image.data(), markers) != slow::IsInfected(n, image.data())) Fail("infection test");
  std::vector<uint8_t> expected = image;
  const bool slowChanged = slow::NeutralizeInfection<slow::NaiveSearches>(expected.data(), n);
  if (NeutralizeInfection(image.data(), n) != slowChanged) Fail("changed flag");
  if (image.size() != imageSize) Fail("length");
  if (image != expected) Fail("bytes");
  return 0;
}
