// JSON texts: strings a parser reads back exactly, base64, and paths that name one file exactly.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "quarantine/json_text.h"

namespace {

TEST(JsonStringTest, EscapesWhatAParserOrATerminalWouldTakeAsSomethingElse) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("\x1b[2J\n"), "\"\\u001b[2J\\u000a\"");
  EXPECT_EQ(JsonString("\xE2\x80\xAE" "exe.txt"), "\"\\u202eexe.txt\"");  // right-to-left override
  EXPECT_EQ(JsonString("\xC2\x9B"), "\"\\u009b\"");                        // C1 control
  EXPECT_EQ(JsonString("\xF3\xA0\x80\x81"), "\"\\udb40\\udc01\"");          // U+E0001, a pair
  EXPECT_EQ(JsonString("程序.exe"), "\"程序.exe\"");
}

TEST(Base64Test, KnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\x00\x80", 3), "/wCA"}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.first), c.second) << c.second;
}

TEST(JsonPathMembersTest, AValidNameIsGivenExactlyAndAnInvalidOneWithItsBytes) {
  EXPECT_EQ(JsonPathMembers(u"/a/\x1b.exe"), "\"path\":\"/a/\\u001b.exe\"");
  // The four characters \x1B are a different name from the byte ESC, and stay distinguishable.
  EXPECT_EQ(JsonPathMembers(u"/a/\\x1B.exe"), "\"path\":\"/a/\\\\x1B.exe\"");
  std::u16string lone = u"/a";
  lone += char16_t(0xDCFF);
#ifdef _WIN32
  EXPECT_EQ(JsonPathMembers(lone), "\"path\":\"/a\\\\u{DCFF}\",\"path_bytes\":\"LwBhAP/c\"");
#else
  EXPECT_EQ(JsonPathMembers(lone), "\"path\":\"/a\\\\xFF\",\"path_bytes\":\"L2H/\"");
#endif
}

}  // namespace
