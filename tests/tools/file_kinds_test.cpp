// Which files quarrow-scan examines: the endings and their letter case, --all-files and its
// two-byte look at a file, and archives and installers named by their signatures. Tables of
// names and bytes, then whole runs in the process over scratch trees (under Wine too).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "quarantine/json_text.h"
#include "scan/file_kinds.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scan_harness.h"

namespace {

const Bytes kInfected = MakeInfectedImage();

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- names ----------------------------------------------------------------------------------

struct NameCase {
  const char16_t* name;
  bool dialog;        // the dialog's rule
  ScannerTake plain;  // the scanner's, by default
};

const NameCase kNames[] = {
    {u"a.exe", true, ScannerTake::kExamine},
    {u"A.EXE", true, ScannerTake::kExamine},
    {u"a.Dll", true, ScannerTake::kExamine},
    {u"a.ocx", false, ScannerTake::kExamine},
    {u"a.CPL", false, ScannerTake::kExamine},
    {u"a.Scr", false, ScannerTake::kExamine},
    {u"a.bpl", false, ScannerTake::kExamine},
    {u"dir.ocx/a.exe", true, ScannerTake::kExamine},
    {u"member/path/a.bpl", false, ScannerTake::kExamine},
    {u"C:\\x.y\\a.ocx", false, ScannerTake::kExamine},
    {u".exe", true, ScannerTake::kExamine},
    {u"a.exe.bak", false, ScannerTake::kPass},
    {u"a.exe ", false, ScannerTake::kPass},
    {u"a.exex", false, ScannerTake::kPass},
    {u"a.sys", false, ScannerTake::kPass},
    {u"a.drv", false, ScannerTake::kPass},
    {u"a.efi", false, ScannerTake::kPass},
    {u"noending", false, ScannerTake::kPass},
    {u"dir.exe/noending", false, ScannerTake::kPass},
    {u"dir.exe\\noending", false, ScannerTake::kPass},
    {u"exe", false, ScannerTake::kPass},
    {u"", false, ScannerTake::kPass},
    {u"a.7z", false, ScannerTake::kArchiveProbe},
    {u"a.RAR", false, ScannerTake::kArchiveProbe},
    {u"a.cab", false, ScannerTake::kArchiveProbe},
    {u"a.Msi", false, ScannerTake::kArchiveProbe},
    {u"a.msp", false, ScannerTake::kArchiveProbe},
    {u"a.msm", false, ScannerTake::kArchiveProbe},
    {u"a.zip", false, ScannerTake::kPass},
};

TEST(FileKindsTest, EachProgramTakesItsEndings) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(HasExaminedExtension(c.name), c.dialog);
    EXPECT_EQ(HasProgramEnding(c.name), c.plain == ScannerTake::kExamine);
    EXPECT_EQ(ScannerTakeForName(c.name, false), c.plain);
    // --all-files adds a look at every other file; programs and archives stay as they were.
    const ScannerTake all = c.plain == ScannerTake::kPass ? ScannerTake::kExamineIfMz : c.plain;
    EXPECT_EQ(ScannerTakeForName(c.name, true), all);
  }
}

// ---- signatures -----------------------------------------------------------------------------

struct HeadCase {
  std::string bytes;
  const char* format;  // null: none
};

TEST(FileKindsTest, ArchivesAreKnownByTheirFirstBytes) {
  const HeadCase cases[] = {
      {std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), "7z"},
      {std::string("Rar!\x1A\x07\x00", 7), "rar"},
      {std::string("Rar!\x1A\x07\x01\x00", 8), "rar"},
      {std::string("MSCF\0\0\0\0", 8), "cab"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "msi"},
      {std::string("7z\xBC\xAF\x27", 5), nullptr},  // cut short
      {std::string("MSCF\1\0\0\0", 8), nullptr},   // not a cabinet's reserved field
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), nullptr},
      {std::string("PK\x03\x04\0\0\0\0", 8), nullptr},
      {std::string("MZ\x90\0\3\0\0\0", 8), nullptr},
      {std::string(), nullptr},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const char* format = ArchiveFormatOfHead(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_STREQ(format, c.format);
  }
}

// A PE image of one section (0x400 to 0x800, holding inSection) with payload appended after it.
Bytes ProgramWithPayload(const std::string& payload, const std::string& inSection = std::string()) {
  Bytes image = MakeImageHeader(2048);
  auto put32 = [&image](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0x3C, 0x80);
  PutText(image, 0x80, std::string("PE\0\0", 4));
  image[0x80 + 6] = 1;     // one section
  image[0x80 + 20] = 0xE0;  // the optional header's size
  const size_t section = 0x80 + 24 + 0xE0;
  put32(section + 16, 0x400);  // SizeOfRawData
  put32(section + 20, 0x400);  // PointerToRawData: the section is 0x400 to 0x800
  PutText(image, 0x500, inSection);
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

TEST(FileKindsTest, InstallersAreKnownByTheDataAfterTheirSections) {
  struct Case {
    const char* what;
    Bytes image;
    const char* format;
  };
  const std::string nsis("\x01\0\0\0\xEF\xBE\xAD\xDENullsoftInst", 20);
  const Case cases[] = {
      {"nsis", ProgramWithPayload(std::string(512, 'x') + nsis), "nsis"},
      {"inno data", ProgramWithPayload("zzzInno Setup Setup Data (5.5.7)"), "inno"},
      {"inno table", ProgramWithPayload("rDlPtS02\x87" "eVx"), "inno"},
      {"7z self-extracting", ProgramWithPayload(std::string("7z\xBC\xAF\x27\x1C\0\4", 8)), "7z"},
      {"rar self-extracting", ProgramWithPayload(std::string("Rar!\x1A\x07\0", 7)), "rar"},
      {"marker at the very end", ProgramWithPayload(std::string("ab\xEF\xBE\xAD\xDENullsoftInst", 18)), "nsis"},
      {"marker cut at the end", ProgramWithPayload(std::string("\xEF\xBE\xAD\xDENullsoftIns", 15)), nullptr},
      {"no payload", ProgramWithPayload(""), nullptr},
      // A program that only holds the texts among its own code and data carries no installer.
      {"texts in a section", ProgramWithPayload("", "Inno Setup Setup Data rDlPtS 7z\xBC\xAF\x27\x1C"), nullptr},
      {"not a PE file", [] {
         Bytes image = MakeImageHeader(1024);
         PutText(image, 600, "Inno Setup Setup Data");
         return image;
       }(), nullptr},
      {"plain image", MakeCleanImage(4096), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(ArchiveFormatInProgram(c.image.data(), c.image.size()), c.format);
  }
  // Headers that claim more than the image holds are read within it, and name nothing.
  Bytes lying = ProgramWithPayload("rDlPtS");
  lying[0x80 + 6] = 0xFF;
  EXPECT_STREQ(ArchiveFormatInProgram(lying.data(), lying.size()), nullptr);
  Bytes farHeader = ProgramWithPayload("rDlPtS");
  farHeader[0x3C + 2] = 0x7F;
  EXPECT_STREQ(ArchiveFormatInProgram(farHeader.data(), farHeader.size()), nullptr);
  Bytes far = ProgramWithPayload("rDlPtS");
  const size_t section = 0x80 + 24 + 0xE0;
  far[section + 20] = 0xFF, far[section + 21] = 0xFF, far[section + 22] = 0xFF, far[section + 23] = 0xFF;
  EXPECT_STREQ(ArchiveFormatInProgram(far.data(), far.size()), nullptr);  // the sections end past it
  EXPECT_STREQ(ArchiveFormatInProgram(nullptr, 0), nullptr);
}

// ---- whole runs -------------------------------------------------------------------------------

// One infected program under 22 names: only the six endings, in any case, are examined by default.
struct EndingCase {
  const char16_t* name;
  bool byDefault;
};
const EndingCase kEndings[] = {
    {u"p.exe", true},  {u"p2.EXE", true}, {u"p3.Exe", true}, {u"p.dll", true},     {u"p2.DLL", true},
    {u"p.ocx", true},  {u"p2.OCX", true}, {u"p.cpl", true},  {u"p.scr", true},     {u"p.bpl", true},
    {u"p2.Bpl", true}, {u"p.drv", false}, {u"p.sys", false}, {u"p.efi", false},    {u"p.acm", false},
    {u"p.ax", false},  {u"p.tlb", false}, {u"p.com", false}, {u"p.exe.bak", false}, {u"p", false},
    {u"p.txt", false}, {u"p.exe_", false},
};

std::string FindingLineOf(const std::u16string& path, const char* verdict) { return Narrow(path) + ": " + verdict; }

TEST(FileKindsRunTest, DefaultEndingsAndAllFiles) {
  static_assert(sizeof kEndings / sizeof kEndings[0] == 22, "the table of endings");
  for (bool allFiles : {false, true}) {
    SCOPED_TRACE(allFiles ? "--all-files" : "default");
    TempDir tmp;
    int expected = 0;
    for (const EndingCase& c : kEndings) {
      ASSERT_TRUE(WriteBytes(tmp.Path(c.name), kInfected));
      expected += allFiles || c.byDefault;
    }
    std::vector<std::u16string> args = {u"-n", tmp.path()};
    if (allFiles) args.insert(args.begin(), u"--all-files");
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines.size(), static_cast<size_t>(expected)) << run.err;
    for (const EndingCase& c : kEndings) {
      const bool listed = std::find(run.lines.begin(), run.lines.end(), FindingLineOf(tmp.Path(c.name), "infected")) !=
                          run.lines.end();
      EXPECT_EQ(listed, allFiles || c.byDefault) << Narrow(c.name);
    }
    EXPECT_TRUE(Has(run.err, "files seen: 22\nexamined: " + std::to_string(expected) + "\n")) << run.err;
    // And cleaned, each of them.
    args.erase(std::find(args.begin(), args.end(), std::u16string(u"-n")));
    run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Has(run.err, "cleaned: " + std::to_string(expected) + "\n")) << run.err;
    for (const EndingCase& c : kEndings) {
      Bytes now;
      ASSERT_TRUE(ReadBytes(tmp.Path(c.name), &now));
      EXPECT_EQ(now != kInfected, allFiles || c.byDefault) << Narrow(c.name);
    }
  }
}

// With --all-files, a file that does not begin with "MZ" is neither read on nor counted, however
// large: not examined, no bytes read, not over the bound. One that does is counted as any program.
TEST(FileKindsRunTest, AllFilesReadsOnlyTheFirstTwoBytesOfOthers) {
  TempDir tmp;
  struct Case {
    const char16_t* name;
    Bytes head;
    uintmax_t size;
  };
  const Case cases[] = {
      {u"large.sys", {'Z', 'M', 0}, 3000000},
      {u"huge.img", {'M', 'Y'}, 40000000},
      {u"one", {'M'}, 1},
      {u"empty", {}, 0},
      {u"huge-program", {'M', 'Z'}, 40000000},
      {u"short-program", {'M', 'Z'}, 100},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteBytes(tmp.Path(c.name), c.head));
    std::error_code error;
    std::filesystem::resize_file(ToPath(tmp.Path(c.name)), c.size, error);  // sparse where it can be
    ASSERT_FALSE(error) << error.message();
  }
  ASSERT_TRUE(WriteBytes(tmp.Path(u"program.efi"), MakeCleanImage(5000)));
  for (bool json : {false, true}) {
    std::vector<std::u16string> args = {u"--all-files", tmp.path()};
    if (json) args.insert(args.begin(), u"--json");
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.lines.empty());
    // The clean program is read whole; a program under the least size is not examined.
    const std::string counts = json ? "{\"seen\":7,\"examined\":1,\"mb_read\":0.0,"
                                    : "files seen: 7\nexamined: 1\nMB read: 0.0\n";
    EXPECT_TRUE(Has(run.err, counts)) << run.err;
    EXPECT_TRUE(Has(run.err, json ? "\"not_examined_over_32_mib\":1," : "not examined (over 32 MiB): 1\n")) << run.err;
    const std::u16string huge = tmp.Path(u"huge-program");
    EXPECT_TRUE(Has(run.err, json ? "{" + JsonPathMembers(huge) + ",\"skipped\":\"over 32 MiB\"}\n"
                                  : Narrow(huge) + ": not examined (over 32 MiB)\n"))
        << run.err;
  }
  // Without it, none of them is looked at.
  ToolRun plain = RunTool({tmp.path()});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_TRUE(Has(plain.err, "files seen: 7\nexamined: 0\n")) << plain.err;
  EXPECT_TRUE(Has(plain.err, "not examined (over 32 MiB): 0\n")) << plain.err;
}

#ifndef _WIN32
// A FIFO or a device among the files is never waited on nor read: --all-files opens nothing but
// regular files.
TEST(FileKindsRunTest, AllFilesPassesOverFifos) {
  TempDir tmp;
  for (const char16_t* name : {u"pipe", u"pipe.7z", u"pipe.exe"}) {
    ASSERT_EQ(mkfifo(Narrow(tmp.Path(name)).c_str(), 0600), 0);
  }
  ASSERT_TRUE(WriteBytes(tmp.Path(u"p.sys"), kInfected));
  const ToolRun run = RunTool({u"-n", u"--all-files", tmp.path()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.lines, std::vector<std::string>{Narrow(tmp.Path(u"p.sys")) + ": infected"});
  EXPECT_TRUE(Has(run.err, "files seen: 4\nexamined: 1\n")) << run.err;
}
#endif

// Archives by their endings and programs by their payload are named and counted, never looked
// into; an ending without its signature, and a signature under another ending, say nothing.
TEST(FileKindsRunTest, ArchivesAndInstallersAreNamedNotExamined) {
  TempDir tmp;
  struct Case {
    const char16_t* name;
    Bytes bytes;
    const char* format;  // null: nothing said
  };
  auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  Bytes infectedInstaller = ProgramWithPayload(std::string("\xEF\xBE\xAD\xDENullsoftInst", 16));
  PutVirusCopy(infectedInstaller, VirusCopy{});  // inside its section
  const Bytes innoSetup = ProgramWithPayload("Inno Setup Setup Data (6.2.0)");
  const Case cases[] = {
      {u"a.7z", bytes(std::string("7z\xBC\xAF\x27\x1C\0\4rest", 12)), "7z"},
      {u"b.RAR", bytes(std::string("Rar!\x1A\x07\0rest", 11)), "rar"},
      {u"c.cab", bytes(std::string("MSCF\0\0\0\0rest", 12)), "cab"},
      {u"d.msi", bytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12)), "msi"},
      {u"e.msp", bytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12)), "msi"},
      {u"f.7z", bytes("not an archive"), nullptr},
      {u"g.rar", bytes(std::string("7z\xBC\xAF\x27\x1C\0\4", 8)), "7z"},  // named by what it is
      {u"h.cab", Bytes{}, nullptr},
      {u"i.txt", bytes(std::string("7z\xBC\xAF\x27\x1C\0\4", 8)), nullptr},
      {u"setup.exe", innoSetup, "inno"},
      {u"install.exe", infectedInstaller, "nsis"},
      {u"plain.exe", MakeCleanImage(4096), nullptr},
  };
  for (const Case& c : cases) ASSERT_TRUE(WriteBytes(tmp.Path(c.name), c.bytes));
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::u16string> args = {u"-n", u"-j1", tmp.path()};
    if (json) args.insert(args.begin(), u"--json");
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;  // the infected installer
    EXPECT_EQ(run.lines.size(), 1u);
    int named = 0;
    for (const Case& c : cases) {
      const std::u16string path = tmp.Path(c.name);
      const std::string line =
          c.format == nullptr ? std::string()
          : json ? "{" + JsonPathMembers(path) + ",\"skipped\":\"archive not examined\",\"archive\":\"" + c.format + "\"}\n"
                 : Narrow(path) + ": archive not examined (" + c.format + ")\n";
      if (c.format != nullptr) {
        ++named;
        EXPECT_TRUE(Has(run.err, line)) << Narrow(c.name) << "\n" << run.err;
      } else {
        EXPECT_FALSE(Has(run.err, Narrow(path) + ": ")) << Narrow(c.name) << "\n" << run.err;
        EXPECT_FALSE(Has(run.err, JsonPathMembers(path))) << Narrow(c.name) << "\n" << run.err;
      }
    }
    EXPECT_TRUE(Has(run.err, json ? "\"archives_not_examined\":" + std::to_string(named) + ","
                                  : "archives not examined: " + std::to_string(named) + "\n"))
        << run.err;
    // Only the programs were read whole; the archives gave their first bytes alone.
    EXPECT_TRUE(Has(run.err, json ? "\"examined\":3," : "examined: 3\n")) << run.err;
  }
}

}  // namespace
