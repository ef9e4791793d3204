// quarrow-scan's lines: escaping that no name can get past, the three verdicts, JSON that parses.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "quarantine/json_text.h"
#include "tools/quarrow-scan/output.h"

namespace {

struct EscapeCase {
  const char* name;
  std::u16string path;
  std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, WritesThePathSafely) { EXPECT_EQ(EscapedPath(GetParam().path), GetParam().shown); }

const EscapeCase kEscapes[] = {
    {"plain", u"/a/b.exe", "/a/b.exe"},
    {"chinese", u"/数据/程序.exe", "/数据/程序.exe"},
    {"astral pair", u"/\U0001F600.exe", "/\xF0\x9F\x98\x80.exe"},
    {"newline cannot forge a line", u"/a\nb.exe: cleaned", "/a\\x0Ab.exe: cleaned"},
    {"carriage return", u"/a\rb", "/a\\x0Db"},
    {"escape sequence", u"/\x1b[2Jx", "/\\x1B[2Jx"},
    {"delete", u"/a\x7f", "/a\\x7F"},
    {"c1 control", u"/a\u009b", "/a\\xC2\\x9B"},
    {"lone high surrogate", std::u16string(u"/a") + char16_t(0xD800), "/a\\xED\\xA0\\x80"},
    {"lone low surrogate outside the byte range", std::u16string(u"/") + char16_t(0xDC10), "/\\xED\\xB0\\x90"},
    {"right-to-left override cannot turn the line", u"/a\u202Eexe.txt", "/a\\u{202E}exe.txt"},
    {"left-to-right mark", u"/\u200Ex", "/\\u{200E}x"},
    {"first isolate", u"/\u2066x\u2069", "/\\u{2066}x\\u{2069}"},
    {"zero width space", u"/a\u200Bb", "/a\\u{200B}b"},
    {"tag character past the BMP", u"/a\U000E0041", "/a\\u{E0041}"},
#ifdef _WIN32
    {"lone surrogate of the byte range is no byte here", std::u16string(u"/a") + char16_t(0xDCFF), "/a\\xED\\xB3\\xBF"},
    {"windows path keeps its backslashes", u"C:\\Tools\\app.exe", "C:\\Tools\\app.exe"},
    {"backslash is the separator", u"C:\\x1B.exe", "C:\\x1B.exe"},
#else
    {"byte that was not utf-8", std::u16string(u"/a") + char16_t(0xDCFF) + u".exe", "/a\\xFF.exe"},
    {"backslash doubled so no name reads as an escape", u"/\\x1B.exe", "/\\\\x1B.exe"},
    {"backslash before u", u"/\\u{202E}", "/\\\\u{202E}"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Table, EscapeTest, ::testing::ValuesIn(kEscapes));

// Names that an older escaping wrote alike: each pair must give two different texts.
TEST(EscapeTest, NamesThatLookAlikeStayApart) {
  const std::pair<std::u16string, std::u16string> pairs[] = {
      {u"/\x1b.exe", u"/\\x1B.exe"},
      {u"/\u202E", u"/\\u{202E}"},
      {std::u16string(u"/") + char16_t(0xDCFF), u"/\\xFF"},
  };
  for (const auto& p : pairs) {
#ifdef _WIN32
    if (p.second.find(u'\\') != std::u16string::npos) continue;  // the separator there
#endif
    EXPECT_NE(EscapedPath(p.first), EscapedPath(p.second)) << EscapedPath(p.first);
  }
}

TEST(FindingLineTest, SaysWhatBecameOfTheFile) {
  EXPECT_EQ(FindingLine(u"/x.exe", 2, false, false), "/x.exe: cleaned\n");
  EXPECT_EQ(FindingLine(u"/x.exe", 1, false, false), "/x.exe: infected, not cleaned\n");
  EXPECT_EQ(FindingLine(u"/x.exe", 1, true, false), "/x.exe: infected\n");
  EXPECT_EQ(UnreadableLine(u"/x.exe", "Permission denied", false), "/x.exe: cannot read (Permission denied)\n");
  EXPECT_EQ(NotCleanedLine(u"/x.exe", "has 2 hard links", false), "/x.exe: not cleaned: has 2 hard links\n");
  EXPECT_EQ(TooLargeLine(u"/x.exe", false), "/x.exe: not examined (over 32 MiB)\n");
  EXPECT_EQ(MessageLine("a word", false), "quarrow-scan: a word\n");
}

TEST(FindingLineTest, EveryJsonLineNamesItsFileExactly) {
  std::u16string odd = u"/a";
  odd += char16_t(0xDCFF);
  const std::string members = JsonPathMembers(odd);
  EXPECT_NE(members.find("path_bytes"), std::string::npos);
  EXPECT_EQ(FindingLine(odd, 2, false, true), "{" + members + ",\"result\":\"cleaned\"}\n");
  EXPECT_EQ(UnreadableLine(odd, "r", true), "{" + members + ",\"result\":\"cannot read\",\"reason\":\"r\"}\n");
  EXPECT_EQ(NotCleanedLine(odd, "has 2 hard links", true),
            "{" + members + ",\"result\":\"not cleaned\",\"reason\":\"has 2 hard links\"}\n");
  EXPECT_EQ(TooLargeLine(odd, true), "{" + members + ",\"skipped\":\"over 32 MiB\"}\n");
  EXPECT_EQ(PathNoteLine(odd, "backup failed", true), "{" + members + ",\"note\":\"backup failed\"}\n");
  EXPECT_EQ(MessageLine("say \"x\"", true), "{\"message\":\"say \\\"x\\\"\"}\n");
}

TEST(FindingLineTest, JsonEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(FindingLine(u"C:\\a\"b.exe", 2, false, true), "{\"path\":\"C:\\\\a\\\"b.exe\",\"result\":\"cleaned\"}\n");
  // JSON names the file exactly; only the text form needs the \xHH escapes.
  EXPECT_EQ(FindingLine(u"/a\nb", 1, true, true), "{\"path\":\"/a\\u000ab\",\"result\":\"infected\"}\n");
  EXPECT_EQ(UnreadableLine(u"/x", "no \"way\"", true),
            "{\"path\":\"/x\",\"result\":\"cannot read\",\"reason\":\"no \\\"way\\\"\"}\n");
}

TEST(SummaryTextTest, NamesEveryCount) {
  ScanTotals totals;
  totals.seen = 7;
  totals.examined = 5;
  totals.bytesRead = 2500000;
  totals.infected = 3;
  totals.cleaned = 2;
  totals.notCleaned = 1;
  totals.unreadable = 4;
  totals.tooLarge = 6;
  totals.seconds = 0.5;
  const std::string text = SummaryText(totals, false, false);
  for (const char* part : {"files seen: 7\n", "examined: 5\n", "MB read: 2.5\n", "infected: 3\n", "cleaned: 2\n",
                           "not cleaned: 1\n", "unreadable: 4\n",
                           "not examined (over 32 MiB): 6\n", "seconds: 0.50\n", "MB/s: 5.0\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(SummaryText(totals, false, true),
            "{\"seen\":7,\"examined\":5,\"mb_read\":2.5,\"infected\":3,\"cleaned\":2,\"not_cleaned\":1,"
            "\"unreadable\":4,\"not_examined_over_32_mib\":6,\"seconds\":0.50,\"mb_per_s\":5.0,\"dry_run\":false}\n");
}

TEST(ProgressLineTest, KeepsToItsWidthAndTheFolderEnd) {
  ScanTotals totals;
  totals.seen = 12;
  const std::u16string folder = u"/very/long/folder/name/that/goes/on/and/on/and/on/until/it/ends/here";
  const std::string line = ProgressLine(totals, folder, 60);
  EXPECT_EQ(line.size(), 60u);
  EXPECT_EQ(line.substr(line.size() - 4), "here");
  EXPECT_EQ(line.rfind("12 seen", 0), 0u);
  EXPECT_NE(ProgressLine(totals, u"/a\nb", 79).find("\\x0A"), std::string::npos);
}

}  // namespace
