// quarrow-scan's lines: escaping that no name can get past, the three verdicts, JSON that parses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "platform/paths.h"
#include "platform/utf8.h"
#include "quarantine/json_text.h"
#include "tools/quarrow-scan/output.h"

namespace {

// One row of the escape table: a label that PrintTo shows, a path as UTF-16 units, and the exact
// UTF-8 line that EscapedPath must give for it.
struct EscapeCase {
  const char* name;
  std::u16string path;
  std::string shown;
};

// Makes gtest name each parameterised case by its label rather than print the struct's bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Compares whole strings, so a correct escape with stray text beside it still fails.
TEST_P(EscapeTest, WritesThePathSafely) { EXPECT_EQ(EscapedPath(GetParam().path), GetParam().shown); }

const EscapeCase kEscapes[] = {
    {"plain", u"/a/b.exe", "/a/b.exe"},
    {"chinese", u"/数据/程序.exe", "/数据/程序.exe"},
    {"astral pair", u"/\U0001F600.exe", "/\xF0\x9F\x98\x80.exe"},
    {"right-to-left override cannot turn the line", u"/a\u202Eexe.txt", "/a\\u{202E}exe.txt"},
    {"left-to-right mark", u"/\u200Ex", "/\\u{200E}x"},
    {"first isolate", u"/\u2066x\u2069", "/\\u{2066}x\\u{2069}"},
    {"zero width space", u"/a\u200Bb", "/a\\u{200B}b"},
    {"tag character past the BMP", u"/a\U000E0041", "/a\\u{E0041}"},
    {"line separator cannot break the line", u"/a\u2028b.exe", "/a\\u{2028}b.exe"},
    {"paragraph separator", u"/a\u2029b.exe", "/a\\u{2029}b.exe"},
#ifdef _WIN32
    // A name is 16-bit units: every escape is \u{...}, of the unit where it is no character.
    {"newline cannot forge a line", u"/a\nb.exe: cleaned", "/a\\u{A}b.exe: cleaned"},
    {"carriage return", u"/a\rb", "/a\\u{D}b"},
    {"escape sequence", u"/\x1b[2Jx", "/\\u{1B}[2Jx"},
    {"delete", u"/a\x7f", "/a\\u{7F}"},
    {"c1 control", u"/a\u009b", "/a\\u{9B}"},
    {"lone high surrogate", std::u16string(u"/a") + char16_t(0xD800), "/a\\u{D800}"},
    {"lone low surrogate", std::u16string(u"/") + char16_t(0xDC10), "/\\u{DC10}"},
    {"lone surrogate of the byte range is no byte here", std::u16string(u"/a") + char16_t(0xDCFF), "/a\\u{DCFF}"},
    {"windows path keeps its backslashes", u"C:\\Tools\\app.exe", "C:\\Tools\\app.exe"},
    {"backslash before x is the separator", u"C:\\x1B.exe", "C:\\x1B.exe"},
    {"folders named x64 stay as they are", u"C:\\x64\\u.exe", "C:\\x64\\u.exe"},
    {"backslash before u{ is escaped", u"C:\\x\\u{202E}b.exe", "C:\\x\\u{5C}u{202E}b.exe"},
    {"the real override beside it", u"C:\\x\u202Eb.exe", "C:\\x\\u{202E}b.exe"},
    {"backslash before u{ at the end", u"C:\\u{", "C:\\u{5C}u{"},
    {"unc prefix", u"\\\\server\\share\\a.exe", "\\\\server\\share\\a.exe"},
#else
    {"newline cannot forge a line", u"/a\nb.exe: cleaned", "/a\\x0Ab.exe: cleaned"},
    {"carriage return", u"/a\rb", "/a\\x0Db"},
    {"escape sequence", u"/\x1b[2Jx", "/\\x1B[2Jx"},
    {"delete", u"/a\x7f", "/a\\x7F"},
    {"c1 control", u"/a\u009b", "/a\\xC2\\x9B"},
    {"lone high surrogate", std::u16string(u"/a") + char16_t(0xD800), "/a\\xED\\xA0\\x80"},
    {"lone low surrogate outside the byte range", std::u16string(u"/") + char16_t(0xDC10), "/\\xED\\xB0\\x90"},
    {"byte that was not utf-8", std::u16string(u"/a") + char16_t(0xDCFF) + u".exe", "/a\\xFF.exe"},
    {"backslash doubled so no name reads as an escape", u"/\\x1B.exe", "/\\\\x1B.exe"},
    {"backslash before u", u"/\\u{202E}", "/\\\\u{202E}"},
#endif
};

// ValuesIn makes one test per row of kEscapes.
INSTANTIATE_TEST_SUITE_P(Table, EscapeTest, ::testing::ValuesIn(kEscapes));

// The name back from its line, by the rules path_text.h states; false where the line breaks them.
#ifdef _WIN32
void AppendUnits(std::u16string* name, char32_t c) {
  // Encodes a code point as UTF-16. Above the BMP it becomes a pair: for 0x1F600, minus 0x10000
  // gives 0xF600, whose top ten bits (0x3D) give 0xD83D and whose low ten bits (0x200) give
  // 0xDE00. Lower values, lone surrogates included, go in as one unit.
  if (c >= 0x10000) {
    *name += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *name += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    *name += static_cast<char16_t>(c);
  }
}

bool NameFromLine(const std::string& line, std::u16string* name) {
  // Cleared so that a reused output keeps nothing of an earlier name.
  name->clear();
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, 3, "\\u{") == 0) {
      const size_t close = line.find('}', i);
      // Refuses a missing closing brace, empty braces, or more than six hex digits (close past i +
      // 9). At most 24 bits then reach char32_t.
      if (close == std::string::npos || close == i + 3 || close > i + 9) return false;
      const char32_t c = static_cast<char32_t>(std::stoul(line.substr(i + 3, close - i - 3), nullptr, 16));
      AppendUnits(name, c);
      i = close + 1;
      continue;
    }
    // Anything else is UTF-8 as it is, a backslash included.
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    // Sequence length from the lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // else four. This relies on the line being well-formed UTF-8.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for length 2, 0x0F for length 3, and
    // 0x07 for length 4.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    // Each continuation byte adds six bits. F0 9F 98 80 gives 0, then 0x1F, then 0x7D8, then
    // 0x1F600.
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    AppendUnits(name, c);
    // Steps past the whole sequence so that the next byte read is a lead byte.
    i += length;
  }
  return true;
}
// On Windows the expected name is the UTF-16 text itself.
std::u16string Exact(const std::u16string& path) { return path; }
#else
// On POSIX the name is bytes, and every backslash begins an escape.
bool NameFromLine(const std::string& line, std::string* name) {
  name->clear();
  for (size_t i = 0; i < line.size();) {
    // On POSIX any byte other than a backslash is copied as it stands.
    if (line[i] != '\\') {
      *name += line[i++];
    } else if (line.compare(i, 2, "\\\\") == 0) {
      *name += '\\';
      // A doubled backslash is one literal backslash, so the name \x1B.exe reads back as those
      // characters and not as byte 0x1B.
      i += 2;
    } else if (line.compare(i, 2, "\\x") == 0 && i + 4 <= line.size()) {
      *name += static_cast<char>(std::stoul(line.substr(i + 2, 2), nullptr, 16));
      // Exactly two hex digits make one raw byte, e.g. \xFF gives 0xFF. The table writes that
      // escape for the unit 0xDCFF.
      i += 4;
    } else if (line.compare(i, 3, "\\u{") == 0) {
      const size_t close = line.find('}', i);
      if (close == std::string::npos || close == i + 3 || close > i + 9) return false;
      AppendUtf8(*name, static_cast<char32_t>(std::stoul(line.substr(i + 3, close - i - 3), nullptr, 16)));
      i = close + 1;
    } else {
      // Any other backslash is no escape the POSIX form writes, so the line is rejected.
      return false;
    }
  }
  return true;
}
// On POSIX the expected name is the byte string PosixBytesFromText makes of the text.
std::string Exact(const std::u16string& path) { return PosixBytesFromText(path); }
#endif

// A text that some file's name gives (on POSIX a lone surrogate outside the byte range is none).
bool IsSomeName(const std::u16string& path) {
#ifdef _WIN32
  (void)path;
  // Any sequence of 16-bit units can be a Windows name.
  return true;
#else
  // A text is a POSIX name only if converting it to bytes and back gives it unchanged. Rows
  // failing this are skipped.
  return PosixTextFromBytes(PosixBytesFromText(path)) == path;
#endif
}

// Every name of the table, and thousands made of the pieces escapes are made of, read back
// exactly from its line: no two names can ever share one.
TEST(EscapeTest, EveryNameCanBeReadBackFromItsLine) {
  for (const EscapeCase& c : kEscapes) {
    if (!IsSomeName(c.path)) continue;
    // decltype picks std::u16string on Windows and std::string on POSIX, the type that Exact
    // returns there.
    decltype(Exact(c.path)) back;
    EXPECT_TRUE(NameFromLine(EscapedPath(c.path), &back)) << c.name;
    EXPECT_TRUE(back == Exact(c.path)) << c.name;
  }
  // The pieces are the characters escapes are spelt with (backslash, u, braces, x, hex digits)
  // plus characters that must be escaped. Random joins therefore build names that look like
  // escapes, and these must still read back as themselves.
  const std::u16string pieces[] = {u"\\", u"u", u"{", u"}", u"x", u"1", u"B", u"E", u"5", u"C", u"a", u"/", u"é",
                                   u"\x1B", u"\x7F", u"\u009B", u"\u202E", u"\u2028", u"\u2029", u"\U0001F600",
                                   u"\U000E0041", std::u16string(1, char16_t(0xDCFF)), std::u16string(1, char16_t(0xDCC3)),
                                   std::u16string(1, char16_t(0xDCA9)),
#ifdef _WIN32
                                   // lone surrogates that only a Windows name can hold
                                   std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC10)),
#endif
  };
  // Fixed seed 25, so every run tests the same 20000 names and any failure repeats.
  std::mt19937 random(25);
  for (int round = 0; round < 20000; ++round) {
    std::u16string path;
    // From 0 to 8 pieces, so the empty name is tried too.
    const size_t length = random() % 9;
    for (size_t k = 0; k < length; ++k) path += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    const std::string line = EscapedPath(path);
    decltype(Exact(path)) back;
    // ASSERT stops at the first failing name and prints its line, instead of reporting thousands.
    ASSERT_TRUE(NameFromLine(line, &back)) << line;
    ASSERT_TRUE(back == Exact(path)) << line;
  }
}

// Names that an older escaping wrote alike: each pair must give two different texts.
TEST(EscapeTest, NamesThatLookAlikeStayApart) {
  // In each pair, the second name spells out literally the escape of something in the first. Equal
  // lines would leave a report unable to tell the two files apart.
  const std::pair<std::u16string, std::u16string> pairs[] = {
      {u"/\x1b.exe", u"/\\x1B.exe"},
      {u"/\u202E", u"/\\u{202E}"},
      {std::u16string(u"/") + char16_t(0xDCFF), u"/\\xFF"},
      {u"C:\\x\u202Eb.exe", u"C:\\x\\u{202E}b.exe"},  // a file, or a folder x and a file
      {u"C:\\a\u2028b", u"C:\\a\\u{2028}b"},
  };
  for (const auto& p : pairs) EXPECT_NE(EscapedPath(p.first), EscapedPath(p.second)) << EscapedPath(p.first);
}

TEST(FindingLineTest, SaysWhatBecameOfTheFile) {
  // With 2 the line says cleaned. With 1 it says "infected, not cleaned", unless the third
  // argument is true, when it says just "infected". The last argument false selects the text form.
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
  // The members come from JsonPathMembers, so their exact form is not fixed here. The test only
  // requires path_bytes to appear for a name holding the unit 0xDCFF.
  const std::string members = JsonPathMembers(odd);
  EXPECT_NE(members.find("path_bytes"), std::string::npos);
  // Every JSON line is that member list plus the line's own members, in braces, ending in a
  // newline.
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

// A member of an archive: ARCHIVE!MEMBER in text; "member" (and "member_bytes" where the text
// is not the stored name) beside "path" in JSON.
struct MemberLineCase {
  const char* label;
  MemberName member;
  std::string text;
  std::string json;
};

TEST(MemberLineTest, NamesTheArchiveAndTheMember) {
  const MemberLineCase cases[] = {
      {"plain", {"bin/app.exe", "bin/app.exe", true}, "/r.zip!bin/app.exe: cleaned\n",
       "{\"path\":\"/r.zip\",\"member\":\"bin/app.exe\",\"result\":\"cleaned\"}\n"},
      {"nested", {"inner.zip!x.dll", "inner.zip!x.dll", true}, "/r.zip!inner.zip!x.dll: cleaned\n",
       "{\"path\":\"/r.zip\",\"member\":\"inner.zip!x.dll\",\"result\":\"cleaned\"}\n"},
      {"code page 936 read as 437", {"\xe2\x94\x82\xe2\x95\xa0.exe", "\xb3\xcc.exe", false},
       "/r.zip!\xe2\x94\x82\xe2\x95\xa0.exe: cleaned\n",
       "{\"path\":\"/r.zip\",\"member\":\"\xe2\x94\x82\xe2\x95\xa0.exe\",\"member_bytes\":\"s8wuZXhl\",\"result\":\"cleaned\"}\n"},
      {"controls, bidi and backslash escaped", {"a\nb\xe2\x80\xae\\c.exe", "a\nb\xe2\x80\xae\\c.exe", true},
       "/r.zip!a\\u{A}b\\u{202E}\\u{5C}c.exe: cleaned\n",
       "{\"path\":\"/r.zip\",\"member\":\"a\\u000ab\\u202e\\\\c.exe\",\"result\":\"cleaned\"}\n"},
  };
  for (const MemberLineCase& c : cases) {
    // Names the current row in any failure inside the loop.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MemberFindingLine(u"/r.zip", c.member, 2, false, false), c.text);
    EXPECT_EQ(MemberFindingLine(u"/r.zip", c.member, 2, false, true), c.json);
  }
  const MemberName m{"x.exe", "x.exe", true};
  EXPECT_EQ(MemberFindingLine(u"/r.zip", m, 1, true, false), "/r.zip!x.exe: infected\n");
  EXPECT_EQ(MemberNotCleanedLine(u"/r.zip", m, "encrypted", false), "/r.zip!x.exe: not cleaned: encrypted\n");
  EXPECT_EQ(MemberUnreadableLine(u"/r.zip", m, "bad CRC", false), "/r.zip!x.exe: cannot read (bad CRC)\n");
  // A member that was not examined is reported with "skipped", as TooLargeLine does for a file.
  EXPECT_EQ(MemberNotExaminedLine(u"/r.zip", m, "over 32 MiB", true),
            "{\"path\":\"/r.zip\",\"member\":\"x.exe\",\"skipped\":\"over 32 MiB\"}\n");
}

// MB read is 2500000 bytes / 1000000 = 2.5, and MB/s is 2.5 / 0.5 seconds = 5.0. The trailing {}
// leaves the last member default.
TEST(SummaryTextTest, NamesEveryCount) {
  // seen, examined, bytes read, infected, cleaned, not cleaned, unreadable, too large,
  // archives not examined, seconds
  const ScanTotals totals{7, 5, 2500000, 3, 2, 1, 4, 6, 8, 0.5, {}};
  // The text form is checked piece by piece, so its order is free. The JSON form is checked whole,
  // member order included.
  const std::string text = SummaryText(totals, false, false);
  for (const char* part : {"files seen: 7\n", "examined: 5\n", "MB read: 2.5\n", "infected: 3\n", "cleaned: 2\n",
                           "not cleaned: 1\n", "unreadable: 4\n",
                           "not examined (over 32 MiB): 6\n", "archives not examined: 8\n", "seconds: 0.50\n", "MB/s: 5.0\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(SummaryText(totals, false, true),
            "{\"seen\":7,\"examined\":5,\"mb_read\":2.5,\"infected\":3,\"cleaned\":2,\"not_cleaned\":1,"
            "\"unreadable\":4,\"not_examined_over_32_mib\":6,\"archives_not_examined\":8,\"seconds\":0.50,\"mb_per_s\":5.0,\"dry_run\":false}\n");
}

// A restore's lines are the scan's: a file with its result, the run's words as messages.
TEST(RestoreLinesTest, FileResultsAndTheSummaryInBothForms) {
  EXPECT_EQ(ResultLine(u"/a.exe", "restored", false), "/a.exe: restored\n");
  EXPECT_EQ(ResultLine(u"/a.exe", "missing", true), "{" + JsonPathMembers(u"/a.exe") + ",\"result\":\"missing\"}\n");
  EXPECT_EQ(MessageLine("stopped: the restore is incomplete", true), "{\"message\":\"stopped: the restore is incomplete\"}\n");
  // Each row holds the totals, the dry-run and JSON flags, and the whole expected output.
  struct SummaryCase {
    RestoreTotals totals;  // restored, already, left, not put back, not in manifest, earlier, paths named
    bool dryRun, json;
    std::string text;
  };
  // The dry-run row says "to restore", adds a dry-run line, and omits the not-in-manifest count of
  // 5, which the third row, with its last flag true, prints. The third row also omits the
  // earlier-backups line, whose count there is 0.
  const SummaryCase cases[] = {
      {{3, 1, 2, 4, 5, 6, false}, false, true,
       "{\"restored\":3,\"already_original\":1,\"left\":2,\"not_put_back\":4,\"not_in_manifest\":5,"
       "\"earlier_backups\":6,\"dry_run\":false}\n"},
      {{3, 1, 2, 4, 5, 6, false}, true, false,
       "to restore: 3\nalready the original: 1\nleft as they are: 2\nbackups not put back: 4\n"
       "backups of earlier cleans, kept: 6\n(dry run: nothing was changed)\n"},
      {{3, 1, 2, 4, 5, 0, true}, false, false,
       "restored: 3\nalready the original: 1\nleft as they are: 2\nbackups not put back: 4\nnot in the manifest: 5\n"},
  };
  for (const SummaryCase& c : cases) EXPECT_EQ(RestoreSummaryText(c.totals, c.dryRun, c.json), c.text);
}

TEST(ProgressLineTest, KeepsToItsWidthAndTheFolderEnd) {
  ScanTotals totals;
  totals.seen = 12;
  const std::u16string folder = u"/very/long/folder/name/that/goes/on/and/on/and/on/until/it/ends/here";
  // The folder does not fit, so the line is exactly 60 bytes long, keeps the folder's end, and
  // begins with the seen count.
  const std::string line = ProgressLine(totals, folder, 60);
  EXPECT_EQ(line.size(), 60u);
  EXPECT_EQ(line.substr(line.size() - 4), "here");
  EXPECT_EQ(line.rfind("12 seen", 0), 0u);
  // A raw newline would break the single progress line, so the escaped form of the folder appears
  // instead.
  const std::string odd = ProgressLine(totals, u"/a\nb", 79);
  EXPECT_EQ(odd.find('\n'), std::string::npos);
  EXPECT_NE(odd.find(EscapedPath(u"/a\nb")), std::string::npos);
}

}  // namespace
