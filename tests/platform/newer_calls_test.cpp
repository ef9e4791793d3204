// The Windows calls newer than XP and their XP fallbacks, under Wine: each case runs with the
// newer call and again with the fallback forced, and both give the same answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/walk.h"
#include "platform/win32/newer_calls.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {
enum class Path { kNewer, kFallback };

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
  return info.param == Path::kNewer ? "NewerCall" : "XpFallback";
}

class NewerCalls : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override { PlatformForceXpFallbacks(GetParam() == Path::kFallback); }
  void TearDown() override { PlatformForceXpFallbacks(false); }
};

HANDLE CreateForDelete(const std::u16string& path) {
  return CreateFileW(Wide(path), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_P(NewerCalls, MarkedFileVanishesWithItsHandle) {
  TempDir dir;
  const std::u16string path = dir.Path(u"marked.tmp");
  HANDLE handle = CreateForDelete(path);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetDeleteOnCloseMark(handle, true));
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(handle, "data", 4, &written, nullptr));
  EXPECT_TRUE(PathExists(path));  // still there while open
  CloseHandle(handle);
  EXPECT_FALSE(PathExists(path));
}

TEST_P(NewerCalls, ClearedMarkKeepsTheFile) {
  TempDir dir;
  const std::u16string path = dir.Path(u"kept.tmp");
  HANDLE handle = CreateForDelete(path);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetDeleteOnCloseMark(handle, true));
  ASSERT_TRUE(SetDeleteOnCloseMark(handle, false));
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(handle, "data", 4, &written, nullptr));
  CloseHandle(handle);
  Bytes contents;
  ASSERT_TRUE(ReadBytes(path, &contents));
  EXPECT_EQ(contents, (Bytes{'d', 'a', 't', 'a'}));
}

// Without DELETE access the mark cannot be set, and the failure is reported with the same error
// both ways.
TEST_P(NewerCalls, MarkRefusedWithoutDeleteAccess) {
  TempDir dir;
  const std::u16string path = dir.Path(u"plain.tmp");
  HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetDeleteOnCloseMark(handle, true));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(handle);
  EXPECT_TRUE(PathExists(path));
  EXPECT_FALSE(SetDeleteOnCloseMark(INVALID_HANDLE_VALUE, true));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

struct CaseCase {
  const char* name;
  std::u16string a, b;
  bool equal;
};
const CaseCase kCaseCases[] = {
    {"same", u"upper.exe", u"upper.exe", true},
    {"ascii_case", u"UPPER.EXE", u"upper.exe", true},
    {"latin1", u"\u00c4RGER.DLL", u"\u00e4rger.dll", true},
    {"greek", u"\u0391\u0392\u0393", u"\u03b1\u03b2\u03b3", true},
    {"cyrillic", u"\u0424\u0410\u0419\u041b", u"\u0444\u0430\u0439\u043b", true},
    {"fullwidth", u"\uff21", u"\uff41", true},
    {"sharp_s_is_not_ss", u"stra\u00dfe", u"STRASSE", false},
    {"longer", u"upper.exe", u"upper.exe.bak", false},
    {"shorter", u"upper.ex", u"upper.exe", false},
    {"accent_differs", u"caf\u00e9", u"cafe", false},
    {"empty", u"", u"", true},
    {"empty_and_not", u"", u"a", false},
    {"chinese", u"\u75c5\u6bd2.exe", u"\u75c5\u6bd2.EXE", true},
    {"embedded_nul", std::u16string(u"a\0b", 3), std::u16string(u"A\0C", 3), false},
};

TEST_P(NewerCalls, OrdinalComparisonIgnoringCase) {
  for (const CaseCase& c : kCaseCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EqualOrdinalIgnoringCase(Wide(c.a), c.a.size(), Wide(c.b), c.b.size()), c.equal);
    EXPECT_EQ(EqualOrdinalIgnoringCase(Wide(c.b), c.b.size(), Wide(c.a), c.a.size()), c.equal);
  }
}

// Longer than ntdll's 16-bit byte counts hold: compared piece by piece, a difference in the last
// piece still counts.
TEST_P(NewerCalls, LongTextsComparedWhole) {
  std::u16string a(100000, u'x');
  std::u16string b(100000, u'X');
  EXPECT_TRUE(EqualOrdinalIgnoringCase(Wide(a), a.size(), Wide(b), b.size()));
  b.back() = u'y';
  EXPECT_FALSE(EqualOrdinalIgnoringCase(Wide(a), a.size(), Wide(b), b.size()));
}

TEST_P(NewerCalls, TickCountMovesOnAndFollowsGetTickCount) {
  const uint64_t first = TickCount64();
  const DWORD plain = GetTickCount();
  // A busy machine may wake a sleeper early by the tick counter's own reading: wait by that reading.
  do {
    Sleep(5);
  } while (static_cast<DWORD>(GetTickCount() - plain) < 20);
  const uint64_t second = TickCount64();
  EXPECT_GE(second, first);
  EXPECT_GE(second - first, 10u);
  // Both count the same milliseconds: the low 32 bits agree within the sleep's slack.
  EXPECT_LT(static_cast<DWORD>(static_cast<DWORD>(second) - plain), 10000u);
}

struct ListedEntry {
  std::u16string name;
  bool folder;
  bool operator<(const ListedEntry& other) const { return name < other.name; }
  bool operator==(const ListedEntry& other) const { return name == other.name && folder == other.folder; }
};

void PrintTo(const ListedEntry& entry, std::ostream* out) { *out << Narrow(entry.name) << (entry.folder ? "\\" : ""); }

std::vector<ListedEntry> Listed(const std::u16string& folder) {
  std::vector<ListedEntry> out;
  PlatformEntry entry;
  PlatformListing* listing = PlatformListOpen(folder, &entry);
  if (listing == nullptr) return out;
  do {
    out.push_back({entry.name, entry.isDirectory});
  } while (PlatformListNext(listing, &entry));
  PlatformListClose(listing);
  std::sort(out.begin(), out.end());
  return out;
}

// The listing the walk uses: every entry once, in full (long names, which also get short forms,
// and names beyond ASCII), folders told from files, more entries than one batch holds.
TEST_P(NewerCalls, FolderListingGivesEveryEntryOnceInFull) {
  TempDir dir;
  std::vector<ListedEntry> expected = {{u".", true}, {u"..", true}};
  for (int i = 0; i < 300; ++i) {
    const std::string digits = std::to_string(1000 + i).substr(1);
    const std::u16string name = u"a program with a long name " + std::u16string(digits.begin(), digits.end()) + u".exe";
    ASSERT_TRUE(WriteBytes(dir.Path(name), Bytes{'M', 'Z'}));
    expected.push_back({name, false});
  }
  for (const std::u16string& name : {std::u16string(u"\u75c5\u6bd2.dll"), std::u16string(u".dotted.exe"), std::u16string(u"x")}) {
    ASSERT_TRUE(WriteBytes(dir.Path(name), Bytes{'M', 'Z'}));
    expected.push_back({name, false});
  }
  for (const std::u16string& name : {std::u16string(u"A Folder With A Long Name"), std::u16string(u"\u6587\u4ef6\u5939"),
                                     std::u16string(u".dotted")}) {
    ASSERT_TRUE(MakeFolder(dir.Path(name)));
    expected.push_back({name, true});
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listed(dir.path()), expected);
  EXPECT_EQ(Listed(dir.Path(u"A Folder With A Long Name/")), (std::vector<ListedEntry>{{u".", true}, {u"..", true}}));
}

// A pattern that matches nothing, or a folder that is not there, fails with the same error both ways.
TEST_P(NewerCalls, FindFirstEntryFailsAlikeWhereNothingMatches) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.Path(u"one.exe"), Bytes{'M', 'Z'}));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstEntry(Wide(dir.Path(u"one.*")), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.cFileName)), u"one.exe");
  EXPECT_FALSE(FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_EQ(FindFirstEntry(Wide(dir.Path(u"two.*")), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstEntry(Wide(dir.Path(u"missing/*")), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, NewerCalls, ::testing::Values(Path::kNewer, Path::kFallback), PathName);

// Every code unit of the BMP against its upper and lower forms: the fallback says "equal" exactly
// where CompareStringOrdinal does.
TEST(XpFallbackAgreement, CaseFoldingOfEveryCodeUnit) {
  ASSERT_NE(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CompareStringOrdinal"), nullptr)
      << "needs a Windows that has CompareStringOrdinal as the reference";
  int differing = 0;
  for (unsigned unit = 1; unit <= 0xffff; ++unit) {
    wchar_t c = static_cast<wchar_t>(unit);
    wchar_t forms[2] = {c, c};
    CharUpperBuffW(&forms[0], 1);
    CharLowerBuffW(&forms[1], 1);
    for (wchar_t other : forms) {
      PlatformForceXpFallbacks(false);
      bool newer = EqualOrdinalIgnoringCase(&c, 1, &other, 1);
      PlatformForceXpFallbacks(true);
      bool fallback = EqualOrdinalIgnoringCase(&c, 1, &other, 1);
      if (newer != fallback && ++differing <= 10) ADD_FAILURE() << "code unit " << std::hex << unit << " and " << unsigned(other);
    }
  }
  PlatformForceXpFallbacks(false);
  EXPECT_EQ(differing, 0);
}

struct TickCase {
  const char* name;
  uint64_t state;
  uint32_t now;
  uint64_t expected;
};
const TickCase kTickCases[] = {
    {"first_reading", 0, 1234, 1234},
    {"moves_on", 1000, 2000, 2000},
    {"same_reading", 5000, 5000, 5000},
    {"wraps", 0xfffffff0u, 0x10, 0x100000010ull},
    {"second_wrap", 0x1fffffff0ull, 0x5, 0x200000005ull},
    {"older_reading_kept_monotone", 0x100000800ull, 0x700, 0x100000800ull},
    {"long_pause_without_wrap", 0x10, 0xf0000000u, 0xf0000000ull},
};

TEST(ExtendTickCount, TableOfReadings) {
  for (const TickCase& c : kTickCases) {
    SCOPED_TRACE(c.name);
    uint64_t state = c.state;
    EXPECT_EQ(ExtendTickCount(&state, c.now), c.expected);
    EXPECT_EQ(state, c.expected);
  }
}
}  // namespace
