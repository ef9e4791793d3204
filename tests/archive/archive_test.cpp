// The zip reader, the examination and the exact rebuild over archives made in memory: what a
// real archive holds read back exactly, hostile layouts named as damaged or bounded, and a clean
// that changes the infected members and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "archive/zip_member.h"
#include "archive/zip_reader.h"
#include "detect/file_check.h"
#include "detect/markers.h"
#include "samples/sample_image.h"
#include "tests/archive/zip_maker.h"
#include "tests/support/cleaned.h"
#include "tests/support/temp_dir.h"

namespace {

// Tests the zip reader, member reading, archive examination and exact rebuild on archives that
// MakeZip builds in memory from MadeMember lists. Examine passes one process-wide marker matcher
// to ExamineArchiveImage and returns the report, plus the rebuilt bytes when asked. Slice and
// Inflated read an archive again to compare one member's raw bytes or its inflated data. Hostile
// archives are made by patching header fields at standard zip offsets, and each must come back as
// a damaged archive or as one member with a set verdict. Clean tests compare a rebuilt archive
// member by member with the original, and file tests run CheckFileOrArchive on temporary files.
struct Matcher {
  // Starts empty; the constructor fills it and the destructor releases it, so each Matcher owns
  // exactly one.
  PatternMatcher m{nullptr, 0};
  Matcher() { InitMarkerMatcher(&m); }
  ~Matcher() { MatcherDestroy(&m); }
};

// A byte view of the string for the reader APIs, valid only while the string is unchanged.
const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

ArchiveReport Examine(const std::string& zip, bool clean, std::string* rebuilt = nullptr,
                      const ArchiveCheckOptions& options = ArchiveCheckOptions{}) {
  // Static, so the matcher is built once for every call in the process.
  static Matcher matcher;
  ArchiveReport report;
  // rebuilt is passed on as given, nullptr included.
  ExamineArchiveImage(&matcher.m, Data(zip), zip.size(), clean, options, &report, rebuilt);
  return report;
}

// The member slice (local header, data, descriptor) of entry i.
std::string Slice(const std::string& zip, size_t i) {
  ZipArchive a;
  std::string why;
  // On failure it returns a marker that no real slice equals, so the comparison fails and shows
  // the reason.
  if (ReadZipArchive(Data(zip), zip.size(), &a, &why) != ZipRead::kOk) return "unreadable: " + why;
  const ZipEntry& e = a.entries.at(i);
  // The slice runs from the local header to the end of the data plus any descriptor: local 0, data
  // 40, compressed 100 and descriptor 16 give substr(0, 156).
  return zip.substr(e.local, e.data + e.compressedSize + e.descriptorLength - e.local);
}

Bytes Inflated(const std::string& zip, size_t i) {
  ZipArchive a;
  std::string why;
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadZipArchive(Data(zip), zip.size(), &a, &why), ZipRead::kOk) << why;
  // SIZE_MAX as the limit, so no member is refused for its size; EXPECT rather than ASSERT because
  // the helper returns a value.
  EXPECT_EQ(ReadMember(a, a.entries.at(i), SIZE_MAX, &out, &why), MemberRead::kOk) << why;
  return out;
}

std::vector<MadeMember> ReleaseMembers() {
  // Members 0, 2 and 4 are infected (deflated with an extra field and comment, stored, and with a
  // data descriptor); 1 and 3 are not. The clean tests rely on these indices.
  std::vector<MadeMember> m(5);
  m[0].name = "bin/app.exe";
  m[0].data = MakeInfectedImage(8192);
  m[0].extra = std::string("\x55\x54\x05\x00\x03\x10\x20\x30\x40", 9);  // a time field, kept as it is
  m[0].comment = "the release";
  m[1].name = "readme.txt";
  m[1].data = AsBytes(std::string(3000, 'r'));
  m[2].name = "lib/helper.DLL";
  m[2].data = MakeInfectedImage(4096);
  // Method 0 stores the data as it is; the others keep MadeMember's default method.
  m[2].method = 0;
  m[3].name = "lib/clean.ocx";
  m[3].data = MakeCleanImage(5000, 3);
  m[4].name = "plugin.bpl";
  m[4].data = MakeInfectedImage(6000);
  // A data descriptor follows the data; the reader counts it as 16 bytes: signature, CRC and two
  // 32-bit sizes.
  m[4].descriptor = true;
  return m;
}

TEST(ZipReader, ReadsWhatWasWritten) {
  const MadeZip zip = MakeZip(ReleaseMembers(), "archive comment");
  ZipArchive a;
  std::string why;
  ASSERT_EQ(ReadZipArchive(Data(zip.bytes), zip.bytes.size(), &a, &why), ZipRead::kOk) << why;
  ASSERT_EQ(a.entries.size(), 5u);
  // Nothing comes before the first local header.
  EXPECT_EQ(a.prefixEnd, 0u);
  EXPECT_EQ(a.entries[4].descriptorLength, 16u);
  // The comparison relies on ReleaseMembers giving the same bytes on every call.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Inflated(zip.bytes, i), ReleaseMembers()[i].data) << i;
}

TEST(ZipReader, SelfExtractingOffsetsAdjustedOrNot) {
  const std::string stub = AsString(MakeCleanImage(3000, 9));
  for (bool adjusted : {true, false}) {
    // The stub is put in front; adjusted chooses whether the stored offsets count from the start
    // of the file or from the end of the stub.
    const MadeZip zip = MakeZip(ReleaseMembers(), "", stub, adjusted);
    ZipArchive a;
    std::string why;
    ASSERT_EQ(ReadZipArchive(Data(zip.bytes), zip.bytes.size(), &a, &why), ZipRead::kOk) << why;
    EXPECT_EQ(a.prefixEnd, stub.size());
    // base is what the reader adds to stored offsets: 0 when they are already file offsets, the
    // stub length when they count from the archive's own start.
    EXPECT_EQ(a.base, adjusted ? 0u : stub.size());
    EXPECT_EQ(Inflated(zip.bytes, 0), ReleaseMembers()[0].data);
  }
}

// One naming case: stored bytes, flags, extra field, the text the name must decode to, and whether
// that text is exact.
struct NameCase {
  const char* label;
  std::string stored;
  uint16_t flags;
  std::string extra;
  std::string text;
  bool exact;
};

TEST(MemberNames, ByCodePageAndFlag) {
  const std::string gbk = "\xb3\xcc\xd0\xf2.exe";  // 程序.exe in code page 936
  const std::string utf8 = "\xe7\xa8\x8b\xe5\xba\x8f.exe";
  // Info-ZIP's Unicode path field: version 1, the CRC of the stored name, the UTF-8 name.
  std::string unicode = "\x75\x70" + std::string(1, static_cast<char>(5 + utf8.size())) + std::string("\0\x01", 2);
  // The field carries the CRC of the stored code-page name, written low byte first, so a reader
  // can check the UTF-8 name still belongs to it.
  const uint32_t crc = ZipCrc32(Data(gbk), gbk.size());
  for (int i = 0; i < 4; ++i) unicode += static_cast<char>((crc >> (8 * i)) & 0xFF);
  unicode += utf8;
  // Only names that are plain ASCII or flagged valid UTF-8 are expected exact; even a matching
  // Unicode path field gives the right text but stays inexact.
  const NameCase cases[] = {
      {"ascii", "a/b.exe", 0, "", "a/b.exe", true},
      {"utf8 flag", utf8, kZipFlagUtf8, "", utf8, true},
      {"cp936 as cp437", gbk, 0, "", "\xe2\x94\x82\xe2\x95\xa0\xe2\x95\xa8\xe2\x89\xa5.exe", false},
      {"utf8 flag, bytes not utf8", gbk, kZipFlagUtf8, "", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.exe", false},
      {"unicode path field", gbk, 0, unicode, utf8, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<MadeMember> m(1);
    m[0].name = c.stored;
    m[0].flags = c.flags;
    m[0].extra = c.extra;
    m[0].data = MakeCleanImage(2000);
    const MadeZip zip = MakeZip(m);
    ZipArchive a;
    std::string why;
    ASSERT_EQ(ReadZipArchive(Data(zip.bytes), zip.bytes.size(), &a, &why), ZipRead::kOk) << why;
    // Whatever the text becomes, bytes must keep the stored name unchanged.
    const MemberName name = MemberNameOf(a.entries[0]);
    EXPECT_EQ(name.text, c.text);
    EXPECT_EQ(name.bytes, c.stored);
    EXPECT_EQ(name.exact, c.exact);
  }
}

// Hostile layouts: each is named (damaged, or a member bounded), never read past its bytes.
struct HostileCase {
  const char* label;
  std::function<std::string()> make;
  // True when the whole archive must be refused; verdict is then ignored.
  bool archiveDamaged;
  MemberVerdict verdict;  // of the one finding, where the archive reads
};

// One member in an archive with no comment; method 8 deflates.
std::string OneMember(const Bytes& data, uint16_t method = 8, const char* name = "x.exe") {
  std::vector<MadeMember> m(1);
  m[0].name = name;
  m[0].data = data;
  m[0].method = method;
  return MakeZip(m).bytes;
}

// Patches use standard offsets. Local header fields count from 0: CRC at 14, compressed size at
// 18, uncompressed at 22. Central entry fields count from z.central: +16, +20, +24, and the local
// offset at +42. End-record fields count back from the end, given no comment: disk number at -18,
// the two counts at -14 and -12, and the directory offset at -6.
const HostileCase kHostile[] = {
    {"overlapping members", [] {
       std::vector<MadeMember> m(2);
       m[0].name = "a.exe", m[0].data = MakeInfectedImage();
       m[1].name = "b.exe", m[1].data = MakeInfectedImage();
       MadeZip z = MakeZip(m);
       // The second central entry starts after 46 fixed bytes and the 5-byte name "a.exe"; its
       // local offset set to 0 makes both entries use a's bytes.
       Put32At(&z.bytes, z.central + 46 + 5 + 42, 0);  // b's central entry points at a's bytes
       // Copies a's CRC into b's entry, so the shared bytes are the only conflict.
       Put32At(&z.bytes, z.central + 46 + 5 + 16, ZipRead32(Data(z.bytes) + z.central + 16));
       return z.bytes; }, true, MemberVerdict::kInfected},
    {"compressed size past the directory", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       Put32At(&z.bytes, z.central + 20, 0x7FFFFFFF);
       return z.bytes; }, true, MemberVerdict::kInfected},
    {"uncompressed size smaller than the stream", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       // Both headers get the same wrong size, so they agree; the archive reads and only the
       // inflated stream disagrees.
       Put32At(&z.bytes, 22, 2000), Put32At(&z.bytes, z.central + 24, 2000);
       return z.bytes; }, false, MemberVerdict::kDamaged},
    {"uncompressed size larger than the stream", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       Put32At(&z.bytes, 22, 9000), Put32At(&z.bytes, z.central + 24, 9000);
       return z.bytes; }, false, MemberVerdict::kDamaged},
    {"wrong CRC", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       Put32At(&z.bytes, 14, 1234), Put32At(&z.bytes, z.central + 16, 1234);
       return z.bytes; }, false, MemberVerdict::kDamaged},
    {"local header differs from the central one", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       // Only the local compressed size changes, so the two headers conflict and the archive is
       // refused.
       Put32At(&z.bytes, 18, 5);
       return z.bytes; }, true, MemberVerdict::kInfected},
    {"more members counted than the directory holds", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       // Both counts agree with each other but not with the one entry the directory holds.
       Put16At(&z.bytes, z.bytes.size() - 12, 0xFFFE), Put16At(&z.bytes, z.bytes.size() - 14, 0xFFFE);
       return z.bytes; }, true, MemberVerdict::kInfected},
    {"directory offset past the end record", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       Put32At(&z.bytes, z.bytes.size() - 6, 0x7FFFFFF0);
       return z.bytes; }, true, MemberVerdict::kInfected},
    {"spanned", [] {
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage()}});
       // A non-zero disk number marks an archive split over several disks.
       Put16At(&z.bytes, z.bytes.size() - 18, 1);
       return z.bytes; }, true, MemberVerdict::kInfected},
    {"bomb: 64 MiB of zeros", [] { return OneMember(Bytes(64u << 20, 0)); }, false, MemberVerdict::kTooLarge},
    {"bomb: 16 MiB of zeros, ratio over 1000", [] { return OneMember(Bytes(16u << 20, 0)); }, false,
     MemberVerdict::kNotExamined},
    {"encrypted", [] {
       // Only the flag is set; the data itself is written plainly.
       MadeZip z = MakeZip({MadeMember{"x.exe", MakeInfectedImage(), 8, kZipFlagEncrypted}});
       return z.bytes; }, false, MemberVerdict::kNotExamined},
    {"another compression method", [] { return OneMember(MakeInfectedImage(), 12); }, false, MemberVerdict::kNotExamined},
    {"a .zip member that is no zip", [] { return OneMember(MakeInfectedImage(), 8, "inner.zip"); }, false,
     MemberVerdict::kDamaged},
};

TEST(ZipHostile, NamedDamagedOrBounded) {
  for (const HostileCase& c : kHostile) {
    SCOPED_TRACE(c.label);
    const std::string zip = c.make();
    std::string rebuilt;
    // Clean is asked for in every case, so the test also proves that a bounded or damaged member
    // yields no rebuilt bytes.
    const ArchiveReport r = Examine(zip, true, &rebuilt);
    EXPECT_EQ(r.damaged, c.archiveDamaged) << r.reason;
    if (c.archiveDamaged) {
      // A refused archive must say why.
      EXPECT_FALSE(r.reason.empty());
      continue;
    }
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].verdict, c.verdict) << r.members[0].reason;
    EXPECT_TRUE(rebuilt.empty());
  }
}

// Every cut of a real archive reads as damaged, or as an archive (a cut inside the end
// record's comment), and never past the bytes it was given.
TEST(ZipHostile, EveryTruncationIsSafe) {
  const MadeZip made = MakeZip(ReleaseMembers(), "comment");
  const std::string& zip = made.bytes;
  const std::string directory = zip.substr(made.central);
  // Every length n gives three variants, so the work grows with the square of the archive size.
  for (size_t n = 0; n < zip.size(); ++n) {
    SCOPED_TRACE(n);
    // Cut at the end; the members cut short under a whole directory (every offset past the cut
    // then points at the directory or beyond); the front cut away (offsets off by n).
    for (const std::string& cut : {zip.substr(0, n), zip.substr(0, n < made.central ? n : made.central) + directory,
                                   zip.substr(n)}) {
      std::string rebuilt;
      const ArchiveReport r = Examine(cut, true, &rebuilt);
      // Each variant must end one of the two ways; reaching the check means the examination
      // returned.
      EXPECT_TRUE(r.damaged || r.archive);
      // Whatever reads must rebuild into something that reads too.
      if (!rebuilt.empty()) EXPECT_TRUE(Examine(rebuilt, false).archive);
    }
  }
}

TEST(ZipHostile, InflatedBudgetAndDepthBound) {
  ArchiveCheckOptions small;
  // A 10000-byte inflate budget for the whole archive, below the total of the members, so some
  // member must be left unexamined.
  small.limits.inflatedMost = 10000;
  const ArchiveReport budget = Examine(MakeZip(ReleaseMembers()).bytes, false, nullptr, small);
  bool bounded = false;
  for (const MemberFinding& f : budget.members) bounded = bounded || f.verdict == MemberVerdict::kNotExamined;
  EXPECT_TRUE(bounded);
  // The count must stay within the budget, not just stop after passing it.
  EXPECT_LE(budget.bytesInflated, 10000);

  // Six archives deep: the fourth is opened, the fifth is named.
  std::string zip = OneMember(MakeInfectedImage(), 8, "deep.exe");
  // Each pass wraps the zip so far as level.zip inside a new one; deep.exe ends up at the bottom.
  for (int level = 0; level < 5; ++level) zip = OneMember(AsBytes(zip), 8, "level.zip");
  const ArchiveReport deep = Examine(zip, true);
  ASSERT_EQ(deep.members.size(), 1u);
  EXPECT_EQ(deep.members[0].verdict, MemberVerdict::kNotExamined);
  // Each ! steps into a nested archive; four names lead to the one left unopened, so deep.exe is
  // never reached.
  EXPECT_EQ(deep.members[0].name.text, "level.zip!level.zip!level.zip!level.zip");
}

TEST(ZipClean, OnlyInfectedMembersChange) {
  for (bool selfExtracting : {false, true}) {
    SCOPED_TRACE(selfExtracting ? "self-extracting" : "plain");
    const std::string stub = selfExtracting ? AsString(MakeCleanImage(3000, 4)) : "";
    const std::string zip = MakeZip(ReleaseMembers(), "archive comment", stub, false).bytes;
    std::string rebuilt;
    const ArchiveReport r = Examine(zip, true, &rebuilt);
    // Three findings, for members 0, 2 and 4; clean members give none.
    ASSERT_EQ(r.members.size(), 3u);
    for (const MemberFinding& f : r.members) EXPECT_EQ(f.verdict, MemberVerdict::kInfected) << f.name.text;
    ASSERT_FALSE(rebuilt.empty());
    EXPECT_EQ(rebuilt.substr(0, stub.size()), stub);
    // The 15-byte archive comment still ends the file.
    EXPECT_EQ(rebuilt.substr(rebuilt.size() - 15), "archive comment");
    const std::vector<MadeMember> made = ReleaseMembers();
    // Untouched members keep their exact raw bytes, from local header to descriptor.
    for (size_t i : {1u, 3u}) EXPECT_EQ(Slice(rebuilt, i), Slice(zip, i)) << i;
    for (size_t i : {0u, 2u, 4u}) EXPECT_EQ(Inflated(rebuilt, i), Cleaned(made[i].data)) << i;
    // Stored stays stored, the descriptor stays, and nothing infected is left.
    ZipArchive a;
    std::string why;
    ASSERT_EQ(ReadZipArchive(Data(rebuilt), rebuilt.size(), &a, &why), ZipRead::kOk) << why;
    EXPECT_EQ(a.entries[2].method, kZipStored);
    EXPECT_EQ(a.entries[4].descriptorLength, 16u);
    // Scanning the rebuilt archive without cleaning finds nothing to report.
    EXPECT_EQ(Examine(rebuilt, false).members.size(), 0u);
  }
}

TEST(ZipClean, InfectedStubKeepsItsLengthAndNestedArchivesAreRebuilt) {
  const Bytes stubImage = MakeInfectedImage(4096);
  const std::string inner = MakeZip(ReleaseMembers()).bytes;
  std::vector<MadeMember> m(2);
  m[0].name = "inner.zip", m[0].data = AsBytes(inner);
  m[1].name = "notes.txt", m[1].data = AsBytes("notes");
  const std::string zip = MakeZip(m, "", AsString(stubImage)).bytes;
  std::string rebuilt;
  const ArchiveReport r = Examine(zip, true, &rebuilt);
  // The infected stub, then the three infected members of inner.zip.
  ASSERT_EQ(r.members.size(), 4u);
  EXPECT_EQ(r.members[0].name.text, "");  // the stub: the file itself
  EXPECT_EQ(r.members[1].name.text, "inner.zip!bin/app.exe");
  ASSERT_FALSE(rebuilt.empty());
  // The stub is cleaned at its own length, so the offsets after it still hold, and notes.txt keeps
  // its raw slice.
  EXPECT_EQ(AsBytes(rebuilt.substr(0, stubImage.size())), Cleaned(stubImage));
  EXPECT_EQ(Slice(rebuilt, 1), Slice(zip, 1));
  // inner.zip is inflated and checked as an archive itself.
  const std::string newInner = AsString(Inflated(rebuilt, 0));
  EXPECT_EQ(Slice(newInner, 1), Slice(inner, 1));
  EXPECT_EQ(Inflated(newInner, 0), Cleaned(ReleaseMembers()[0].data));
}

TEST(ZipClean, NotRebuildableIsInfectedNotCleanedWithTheReason) {
  MadeZip z = MakeZip(ReleaseMembers());
  // Four bytes nobody accounts for between the first two members.
  std::string gap = z.bytes.substr(0, z.locals[1]) + "GAP!" + z.bytes.substr(z.locals[1]);
  ZipArchive a;
  std::string why;
  // The unchanged archive supplies each entry's central and local offsets.
  ASSERT_EQ(ReadZipArchive(Data(z.bytes), z.bytes.size(), &a, &why), ZipRead::kOk);
  for (const ZipEntry& e : a.entries) {
    // In gap every central entry sits 4 bytes later, and the local offsets of members at or after
    // the gap move by 4. A member at locals[1] = L now points at L + 4.
    Put32At(&gap, z.central + 4 + (e.central - z.central) + 42, static_cast<uint32_t>(e.local >= z.locals[1] ? e.local + 4 : e.local));
  }
  // The directory offset moves too, so the archive reads as consistent and only the 4 unclaimed
  // bytes block an exact rebuild.
  Put32At(&gap, gap.size() - 6, static_cast<uint32_t>(z.central + 4));
  std::string rebuilt;
  const ArchiveReport r = Examine(gap, true, &rebuilt);
  ASSERT_FALSE(r.damaged) << r.reason;
  ASSERT_EQ(r.members.size(), 3u);
  for (const MemberFinding& f : r.members) {
    // Infected members are reported, but the file is not rewritten.
    EXPECT_EQ(f.result, kCheckNotRewritten);
    EXPECT_NE(f.reason.find("cannot be rebuilt exactly"), std::string::npos) << f.reason;
  }
  EXPECT_TRUE(rebuilt.empty());
}

TEST(ZipFile, CleanedInPlaceOrLeftAsItWas) {
  static Matcher matcher;
  TempDir dir;
  const std::string zip = MakeZip(ReleaseMembers()).bytes;
  const std::u16string path = dir.Path(u"release.zip");
  struct Case {
    const char* label;
    bool dryRun;
    bool refuse;
    int32_t memberResult;
  } cases[] = {{"clean", false, false, kCheckCleaned}, {"dry run", true, false, kCheckNotRewritten},
               {"hook refuses", false, true, kCheckNotRewritten}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WriteBytes(path, AsBytes(zip)));
    FileCheckOptions options;
    options.dryRun = c.dryRun;
    size_t seenOriginal = 0, seenCleaned = 0;
    // The hook lambda captures nothing, so its state reaches it through userData.
    struct Seen { size_t* original; size_t* cleaned; bool refuse; } seen{&seenOriginal, &seenCleaned, c.refuse};
    options.userData = &seen;
    options.beforeRewrite = [](const RewriteImages& images, void* user) {
      Seen* s = static_cast<Seen*>(user);
      *s->original = images.size;
      *s->cleaned = images.cleanedSize;
      // Returning false refuses the rewrite.
      return !s->refuse;
    };
    FileCheckReport report;
    ArchiveReport archive;
    CheckFileOrArchive(&matcher.m, path, options, ArchiveCheckOptions{}, &report, &archive);
    ASSERT_EQ(archive.members.size(), 3u);
    for (const MemberFinding& f : archive.members) EXPECT_EQ(f.result, c.memberResult) << f.name.text;
    Bytes now;
    ASSERT_TRUE(ReadBytes(path, &now));
    if (c.memberResult == kCheckCleaned) {
      EXPECT_EQ(seenOriginal, zip.size());
      // The hook sees the original size and the size to be written, and the latter must match what
      // lands on disk.
      EXPECT_EQ(seenCleaned, now.size());
      EXPECT_EQ(Inflated(AsString(now), 0), Cleaned(ReleaseMembers()[0].data));
    } else {
      // A dry run or a refusal leaves the file byte for byte as it was.
      EXPECT_EQ(AsString(now), zip);
      if (c.refuse) EXPECT_FALSE(archive.members[0].reason.empty());
    }
  }
}

TEST(ZipFile, ProgramWithAZipAfterItIsTakenOver) {
  static Matcher matcher;
  TempDir dir;
  const std::string stub = AsString(MakeCleanImage(4096, 2));
  // The offsets are not adjusted for the stub.
  const std::string sfx = MakeZip(ReleaseMembers(), "", stub, false).bytes;
  const std::u16string path = dir.Path(u"setup.exe");
  ASSERT_TRUE(WriteBytes(path, AsBytes(sfx)));
  FileCheckReport report;
  ArchiveReport archive;
  CheckFileOrArchive(&matcher.m, path, FileCheckOptions{}, ArchiveCheckOptions{}, &report, &archive);
  EXPECT_TRUE(archive.archive);
  // The clean stub makes the file itself clean; the infected members are cleaned in place and
  // reported separately.
  EXPECT_EQ(report.result, kCheckClean);
  ASSERT_EQ(archive.members.size(), 3u);
  EXPECT_EQ(archive.members[0].result, kCheckCleaned);
  Bytes now;
  ASSERT_TRUE(ReadBytes(path, &now));
  EXPECT_EQ(AsString(now).substr(0, stub.size()), stub);
  // A program whose end only looks like a zip's is examined as a program.
  std::string fake = AsString(MakeInfectedImage(4096)) + std::string("PK\x05\x06", 4) + std::string(18, '\0');
  Put16At(&fake, fake.size() - 14, 1);  // one member counted, none in a directory of 0 bytes
  Put16At(&fake, fake.size() - 12, 1);
  ASSERT_TRUE(WriteBytes(path, AsBytes(fake)));
  CheckFileOrArchive(&matcher.m, path, FileCheckOptions{}, ArchiveCheckOptions{}, &report, &archive);
  EXPECT_FALSE(archive.archive);
  // The note must explain why the file was not taken as an archive.
  EXPECT_FALSE(archive.note.empty());
  EXPECT_EQ(report.result, kCheckCleaned);
  // A zip inside a program with the program's own bytes after it: the program is examined whole.
  const Bytes infected = MakeInfectedImage(4096);
  // A zip with a clean stub, followed by an infected program's bytes; the test expects the file
  // not to be taken as an archive and the program to be cleaned.
  const std::string holder = MakeZip(ReleaseMembers(), "", AsString(MakeCleanImage(2048, 5))).bytes + AsString(infected);
  ASSERT_TRUE(WriteBytes(path, AsBytes(holder)));
  CheckFileOrArchive(&matcher.m, path, FileCheckOptions{}, ArchiveCheckOptions{}, &report, &archive);
  EXPECT_FALSE(archive.archive);
  EXPECT_EQ(report.result, kCheckCleaned);
}

}  // namespace
