// quarrow-scan's command line: every option in its forms, and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quarrow-scan/options.h"

namespace {

// One command line and what parsing it must give. Members after paths have defaults, so rows that
// do not use those options can end at paths. For an invalid row only name, args and valid matter.
struct OptionsCase {
  const char* name;
  std::vector<std::u16string> args;
  bool valid;
  bool dryRun, json, quiet, help;
  int jobs;
  std::u16string backup;
  std::vector<std::u16string> paths;
  std::u16string filesFrom = u"";
  bool nul = false;
  std::vector<std::u16string> excludes = {};
  bool oneFileSystem = false;
};

// Lets gtest show a failing row by its name instead of dumping its bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ParsesAsExpected) {
  const OptionsCase& c = GetParam();
  ScanOptions options;
  std::string error;
  // The return value must match valid, and the error text is printed when it does not.
  ASSERT_EQ(ParseScanOptions(c.args, &options, &error), c.valid) << error;
  if (!c.valid) {
    // A rejected command line must always come with a message.
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(options.dryRun, c.dryRun);
  EXPECT_EQ(options.json, c.json);
  EXPECT_EQ(options.quiet, c.quiet);
  EXPECT_EQ(options.help, c.help);
  EXPECT_EQ(options.jobs, c.jobs);
  EXPECT_EQ(options.backupFolder, c.backup);
  EXPECT_EQ(options.paths, c.paths);
  EXPECT_EQ(options.filesFrom, c.filesFrom);
  EXPECT_EQ(options.nulSeparated, c.nul);
  EXPECT_EQ(options.excludeDirs, c.excludes);
  EXPECT_EQ(options.oneFileSystem, c.oneFileSystem);
}

// Columns in order: name, args, valid, dryRun, json, quiet, help, jobs, backup, paths, then
// filesFrom, nul, excludes, oneFileSystem. Traced: "short flags" {-n, -q, x} sets dryRun and
// quiet, leaves jobs at 0 because -j is not given, and keeps x as the only path.
const OptionsCase kCases[] = {
    {"paths only", {u"a", u"b"}, true, false, false, false, false, 0, u"", {u"a", u"b"}},
    {"short flags", {u"-n", u"-q", u"x"}, true, true, false, true, false, 0, u"", {u"x"}},
    {"grouped short flags", {u"-nq", u"x"}, true, true, false, true, false, 0, u"", {u"x"}},
    {"long flags", {u"--dry-run", u"--json", u"--quiet", u"x"}, true, true, true, true, false, 0, u"", {u"x"}},
    {"jobs apart", {u"-j", u"3", u"x"}, true, false, false, false, false, 3, u"", {u"x"}},
    {"jobs attached", {u"-j12", u"x"}, true, false, false, false, false, 12, u"", {u"x"}},
    {"jobs long with equals", {u"--jobs=2", u"x"}, true, false, false, false, false, 2, u"", {u"x"}},
    {"backup apart", {u"--backup", u"/b", u"x"}, true, false, false, false, false, 0, u"/b", {u"x"}},
    {"backup with equals", {u"--backup=/b c", u"x"}, true, false, false, false, false, 0, u"/b c", {u"x"}},
    {"options after paths", {u"x", u"-n"}, true, true, false, false, false, 0, u"", {u"x"}},
    {"double dash ends options", {u"--", u"-n", u"--json"}, true, false, false, false, false, 0, u"", {u"-n", u"--json"}},
    {"lone dash is a path", {u"-"}, true, false, false, false, false, 0, u"", {u"-"}},
    {"help", {u"--help"}, true, false, false, false, true, 0, u"", {}},
    {"unknown long", {u"--frobnicate", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"unknown short", {u"-z", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"jobs zero", {u"-j", u"0", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"jobs not a number", {u"-j", u"two", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"jobs missing its value", {u"-j"}, false, false, false, false, false, 0, u"", {}},
    {"jobs too many digits", {u"-j", u"100000"}, false, false, false, false, false, 0, u"", {}},
    {"backup missing its value", {u"x", u"--backup"}, false, false, false, false, false, 0, u"", {}},
    {"backup empty", {u"--backup=", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"flag given a value", {u"--json=yes", u"x"}, false, false, false, false, false, 0, u"", {}},
    // lists of names, left-out folders, one file system
    {"files from a file", {u"--files-from", u"list"}, true, false, false, false, false, 0, u"", {}, u"list"},
    {"files from standard input", {u"--files-from=-"}, true, false, false, false, false, 0, u"", {}, u"-"},
    {"files from with paths", {u"a", u"--files-from", u"l", u"b"}, true, false, false, false, false, 0, u"", {u"a", u"b"}, u"l"},
    {"files from NUL-separated", {u"-0", u"--files-from", u"-"}, true, false, false, false, false, 0, u"", {}, u"-", true},
    {"NUL long form", {u"--null", u"--files-from", u"-"}, true, false, false, false, false, 0, u"", {}, u"-", true},
    {"NUL grouped with flags", {u"-n0", u"--files-from", u"-"}, true, true, false, false, false, 0, u"", {}, u"-", true},
    {"files from missing its value", {u"--files-from"}, false, false, false, false, false, 0, u"", {}},
    {"files from empty", {u"--files-from=", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"NUL without a list", {u"-0", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"exclude one folder", {u"--exclude-dir", u".snapshot", u"x"}, true, false, false, false, false, 0, u"", {u"x"}, u"", false, {u".snapshot"}},
    {"exclude repeated, in order", {u"--exclude-dir=b*", u"x", u"--exclude-dir", u"[0-9]"}, true, false, false, false, false, 0, u"", {u"x"}, u"", false, {u"b*", u"[0-9]"}},
    {"exclude missing its value", {u"x", u"--exclude-dir"}, false, false, false, false, false, 0, u"", {}},
    {"exclude empty", {u"--exclude-dir=", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"exclude a path", {u"--exclude-dir", u"a/b", u"x"}, false, false, false, false, false, 0, u"", {}},
#ifdef _WIN32
    {"exclude a Windows path", {u"--exclude-dir", u"C:\\b", u"x"}, false, false, false, false, false, 0, u"", {}},
#endif
    {"one file system short", {u"-x", u"x"}, true, false, false, false, false, 0, u"", {u"x"}, u"", false, {}, true},
    {"one file system long", {u"--one-file-system", u"x"}, true, false, false, false, false, 0, u"", {u"x"}, u"", false, {}, true},
    {"one file system grouped", {u"-xq", u"x"}, true, false, false, true, false, 0, u"", {u"x"}, u"", false, {}, true},
    {"one file system takes no value", {u"--one-file-system=yes", u"x"}, false, false, false, false, false, 0, u"", {}},
    {"restore takes no list", {u"--restore", u"/b", u"--files-from", u"l"}, false, false, false, false, false, 0, u"", {}},
    {"restore takes no excluded folder", {u"--restore", u"/b", u"--exclude-dir", u"d"}, false, false, false, false, false, 0, u"", {}},
    {"restore takes no one file system", {u"--restore", u"/b", u"-x"}, false, false, false, false, false, 0, u"", {}},
};

// Rows are not given test names, so gtest numbers them; PrintTo supplies the row name in failure
// output.
INSTANTIATE_TEST_SUITE_P(Table, OptionsTest, ::testing::ValuesIn(kCases));

TEST(OptionsFlagsTest, AllFilesAndDelphi) {
  ScanOptions options;
  std::string error;
  ASSERT_TRUE(ParseScanOptions({u"--all-files", u"-n", u"x"}, &options, &error)) << error;
  // Each flag is set only by its own option.
  EXPECT_TRUE(options.allFiles && options.dryRun && !options.delphi);
  ASSERT_TRUE(ParseScanOptions({u"--delphi", u"C:\\D7", u"--json"}, &options, &error)) << error;
  EXPECT_TRUE(options.delphi && options.json && !options.allFiles);
  EXPECT_EQ(options.paths, std::vector<std::u16string>{u"C:\\D7"});
  // The same options object is reused. Parsing {"x"} must clear allFiles and delphi from the
  // previous parse instead of keeping them.
  ASSERT_TRUE(ParseScanOptions({u"x"}, &options, &error));
  EXPECT_FALSE(options.allFiles || options.delphi);
  // Each line is rejected: a flag given a value, --delphi with a value, or --delphi alongside
  // --all-files, --backup, --restore, --files-from or -x.
  for (const std::vector<std::u16string>& args : {std::vector<std::u16string>{u"--all-files=yes", u"x"},
                                                  {u"--delphi=D7"}, {u"--delphi", u"--all-files", u"D7"},
                                                  {u"--delphi", u"--backup", u"b"}, {u"--delphi", u"--restore", u"b"},
                                                  {u"--delphi", u"--files-from", u"-"}, {u"--delphi", u"-x", u"D7"}}) {
    // Cleared so that the check below sees a message from this call, not one left by an earlier
    // one.
    error.clear();
    EXPECT_FALSE(ParseScanOptions(args, &options, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
