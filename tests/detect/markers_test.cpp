// The infection test: size bounds, folded and near-miss markers, markers at the very end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/markers.h"
#include "samples/sample_image.h"

namespace {
// Each test gets its own matcher, built by InitMarkerMatcher in SetUp and destroyed in TearDown.
// Infected always passes the image's own length, so tests that need a shorter, negative or null
// input call IsInfected directly.
class Markers : public ::testing::Test {
 protected:
  void SetUp() override { InitMarkerMatcher(&matcher_); }
  void TearDown() override { MatcherDestroy(&matcher_); }
  bool Infected(const Bytes& image) { return IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher_); }
  PatternMatcher matcher_;
};

// An image of the given size whose markers are the given texts, placed one after another.
Bytes ImageWith(int32_t size, const std::vector<std::string>& texts) {
  // Texts start at offset 10 with three filler dots between them; kAll lands at 10, 25, 51 and 61,
  // ending at byte 74. The resize keeps the result at exactly `size` bytes whatever PutText did.
  Bytes image(static_cast<size_t>(size), '.');
  int32_t at = 10;
  for (const std::string& t : texts) {
    PutText(image, at, t);
    at += static_cast<int32_t>(t.size()) + 3;
  }
  image.resize(static_cast<size_t>(size));
  return image;
}

// The four marker texts in table order, all needed for a verdict of infected.
const std::vector<std::string> kAll = {"uses windows", "source\\rtl\\sys\\sysconst", "rootdir", "bin\\dcc32.exe"};

TEST_F(Markers, TableHoldsTheFourTexts) {
  EXPECT_STREQ("uses windows", InfectionMarkers[0]);
  EXPECT_STREQ("source\\rtl\\sys\\sysconst", InfectionMarkers[1]);
  EXPECT_STREQ("rootdir", InfectionMarkers[2]);
  EXPECT_STREQ("bin\\dcc32.exe", InfectionMarkers[3]);
  EXPECT_EQ(1, matcher_.ready);
}

// Both bounds are inclusive: 1024 and 33554432 bytes count, one byte outside either does not, and
// a negative size or null data gives false.
TEST_F(Markers, SizeBounds) {
  EXPECT_FALSE(Infected(ImageWith(1023, kAll)));
  EXPECT_TRUE(Infected(ImageWith(1024, kAll)));
  EXPECT_TRUE(Infected(ImageWith(33554432, kAll)));
  EXPECT_FALSE(Infected(ImageWith(33554433, kAll)));
  Bytes image = ImageWith(2048, kAll);
  EXPECT_FALSE(IsInfected(-1, image.data(), &matcher_));
  EXPECT_FALSE(IsInfected(2048, nullptr, &matcher_));
}

struct MarkerCase {
  const char* name;
  std::vector<std::string> texts;
  bool infected;
};
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

// Only ASCII letters fold and all four texts are needed. A marker may sit inside longer text, but
// spacing and the backslash must match exactly. Three markers repeated never stand in for the
// fourth, and a top-bit byte in place of a letter does not match it.
const MarkerCase kMarkerCases[] = {
    {"all four", kAll, true},
    {"reverse order", {"bin\\dcc32.exe", "rootdir", "source\\rtl\\sys\\sysconst", "uses windows"}, true},
    {"mixed capitals", {"Uses Windows", "SOURCE\\Rtl\\sys\\SysConst", "ROOTDIR", "bin\\DCC32.EXE"}, true},
    {"marker inside longer text", {"uses windows", "source\\rtl\\sys\\sysconst", "xrootdirx", "bin\\dcc32.exe"}, true},
    {"two blanks", {"uses  windows", "source\\rtl\\sys\\sysconst", "rootdir", "bin\\dcc32.exe"}, false},
    {"forward slash", {"uses windows", "source\\rtl\\sys\\sysconst", "rootdir", "bin/dcc32.exe"}, false},
    {"last letter missing", {"uses windows", "source\\rtl\\sys\\sysconst", "rootdi", "bin\\dcc32.exe"}, false},
    {"three markers many times",
     {"uses windows", "uses windows", "rootdir", "rootdir", "bin\\dcc32.exe", "bin\\dcc32.exe"}, false},
    {"high-bit letters do not fold", {"uses windows", "source\\rtl\\sys\\sysconst", "r\xCF" "otdir", "bin\\dcc32.exe"},
     false},
};

// Reuses the Markers fixture so each parameterised case also gets a ready matcher.
class MarkerCases : public Markers, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerCases, Verdict) { EXPECT_EQ(GetParam().infected, Infected(ImageWith(4096, GetParam().texts))); }

INSTANTIATE_TEST_SUITE_P(Texts, MarkerCases, ::testing::ValuesIn(kMarkerCases));

// The 13-byte last marker is written at 2035, so its last byte is the image's final byte.
TEST_F(Markers, MarkerAtTheVeryEnd) {
  Bytes image = ImageWith(2048, {"uses windows", "source\\rtl\\sys\\sysconst", "rootdir"});
  const std::string last = "bin\\dcc32.exe";
  PutText(image, 2048 - static_cast<int32_t>(last.size()), last);
  ASSERT_EQ(2048u, image.size());
  EXPECT_TRUE(Infected(image));
  // The same buffer seen one byte shorter: the marker's last byte lies beyond the image.
  EXPECT_FALSE(IsInfected(2047, image.data(), &matcher_));
}

// A matcher with no engine reports clean even when all four markers are present.
TEST(MarkersWithoutEngine, NeverInfected) {
  PatternMatcher none{nullptr, 0};
  Bytes image = ImageWith(4096, kAll);
  EXPECT_FALSE(IsInfected(4096, image.data(), &none));
}
}  // namespace
