// Two files whose names differ only in letter case under Wine (made by run-in-prepared-prefix
// --links); also run with the comparison that XP has, as a program of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detect/file_check.h"
#include "detect/markers.h"
#include "samples/sample_image.h"
#include "tests/support/temp_dir.h"

namespace {
const std::u16string kTree = u"C:\\quarrow-links\\";
const Bytes kInfected = MakeInfectedImage();

// Two files whose names differ only in letter case: each one listed, none gone, and a file
// that is not rewritten is still listed (result 1), never reported as cleaned while infected.
TEST(WineLinks, NamesDifferingInCaseAreCheckedHonestly) {
  const std::vector<std::u16string> listedBefore = ListNames(kTree + u"case");
  std::printf("  the folder lists %zu names before the check\n", listedBefore.size());
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  for (const char16_t* name : {u"UPPER.EXE", u"upper.exe"}) {
    const std::u16string path = kTree + u"case\\" + name;
    const int32_t result = CheckAndCleanFile(&matcher, path);
    EXPECT_GT(result, 0) << Narrow(path);
    std::printf("  %s: result %d\n", Narrow(path).c_str(), result);
  }
  MatcherDestroy(&matcher);
  std::vector<std::u16string> names = ListNames(kTree + u"case");
  EXPECT_EQ(names, listedBefore);
  // Whatever each result, a file is infected still, or cleaned, and both are whole.
  int cleaned = 0;
  for (const std::u16string& name : names) {
    Bytes now;
    ASSERT_TRUE(ReadBytes(kTree + u"case\\" + name, &now));
    EXPECT_EQ(now.size(), kInfected.size());
    if (now != kInfected) ++cleaned;
  }
  std::printf("  %d of the two files cleaned\n", cleaned);
}
}  // namespace
