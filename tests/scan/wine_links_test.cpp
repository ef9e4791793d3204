// The walk and the file check under Wine over what only the Unix side can make (see
// run-in-prepared-prefix --links): symbolic links to folders, a loop among them and one out of C:,
// a name that is not UTF-8. Names that differ only in case: wine_case_names_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "detect/file_check.h"
#include "scan/scan.h"
#include "tests/scan/recording_dialog.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {
const std::u16string kTree = u"C:\\quarrow-links\\";
const Bytes kInfected = MakeInfectedImage();

bool StartsWith(const std::u16string& text, const std::u16string& head) { return text.rfind(head, 0) == 0; }

// How Wine lists a Unix symbolic link to a folder: printed for the record.
TEST(WineLinks, HowALinkToAFolderIsListed) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"C:\\quarrow-links\\dots\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  bool seen = false;
  do {
    if (std::wstring(data.cFileName) == L"one") {
      seen = true;
      std::printf("  link 'one' listed with attributes 0x%lx (reparse point: %s, reparse tag 0x%lx)\n",
                  data.dwFileAttributes, (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "yes" : "no",
                  data.dwReserved0);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_TRUE(seen);
}

class WineLinksWalk : public ::testing::Test {
 protected:
  void SetUp() override { ScanDirectory(kTree, &dialog_); }
  RecordingDialog dialog_;
};

TEST_F(WineLinksWalk, EndsAndShowsEachFileOnce) {
  std::map<std::u16string, int> shown;
  for (const std::u16string& text : dialog_.statusTexts) ++shown[text];
  for (const auto& [text, times] : shown) EXPECT_EQ(times, 1) << Narrow(text);
  std::map<std::u16string, int> listed;
  for (const std::u16string& row : dialog_.rows) ++listed[row];
  for (const auto& [row, times] : listed) EXPECT_EQ(times, 1) << Narrow(row);
  for (const char16_t* file : {u"loop\\a.exe", u"loop\\sub\\b.exe", u"dots\\c.exe"}) {
    EXPECT_EQ(listed[kTree + file], 1) << Narrow(kTree + file);
  }
}

TEST_F(WineLinksWalk, NothingOutsideCIsShownOrChanged) {
  for (const std::u16string& text : dialog_.statusTexts) {
    EXPECT_FALSE(StartsWith(text, kTree + u"out\\")) << Narrow(text);
  }
  Bytes victim;
  ASSERT_TRUE(ReadBytes(kTree + u"out\\victim.exe", &victim));  // read through the link
  EXPECT_TRUE(victim == kInfected);
}

// A name that does not lead back to the listed file is left alone: nothing is renamed or lost.
TEST(WineLinks, NameThatIsNotUtf8KeepsItsFile) {
  const std::vector<std::u16string> before = ListNames(kTree + u"odd");
  ASSERT_EQ(before.size(), 1u);
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  const int32_t result = CheckAndCleanFile(&matcher, kTree + u"odd\\" + before[0]);
  MatcherDestroy(&matcher);
  std::printf("  listed as %s, result %d\n", Narrow(before[0]).c_str(), result);
  EXPECT_EQ(result, kCheckNotRewritten);  // a rewrite would give the file a new Unix name
  EXPECT_EQ(ListNames(kTree + u"odd"), before);
}
// A folder deeper than 260 characters is walked and its file cleaned; rows and status show the
// ordinary form of the path.
TEST(WineLongPaths, DeepFolderIsWalkedAndCleaned) {
  std::u16string folder = u"C:\\quarrow-deep";
  const std::u16string part = u"\\" + std::u16string(60, u'd');
  ASSERT_TRUE(CreateDirectoryW(Wide(u"\\\\?\\" + folder), nullptr));
  for (int level = 0; level < 5; ++level) {
    folder += part;
    ASSERT_TRUE(CreateDirectoryW(Wide(u"\\\\?\\" + folder), nullptr));
  }
  const std::u16string file = folder + u"\\app.exe";
  ASSERT_GT(file.size(), 300u);
  HANDLE out = CreateFileW(Wide(u"\\\\?\\" + file), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(out, kInfected.data(), static_cast<DWORD>(kInfected.size()), &written, nullptr));
  CloseHandle(out);

  RecordingDialog dialog;
  ScanDirectory(u"C:\\quarrow-deep\\", &dialog);
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{file});
  ASSERT_FALSE(dialog.statusTexts.empty());
  EXPECT_EQ(dialog.statusTexts.back(), ShortenPathForDisplay(file));
  Bytes now(kInfected.size());
  HANDLE in = CreateFileW(Wide(u"\\\\?\\" + file), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  DWORD read = 0;
  ReadFile(in, now.data(), static_cast<DWORD>(now.size()), &read, nullptr);
  CloseHandle(in);
  EXPECT_EQ(read, kInfected.size());
  Bytes cleaned = kInfected;
  NeutralizeInfection(cleaned.data(), static_cast<int32_t>(cleaned.size()));
  EXPECT_TRUE(now == cleaned);
}
}  // namespace
