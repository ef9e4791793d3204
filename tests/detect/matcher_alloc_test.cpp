// Every allocation of the matcher made to fail in turn, in creation, adding, building and
// searching: each failure gives its documented result, and the matcher stays usable.
//
// Leaks: in the sanitizer build each test ends with a leak check of its own, so a leak fails the
// test that made it. Elsewhere run the sweep under valgrind:
//   valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=1
//     build/<dir>/tests/detect/detect_tests --gtest_filter='*Alloc*'
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "detect/file_check.h"
#include "detect/markers.h"
#include "detect/match_engine.h"
#include "detect/matcher.h"
#include "detect/matcher_alloc.h"
#include "tests/detect/reference_matcher.h"
#include "samples/sample_image.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QUARROW_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QUARROW_LEAK_CHECK 1
#endif
#endif

namespace {

struct PatternSet {
  const char* name;
  std::vector<std::string> patterns;  // id = index
};

void PrintTo(const PatternSet& set, std::ostream* out) { *out << set.name; }

std::vector<PatternSet> PatternSets() {
  return {
      {"ShortOnly", {"a", "Zq", "zQ"}},
      {"LongOnly", {"uses windows", "abc", "ABC"}},
      {"Mixed", {"a", "uses windows", "xY", "rootdir", std::string(300, 'k')}},
  };
}

std::vector<reference::Pattern> ReferencePatterns(const PatternSet& set, int32_t without = -1) {
  std::vector<reference::Pattern> out;
  for (size_t i = 0; i < set.patterns.size(); ++i) {
    if (static_cast<int32_t>(i) == without) continue;
    out.push_back({std::vector<uint8_t>(set.patterns[i].begin(), set.patterns[i].end()), static_cast<int32_t>(i)});
  }
  return out;
}

// Every pattern of the set occurs in it, some in other case, one flush with the end.
std::vector<uint8_t> TextFor(const PatternSet& set) {
  std::string text = "..";
  for (const std::string& p : set.patterns) text += p + "--" + p + "~";
  text += "USES WINDOWS zq " + set.patterns.back();
  return std::vector<uint8_t>(text.begin(), text.end());
}

void Record(int32_t position, int32_t id, void* userData) {
  static_cast<std::vector<reference::Call>*>(userData)->push_back({position, id});
}

// Adds the set's patterns with failures off, all but the one at `without`.
void AddAll(PatternMatcher* matcher, const PatternSet& set, int32_t without = -1) {
  for (size_t i = 0; i < set.patterns.size(); ++i) {
    if (static_cast<int32_t>(i) == without) continue;
    ASSERT_EQ(MatcherAddPattern(matcher, set.patterns[i].data(), static_cast<int32_t>(set.patterns[i].size()),
                                static_cast<int32_t>(i)),
              1);
  }
}

// A search with failures off agrees with the reference over these patterns.
void ExpectSearchAgrees(PatternMatcher* matcher, const std::vector<reference::Pattern>& patterns,
                        const std::vector<uint8_t>& text) {
  MatcherFailAllocation(0);
  std::vector<reference::Group> expected = reference::ExpectedGroups(patterns, text.data(), text.size());
  std::vector<reference::Call> calls;
  int32_t result = MatcherSearch(matcher, text.data(), static_cast<int32_t>(text.size()), Record, &calls);
  EXPECT_EQ(reference::Compare(expected, calls), "");
  EXPECT_EQ(result, static_cast<int32_t>(reference::CountOf(expected)));
}

// A search that fails with the code and reports nothing.
void ExpectSearchFails(PatternMatcher* matcher, const std::vector<uint8_t>& text, int32_t code) {
  std::vector<reference::Call> calls;
  EXPECT_EQ(MatcherSearch(matcher, text.data(), static_cast<int32_t>(text.size()), Record, &calls), code);
  EXPECT_TRUE(calls.empty());
}

class AllocationFailures : public testing::Test {
 protected:
  void TearDown() override {
    MatcherFailAllocation(0);
#ifdef QUARROW_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked (see the report above)";
#endif
  }
};

class AllocationFailuresPerSet : public AllocationFailures, public testing::WithParamInterface<PatternSet> {};

// The long-only set's matcher as this processor builds it: the vector way. Where the processor
// has no vector path the engine takes the scalar one, and the test is skipped.
class VectorBuiltMatcher : public AllocationFailures {
 protected:
  void SetUp() override {
    MatcherCreate(&matcher_);
    AddAll(&matcher_, set_);
    MatcherPrepare(&matcher_);
    ASSERT_EQ(matcher_.ready, 1);
    if (MatchEngineChosenPath(matcher_.engine) == kMatchPathScalar) GTEST_SKIP() << "this processor has no vector path";
  }
  void TearDown() override {
    MatcherDestroy(&matcher_);
    AllocationFailures::TearDown();
  }
  const PatternSet set_ = PatternSets()[1];
  const std::vector<uint8_t> text_ = TextFor(set_);
  PatternMatcher matcher_{};
};

TEST_F(AllocationFailures, FailedCreateLeavesNoEngine) {
  MatcherFailAllocation(0);
  PatternMatcher probe;
  MatcherCreate(&probe);
  long count = MatcherAllocationCount();
  MatcherDestroy(&probe);
  ASSERT_GE(count, 1);
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    PatternMatcher matcher;
    MatcherFailAllocation(n);
    MatcherCreate(&matcher);
    MatcherFailAllocation(0);
    EXPECT_EQ(matcher.engine, nullptr);
    EXPECT_EQ(matcher.ready, 0);
    EXPECT_EQ(MatcherAddPattern(&matcher, "abc", 3, 0), kMatcherNoEngine);
    EXPECT_EQ(MatcherPrepare(&matcher), kMatcherNoEngine);
    std::vector<reference::Call> calls;
    EXPECT_EQ(MatcherSearch(&matcher, "abc", 3, Record, &calls), kMatcherNoEngine);
    EXPECT_TRUE(calls.empty());
    MatcherDestroy(&matcher);
  }
}

// Each pattern in turn is the one whose add fails; the add may come before or after a build.
TEST_P(AllocationFailuresPerSet, FailedAddRegistersNothing) {
  const PatternSet& set = GetParam();
  std::vector<uint8_t> text = TextFor(set);
  for (int32_t victim = 0; victim < static_cast<int32_t>(set.patterns.size()); ++victim) {
    const std::string& pattern = set.patterns[static_cast<size_t>(victim)];
    for (bool builtBefore : {false, true}) {
      PatternMatcher probe;
      MatcherCreate(&probe);
      AddAll(&probe, set, victim);
      if (builtBefore) MatcherPrepare(&probe);
      MatcherFailAllocation(0);
      ASSERT_EQ(MatcherAddPattern(&probe, pattern.data(), static_cast<int32_t>(pattern.size()), victim), 1);
      long count = MatcherAllocationCount();
      MatcherDestroy(&probe);
      ASSERT_GE(count, 1);
      for (long n = 1; n <= count; ++n) {
        SCOPED_TRACE("pattern " + std::to_string(victim) + (builtBefore ? " after a build" : "") + ", allocation " +
                     std::to_string(n) + " of " + std::to_string(count));
        PatternMatcher matcher;
        MatcherCreate(&matcher);
        AddAll(&matcher, set, victim);
        if (builtBefore) MatcherPrepare(&matcher);
        MatcherFailAllocation(n);
        EXPECT_EQ(MatcherAddPattern(&matcher, pattern.data(), static_cast<int32_t>(pattern.size()), victim), 0);
        ExpectSearchAgrees(&matcher, ReferencePatterns(set, victim), text);
        // The same add succeeds once memory is there again.
        EXPECT_EQ(MatcherAddPattern(&matcher, pattern.data(), static_cast<int32_t>(pattern.size()), victim), 1);
        ExpectSearchAgrees(&matcher, ReferencePatterns(set), text);
        MatcherDestroy(&matcher);
      }
    }
  }
}

TEST_P(AllocationFailuresPerSet, FailedBuildLeavesHandleUnpreparedAndRetries) {
  const PatternSet& set = GetParam();
  std::vector<uint8_t> text = TextFor(set);
  PatternMatcher probe;
  MatcherCreate(&probe);
  AddAll(&probe, set);
  MatcherFailAllocation(0);
  MatcherPrepare(&probe);
  long count = MatcherAllocationCount();
  MatcherDestroy(&probe);
  ASSERT_GE(count, 1);
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    PatternMatcher matcher;
    MatcherCreate(&matcher);
    AddAll(&matcher, set);
    MatcherFailAllocation(n);
    EXPECT_EQ(MatcherPrepare(&matcher), 0);
    EXPECT_EQ(matcher.ready, 0);
    // The search tries the build again, and it fails the same way.
    MatcherFailAllocation(n);
    ExpectSearchFails(&matcher, text, kMatcherNotPrepared);
    EXPECT_EQ(matcher.ready, 0);
    ExpectSearchAgrees(&matcher, ReferencePatterns(set), text);
    EXPECT_EQ(matcher.ready, 1);
    MatcherDestroy(&matcher);
  }
}

// The scratch copy belongs to the scalar path, which every set can be made to take. Without it
// the text is not searched: a negative code, never "0 occurrences".
TEST_P(AllocationFailuresPerSet, FailedSearchScratchGivesNoMemoryAndReportsNothing) {
  const PatternSet& set = GetParam();
  std::vector<uint8_t> text = TextFor(set);
  PatternMatcher matcher;
  MatcherCreate(&matcher);
  AddAll(&matcher, set);
  MatchEngineSetSearchPath(matcher.engine, kMatchPathScalar);
  MatcherPrepare(&matcher);
  ASSERT_EQ(matcher.ready, 1);
  MatcherFailAllocation(0);
  MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), nullptr, nullptr);
  long count = MatcherAllocationCount();
  ASSERT_GE(count, 1);
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    MatcherFailAllocation(n);
    ExpectSearchFails(&matcher, text, kMatcherSearchNoMemory);
    EXPECT_EQ(matcher.ready, 1);
    ExpectSearchAgrees(&matcher, ReferencePatterns(set), text);
  }
  MatcherDestroy(&matcher);
}

// An engine built the vector way and then capped to the scalar path needs the tables it was
// built without; when they cannot be made, its searches fail (-4) until they can.
TEST_F(VectorBuiltMatcher, MissingScalarTablesGiveNotPrepared) {
  MatcherFailAllocation(1);
  MatchEngineSetSearchPath(matcher_.engine, kMatchPathScalar);
  MatcherFailAllocation(0);
  ExpectSearchFails(&matcher_, text_, kMatcherNotPrepared);
  // Capped again with memory there, the tables are made and the search answers.
  MatchEngineSetSearchPath(matcher_.engine, kMatchPathScalar);
  ExpectSearchAgrees(&matcher_, ReferencePatterns(set_), text_);
}

// The vector path reads the text in place: once built, its search needs no memory at all, and so
// gives the same answer whatever the heap does.
TEST_F(VectorBuiltMatcher, VectorSearchAllocatesNothing) {
  MatcherFailAllocation(0);
  MatcherSearch(&matcher_, text_.data(), static_cast<int32_t>(text_.size()), nullptr, nullptr);
  EXPECT_EQ(MatcherAllocationCount(), 0);
  MatcherFailAllocation(1);
  std::vector<reference::Call> calls;
  int32_t result = MatcherSearch(&matcher_, text_.data(), static_cast<int32_t>(text_.size()), Record, &calls);
  MatcherFailAllocation(0);
  std::vector<reference::Pattern> patterns = ReferencePatterns(set_);
  std::vector<reference::Group> expected = reference::ExpectedGroups(patterns, text_.data(), text_.size());
  EXPECT_EQ(reference::Compare(expected, calls), "");
  EXPECT_EQ(result, static_cast<int32_t>(reference::CountOf(expected)));
}

// A pattern added to a ready handle: the search rebuilds, and a failed rebuild (or, on the
// scalar path, a scratch copy not had after it) is a failed search, never "0 occurrences".
TEST_P(AllocationFailuresPerSet, FailedRebuildAfterAddToReadyHandleGivesANegativeCode) {
  const PatternSet& set = GetParam();
  std::vector<uint8_t> text = TextFor(set);
  const int32_t last = static_cast<int32_t>(set.patterns.size()) - 1;
  const std::string& added = set.patterns.back();
  PatternMatcher probe;
  MatcherCreate(&probe);
  AddAll(&probe, set, last);
  MatcherPrepare(&probe);
  MatcherAddPattern(&probe, added.data(), static_cast<int32_t>(added.size()), last);
  MatcherFailAllocation(0);
  MatcherSearch(&probe, text.data(), static_cast<int32_t>(text.size()), nullptr, nullptr);
  long count = MatcherAllocationCount();
  MatcherDestroy(&probe);
  ASSERT_GE(count, 1);  // the rebuild at the least; the scalar path takes its tables and a scratch copy too
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    PatternMatcher matcher;
    MatcherCreate(&matcher);
    AddAll(&matcher, set, last);
    MatcherPrepare(&matcher);
    ASSERT_EQ(matcher.ready, 1);
    ASSERT_EQ(MatcherAddPattern(&matcher, added.data(), static_cast<int32_t>(added.size()), last), 1);
    MatcherFailAllocation(n);
    std::vector<reference::Call> calls;
    const int32_t result = MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), Record, &calls);
    EXPECT_TRUE(result == kMatcherNotPrepared || result == kMatcherSearchNoMemory) << result;
    // The last allocation is the scalar path's scratch copy; every earlier one is the rebuild's.
    if (MatchEngineChosenPath(matcher.engine) == kMatchPathScalar) {
      EXPECT_EQ(result, n == count ? kMatcherSearchNoMemory : kMatcherNotPrepared);
    } else {
      EXPECT_EQ(result, kMatcherNotPrepared);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(matcher.ready, 1);
    ExpectSearchAgrees(&matcher, ReferencePatterns(set), text);
    MatcherDestroy(&matcher);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, AllocationFailuresPerSet, testing::ValuesIn(PatternSets()),
                         [](const testing::TestParamInfo<PatternSet>& item) { return std::string(item.param.name); });

// The window searches of the neutralisation build no matcher: they take no memory, so a lack of
// it cannot change their answers.
TEST_F(AllocationFailures, WindowSearchesTakeNoMemory) {
  Bytes image = MakeInfectedImage();
  const uint8_t* marker = reinterpret_cast<const uint8_t*>("uses windows");
  const int32_t size = static_cast<int32_t>(image.size());
  for (long failAt : {0L, 1L}) {
    MatcherFailAllocation(failAt);
    EXPECT_EQ(1000, FindFirstFrom(0, size, image.data(), marker, 12));
    EXPECT_EQ(1650, FindLastPrologue(0, size, image.data()));
    EXPECT_EQ(0, MatcherAllocationCount());
  }
}

// An infected image is judged infected only when the test's search could run.
TEST_F(AllocationFailures, InfectionTestIsFalseWhenItsSearchFails) {
  Bytes image = MakeInfectedImage();
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  ASSERT_EQ(matcher.ready, 1);
  // Only the scalar path's search can run out of memory.
  MatchEngineSetSearchPath(matcher.engine, kMatchPathScalar);
  MatcherFailAllocation(0);
  ASSERT_TRUE(IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher));
  long count = MatcherAllocationCount();
  ASSERT_GE(count, 1);
  const Bytes clean = MakeCleanImage(4096);
  for (long n = 1; n <= count; ++n) {
    MatcherFailAllocation(n);
    EXPECT_FALSE(IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher)) << "allocation " << n;
    // Neither image passes for clean: neither was searched.
    for (const Bytes* each : {static_cast<const Bytes*>(&image), &clean}) {
      MatcherFailAllocation(n);
      EXPECT_EQ(TestInfection(static_cast<int32_t>(each->size()), each->data(), &matcher), InfectionTest::kNotSearched)
          << "allocation " << n;
    }
  }
  MatcherFailAllocation(0);
  EXPECT_EQ(TestInfection(static_cast<int32_t>(clean.size()), clean.data(), &matcher), InfectionTest::kClean);
  MatcherFailAllocation(0);
  EXPECT_TRUE(IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher));
  MatcherDestroy(&matcher);
}

// A marker matcher built while memory ran out: without an engine or with a marker missing no
// image is infected; a failed preparation is made up by the first search.
TEST_F(AllocationFailures, MarkerMatcherBuiltUnderFailure) {
  Bytes image = MakeInfectedImage();
  const Bytes clean = MakeCleanImage(4096);
  const int32_t size = static_cast<int32_t>(image.size());
  // Where creation and the four adds end, counted on a matcher made step by step.
  MatcherFailAllocation(0);
  PatternMatcher probe;
  MatcherCreate(&probe);
  long afterCreate = MatcherAllocationCount();
  for (int id = 0; id < kMarkerCount; ++id) {
    MatcherAddPattern(&probe, InfectionMarkers[id], static_cast<int32_t>(std::strlen(InfectionMarkers[id])), id);
  }
  long afterAdds = MatcherAllocationCount();
  MatcherPrepare(&probe);
  long total = MatcherAllocationCount();
  MatcherDestroy(&probe);
  ASSERT_GT(total, afterAdds);
  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
    PatternMatcher matcher;
    MatcherFailAllocation(n);
    InitMarkerMatcher(&matcher);
    MatcherFailAllocation(0);
    // Every failure leaves the matcher short of whole, and a front end refuses to scan with it.
    EXPECT_FALSE(MarkerMatcherWhole(&matcher));
    // A marker short: a clean image is no more known clean than an infected one is known
    // infected. Only unprepared, the test's search makes the preparation up.
    const InfectionTest expected = n > afterAdds ? InfectionTest::kClean : InfectionTest::kNotSearched;
    EXPECT_EQ(TestInfection(static_cast<int32_t>(clean.size()), clean.data(), &matcher), expected);
    EXPECT_EQ(MarkerMatcherWhole(&matcher), n > afterAdds);
    EXPECT_EQ(IsInfected(size, image.data(), &matcher), n > afterAdds);
    EXPECT_EQ(matcher.engine == nullptr, n <= afterCreate);
    EXPECT_EQ(matcher.ready, n > afterCreate ? 1 : 0);
    MatcherDestroy(&matcher);
  }
}

// A whole marker matcher, and none: what InitMarkerMatcher leaves with memory to spare is whole.
TEST_F(AllocationFailures, MarkerMatcherWholeOnlyWithFourMarkersPrepared) {
  MatcherFailAllocation(0);
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  EXPECT_TRUE(MarkerMatcherWhole(&matcher));
  MatcherDestroy(&matcher);
  EXPECT_FALSE(MarkerMatcherWhole(nullptr));
  // Four patterns, but not prepared yet.
  MatcherCreate(&matcher);
  for (int id = 0; id < kMarkerCount; ++id) {
    MatcherAddPattern(&matcher, InfectionMarkers[id], static_cast<int32_t>(std::strlen(InfectionMarkers[id])), id);
  }
  EXPECT_FALSE(MarkerMatcherWhole(&matcher));
  MatcherPrepare(&matcher);
  EXPECT_TRUE(MarkerMatcherWhole(&matcher));
  MatcherDestroy(&matcher);
}

// The file check of a file that could not be searched, for each way the search can fail.
struct UnsearchedCase {
  const char* name;
  long failAtInit;    // allocation of InitMarkerMatcher that fails, or 0
  bool scratchFails;  // the scalar path's scratch copy of the file's search fails
};

void PrintTo(const UnsearchedCase& c, std::ostream* out) { *out << c.name; }

class FileNotSearched : public AllocationFailures, public testing::WithParamInterface<UnsearchedCase> {
 protected:
  void TearDown() override {
    MatchEngineSetNewEnginePath(kMatchPathBest);
    AllocationFailures::TearDown();
  }
  TempDir dir_;
};

TEST_P(FileNotSearched, IsReportedNotSearchedAndLeftAsItWas) {
  const UnsearchedCase& c = GetParam();
  MatchEngineSetNewEnginePath(kMatchPathScalar);
  PatternMatcher matcher;
  MatcherFailAllocation(c.failAtInit);
  InitMarkerMatcher(&matcher);
  MatcherFailAllocation(0);
  struct {
    const char* name;
    Bytes image;
    int32_t expected;
  } files[] = {
      {"infected.exe", MakeInfectedImage(), kCheckNotSearched},
      {"clean.exe", MakeCleanImage(4096), kCheckNotSearched},
      {"small.exe", MakeImageHeader(1000), kCheckClean},  // below the bounds: never searched
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string name = file.name;
    const std::u16string path = dir_.Path(std::u16string(name.begin(), name.end()));
    ASSERT_TRUE(WriteBytes(path, file.image));
    for (bool full : {true, false}) {
      // The file's search makes the first allocation after the build.
      MatcherFailAllocation(c.scratchFails ? 1 : 0);
      FileCheckReport report;
      const int32_t result =
          full ? CheckFile(&matcher, path, FileCheckOptions{}, &report) : CheckAndCleanFile(&matcher, path);
      MatcherFailAllocation(0);
      if (full) {
        EXPECT_EQ(result, file.expected);
        EXPECT_EQ(report.result, file.expected);
        EXPECT_EQ(report.failure, FileReadFailure::kNone);
        EXPECT_EQ(report.examined, file.expected != kCheckNotSearched && file.image.size() >= 1024);
        EXPECT_EQ(report.reason, file.expected == kCheckNotSearched ? "could not be searched: out of memory" : "");
      } else {
        EXPECT_EQ(result, kCheckClean);  // the dialog-facing check keeps its three values
      }
      Bytes now;
      ASSERT_TRUE(ReadBytes(path, &now));
      EXPECT_EQ(now, file.image);
    }
  }
  MatcherDestroy(&matcher);
}

INSTANTIATE_TEST_SUITE_P(Ways, FileNotSearched,
                         testing::Values(UnsearchedCase{"NoEngine", 1, false},
                                         // The engine, then three blocks per marker: 13 is the last marker's.
                                         UnsearchedCase{"LastMarkerNotAdded", 13, false},
                                         UnsearchedCase{"NoScratchCopy", 0, true}),
                         [](const testing::TestParamInfo<UnsearchedCase>& item) { return std::string(item.param.name); });

}  // namespace
