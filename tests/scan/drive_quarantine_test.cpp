// Which drive's quarantine a folder walk keeps its originals in, over the POSIX drive table.
#include <gtest/gtest.h>

#include <string>

#include "platform/walk.h"
#include "scan/drive_quarantine.h"
#include "tests/support/temp_dir.h"

namespace {

// One row of the table: the folder handed to DriveRootHolding, the root it must return, and a
// label that names the test and is printed on failure.
struct HoldingCase {
  const char* name;
  std::u16string folder;
  std::u16string root;  // expected
};
// gtest calls this overload to print a parameter, so a failing case shows its label instead of a
// dump of the struct's bytes.
void PrintTo(const HoldingCase& c, std::ostream* out) { *out << c.name; }

class DriveRootHoldingTest : public ::testing::TestWithParam<HoldingCase> {
 protected:
  void SetUp() override {
    // The table is cleared before drives are set, so entries left by another test cannot change
    // which root is the longest match.
    PosixClearDrives();
    PosixSetDrive(u'C', kDriveFixed, "/srv/c");
    // D's root lies under C's, so "/srv/c/mnt/d/x" is held by both roots and must resolve to D's
    // longer one.
    PosixSetDrive(u'D', kDriveFixed, "/srv/c/mnt/d/");  // a drive inside another: the deeper wins
  }
  void TearDown() override { PosixClearDrives(); }
};

TEST_P(DriveRootHoldingTest, LongestDriveRootOrTheFolderItself) {
  // A folder that no drive holds comes back as itself with a separator appended ("/home/u/t" gives
  // "/home/u/t/"). "/srv/cc/x" is not held by "/srv/c", because a root matches only up to a
  // separator.
  EXPECT_EQ(DriveRootHolding(GetParam().folder), GetParam().root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveRootHoldingTest,
    ::testing::Values(HoldingCase{"root itself", u"/srv/c/", u"/srv/c/"},
                      HoldingCase{"folder on C", u"/srv/c/tools/bin", u"/srv/c/"},
                      HoldingCase{"folder on the drive inside C", u"/srv/c/mnt/d/x", u"/srv/c/mnt/d/"},
                      HoldingCase{"name that only begins like a root", u"/srv/cc/x", u"/srv/cc/x/"},
                      HoldingCase{"no drive holds it", u"/home/u/t", u"/home/u/t/"},
                      HoldingCase{"empty", u"", u""}),
    [](const ::testing::TestParamInfo<HoldingCase>& c) {
      std::string name;
      // Spaces become underscores because gtest accepts only letters, digits and underscores in
      // test names.
      for (const char* p = c.param.name; *p != '\0'; ++p) name += *p == ' ' ? '_' : *p;
      return name;
    });

TEST(QuarantineFolderOfTest, TheFolderAtTheRoot) {
  EXPECT_EQ(QuarantineFolderOf(u"/srv/c/"), u"/srv/c/QuarrowQuarantine");
  // A root with or without its trailing separator gives the same quarantine folder, and an empty
  // root gives an empty result.
  EXPECT_EQ(QuarantineFolderOf(u"/srv/c"), u"/srv/c/QuarrowQuarantine");
  EXPECT_EQ(QuarantineFolderOf(u""), u"");
}

}  // namespace
