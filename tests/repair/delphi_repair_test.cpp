// The Delphi repair over the POSIX stand-in registry and real scratch folders: the shared cases
// (repair_cases.cpp), and the value data only the stand-in can hold byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "repair/delphi_repair.h"
#include "tests/repair/repair_cases.h"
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

bool MakeReadOnly(const std::u16string& file) { return chmod(PosixBytesFromText(file).c_str(), 0444) == 0; }
void MakeWritable(const std::u16string& file) { chmod(PosixBytesFromText(file).c_str(), 0644); }

void NameFolder(char digit, const std::u16string& folder) {
  PosixRegistrySetValue(KeyOf(digit), u"RootDir", Utf16Data(folder) + std::string(2, '\0'));
}
void NameInOtherValue(char digit, const std::u16string& folder) {
  PosixRegistrySetValue(KeyOf(digit), u"Other", Utf16Data(folder));
}

}  // namespace

const RepairBackend kRepairBackend = {PosixRegistryClear, NameFolder, NameInOtherValue, MakeReadOnly, MakeWritable};

INSTANTIATE_TEST_SUITE_P(StandInRegistry, DelphiRepairCases, ::testing::ValuesIn(RepairCases()), RepairCaseName);

namespace {

// The value's data exactly as given: the folder's UTF-16 text, then `tail`.
class DelphiRepairTest : public DelphiRepair {
 protected:
  void Name(char digit, const std::u16string& folder, const std::string& tail) {
    PosixRegistrySetValue(KeyOf(digit), u"RootDir", Utf16Data(folder) + tail);
  }
};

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
