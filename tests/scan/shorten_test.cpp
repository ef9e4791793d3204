// The display form of a path in the status box: lengths count 16-bit units.
#include <gtest/gtest.h>

#include <string>

#include "scan/scan.h"

namespace {

std::u16string Digits(size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char16_t>(u'0' + i % 10);
  return text;
}

struct ShortenCase {
  const char* name;
  std::u16string input;
  std::u16string expected;
};

void PrintTo(const ShortenCase& c, std::ostream* out) { *out << c.name; }

class ShortenTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenTest, GivesTheDisplayForm) {
  const ShortenCase& c = GetParam();
  const std::u16string before = c.input;
  EXPECT_EQ(ShortenPathForDisplay(c.input), c.expected);
  EXPECT_EQ(c.input, before);
}

const std::u16string k60 = Digits(60);
const std::u16string k200 = Digits(200);
// U+1F600 is two units: 57 letters and the pair make 59 units, one letter more makes 60.
const std::u16string kPair = u"\U0001F600";
const std::u16string k59WithPair = std::u16string(57, u'a') + kPair;
const std::u16string k60WithPair = u"ab" + kPair + std::u16string(56, u'c');

INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortenTest,
    ::testing::Values(
        ShortenCase{"empty", u"", u""}, ShortenCase{"short", u"C:\\a.exe", u"C:\\a.exe"},
        ShortenCase{"59 unchanged", Digits(59), Digits(59)},
        ShortenCase{"60 keeps its length, 4th to 6th become dots", k60, k60.substr(0, 3) + u"..." + k60.substr(6)},
        ShortenCase{"61", Digits(61), Digits(61).substr(0, 3) + u"..." + Digits(61).substr(7)},
        ShortenCase{"200", k200, k200.substr(0, 3) + u"..." + k200.substr(146)},
        ShortenCase{"59 units with a surrogate pair unchanged", k59WithPair, k59WithPair},
        // The pair sits at units 2 and 3: the head keeps its first half, as the unit count says.
        ShortenCase{"60 units with a surrogate pair", k60WithPair,
                    std::u16string(u"ab") + kPair[0] + u"..." + std::u16string(54, u'c')},
        ShortenCase{"Chinese text of 60", std::u16string(60, u'\u4E2D'),
                    std::u16string(3, u'\u4E2D') + u"..." + std::u16string(54, u'\u4E2D')}));

TEST(ShortenTest, LongTextsAreAlwaysSixtyUnits) {
  for (size_t length = 60; length <= 300; length += 7) {
    std::u16string shown = ShortenPathForDisplay(Digits(length));
    EXPECT_EQ(shown.size(), 60u) << length;
    EXPECT_EQ(shown.substr(0, 6), Digits(3) + u"...") << length;
    EXPECT_EQ(shown.substr(6), Digits(length).substr(length - 54)) << length;
  }
}

}  // namespace
