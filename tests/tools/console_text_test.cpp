// Windows: the text a redirected standard stream takes, in the console's code page, under Wine's
// real WideCharToMultiByte.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "tools/quarrow-scan/output.h"

namespace {

struct CodePageCase {
  const char* name;
  unsigned codePage;
  std::u16string text;
  std::string bytes;
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, WritesWhatThePageHoldsAndEscapesTheRest) {
  EXPECT_EQ(PlatformTextInCodePage(GetParam().text, GetParam().codePage), GetParam().bytes);
}

const CodePageCase kCases[] = {
    {"ASCII as it is", 936, u"C:\\a b\\x.exe: cleaned", "C:\\a b\\x.exe: cleaned"},
    {"line ends become CRLF", 936, u"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
    {"CJK in 936", 936, u"C:\\项目\\程序.exe", "C:\\\xCF\xEE\xC4\xBF\\\xB3\xCC\xD0\xF2.exe"},
    {"full-width words in 936", 936, u"：已清除", "\xA3\xBA\xD2\xD1\xC7\xE5\xB3\xFD"},
    {"Hangul, which 936 lacks", 936, u"C:\\\uD55C.exe", "C:\\\\u{D55C}.exe"},
    {"past the BMP, which 936 lacks, by its code point", 936, u"\U00020000x", "\\u{20000}x"},
    {"a lone high surrogate", 936, u"a\xD800z", "a\\u{D800}z"},
    {"a lone low surrogate", 65001, u"a\xDC00z", "a\\u{DC00}z"},
    {"no best fit: A with macron is not A in 437", 437, u"\u0100b", "\\u{100}b"},
    {"what 437 holds", 437, u"\u00E9\u2591", "\x82\xB0"},
    {"CJK in 437 escaped", 437, u"项", "\\u{9879}"},
    {"UTF-8 holds every character", 65001, u"项\U0001F600\n", "\xE9\xA1\xB9\xF0\x9F\x98\x80\r\n"},
    {"a code page the system lacks: everything but ASCII escaped", 12345, u"a项", "a\\u{9879}"},
};

INSTANTIATE_TEST_SUITE_P(Table, CodePageTest, ::testing::ValuesIn(kCases));

// The escape the encoder adds reads back as the escapes of the names do: a name that holds the
// text "\u{D55C}" is written with \u{5C} first, so the two never give one line.
TEST(CodePageTest, EscapesReadBackUnambiguously) {
  // C:\ holding a file named with one Hangul letter, and C:\ holding a file named "u{D55C}".
  const std::string hangul = PlatformTextInCodePage(u"C:\\\uD55C", 936);
  std::u16string literal;
  for (char c : EscapedPath(u"C:\\u{D55C}")) literal += static_cast<char16_t>(static_cast<unsigned char>(c));
  EXPECT_EQ(hangul, "C:\\\\u{D55C}");
  EXPECT_EQ(PlatformTextInCodePage(literal, 936), "C:\\u{5C}u{D55C}");
}

// JSON keeps UTF-8, only its line ends become the system's.
TEST(RedirectedTextTest, JsonStaysUtf8) {
  EXPECT_EQ(PlatformRedirectedText("{\"path\":\"C:\\\\\xE9\xA1\xB9\"}\n", true), "{\"path\":\"C:\\\\\xE9\xA1\xB9\"}\r\n");
}

}  // namespace
