// The Delphi repair over the POSIX stand-in registry and real scratch folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "repair/delphi_repair.h"
#include "tests/support/temp_dir.h"

namespace {

const Bytes kBackup = {'g', 'o', 'o', 'd', ' ', 'u', 'n', 'i', 't'};
const Bytes kDamaged = {'i', 'n', 'f', 'e', 'c', 't', 'e', 'd'};

std::u16string KeyOf(char digit) {
  return std::u16string(u"SOFTWARE\\Borland\\Delphi\\") + static_cast<char16_t>(digit) + u".0";
}

// The value's data as the registry would hold a text: UTF-16, little-endian, no terminator.
std::string Utf16Data(const std::u16string& text) {
  std::string data;
  for (char16_t c : text) {
    data += static_cast<char>(c & 0xFF);
    data += static_cast<char>(c >> 8);
  }
  return data;
}

class DelphiRepairTest : public ::testing::Test {
 protected:
  void SetUp() override { PosixRegistryClear(); }
  void TearDown() override { PosixRegistryClear(); }

  // An installation folder with Lib/SysConst.bak and Lib/SysConst.dcu as asked.
  std::u16string Install(const std::u16string& name, const Bytes* backup, const Bytes* unit) {
    std::u16string root = tmp_.Path(name);
    EXPECT_TRUE(MakeFolder(root + u"/Lib"));
    if (backup) {
      EXPECT_TRUE(WriteBytes(root + u"/Lib/SysConst.bak", *backup));
    }
    if (unit) {
      EXPECT_TRUE(WriteBytes(root + u"/Lib/SysConst.dcu", *unit));
    }
    return root;
  }
  void Name(char digit, const std::u16string& folder, const std::string& terminator = std::string(2, '\0')) {
    PosixRegistrySetValue(KeyOf(digit), u"RootDir", Utf16Data(folder) + terminator);
  }
  Bytes Unit(const std::u16string& root) {
    Bytes bytes;
    if (!ReadBytes(root + u"/Lib/SysConst.dcu", &bytes)) bytes = {'n', 'o', 'n', 'e'};
    return bytes;
  }

  TempDir tmp_;
};

TEST_F(DelphiRepairTest, NothingHappensWithoutKeys) {
  std::u16string root = Install(u"d7", &kBackup, &kDamaged);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), kDamaged);
}

TEST_F(DelphiRepairTest, OnlySevenPresentIsRepairedAndTheBackupStays) {
  std::u16string root = Install(u"d7", &kBackup, &kDamaged);
  Name('7', root);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), kBackup);
  Bytes backup;
  ASSERT_TRUE(ReadBytes(root + u"/Lib/SysConst.bak", &backup));
  EXPECT_EQ(backup, kBackup);
  EXPECT_EQ(ListNames(root + u"/Lib"), (std::vector<std::u16string>{u"SysConst.bak", u"SysConst.dcu"}));
}

TEST_F(DelphiRepairTest, MissingUnitIsCreated) {
  std::u16string root = Install(u"d6", &kBackup, nullptr);
  Name('6', root);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), kBackup);
}

TEST_F(DelphiRepairTest, WithoutBackupNothingIsCopied) {
  std::u16string withUnit = Install(u"d5", nullptr, &kDamaged);
  std::u16string without = Install(u"d4", nullptr, nullptr);
  Name('5', withUnit);
  Name('4', without);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(withUnit), kDamaged);
  EXPECT_EQ(ListNames(without + u"/Lib"), std::vector<std::u16string>{});
}

// A 0-byte backup would wipe the unit out at every start; a one-byte one is still copied.
TEST_F(DelphiRepairTest, EmptyBackupIsNeverCopied) {
  const Bytes empty, oneByte = {'x'};
  std::u16string d5 = Install(u"d5", &empty, &kDamaged);
  std::u16string d6 = Install(u"d6", &empty, nullptr);
  std::u16string d7 = Install(u"d7", &oneByte, &kDamaged);
  Name('5', d5);
  Name('6', d6);
  Name('7', d7);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(d5), kDamaged);
  EXPECT_EQ(ListNames(d6 + u"/Lib"), std::vector<std::u16string>{u"SysConst.bak"});
  EXPECT_EQ(Unit(d7), oneByte);
}

TEST_F(DelphiRepairTest, EachVersionGetsItsOwnBackup) {
  const Bytes backup4 = {'f', 'o', 'u', 'r'};
  const Bytes backup6 = {'s', 'i', 'x'};
  std::u16string d4 = Install(u"d4", &backup4, &kDamaged);
  std::u16string d6 = Install(u"d6", &backup6, &kDamaged);
  Name('4', d4);
  Name('6', d6);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(d4), backup4);
  EXPECT_EQ(Unit(d6), backup6);
}

TEST_F(DelphiRepairTest, KeyWithoutRootDirIsPassedOver) {
  std::u16string d5 = Install(u"d5", &kBackup, &kDamaged);
  std::u16string d6 = Install(u"d6", &kBackup, &kDamaged);
  PosixRegistrySetValue(KeyOf('5'), u"Other", Utf16Data(d5));
  Name('6', d6);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(d5), kDamaged);
  EXPECT_EQ(Unit(d6), kBackup);
}

TEST_F(DelphiRepairTest, FolderEndingInASeparatorIsRepairedAlike) {
  std::u16string root = Install(u"d7", &kBackup, &kDamaged);
  Name('7', root + kPathSeparator);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), kBackup);
}

TEST_F(DelphiRepairTest, ReadOnlyUnitStaysWhileOtherVersionsAreRepaired) {
  std::u16string d4 = Install(u"d4", &kBackup, &kDamaged);
  std::u16string d7 = Install(u"d7", &kBackup, &kDamaged);
  ASSERT_EQ(chmod(PosixBytesFromText(d4 + u"/Lib/SysConst.dcu").c_str(), 0444), 0);
  Name('4', d4);
  Name('7', d7);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(d4), kDamaged);
  EXPECT_EQ(Unit(d7), kBackup);
}

TEST_F(DelphiRepairTest, EveryRunCopiesAgain) {
  std::u16string root = Install(u"d7", &kBackup, &kDamaged);
  Name('7', root);
  RestoreDelphiSysConst();
  ASSERT_TRUE(WriteBytes(root + u"/Lib/SysConst.dcu", kDamaged));
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), kBackup);
}

// The folder is the value's text up to its first zero, never past the data read.
struct ValueCase {
  const char* name;
  std::string tail;  // what follows the folder's UTF-16 text
  bool repaired;
};
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }
class RootDirValueTest : public DelphiRepairTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(RootDirValueTest, FolderIsTakenUpToItsFirstZero) {
  std::u16string root = Install(u"d7", &kBackup, &kDamaged);
  Name('7', root, GetParam().tail);
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), GetParam().repaired ? kBackup : kDamaged);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RootDirValueTest,
    ::testing::Values(ValueCase{"terminated", std::string(2, '\0'), true}, ValueCase{"not terminated", "", true},
                      ValueCase{"zero then more text", std::string(2, '\0') + Utf16Data(u"/junk"), true},
                      ValueCase{"odd last byte", "x", true},
                      ValueCase{"more text before the zero", Utf16Data(u"x"), false}));

TEST_F(DelphiRepairTest, ValueFillingTheWholeBufferIsReadToItsEnd) {
  // 260 units and no zero: the folder is the whole buffer.
  std::u16string root = tmp_.Path(u"");
  while (root.size() < 260) root += u"/" + std::u16string(std::min<size_t>(100, 259 - root.size()), u'p');
  root.resize(260);
  if (root.back() == u'/') root.back() = u'q';
  ASSERT_TRUE(MakeFolder(root + u"/Lib"));
  ASSERT_TRUE(WriteBytes(root + u"/Lib/SysConst.bak", kBackup));
  Name('7', root, "");
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(root), kBackup);

  // One unit more does not fit: the folder cannot be read and nothing is copied.
  std::u16string longer = root + u"r";
  ASSERT_TRUE(MakeFolder(longer + u"/Lib"));
  ASSERT_TRUE(WriteBytes(longer + u"/Lib/SysConst.bak", kBackup));
  Name('7', longer, "");
  RestoreDelphiSysConst();
  EXPECT_EQ(Unit(longer), (Bytes{'n', 'o', 'n', 'e'}));
}

TEST_F(DelphiRepairTest, ValuesThatAreNoFolderChangeNothing) {
  std::u16string root = Install(u"d7", &kBackup, &kDamaged);
  for (const std::string& data : {std::string(), std::string(2, '\0'), std::string("\x05\0\0\0", 4)}) {
    PosixRegistrySetValue(KeyOf('7'), u"RootDir", data);
    RestoreDelphiSysConst();
  }
  EXPECT_EQ(Unit(root), kDamaged);
}

TEST(PosixRegistryTest, StandInAnswersLikeTheRegistry) {
  PosixRegistryClear();
  EXPECT_EQ(PlatformRegOpenMachineKey(u"SOFTWARE\\X"), nullptr);
  PosixRegistrySetValue(u"SOFTWARE\\X", u"Name", "abcd");
  PlatformRegKey* key = PlatformRegOpenMachineKey(u"software\\x");  // case does not matter
  ASSERT_NE(key, nullptr);
  char buffer[8] = {};
  uint32_t size = sizeof buffer;
  EXPECT_EQ(PlatformRegQueryValue(key, u"NAME", buffer, &size), kRegSuccess);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(buffer, size), "abcd");
  size = 3;
  EXPECT_EQ(PlatformRegQueryValue(key, u"Name", buffer, &size), 234);  // ERROR_MORE_DATA
  EXPECT_EQ(size, 4u);
  size = sizeof buffer;
  EXPECT_EQ(PlatformRegQueryValue(key, u"Missing", buffer, &size), 2);  // ERROR_FILE_NOT_FOUND
  PlatformRegClose(key);
  PosixRegistryClear();
  EXPECT_EQ(PlatformRegOpenMachineKey(u"SOFTWARE\\X"), nullptr);
}

}  // namespace
