// The ordered pool of file checks on its own: every file delivered once, in the order given,
// never two deliveries at once, with the right result, whatever the jobs and wherever a large
// file or a missing one stands; and a stop that hands on the rest unchecked, still in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "detect/markers.h"
#include "samples/sample_image.h"
#include "tests/support/temp_dir.h"
#include "tools/quarrow-scan/check_pipeline.h"

namespace {

enum class Kind { kClean, kInfected, kLarge, kMissing };

struct PipelineCase {
  const char* name;
  int jobs;
  int files;
  std::vector<int> large;  // indexes of files of 6 MiB, which hold their checker a while
};
void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

Kind KindOf(const PipelineCase& c, int i) {
  for (int at : c.large) {
    if (at == i) return Kind::kLarge;
  }
  if (i % 23 == 5) return Kind::kMissing;
  return i % 7 == 3 ? Kind::kInfected : Kind::kClean;
}

struct Tree {
  TempDir dir;
  std::vector<std::u16string> paths;
  std::vector<Bytes> images;
  std::vector<Kind> kinds;
};

void MakeTree(const PipelineCase& c, Tree* tree) {
  for (int i = 0; i < c.files; ++i) {
    const Kind kind = KindOf(c, i);
    const std::string number = std::to_string(i);
    const std::u16string path = tree->dir.Path(u"f" + std::u16string(number.begin(), number.end()) + u".exe");
    Bytes image;
    if (kind == Kind::kInfected) image = MakeInfectedImage(4096 + 512 * (i % 5));
    if (kind == Kind::kClean) image = MakeCleanImage(2048 + 1024 * (i % 3), static_cast<uint32_t>(i + 1));
    if (kind == Kind::kLarge) image = MakeInfectedImage(6 << 20);
    if (kind != Kind::kMissing) {
      ASSERT_TRUE(WriteBytes(path, image));
    }
    tree->paths.push_back(path);
    tree->images.push_back(image);
    tree->kinds.push_back(kind);
  }
}

struct Delivered {
  std::vector<CheckedFile> files;
  std::atomic<int> inside{0};
  int overlaps = 0;
};

class CheckPipelineCases : public ::testing::TestWithParam<PipelineCase> {
 protected:
  void SetUp() override { InitMarkerMatcher(&matcher_); }
  void TearDown() override { MatcherDestroy(&matcher_); }

  // Runs every file of the tree through a pipeline of the case's jobs; stopAfter > 0 raises the
  // stop once that many files were delivered.
  void Run(const Tree& tree, int jobs, Delivered* out, int stopAfter = 0) {
    std::atomic<int> stop{0};
    CheckPipeline pipeline;
    pipeline.matcher = &matcher_;
    pipeline.stop = &stop;
    pipeline.deliver = [&](const CheckedFile& file) {
      if (out->inside.fetch_add(1) != 0) ++out->overlaps;
      out->files.push_back(file);
      if (stopAfter > 0 && static_cast<int>(out->files.size()) == stopAfter) stop.store(1);
      out->inside.fetch_sub(1);
    };
    std::string error;
    const int started = CheckPipelineStart(&pipeline, jobs, &error);
    EXPECT_EQ(jobs - 1, started) << error;
    for (const std::u16string& path : tree.paths) CheckPipelineSubmit(&pipeline, path);
    CheckPipelineFinish(&pipeline);
  }

  PatternMatcher matcher_;
};

TEST_P(CheckPipelineCases, EveryFileOnceInOrderWithItsResult) {
  const PipelineCase& c = GetParam();
  Tree tree;
  MakeTree(c, &tree);
  Delivered got;
  Run(tree, c.jobs, &got);
  EXPECT_EQ(0, got.overlaps);
  ASSERT_EQ(tree.paths.size(), got.files.size());
  for (size_t i = 0; i < tree.paths.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "file " << i);
    const CheckedFile& file = got.files[i];
    EXPECT_EQ(tree.paths[i], file.path);
    const Kind kind = tree.kinds[i];
    EXPECT_EQ(kind == Kind::kMissing ? FileReadFailure::kOpen : FileReadFailure::kNone, file.report.failure);
    EXPECT_EQ(kind == Kind::kInfected || kind == Kind::kLarge ? kCheckCleaned : kCheckClean, file.report.result);
    if (kind == Kind::kMissing) continue;
    Bytes now;
    ASSERT_TRUE(ReadBytes(tree.paths[i], &now));
    EXPECT_EQ(now.size(), tree.images[i].size());
    EXPECT_EQ(kind == Kind::kClean, now == tree.images[i]);
  }
}

// Files not taken when the stop comes are handed on unexamined and stay as they were; those in
// work are finished whole. Nothing after the stop is lost from the order.
TEST_P(CheckPipelineCases, StopHandsOnTheRestUncheckedInOrder) {
  const PipelineCase& c = GetParam();
  Tree tree;
  MakeTree(c, &tree);
  Delivered got;
  const int stopAfter = c.files / 3;
  Run(tree, c.jobs, &got, stopAfter);
  EXPECT_EQ(0, got.overlaps);
  ASSERT_EQ(tree.paths.size(), got.files.size());
  int unexamined = 0;
  for (size_t i = 0; i < tree.paths.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "file " << i);
    const CheckedFile& file = got.files[i];
    EXPECT_EQ(tree.paths[i], file.path);
    if (static_cast<int>(i) < stopAfter) continue;
    if (tree.kinds[i] == Kind::kMissing) continue;
    Bytes now;
    ASSERT_TRUE(ReadBytes(tree.paths[i], &now));
    if (!file.report.examined) {
      ++unexamined;
      EXPECT_EQ(kCheckClean, file.report.result);
      EXPECT_TRUE(now == tree.images[i]);  // left exactly as it was
    } else {
      EXPECT_EQ(tree.kinds[i] == Kind::kClean, now == tree.images[i]);
    }
  }
  // The window holds at most 16 files per job, so beyond that many after the stop some files were
  // never taken: memory stays bounded, and the stop is not left until the end.
  if (c.files - stopAfter > 16 * c.jobs) {
    EXPECT_GT(unexamined, 0);
  }
}

const PipelineCase kPipelineCases[] = {
    {"two jobs, small files past the window", 2, 150, {}},
    {"two jobs, a large file first", 2, 120, {0}},
    {"two jobs, large files among the rest", 2, 120, {10, 11, 60}},
    {"three jobs", 3, 150, {40}},
    {"eight jobs, fewer files than the window", 8, 20, {}},
    {"eight jobs, large file last", 8, 200, {199}},
};
INSTANTIATE_TEST_SUITE_P(Jobs, CheckPipelineCases, ::testing::ValuesIn(kPipelineCases));

}  // namespace
