// quarrow-scan's two tables of texts, the language a run chooses, its Chinese words, and the
// report written by --output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"
#include "tools/quarrow-scan/messages.h"
#include "tools/quarrow-scan/output.h"
#include "tools/quarrow-scan/report_file.h"

namespace {

// Built once for the whole file. Tests write it to disk with WriteBytes or copy it, as the unit at
// 316 does, so this buffer itself stays the same for every test that compares against it.
const Bytes kInfected = MakeInfectedImage();

// Copies the bytes one for one into a string, without decoding, so a file's content can be
// compared with an expected text.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Returns true at the first byte with its high bit set. Every byte of a CJK letter in UTF-8 is at
// least 0x80, so this is how the tests tell a Chinese text from one that is pure ASCII. An empty
// text gives false.
bool HasNonAscii(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  }
  return false;
}

// Every id has a row in both tables, at its own place, with a text, and both texts take the same
// arguments; a Chinese text is Chinese, not the English one copied.
TEST(MessagesTest, EveryMessageHasBothTextsWithTheSamePlaceholders) {
  // Both tables must have exactly one row per id before the loop indexes them by id. ASSERT stops
  // here, so a short table is never read past its end.
  ASSERT_EQ(kEnglishMessageRows, static_cast<size_t>(kMessageCount));
  ASSERT_EQ(kChineseMessageRows, static_cast<size_t>(kMessageCount));
  for (int id = 0; id < kMessageCount; ++id) {
    SCOPED_TRACE("message id " + std::to_string(id) + ": " + kEnglishMessages[id].text);
    // The row at index id must carry that id, which is what makes indexing a table by id give the
    // right text.
    EXPECT_EQ(kEnglishMessages[id].id, id) << "English table out of order";
    EXPECT_EQ(kChineseMessages[id].id, id) << "Chinese table out of order";
    ASSERT_NE(kEnglishMessages[id].text, nullptr);
    ASSERT_NE(kChineseMessages[id].text, nullptr);
    EXPECT_NE(std::string(kEnglishMessages[id].text), "");
    // MessagePlaceholders gives the sorted distinct numbers. So a translation may reorder or
    // repeat {1} and {2}, but it may not drop one or add one.
    EXPECT_EQ(MessagePlaceholders(kEnglishMessages[id].text), MessagePlaceholders(kChineseMessages[id].text));
    // A text made only of placeholders, digits, colons, spaces and newlines, such as "{1}: {2}\n",
    // has no words to translate. So it is spared the check that the Chinese text holds non-ASCII
    // bytes.
    const bool onlyPlaceholders = std::string(kEnglishMessages[id].text).find_first_not_of("{}123456789: \n") == std::string::npos;
    if (!onlyPlaceholders) {
      EXPECT_TRUE(HasNonAscii(kChineseMessages[id].text)) << kChineseMessages[id].text;
    }
    EXPECT_FALSE(HasNonAscii(kEnglishMessages[id].text)) << "the English text holds non-ASCII";
  }
}

// A placeholder is "{" one digit "}": the help's \u{1B} and \u{202E} are text.
TEST(MessagesTest, PlaceholdersAreFilledAndEverythingElseStays) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
    std::string filled;
  };
  // Traced: "{2} before {1}" with {"a","b"} gives "b before a". {0}, {x} and {} are not
  // placeholders, and "{3}" with only one argument stays as written. An argument that looks like
  // "{2}" is not filled again. A "{" or "{1" with no closing brace at the end stays literal.
  const Case cases[] = {
      {"{1}: {2}\n", {"C:\\a.exe", "cleaned"}, "C:\\a.exe: cleaned\n"},
      {"{2} before {1}", {"a", "b"}, "b before a"},
      {"\\u{1B} \\u{202E} \\u{5C} {x} {} {0}", {"a"}, "\\u{1B} \\u{202E} \\u{5C} {x} {} {0}"},
      {"{1}{1}", {"ab"}, "abab"},
      {"missing {3}", {"a"}, "missing {3}"},
      {"an argument that looks like one: {1}", {"{2}"}, "an argument that looks like one: {2}"},
      {"ends in {", {}, "ends in {"},
      {"ends in {1", {"a"}, "ends in {1"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.text, c.args), c.filled) << c.text;
  EXPECT_EQ(MessagePlaceholders("{3} {1} {1} \\u{1B}"), (std::vector<int>{1, 3}));
}

// Splits the text at each '\n' and returns the largest TextColumns of any line. A final newline
// adds no empty line, because start then equals size. An empty text gives 0.
size_t WidestLine(const std::string& text) {
  size_t widest = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const size_t columns = TextColumns(text.substr(start, end - start));
    if (columns > widest) widest = columns;
    start = end + 1;
  }
  return widest;
}

// The Chinese help is laid out for the same console as the English one: no line wider.
TEST(MessagesTest, ChineseHelpIsNoWiderThanTheEnglish) {
  const size_t english = WidestLine(MessageTextIn(Language::kEnglish, kMsgUsage));
  EXPECT_LE(WidestLine(MessageTextIn(Language::kChinese, kMsgUsage)), english);
  // Without this, an empty English help would make both widths 0 and the test above would pass
  // trivially.
  EXPECT_GT(english, 60u);
}

// Puts a newline after every line, as the tool prints them, so the result can be compared with a
// whole expected text. An empty vector gives "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(MessagesTest, ChineseRunSaysItInTheDialogsWords) {
  TempDir tmp;
  const std::u16string file = tmp.Path(u"项目/感染.exe");
  ASSERT_TRUE(MakeFolder(tmp.Path(u"项目")));
  ASSERT_TRUE(WriteBytes(file, kInfected));
  // One dry run over a folder holding one infected file and over a path that does not exist.
  // Standard output should hold only the finding; the missing path and the summary go to standard
  // error.
  ToolRun run = RunTool({u"--lang", u"zh", u"-n", tmp.Path(u"项目"), tmp.Path(u"不存在")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Joined(run.lines), EscapedPath(file) + "：已感染\n");
  EXPECT_NE(run.err.find(EscapedPath(tmp.Path(u"不存在")) + "：无法读取（没有这个文件或文件夹）\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("找到的文件：1\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("（只是检查：没有改动任何文件）"), std::string::npos) << run.err;

  // Without -n the same file is cleaned, so the finding line changes to the cleaned word and the
  // summary counts one cleaned file.
  run = RunTool({u"--lang=zh", file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Joined(run.lines), EscapedPath(file) + "：已清除\n");
  EXPECT_NE(run.err.find("已清除：1\n"), std::string::npos) << run.err;

  // JSON stays as scripts read it.
  ASSERT_TRUE(WriteBytes(file, kInfected));
  // The file is infected again first, because the previous run cleaned it. In JSON mode the result
  // value stays the English word even with --lang=zh.
  run = RunTool({u"--lang=zh", u"--json", u"-n", file});
  EXPECT_EQ(run.lines.size(), 1u);
  EXPECT_NE(Joined(run.lines).find("\"result\":\"infected\""), std::string::npos);
  // No byte of standard error may be non-ASCII here, although the file's own name is Chinese.
  EXPECT_FALSE(HasNonAscii(run.err.c_str())) << run.err;
}

TEST(MessagesTest, ChineseRestoreSaysItInChinese) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  const std::u16string file = tmp.Path(u"tree/程序.exe");
  const std::u16string gone = tmp.Path(u"tree/gone.exe");
  ASSERT_TRUE(WriteBytes(file, kInfected));
  ASSERT_TRUE(WriteBytes(gone, kInfected));
  // This run cleans both files and keeps their originals in backups. Deleting gone.exe afterwards
  // gives restore one file to bring back and one that no longer exists.
  ASSERT_EQ(RunTool({u"--backup", tmp.Path(u"backups"), tmp.Path(u"tree")}).exitCode, 1);
  ASSERT_TRUE(PlatformDeleteFile(gone));
  ToolRun run = RunTool({u"--lang=zh", u"--restore", tmp.Path(u"backups")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // Both sides are sorted, so the check does not depend on which of the two restore lines is
  // printed first.
  std::vector<std::string> sorted = run.lines;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected = {EscapedPath(file) + "：已恢复", EscapedPath(gone) + "：已不存在"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  // Traced: 程序.exe is restored (1), none was already the original (0), and gone.exe is left alone
  // (1).
  EXPECT_NE(run.err.find("已恢复：1\n已是原文件：0\n保持不动：1\n"), std::string::npos) << run.err;
  Bytes back;
  ASSERT_TRUE(ReadBytes(file, &back));
  // Restore puts back the backed-up original, so the file holds the infected bytes again.
  EXPECT_EQ(back, kInfected);
}

TEST(MessagesTest, UsageErrorsAndHelpAreInTheChosenLanguage) {
  ToolRun run = RunTool({u"--lang=zh", u"--bogus"});
  EXPECT_EQ(run.exitCode, 2);
  // An unknown option ends the run with exit code 2 and a two-line message in the chosen language,
  // with a full-width colon after the program name.
  EXPECT_EQ(run.err, "quarrow-scan：没有这个选项：--bogus\n用法见 quarrow-scan --help。\n");
  run = RunTool({u"--bogus", u"--lang=en"});
  EXPECT_EQ(run.err, "quarrow-scan: unknown option --bogus\nTry 'quarrow-scan --help'.\n");
  // A language that is not offered is itself a usage error, and its message names --lang.
  run = RunTool({u"--lang=fr"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--lang"), std::string::npos) << run.err;
  run = RunTool({u"--lang", u"zh", u"--help"});
  EXPECT_EQ(run.exitCode, 0);
  // Help goes to standard output with exit code 0, in the chosen language.
  EXPECT_EQ(Joined(run.lines), MessageTextIn(Language::kChinese, kMsgUsage));
  // The run's language ends with the run.
  EXPECT_EQ(MessageLanguage(), Language::kEnglish);
  // In-process formatting after these runs still gives the English word.
  EXPECT_EQ(FindingLine(u"a.exe", 2, false, false), "a.exe: cleaned\n");
}

// The options each help names, in the order it names them: the help's option lines only.
std::vector<std::string> HelpOptions(const std::string& help) {
  std::vector<std::string> names;
  // Starts at the first blank line, so the usage lines above it are never read as options.
  size_t start = help.find("\n\n");
  while (start != std::string::npos && start < help.size()) {
    const size_t end = help.find('\n', start + 1);
    const std::string line = help.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    // When the last line has no newline, end is npos and the while condition stops the loop.
    start = end;
    const size_t dash = line.find_first_not_of(' ');
    // Only lines whose first non-space character is '-' at column 2 or column 6 are option lines.
    // Description text and examples at other indents are skipped.
    if (dash == std::string::npos || line[dash] != '-' || (dash != 2 && dash != 6)) continue;
    // Collects every name on a line that lists its forms separated by ", ". Traced on "  -n,
    // --dry-run  text": dash 2, stop at the comma gives "-n"; ", " follows, so at moves to the
    // second name, which stops at a space. The next characters are "  ", not ", ", so the loop
    // breaks. A '=' ends a name, so "--jobs=N" gives "--jobs".
    for (size_t at = dash; at < line.size() && line[at] == '-';) {
      size_t stop = line.find_first_of(" ,=", at);
      if (stop == std::string::npos) stop = line.size();
      names.push_back(line.substr(at, stop - at));
      at = line.find_first_not_of(", ", stop);
      if (at == std::string::npos || line.compare(stop, 2, ", ") != 0) break;
    }
  }
  return names;
}

// Both helps name every option, in one order, and the Chinese one every part the English has.
TEST(MessagesTest, BothHelpsNameEveryOptionInOneOrder) {
  const std::string english = MessageTextIn(Language::kEnglish, kMsgUsage);
  const std::string chinese = MessageTextIn(Language::kChinese, kMsgUsage);
  // The English help fixes the expected order. The Chinese help must list exactly the same names
  // in that same order.
  const std::vector<std::string> names = HelpOptions(english);
  EXPECT_EQ(HelpOptions(chinese), names);
  for (const char* option : {"-n", "--dry-run", "--all-files", "--delphi", "-j", "--jobs", "--backup", "--restore",
                             "--files-from", "-0", "--null", "--exclude-dir", "-x", "--one-file-system", "--json",
                             "--output", "--lang", "-q", "--quiet", "-h", "--help", "--version"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), option), names.end()) << option;
  }
  // The zip paragraph, the endings and the exit codes of --delphi are in both.
  for (const char* part : {".ocx .cpl .scr", "ARCHIVE!member", "With --delphi:"}) EXPECT_TRUE(english.find(part) != std::string::npos) << part;
  // The same three parts are checked in the Chinese help, each written in its own Chinese words.
  for (const char* part : {".ocx .cpl .scr", "压缩包!成员", "用 --delphi 时："}) EXPECT_TRUE(chinese.find(part) != std::string::npos) << part;
}

// What main's later options, archives and --delphi say, in Chinese: one run per family.
TEST(MessagesTest, ChineseWordsOfArchivesListsAndDelphi) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  // Only its content makes the walk report it as an archive left unexamined; the run never opens
  // it as anything more.
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/a.7z"), Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"d7/Lib")));
  Bytes unit = kInfected;
  unit[0] = 0xDF, unit[1] = 0x00;  // a compiled unit, no program
  ASSERT_TRUE(WriteBytes(tmp.Path(u"d7/Lib/SysConst.dcu"), unit));
  // Built with kPathSeparator rather than "/", so the expected line matches how the tool prints
  // the path on each system.
  const std::string unitPath = EscapedPath(tmp.Path(u"d7") + kPathSeparator + u"Lib" + kPathSeparator + u"SysConst.dcu");
  struct Case {
    const char* what;
    std::vector<std::u16string> args;  // after --lang zh
    int exitCode;
    std::string said;                  // on either stream
  };
  const Case cases[] = {
      {"an archive", {u"-n", tmp.Path(u"tree")}, 0, EscapedPath(tmp.Path(u"tree/a.7z")) + "：压缩包未检查（7z）\n"},
      {"the summary's archives", {u"-n", tmp.Path(u"tree")}, 0, "未检查的压缩包：1\n用时（秒）："},
      {"a unit", {u"-n", u"--delphi", tmp.Path(u"d7")}, 1,
       unitPath + "：Delphi （版本不明）：单元已感染，SysConst.bak 不存在：已感染，未能清除：没有未感染的 SysConst.bak；"
                  "请从安装光盘恢复 Lib\\SysConst.dcu\n"},
      {"a folder that is none", {u"--delphi", tmp.Path(u"none")}, 2, EscapedPath(tmp.Path(u"none")) + "：无法读取（没有这个文件夹）\n"},
      {"a list that cannot be opened", {u"--files-from", tmp.Path(u"no-list")}, 2,
       "quarrow-scan：无法打开文件名列表 " + EscapedPath(tmp.Path(u"no-list")) + "（"},
      {"--files-from without a file", {u"--files-from="}, 2, "quarrow-scan：选项 --files-from 后面要跟一个文件（- 表示标准输入）\n用法见"},
      {"-0 alone", {u"-0", tmp.Path(u"tree")}, 2, "quarrow-scan：选项 -0 要和 --files-from 一起用\n"},
      {"a path as a pattern", {u"--exclude-dir", u"a/b", tmp.Path(u"tree")}, 2, "不能是路径\n"},
      {"--delphi with --backup", {u"--delphi", u"--backup", tmp.Path(u"b"), tmp.Path(u"d7")}, 2, "选项 --delphi 不能和 --restore、--backup"},
      {"--delphi with a walk's option", {u"--delphi", u"-x", tmp.Path(u"d7")}, 2, "选项 --delphi 不能和 --files-from"},
      {"--restore with a walk's option", {u"--restore", tmp.Path(u"b"), u"-x"}, 2, "选项 --restore 不能和 --files-from"},
  };
  // Each case is its own run with "--lang zh" put in front of its arguments.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::u16string> args = {u"--lang", u"zh"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Standard output and standard error are joined, because a case's text may be on either
    // stream.
    EXPECT_NE((Joined(run.lines) + run.err).find(c.said), std::string::npos) << Joined(run.lines) << run.err;
  }
}

// The lines of a zip's members and the drives passed over, in Chinese; JSON as it was.
TEST(MessagesTest, ChineseMemberLinesAndDrivesPassedOver) {
  MemberName member;
  // A member whose shown name and raw bytes are the same text.
  member.text = member.bytes = "bin/x.exe";
  ScanTotals totals;
  totals.drivesPassedOver = {{u"/mnt/z", "under Wine it is the Unix root /"}, {u"/mnt/e", "outside"}};
  // Made while the language is still English, so the Chinese JSON at 365 can be checked against
  // it.
  const std::string json = SummaryText(totals, false, true);
  // The language is process-wide. Every call that needs Chinese is made between here and 366, and
  // English is set back before any check, so no later test starts in Chinese.
  SetMessageLanguage(Language::kChinese);
  const std::string found = MemberFindingLine(u"a.zip", member, 2, false, false);
  const std::string notCleaned = MemberNotCleanedLine(u"a.zip", member, "why", false);
  const std::string unreadable = MemberUnreadableLine(u"a.zip", member, "damaged", false);
  // The reason text is looked up while Chinese is set, so the size note comes out in Chinese as
  // well.
  const std::string tooLarge = MemberNotExaminedLine(u"a.zip", member, MessageTextOf(kMsgOver32MiB), false);
  const std::string summary = SummaryText(totals, true, false);
  const std::string chineseJson = SummaryText(totals, false, true);
  SetMessageLanguage(Language::kEnglish);
  EXPECT_EQ(found, "a.zip!bin/x.exe：已清除\n");
  EXPECT_EQ(notCleaned, "a.zip!bin/x.exe：未能清除：why\n");
  EXPECT_EQ(unreadable, "a.zip!bin/x.exe：无法读取（damaged）\n");
  EXPECT_EQ(tooLarge, "a.zip!bin/x.exe：未检查（大于 32 MiB）\n");
  EXPECT_NE(summary.find("\n未遍历的磁盘：/mnt/z（under Wine it is the Unix root /）、/mnt/e（outside）\n（只是检查"),
            std::string::npos) << summary;
  // The JSON summary is the same bytes whichever language is set.
  EXPECT_EQ(chineseJson, json);
  EXPECT_NE(SummaryText(totals, false, false).find("\ndrives passed over: /mnt/z (under Wine it is the Unix root /), /mnt/e (outside)\n"),
            std::string::npos);
}

// The progress line keeps to its columns in Chinese too, a CJK letter taking two, and the
// folder's end stays in sight.
TEST(MessagesTest, ChineseProgressLineKeepsToItsColumns) {
  SetMessageLanguage(Language::kChinese);
  ScanTotals totals;
  totals.seen = 12;
  std::u16string folder;
  // Twenty repeats of a six-letter CJK folder name make the path far wider than 79 columns, so the
  // line has to shorten it.
  for (int i = 0; i < 20; ++i) folder += u"/客户管理系统";
  folder += u"/最后";
  const std::string line = ProgressLine(totals, folder, 79);
  SetMessageLanguage(Language::kEnglish);
  EXPECT_LE(TextColumns(line), 79u) << line;
  EXPECT_GE(TextColumns(line), 77u) << line;  // a wide letter may leave one column, not more
  EXPECT_EQ(line.rfind("已找到 12 个", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - std::string("/最后").size()), "/最后") << line;
  // One ASCII letter plus a CJK letter and a full-width colon at two columns each: 1 + 2 + 2 = 5.
  EXPECT_EQ(TextColumns("a项："), 5u);
}

// The scanner's words on a leftover are the walk's own in English, and Chinese in Chinese.
TEST(MessagesTest, LeftoverNotesInBothLanguages) {
  // Every verdict, relation and reason together: 4 × 4 × 2 = 32 reports.
  for (LeftoverVerdict verdict : {LeftoverVerdict::kRemoved, LeftoverVerdict::kRedundant, LeftoverVerdict::kUnrelated,
                                  LeftoverVerdict::kUnreadable}) {
    for (LeftoverRelation relation : {LeftoverRelation::kSameBytes, LeftoverRelation::kOriginalOf,
                                      LeftoverRelation::kCleanedFormOf, LeftoverRelation::kEmpty}) {
      for (const char* reason : {"dry run", "Permission denied"}) {
        LeftoverReport report;
        report.verdict = verdict;
        report.relation = relation;
        // The empty relation is given no sibling name; every other relation names app.exe.
        report.sibling = relation == LeftoverRelation::kEmpty ? u"" : u"app.exe";
        report.reason = reason;
        // In English the note must be exactly LeftoverText, the walk's own words.
        EXPECT_EQ(LeftoverNote(report), LeftoverText(report));
        SetMessageLanguage(Language::kChinese);
        const std::string chinese = LeftoverNote(report);
        SetMessageLanguage(Language::kEnglish);
        EXPECT_TRUE(HasNonAscii(chinese.c_str())) << chinese;
        if (verdict == LeftoverVerdict::kRedundant) {
          // A redundant leftover's Chinese note does not repeat the English reason "dry run".
          EXPECT_EQ(chinese.find("dry run"), std::string::npos) << chinese;
        }
      }
    }
  }
}

#ifndef _WIN32
// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty decides.
TEST(MessagesTest, PosixLanguageFromTheEnvironment) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    bool chinese;
  };
  // Traced: {"", "", "zh_TW.UTF-8"} skips both empty values, so LANG decides and the result is
  // Chinese. {"C", -, "zh_CN.UTF-8"} is decided by LC_ALL, so it is not Chinese. {"C.UTF-8",
  // "zh_CN", "zh_CN"} is not Chinese either.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "zh_CN.UTF-8", true},
      {nullptr, nullptr, "en_US.UTF-8", false},
      {"", "", "zh_TW.UTF-8", true},
      {"C", nullptr, "zh_CN.UTF-8", false},
      {nullptr, "zh_CN.GB18030", "C.UTF-8", true},
      {"zh_HK", "en_GB", nullptr, true},
      {"C.UTF-8", "zh_CN", "zh_CN", false},
  };
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The three variables as they were before the test, put back at 460, so later tests see the same
  // environment.
  std::string saved[3];
  bool had[3];
  for (int k = 0; k < 3; ++k) {
    const char* value = std::getenv(names[k]);
    had[k] = value != nullptr;
    if (had[k]) saved[k] = value;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.all, c.messages, c.lang};
    for (int k = 0; k < 3; ++k) {
      // nullptr unsets the variable. An empty string is set as empty, to check that a set but
      // empty value is passed over.
      if (values[k] == nullptr) {
        unsetenv(names[k]);
      } else {
        setenv(names[k], values[k], 1);
      }
    }
    EXPECT_EQ(PlatformUserLanguageIsChinese(), c.chinese)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
  }
  for (int k = 0; k < 3; ++k) {
    if (had[k]) {
      setenv(names[k], saved[k].c_str(), 1);
    } else {
      unsetenv(names[k]);
    }
  }
}
#endif

#ifdef _WIN32
// On Windows a report is expected to begin with this mark and to end its lines with CRLF.
const char kReportStart[] = "\xEF\xBB\xBF";
const char kLineEnd[] = "\r\n";
#else
// Elsewhere there is no mark and lines end in a plain newline.
const char kReportStart[] = "";
const char kLineEnd[] = "\n";
#endif

// The report goes to the file, whole, with the system's mark and line ends; the summary and the
// other lines stay on the console.
TEST(ReportFileTest, ReportGoesToTheFileAndTheSummaryStays) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  const std::u16string infected = tmp.Path(u"tree/程序.exe");
  ASSERT_TRUE(WriteBytes(infected, kInfected));
  const std::u16string report = tmp.Path(u"报告.txt");
  // With --output the finding goes only to the report file. Standard output stays empty, while the
  // summary and the error for the missing path still appear on standard error.
  ToolRun run = RunTool({u"--output", report, u"-n", tmp.Path(u"tree"), tmp.Path(u"missing")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.err.find("files seen: 1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(": cannot read"), std::string::npos) << run.err;
  Bytes written;
  ASSERT_TRUE(ReadBytes(report, &written));
  EXPECT_EQ(Text(written), std::string(kReportStart) + EscapedPath(infected) + ": infected" + kLineEnd);

  // JSON: no mark, the system's line ends; nothing found: an empty report, not an old one.
  ASSERT_TRUE(WriteBytes(infected, MakeCleanImage(4096)));
  // The file is now clean and this run is not a dry run. Nothing is found, so the report becomes
  // empty instead of keeping the previous report's text.
  run = RunTool({u"--output=" + report, u"--json", tmp.Path(u"tree")});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_TRUE(ReadBytes(report, &written));
  EXPECT_EQ(Text(written), "");
  ASSERT_TRUE(WriteBytes(infected, kInfected));
  run = RunTool({u"--output=" + report, u"--json", u"-n", tmp.Path(u"tree")});
  ASSERT_TRUE(ReadBytes(report, &written));
  EXPECT_EQ(Text(written).rfind("{\"path\":", 0), 0u) << Text(written);
  // The JSON report's last bytes are the closing brace and one line end of the system.
  EXPECT_EQ(Text(written).substr(written.size() - std::string(kLineEnd).size() - 1), std::string("}") + kLineEnd);
}

// A report that could not be written whole never takes the name: what was there stays.
TEST(ReportFileTest, FailedReportLeavesTheOldFile) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/a.exe"), kInfected));
  const std::u16string report = tmp.Path(u"report.txt");
  const Bytes old = {'o', 'l', 'd', '\n'};
  // Each step of writing the new file beside the report is made to fail in its own run.
  for (BesideStep step : {BesideStep::kWrite, BesideStep::kFlush, BesideStep::kCommit, BesideStep::kCreate}) {
    SCOPED_TRACE(static_cast<int>(step));
    ASSERT_TRUE(WriteBytes(report, old));
    PlatformInjectBesideFault(BesideUser::kReport, step);
    const ToolRun run = RunTool({u"--output", report, u"-n", tmp.Path(u"tree")});
    // Cleared right after the run, so the fault cannot reach the next step or a later test.
    PlatformClearBesideFaults();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("report"), std::string::npos) << run.err;
    Bytes kept;
    ASSERT_TRUE(ReadBytes(report, &kept));
    EXPECT_EQ(kept, old);
    // Only report.txt and tree remain: the failed new file is not left behind under any other
    // name.
    EXPECT_EQ(ListNames(tmp.path()), (std::vector<std::u16string>{u"report.txt", u"tree"}));
  }
  // --output with no file is a usage error.
  EXPECT_EQ(RunTool({u"--output="}).exitCode, 2);
}

TEST(ReportFileTest, LineEndsBecomeCrlfOnce) {
  // A CRLF already in the text is not doubled, and "\n\n" becomes two CRLFs.
  EXPECT_EQ(WithCrlf("a\nb\r\n\n"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(WithCrlf("\n"), "\r\n");
  EXPECT_EQ(WithCrlf(""), "");
}

}  // namespace
