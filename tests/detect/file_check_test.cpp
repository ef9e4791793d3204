// The file check on real files: results, exact bytes written back, and the original kept whole
// whenever the rewrite cannot be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "detect/file_check.h"
#include "detect/markers.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "samples/sample_image.h"
#include "tests/support/cleaned.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {
class FileCheck : public ::testing::Test {
 protected:
  void SetUp() override { InitMarkerMatcher(&matcher_); }
  void TearDown() override {
    PlatformInjectReplaceFault(ReplaceFault::kNone);
    MatcherDestroy(&matcher_);
  }
  // Writes the image to a file of the scratch folder and checks it.
  int32_t Check(const Bytes& image, const std::u16string& name = u"app.exe") {
    path_ = dir_.Path(name);
    EXPECT_TRUE(WriteBytes(path_, image));
    return CheckAndCleanFile(&matcher_, path_);
  }
  Bytes OnDisk() {
    Bytes bytes;
    EXPECT_TRUE(ReadBytes(path_, &bytes));
    return bytes;
  }
  // The folder holds the one file and nothing else: no temporary copy was left behind.
  void ExpectOnlyTheFile() { EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir_.path())); }

  PatternMatcher matcher_;
  TempDir dir_;
  std::u16string path_;
};

struct CheckCase {
  const char* name;
  Bytes image;
  int32_t result;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

Bytes Infected(int32_t size) {
  Bytes image = MakeImageHeader(size);
  PutVirusCopy(image, VirusCopy{}, size >= 4096 ? 0 : -1000 + 30);  // fits into 1023 bytes too
  image.resize(static_cast<size_t>(size));
  return image;
}

Bytes Changed(Bytes image, size_t at, uint8_t value) {
  image[at] = value;
  return image;
}

const CheckCase kCases[] = {
    {"reference layout", MakeInfectedImage(), kCheckCleaned},
    {"1023 bytes", Infected(1023), kCheckClean},
    {"1024 bytes", Infected(1024), kCheckCleaned},
    {"small-letter mz", Changed(Changed(MakeInfectedImage(), 0, 'm'), 1, 'z'), kCheckClean},
    {"other signature", Changed(MakeInfectedImage(), 1, 'X'), kCheckClean},
    {"three markers", Changed(MakeInfectedImage(), 100, 'x'), kCheckClean},
    {"infected, nothing to neutralise", [] {
       VirusCopy copy;
       copy.call = 2112;
       Bytes b = MakeImageHeader(4096);
       PutVirusCopy(b, copy);
       return b;
     }(), kCheckNotRewritten},
    {"clean program", MakeCleanImage(8192), kCheckClean},
};

class FileCheckCases : public FileCheck, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FileCheckCases, ResultAndBytes) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(c.result, Check(c.image));
  Bytes expected = c.result == kCheckCleaned ? Cleaned(c.image) : c.image;
  EXPECT_EQ(expected.size(), OnDisk().size());
  EXPECT_TRUE(expected == OnDisk());
  ExpectOnlyTheFile();
}

INSTANTIATE_TEST_SUITE_P(Images, FileCheckCases, ::testing::ValuesIn(kCases));

TEST_F(FileCheck, MissingFileAndEmptyPath) {
  EXPECT_EQ(kCheckClean, CheckAndCleanFile(&matcher_, dir_.Path(u"absent.exe")));
  EXPECT_EQ(kCheckClean, CheckAndCleanFile(&matcher_, u""));
  EXPECT_EQ(kCheckClean, CheckAndCleanFile(&matcher_, dir_.path()));  // a folder
}

// The copy's temporary name does not grow with the file's: a name of 255 characters is rewritten.
TEST_F(FileCheck, NameAtTheLengthLimitIsCleaned) {
  const std::u16string name = std::u16string(251, u'n') + u".exe";
  const Bytes image = MakeInfectedImage();
  EXPECT_EQ(kCheckCleaned, Check(image, name));
  EXPECT_TRUE(Cleaned(image) == OnDisk());
  EXPECT_EQ(std::vector<std::u16string>{name}, ListNames(dir_.path()));
}

TEST_F(FileCheck, UpperSizeBound) {
  Bytes image = MakeInfectedImage(33554432);
  EXPECT_EQ(kCheckCleaned, Check(image));
  EXPECT_TRUE(Cleaned(image) == OnDisk());
  image.push_back(0);
  EXPECT_EQ(kCheckClean, Check(image, u"big.exe"));
  EXPECT_TRUE(image == OnDisk());
}

// One buffer kept from file to file, as the checking threads keep theirs: sizes that grow, shrink
// and grow past what the buffer held, each file judged and written back on its own bytes only.
// Stale bytes of a larger image before must not reach a smaller one.
TEST_F(FileCheck, KeptBufferServesFilesOfEverySize) {
  const struct {
    int32_t size;
    bool infected;
  } files[] = {{4096, true},     {33554432, false}, {1024, false}, {8192, true},     {3 << 20, true},
               {2097152, false}, {2097153, true},   {4096, false}, {33554432, true}, {5000, false}};
  ImageBuffer buffer;
  FileCheckOptions options;
  options.buffer = &buffer;
  int n = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(testing::Message() << "file " << n << " of " << f.size << " bytes");
    const Bytes image = f.infected ? Infected(f.size) : MakeCleanImage(f.size, static_cast<uint32_t>(n + 1));
    const std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + n++)) + u".exe";
    path_ = dir_.Path(name);
    ASSERT_TRUE(WriteBytes(path_, image));
    FileCheckReport report;
    EXPECT_EQ(f.infected ? kCheckCleaned : kCheckClean, CheckFile(&matcher_, path_, options, &report));
    EXPECT_TRUE(report.examined);
    EXPECT_EQ(f.size, report.bytesRead);
    EXPECT_TRUE((f.infected ? Cleaned(image) : image) == OnDisk());
    EXPECT_GE(buffer.capacity, static_cast<size_t>(f.size));
  }
  ImageBufferFree(&buffer);
  EXPECT_EQ(nullptr, buffer.data);
  EXPECT_EQ(0u, buffer.capacity);
}

// A failed step of the rewrite must leave the original byte for byte, and no temporary file.
class RewriteFaults : public FileCheck, public ::testing::WithParamInterface<ReplaceFault> {};

TEST_P(RewriteFaults, OriginalStaysWhole) {
  const Bytes image = MakeInfectedImage();
  PlatformInjectReplaceFault(GetParam());
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  FileCheckReport report;
  EXPECT_EQ(kCheckNotRewritten, CheckFile(&matcher_, path_, FileCheckOptions{}, &report));
  EXPECT_FALSE(report.reason.empty()) << "a file left as it was says why";
  EXPECT_TRUE(image == OnDisk());
  ExpectOnlyTheFile();
}

INSTANTIATE_TEST_SUITE_P(Steps, RewriteFaults,
                         ::testing::Values(ReplaceFault::kCreateTemp, ReplaceFault::kWriteHalf, ReplaceFault::kFlush,
                                           ReplaceFault::kReplace));

TEST_F(FileCheck, BeyondFourGibibytesIsOutOfBounds) {
  // The size comes from a call that XP has, so the rerun with XP's calls leaves this to the first run.
  const char* xpFallbacks = std::getenv("QUARROW_TEST_XP_FALLBACKS");
  if (xpFallbacks != nullptr && xpFallbacks[0] == '1') GTEST_SKIP() << "its size comes from a call that XP has";
  // 4 GiB + 2 KiB taken as 32 bits would look like a 2 KiB file, and the rewrite would cut it.
  const Bytes head = MakeInfectedImage(2048);
  path_ = dir_.Path(u"huge.exe");
  ASSERT_TRUE(WriteBytes(path_, head));
  const int64_t size = (int64_t{1} << 32) + 2048;
#ifdef _WIN32
  HANDLE h = CreateFileW(Wide(path_), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD ignored;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = size;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
#else
  ASSERT_EQ(0, ::truncate(PosixBytesFromText(path_).c_str(), size));
#endif
  EXPECT_EQ(kCheckClean, CheckAndCleanFile(&matcher_, path_));
  PlatformFile* file = PlatformOpenForReading(path_);
  ASSERT_NE(nullptr, file);
  int64_t after = 0;
  EXPECT_TRUE(PlatformFileSize(file, &after));
  Bytes first(head.size());
  EXPECT_TRUE(PlatformReadAll(file, first.data(), first.size()));
  PlatformClose(file);
  EXPECT_EQ(size, after);
  EXPECT_TRUE(head == first);
}

#ifdef _WIN32
TEST_F(FileCheck, ReadOnlyFileIsNotTouched) {
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  ASSERT_TRUE(SetFileAttributesW(Wide(path_), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(kCheckNotRewritten, CheckAndCleanFile(&matcher_, path_));
  EXPECT_TRUE(image == OnDisk());
  EXPECT_NE(0u, GetFileAttributesW(Wide(path_)) & FILE_ATTRIBUTE_READONLY);
  ExpectOnlyTheFile();
  SetFileAttributesW(Wide(path_), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileCheck, FileInUseIsNotTouched) {
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  // Another program holds it open and lets others only read, as a running program's image does.
  HANDLE held = CreateFileW(Wide(path_), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(kCheckNotRewritten, CheckAndCleanFile(&matcher_, path_));
  CloseHandle(held);
  EXPECT_TRUE(image == OnDisk());
  ExpectOnlyTheFile();
}

TEST_F(FileCheck, HiddenAttributeSurvivesTheRewrite) {
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  ASSERT_TRUE(SetFileAttributesW(Wide(path_), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(kCheckCleaned, CheckAndCleanFile(&matcher_, path_));
  EXPECT_TRUE(Cleaned(image) == OnDisk());
  EXPECT_NE(0u, GetFileAttributesW(Wide(path_)) & FILE_ATTRIBUTE_HIDDEN);
}
#else
TEST_F(FileCheck, ReadOnlyFileIsNotTouched) {
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  ASSERT_EQ(0, ::chmod(Native(path_).c_str(), 0444));
  EXPECT_EQ(kCheckNotRewritten, CheckAndCleanFile(&matcher_, path_));
  EXPECT_TRUE(image == OnDisk());
  ExpectOnlyTheFile();
}

TEST_F(FileCheck, ModeSurvivesTheRewrite) {
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  ASSERT_EQ(0, ::chmod(Native(path_).c_str(), 0751));
  EXPECT_EQ(kCheckCleaned, CheckAndCleanFile(&matcher_, path_));
  struct stat info;
  ASSERT_EQ(0, ::stat(Native(path_).c_str(), &info));
  EXPECT_EQ(0751u, info.st_mode & 07777);
  EXPECT_TRUE(Cleaned(image) == OnDisk());
}

TEST_F(FileCheck, SymbolicLinkIsNeitherFollowedNorReplaced) {
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"real.bin");
  ASSERT_TRUE(WriteBytes(path_, image));
  const std::u16string link = dir_.Path(u"link.exe");
  ASSERT_EQ(0, ::symlink(Native(path_).c_str(), Native(link).c_str()));
  EXPECT_EQ(kCheckClean, CheckAndCleanFile(&matcher_, link));
  EXPECT_TRUE(image == OnDisk());
  struct stat info;
  ASSERT_EQ(0, ::lstat(Native(link).c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(FileCheck, NonUtf8NameIsCleanedInPlace) {
  const std::u16string name = PosixTextFromBytes(std::string("caf\xE9-\xFF.exe"));
  const Bytes image = MakeInfectedImage();
  EXPECT_EQ(kCheckCleaned, Check(image, name));
  EXPECT_TRUE(Cleaned(image) == OnDisk());
  EXPECT_EQ(std::vector<std::u16string>{name}, ListNames(dir_.path()));
}

// A real write failure: the system's file-size limit stops the rewrite half-way.
TEST_F(FileCheck, FileSizeLimitMidWriteKeepsTheOriginal) {
  const Bytes image = MakeInfectedImage(1 << 20);
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {512 * 1024, 512 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    PatternMatcher matcher;
    InitMarkerMatcher(&matcher);
    ::_exit(CheckAndCleanFile(&matcher, path_));
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(kCheckNotRewritten, WEXITSTATUS(status));
  EXPECT_TRUE(image == OnDisk());
  ExpectOnlyTheFile();
}

// As root, rewriting another user's file: the owner goes back first, then the mode, since a
// change of owner clears the set-user-id and set-group-id bits.
TEST_F(FileCheck, SetIdBitsSurviveARewriteByTheSuperuser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another user";
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  ASSERT_EQ(0, ::chown(Native(path_).c_str(), 65534, 65534));
  ASSERT_EQ(0, ::chmod(Native(path_).c_str(), 06755));
  EXPECT_EQ(kCheckCleaned, CheckAndCleanFile(&matcher_, path_));
  struct stat info;
  ASSERT_EQ(0, ::stat(Native(path_).c_str(), &info));
  EXPECT_EQ(06755u, info.st_mode & 07777);
  EXPECT_EQ(65534u, info.st_uid);
  EXPECT_EQ(65534u, info.st_gid);
  EXPECT_TRUE(Cleaned(image) == OnDisk());
}

// Killed at any moment, the check leaves the file whole (the original or the cleaned image) and
// no part of a temporary file: the new image has a name only from just before it takes the
// file's place.
TEST_F(FileCheck, KilledAtRandomMomentsLeavesNoTemporaryAndNoDamage) {
  const Bytes image = MakeInfectedImage(4 << 20);
  const Bytes cleaned = Cleaned(image);
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  auto runChild = [&] {
    pid_t child = ::fork();
    if (child == 0) {
      PatternMatcher matcher;
      InitMarkerMatcher(&matcher);
      ::_exit(CheckAndCleanFile(&matcher, path_));
    }
    return child;
  };
  // One whole run gives the span over which the kills are spread.
  auto begun = std::chrono::steady_clock::now();
  pid_t first = runChild();
  ASSERT_GT(first, 0);
  int status = 0;
  ASSERT_EQ(first, ::waitpid(first, &status, 0));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
  std::mt19937 random(8);
  int damaged = 0, leftovers = 0, partial = 0, finished = 0;
  const int kKills = 40;
  for (int round = 0; round < kKills; ++round) {
    ASSERT_TRUE(WriteBytes(path_, image));
    pid_t child = runChild();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<uint32_t>(span.count() + 1)));
    ::kill(child, SIGKILL);
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    const Bytes after = OnDisk();
    if (after == cleaned) ++finished;
    if (after != image && after != cleaned) ++damaged;
    for (const std::u16string& name : ListNames(dir_.path())) {
      if (name == u"app.exe") continue;
      ++leftovers;
      // Short and of fixed length, so that a file whose name is at the limit is rewritten too.
      EXPECT_EQ(16u, name.size()) << Narrow(name);
      EXPECT_EQ(0u, name.rfind(u".qr-", 0)) << Narrow(name);
      Bytes copy;
      if (!ReadBytes(dir_.Path(name), &copy) || (copy != cleaned && copy != image)) ++partial;
      ::unlink(Native(dir_.Path(name)).c_str());
    }
  }
  std::printf("  %d kills over %lld us (%d files cleaned before the kill): %d damaged, %d copies left beside "
              "(%d of them not whole)\n",
              kKills, static_cast<long long>(span.count()), finished, damaged, leftovers, partial);
  EXPECT_EQ(0, damaged);
  // POSIX cannot put an unnamed file in another's place in one call: it is named, swapped with
  // the file, and what came out is removed. A kill in those few calls leaves a copy beside the
  // file, but only a whole one (the cleaned image, or the original once swapped out).
  EXPECT_EQ(0, partial);
  // Named only for those few calls, a copy is left by a few kills in a hundred at most; named
  // from its creation on, by most of them. The bound tells the two apart, whatever the timing.
  EXPECT_LE(leftovers, 4) << "the copy is named well before it takes the file's place";
}

TEST_F(FileCheck, FolderWithoutWriteRightKeepsTheOriginal) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any folder";
  const Bytes image = MakeInfectedImage();
  path_ = dir_.Path(u"app.exe");
  ASSERT_TRUE(WriteBytes(path_, image));
  ASSERT_EQ(0, ::chmod(Native(dir_.path()).c_str(), 0555));
  EXPECT_EQ(kCheckNotRewritten, CheckAndCleanFile(&matcher_, path_));
  ::chmod(Native(dir_.path()).c_str(), 0755);
  EXPECT_TRUE(image == OnDisk());
  ExpectOnlyTheFile();
}
#endif
}  // namespace
