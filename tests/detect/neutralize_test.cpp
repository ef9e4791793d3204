// Neutralisation of the virus inside an image, checked byte for byte, and the window searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "detect/neutralize.h"
#include "samples/sample_image.h"

namespace {
struct Span {
  int32_t from, to;  // [from, to)
};

struct NeutralizeCase {
  const char* name;
  std::function<Bytes()> make;
  std::vector<Span> zeroed;      // expected zero spans
  std::vector<int32_t> nops;     // expected positions of 5-byte no-op runs
};
void PrintTo(const NeutralizeCase& c, std::ostream* os) { *os << c.name; }

Bytes WithCopy(int32_t size, VirusCopy copy) {
  Bytes image = MakeImageHeader(size);
  PutVirusCopy(image, copy);
  image.resize(static_cast<size_t>(size));
  return image;
}

VirusCopy CallAt(int32_t call) {
  VirusCopy copy;
  copy.call = call;
  return copy;
}

VirusCopy WithoutPrologue(int32_t at) {
  VirusCopy copy;
  copy.prologues.erase(std::find(copy.prologues.begin(), copy.prologues.end(), at));
  return copy;
}

Bytes SmallPrologues() {
  Bytes image = MakeInfectedImage();
  for (int32_t p : {1200, 1500, 1650}) image[static_cast<size_t>(p)] = 0x75;
  return image;
}

Bytes Decoys() {
  Bytes image = MakeInfectedImage();
  PutCall(image, 1630, 1200);  // aims at the first routine, not the one before the marker
  PutCall(image, 1660, 1650);
  PutText(image, 1670, std::string("\xE8\xFF\xFF\xFF\x7F", 5));  // displacements at the limits
  PutText(image, 1680, std::string("\xE8\x00\x00\x00\x80", 5));
  image[1690] = 0xE8;
  return image;
}

Bytes TwoCopies() {
  Bytes image = MakeImageHeader(8192);
  PutVirusCopy(image, VirusCopy{});
  PutVirusCopy(image, VirusCopy{}, 2000);
  return image;
}

Bytes IncompleteSecondCopy() {
  Bytes image = MakeImageHeader(8192);
  PutVirusCopy(image, VirusCopy{});
  VirusCopy second;
  second.call = 2700;  // beyond the window of its marker
  PutVirusCopy(image, second, 2000);
  return image;
}

const NeutralizeCase kCases[] = {
    {"reference layout", [] { return MakeInfectedImage(); }, {{1000, 1650}}, {1700}},
    {"call at the last window position", [] { return WithCopy(4096, CallAt(2111)); }, {{1000, 1650}}, {2111}},
    {"call one past the window", [] { return WithCopy(4096, CallAt(2112)); }, {}, {}},
    {"no second prologue before the marker", [] { return WithCopy(4096, WithoutPrologue(1500)); }, {}, {}},
    {"no prologue between marker and call", [] { return WithCopy(4096, WithoutPrologue(1650)); }, {}, {}},
    {"prologues written 75 8B EC", SmallPrologues, {{1000, 1650}}, {1700}},
    {"decoy calls before the real one", Decoys, {{1000, 1650}}, {1700}},
    {"two copies", TwoCopies, {{1000, 1650}, {3000, 3650}}, {1700, 3700}},
    {"incomplete second copy", IncompleteSecondCopy, {{1000, 1650}}, {1700}},
    {"marker near the end, call inside", [] { return WithCopy(1705, VirusCopy{}); }, {{1000, 1650}}, {1700}},
    {"marker near the end, call cut off", [] { return WithCopy(1704, VirusCopy{}); }, {}, {}},
    {"no uses windows", [] { Bytes b = MakeInfectedImage(); b[1000] = 'x'; return b; }, {}, {}},
};

class Neutralize : public ::testing::TestWithParam<NeutralizeCase> {};

TEST_P(Neutralize, ChangesExactlyTheVirus) {
  const NeutralizeCase& c = GetParam();
  const Bytes original = c.make();
  Bytes expected = original;
  for (const Span& s : c.zeroed) std::fill(expected.begin() + s.from, expected.begin() + s.to, 0);
  for (int32_t n : c.nops) std::fill(expected.begin() + n, expected.begin() + n + 5, 0x90);

  Bytes image = original;  // exactly sized: a read past the end shows under the sanitizers
  bool changed = NeutralizeInfection(image.data(), static_cast<int32_t>(image.size()));
  EXPECT_EQ(!c.nops.empty(), changed);
  ASSERT_EQ(expected.size(), image.size());
  for (size_t i = 0; i < image.size(); ++i) {
    ASSERT_EQ(expected[i], image[i]) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Neutralize, ::testing::ValuesIn(kCases));

TEST(NeutralizeArguments, AbsentBufferChangesNothing) { EXPECT_FALSE(NeutralizeInfection(nullptr, 4096)); }

const uint8_t kAbc[] = {'A', 'B', 'C'};

TEST(FindFirstFrom, WindowEdges) {
  const uint8_t text[] = "..abc..abc";
  EXPECT_EQ(-1, FindFirstFrom(2, 2, text, kAbc, 3));          // empty window
  EXPECT_EQ(2, FindFirstFrom(2, 5, text, kAbc, 3));           // window exactly the pattern
  EXPECT_EQ(-1, FindFirstFrom(2, 4, text, kAbc, 3));          // would end beyond end
  EXPECT_EQ(7, FindFirstFrom(3, 10, text, kAbc, 3));          // first at or after start
  EXPECT_EQ(-1, FindFirstFrom(0, 0, text, kAbc, 3));          // end 0
  EXPECT_EQ(-1, FindFirstFrom(5, 4, text, kAbc, 3));          // start after end
  EXPECT_EQ(-1, FindFirstFrom(-1, 10, text, kAbc, 3));        // a negative start is huge unsigned
  EXPECT_EQ(-1, FindFirstFrom(0, 10, text, nullptr, 3));
  EXPECT_EQ(-1, FindFirstFrom(0, 10, text, kAbc, 0));
  EXPECT_EQ(-1, FindFirstFrom(0, 10, text, kAbc, -3));
}

TEST(FindFirstFrom, NegativeWindowIsNotSearched) {
  Bytes image(4096, 0);
  PutText(image, 0, "\x55\x8B\xEC");
  // Seen as unsigned these windows look valid; searched, they would lie before the image.
  EXPECT_EQ(-1, FindFirstFrom(-64, -1, image.data(), kAbc, 3));
  EXPECT_EQ(-1, FindLastPrologue(-64, -1, image.data()));
  EXPECT_EQ(-1, FindLastPrologue(-64, 3, image.data()));
}

TEST(FindLastPrologue, HighestInsideTheWindow) {
  Bytes image(64, 0);
  for (int32_t p : {4, 20, 40}) PutText(image, p, "\x55\x8B\xEC");
  PutText(image, 30, "\x75\x8B\xEC");  // the small-letter form counts too
  EXPECT_EQ(40, FindLastPrologue(0, 64, image.data()));
  EXPECT_EQ(30, FindLastPrologue(0, 42, image.data()));  // the one at 40 begins two bytes before end
  EXPECT_EQ(40, FindLastPrologue(0, 43, image.data()));
  EXPECT_EQ(4, FindLastPrologue(4, 7, image.data()));
  EXPECT_EQ(-1, FindLastPrologue(5, 20, image.data()));
  EXPECT_EQ(-1, FindLastPrologue(10, 12, image.data()));  // shorter than a prologue
  EXPECT_EQ(-1, FindLastPrologue(12, 10, image.data()));
}
}  // namespace
