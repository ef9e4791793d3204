// Real, clean PE files are never judged infected and never touched: Wine's own Windows modules,
// from its install folder natively and from C:\windows\system32 of the test's prefix under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "detect/file_check.h"
#include "detect/markers.h"
#include "detect/matcher.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Where Debian's Wine keeps its 64-bit Windows modules; the prefix's system32 holds copies.
fs::path CorpusFolder() {
#ifdef _WIN32
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return fs::path();
  return fs::path(std::wstring(folder, length));
#else
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"}) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) return fs::path(candidate);
  }
  return fs::path();
#endif
}

bool IsModuleName(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == ".dll" || extension == ".exe";
}

// Every .dll and .exe of the folder, sorted by name, so that a sample is the same every run.
std::vector<fs::path> ModuleFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file(error) && IsModuleName(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool ReadWhole(const fs::path& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size)));
}


class CleanCorpus : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = CorpusFolder();
    if (folder_.empty()) GTEST_SKIP() << "no folder of Wine's 64-bit Windows modules on this system";
    files_ = ModuleFiles(folder_);
    ASSERT_FALSE(files_.empty()) << "no .dll or .exe in " << folder_.string();
    InitMarkerMatcher(&matcher_);
    ASSERT_EQ(matcher_.ready, 1);
  }
  void TearDown() override {
    if (matcher_.engine != nullptr) MatcherDestroy(&matcher_);
  }

  fs::path folder_;
  std::vector<fs::path> files_;
  PatternMatcher matcher_{nullptr, 0};
};

TEST_F(CleanCorpus, NoModuleIsJudgedInfected) {
  int examined = 0;
  Bytes image;
  for (const fs::path& file : files_) {
    ASSERT_TRUE(ReadWhole(file, &image)) << file.string();
    if (image.size() < static_cast<size_t>(kMinImageSize) || image.size() > static_cast<size_t>(kMaxImageSize)) continue;
    ++examined;
    Bytes before = image;
    EXPECT_FALSE(IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher_)) << file.string();
    EXPECT_TRUE(image == before) << "the test changed the image of " << file.string();
    // The same module with the four markers written into it is judged infected, so the clean
    // verdicts above come from a search that works on these images.
    if (examined % 25 == 1) {
      size_t step = image.size() / 5;
      for (int id = 0; id < kMarkerCount; ++id) {
        std::string marker = InfectionMarkers[id];
        std::copy(marker.begin(), marker.end(), image.begin() + static_cast<std::ptrdiff_t>(step * static_cast<size_t>(id + 1)));
      }
      EXPECT_TRUE(IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher_))
          << file.string() << " with the markers written in";
    }
  }
  // Nearly all of them lie within the bounds; a corpus of tiny stubs would prove nothing.
  EXPECT_GE(examined * 2, static_cast<int>(files_.size())) << "in " << folder_.string();
}

// A copy of every seventh module, and of the largest, goes through the whole file check.
TEST_F(CleanCorpus, FileCheckLeavesModulesUntouched) {
  std::vector<fs::path> sample;
  for (size_t i = 0; i < files_.size(); i += 7) sample.push_back(files_[i]);
  std::error_code error;
  auto largest = std::max_element(files_.begin(), files_.end(), [&error](const fs::path& a, const fs::path& b) {
    return fs::file_size(a, error) < fs::file_size(b, error);
  });
  sample.push_back(*largest);

  TempDir dir;
  Bytes original, after;
  for (const fs::path& file : sample) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(ReadWhole(file, &original));
    std::u16string copy = dir.Path(FromPath(file.filename()));
    ASSERT_TRUE(WriteBytes(copy, original));
    fs::file_time_type stamp = fs::last_write_time(ToPath(copy), error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(CheckAndCleanFile(&matcher_, copy), kCheckClean);
    ASSERT_TRUE(ReadWhole(ToPath(copy), &after));
    EXPECT_TRUE(after == original) << "the file check changed the file";
    EXPECT_TRUE(fs::last_write_time(ToPath(copy), error) == stamp) << "the file was written";
  }
  // Nothing but the copies is left in the folder: no temporary file of a rewrite.
  std::vector<std::u16string> names = ListNames(dir.path());
  EXPECT_LE(names.size(), sample.size());
  for (const std::u16string& name : names) {
    EXPECT_TRUE(IsModuleName(ToPath(name))) << Narrow(name);
  }
}

}  // namespace
