// A user's write made while the file check runs is never undone: another thread writes ten bytes
// into the infected file, or saves a new build over it (write a new name, rename), at a random
// moment of the check. Whatever the moment, the write is there afterwards; a file cleaned is the
// cleaned image with the write on top, a file not rewritten gives result 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "detect/file_check.h"
#include "detect/markers.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "samples/sample_image.h"
#include "tests/support/temp_dir.h"

namespace {
using Clock = std::chrono::steady_clock;

enum class Writer { kInPlace, kSavedOver };
void PrintTo(Writer w, std::ostream* os) { *os << (w == Writer::kInPlace ? "in place" : "saved over"); }

// Far from the virus copy at the start, so the neutralisation does not touch it.
constexpr size_t kWriteAt = 3 * 1024 * 1024;
const std::string kWritten = "user-edit!";  // ten bytes

// Big enough that reading, neutralising and flushing take a while; the flush to disk makes a
// 32 MiB round last more than a second here.
constexpr int32_t kImageSize = 8 * 1024 * 1024;
#ifdef _WIN32
constexpr int kRounds = 12;
#else
constexpr int kRounds = 25;
#endif

// Writes as a user's tool would: opens the file anew, retrying while the system refuses it
// (a file held by the check may refuse writers), and reports when the write was made.
bool WriteInPlace(const std::u16string& path) {
  for (int attempt = 0; attempt < 20000; ++attempt) {
    std::fstream file(ToPath(path), std::ios::in | std::ios::out | std::ios::binary);
    if (file) {
      file.seekp(static_cast<std::streamoff>(kWriteAt));
      file.write(kWritten.data(), static_cast<std::streamsize>(kWritten.size()));
      file.close();
      if (!file.fail()) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

bool SaveOver(const std::u16string& path, const Bytes& build) {
  const std::u16string fresh = path + u".new";
  if (!WriteBytes(fresh, build)) return false;
  for (int attempt = 0; attempt < 20000; ++attempt) {
    std::error_code error;
    std::filesystem::rename(ToPath(fresh), ToPath(path), error);
    if (!error) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

class ConcurrentWriter : public ::testing::TestWithParam<Writer> {};

TEST_P(ConcurrentWriter, NoWriteIsUndone) {
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  TempDir dir;
  const std::u16string path = dir.Path(u"app.exe");
  const Bytes original = MakeInfectedImage(kImageSize);
  Bytes cleaned = original;
  ASSERT_TRUE(NeutralizeInfection(cleaned.data(), kImageSize));
  Bytes edited = original, cleanedEdited = cleaned;
  std::copy(kWritten.begin(), kWritten.end(), edited.begin() + kWriteAt);
  std::copy(kWritten.begin(), kWritten.end(), cleanedEdited.begin() + kWriteAt);
  Bytes build = MakeCleanImage(kImageSize, 7);  // the new build: clean, another content

  // How long one check takes here, so that the writes fall all over it.
  ASSERT_TRUE(WriteBytes(path, original));
  const Clock::time_point begun = Clock::now();
  ASSERT_EQ(kCheckCleaned, CheckAndCleanFile(&matcher, path));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count();

  std::mt19937 random(20261216);
  int lost = 0, notRewritten = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(WriteBytes(path, original));
    const auto delay = std::chrono::microseconds(random() % static_cast<uint32_t>(span * 6 / 5 + 1));
    bool written = false;
    std::thread writer([&] {
      std::this_thread::sleep_for(delay);
      written = GetParam() == Writer::kInPlace ? WriteInPlace(path) : SaveOver(path, build);
    });
    const int32_t result = CheckAndCleanFile(&matcher, path);
    writer.join();
    ASSERT_TRUE(written) << "round " << round;
    Bytes after;
    ASSERT_TRUE(ReadBytes(path, &after));
    ASSERT_EQ(static_cast<size_t>(kImageSize), after.size());
    if (GetParam() == Writer::kInPlace) {
      // The write is there, on the cleaned image or on the original one (then result 1).
      const bool kept = after == cleanedEdited || (after == edited && result == kCheckNotRewritten);
      if (!kept) ++lost;
      ASSERT_NE(kCheckClean, result) << "round " << round;
    } else {
      if (after != build) ++lost;
    }
    if (result == kCheckNotRewritten) ++notRewritten;
  }
  std::printf("  %d rounds, check of %lld us, %d lost writes, %d files left as they were (result 1)\n", kRounds,
              static_cast<long long>(span), lost, notRewritten);
  EXPECT_EQ(0, lost);
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir.path()));
  MatcherDestroy(&matcher);
}


// The same two writers at the worst instant: after the last check, right before the
// replacement. The other program's file is what stays, and the check gives result 1.
struct LastInstant {
  Writer writer;
  std::u16string path;
  Bytes build;
  bool written = false;
};

void WriteAtTheLastInstant(void* context) {
  LastInstant* at = static_cast<LastInstant*>(context);
  at->written = at->writer == Writer::kInPlace ? WriteInPlace(at->path) : SaveOver(at->path, at->build);
}

TEST_P(ConcurrentWriter, WriteAtTheLastInstantStays) {
#ifdef _WIN32
  // At that instant the check still holds the file: it keeps writers out, and Wine lets no
  // rename over it either. The random rounds above reach the moments after it is let go.
  GTEST_SKIP() << "no other program reaches a file the check holds";
#endif
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  TempDir dir;
  LastInstant at{GetParam(), dir.Path(u"app.exe"), MakeCleanImage(kImageSize, 7)};
  const Bytes original = MakeInfectedImage(kImageSize);
  Bytes edited = original;
  std::copy(kWritten.begin(), kWritten.end(), edited.begin() + kWriteAt);
  ASSERT_TRUE(WriteBytes(at.path, original));
  PlatformInjectBeforeReplace(WriteAtTheLastInstant, &at);
  EXPECT_EQ(kCheckNotRewritten, CheckAndCleanFile(&matcher, at.path));
  PlatformInjectBeforeReplace(nullptr, nullptr);
  ASSERT_TRUE(at.written);
  Bytes after;
  ASSERT_TRUE(ReadBytes(at.path, &after));
  EXPECT_TRUE(after == (GetParam() == Writer::kInPlace ? edited : at.build));
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir.path()));
  MatcherDestroy(&matcher);
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentWriter, ::testing::Values(Writer::kInPlace, Writer::kSavedOver));

#ifndef _WIN32
// A program that holds the file open for writing when the copy is to take its place may write
// at any later moment: the file is left to it, and its write is there afterwards. Replaced, the
// write would land in the removed original.
struct HeldOpen {
  std::string path;
  int fd = -1;
};

void OpenForWritingAndHold(void* context) {
  HeldOpen* held = static_cast<HeldOpen*>(context);
  held->fd = ::open(held->path.c_str(), O_WRONLY | O_CLOEXEC);
}

TEST(ConcurrentWriterHeldOpen, FileHeldOpenForWritingStaysAndItsWriteWithIt) {
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  TempDir dir;
  const std::u16string path = dir.Path(u"app.exe");
  const Bytes original = MakeInfectedImage(1 << 20);
  ASSERT_TRUE(WriteBytes(path, original));
  HeldOpen held{ToPath(path).string()};
  PlatformInjectBeforeReplace(OpenForWritingAndHold, &held);
  FileCheckReport report;
  EXPECT_EQ(kCheckNotRewritten, CheckFile(&matcher, path, FileCheckOptions{}, &report));
  PlatformInjectBeforeReplace(nullptr, nullptr);
  ASSERT_GE(held.fd, 0);
  EXPECT_EQ("open for writing by another program", report.reason);
  ASSERT_EQ(static_cast<ssize_t>(kWritten.size()), ::pwrite(held.fd, kWritten.data(), kWritten.size(), 4096));
  ::close(held.fd);
  Bytes edited = original;
  std::copy(kWritten.begin(), kWritten.end(), edited.begin() + 4096);
  Bytes after;
  ASSERT_TRUE(ReadBytes(path, &after));
  EXPECT_TRUE(after == edited);
  EXPECT_EQ(std::vector<std::u16string>{u"app.exe"}, ListNames(dir.path()));
  MatcherDestroy(&matcher);
}
#endif
}  // namespace
