// Throughput of the detection engine over real PE files: the infection test over Wine's Windows
// modules held in memory, single-pattern and marker searches over a 32 MiB image, and the file
// check over a folder tree of copies. The infection test and the marker searches run once on the
// best path the processor has and once held to the scalar path, beside Hyperscan searching the
// same four caseless literals over the same bytes. Google Benchmark prints bytes_per_second in
// units of 2^20; bench/run adds a summary in MB/s (10^6 bytes per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/xattr.h>

#include "detect/file_check.h"
#include "detect/markers.h"
#include "detect/match_engine.h"
#include "detect/matcher.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

#if QUARROW_BENCH_HYPERSCAN
#include <hs.h>
#endif

namespace fs = std::filesystem;

namespace {

// Rates are per second of the process's CPU time: the machine is shared, and wall-clock figures
// would measure the neighbours' load as well.
void ReportBytes(benchmark::State& state, int64_t bytesPerIteration) {
  state.SetBytesProcessed(state.iterations() * bytesPerIteration);
}

// QUARROW_BENCH_CORPUS names another folder of .dll and .exe files.
fs::path CorpusFolder() {
  if (const char* chosen = std::getenv("QUARROW_BENCH_CORPUS")) return fs::path(chosen);
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"}) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) return fs::path(candidate);
  }
  return fs::path();
}

bool IsModuleName(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == ".dll" || extension == ".exe";
}

struct Corpus {
  std::vector<fs::path> paths;               // sorted
  std::vector<std::vector<uint8_t>> images;  // the files within the size bounds, whole
  int64_t bytes = 0;
};

// Read once, shared by every benchmark.
const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    fs::path folder = CorpusFolder();
    std::error_code error;
    if (folder.empty()) return c;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      if (it->is_regular_file(error) && IsModuleName(it->path())) c.paths.push_back(it->path());
    }
    std::sort(c.paths.begin(), c.paths.end());
    for (const fs::path& path : c.paths) {
      uintmax_t size = fs::file_size(path, error);
      if (error || size < static_cast<uintmax_t>(kMinImageSize) || size > static_cast<uintmax_t>(kMaxImageSize)) continue;
      std::vector<uint8_t> image(static_cast<size_t>(size));
      std::ifstream in(path, std::ios::binary);
      if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size))) continue;
      c.bytes += static_cast<int64_t>(size);
      c.images.push_back(std::move(image));
    }
    return c;
  }();
  return corpus;
}

// 32 MiB of real module bytes, the corpus laid end to end.
const std::vector<uint8_t>& BigImage() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(kMaxImageSize));
    for (const auto& module : TheCorpus().images) {
      size_t room = static_cast<size_t>(kMaxImageSize) - out.size();
      out.insert(out.end(), module.begin(), module.begin() + static_cast<std::ptrdiff_t>(std::min(room, module.size())));
      if (out.size() == static_cast<size_t>(kMaxImageSize)) break;
    }
    return out;
  }();
  return image;
}

bool HaveCorpus(benchmark::State& state) {
  if (!TheCorpus().images.empty()) return true;
  state.SkipWithError("no corpus: set QUARROW_BENCH_CORPUS to a folder of .dll and .exe files");
  return false;
}

const char* PathName(int32_t path) {
  switch (path) {
    case kMatchPathAvx512Vbmi: return "avx512vbmi";
    case kMatchPathAvx512: return "avx512";
    case kMatchPathAvx2: return "avx2";
    case kMatchPathSse2: return "sse2";
    default: return "scalar";
  }
}

// The marker matcher, held to the path of the benchmark's argument; the label names the path
// its searches really take.
void InitBenchMatcher(benchmark::State& state, PatternMatcher* matcher) {
  InitMarkerMatcher(matcher);
  MatchEngineSetSearchPath(matcher->engine, static_cast<int32_t>(state.range(0)));
  state.SetLabel(PathName(MatchEngineChosenPath(matcher->engine)));
}

void BM_IsInfectedCorpus(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  const Corpus& corpus = TheCorpus();
  PatternMatcher matcher;
  InitBenchMatcher(state, &matcher);
  int64_t infected = 0;
  for (auto _ : state) {
    for (const auto& image : corpus.images) {
      infected += IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher) ? 1 : 0;
    }
  }
  MatcherDestroy(&matcher);
  ReportBytes(state, corpus.bytes);
  state.counters["files"] = static_cast<double>(corpus.images.size());
  state.counters["infected"] = static_cast<double>(infected);
}

// One search as the neutralisation makes it: its own matcher, built, searched and freed. The
// pattern does not occur, so the whole image is scanned.
void BM_FindFirstFrom32MiB(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  const std::vector<uint8_t>& image = BigImage();
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(InfectionMarkers[0]);
  int32_t length = static_cast<int32_t>(std::strlen(InfectionMarkers[0]));
  int32_t found = 0;
  for (auto _ : state) {
    found = FindFirstFrom(0, static_cast<int32_t>(image.size()), image.data(), marker, length);
    benchmark::DoNotOptimize(found);
  }
  ReportBytes(state, static_cast<int64_t>(image.size()));
  state.counters["found"] = found;
}

void CountMatch(int32_t, int32_t, void* userData) { ++*static_cast<int64_t*>(userData); }

// The marker matcher's search alone, over real bytes and over bytes made to stop the skip often.
void MarkerSearch(benchmark::State& state, const std::vector<uint8_t>& text) {
  PatternMatcher matcher;
  InitBenchMatcher(state, &matcher);
  int64_t matches = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MatcherSearch(&matcher, text.data(), static_cast<int32_t>(text.size()), CountMatch, &matches));
  }
  MatcherDestroy(&matcher);
  ReportBytes(state, static_cast<int64_t>(text.size()));
  state.counters["matches/search"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}

void BM_MarkerSearch32MiB(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  MarkerSearch(state, BigImage());
}

// Every window ends in a block that begins some marker: the skip never helps.
const std::vector<uint8_t>& DenseText() {
  static const std::vector<uint8_t> text = [] {
    const std::string unit = "rootdiuses winsource\\rtl\\sys\\sysconbin\\dcc32.ex";
    std::vector<uint8_t> out(static_cast<size_t>(kMaxImageSize));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    return out;
  }();
  return text;
}

void BM_MarkerSearch32MiBDense(benchmark::State& state) { MarkerSearch(state, DenseText()); }

#if QUARROW_BENCH_HYPERSCAN
// Hyperscan with the four markers as caseless literals, in block mode, told of every match as
// the matcher's callback is; the flags are set as the infection test sets them.
struct Hyperscan {
  hs_database_t* database = nullptr;
  hs_scratch_t* scratch = nullptr;
  Hyperscan() {
    const char* literals[kMarkerCount];
    size_t lengths[kMarkerCount];
    unsigned flags[kMarkerCount];
    unsigned ids[kMarkerCount];
    for (int id = 0; id < kMarkerCount; ++id) {
      literals[id] = InfectionMarkers[id];
      lengths[id] = std::strlen(InfectionMarkers[id]);
      flags[id] = HS_FLAG_CASELESS;
      ids[id] = static_cast<unsigned>(id);
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(literals, flags, ids, lengths, kMarkerCount, HS_MODE_BLOCK, nullptr, &database,
                             &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      database = nullptr;
      return;
    }
    if (hs_alloc_scratch(database, &scratch) != HS_SUCCESS) scratch = nullptr;
  }
  ~Hyperscan() {
    hs_free_scratch(scratch);
    hs_free_database(database);
  }
};

int SetFoundFlag(unsigned id, unsigned long long, unsigned long long, unsigned, void* context) {
  static_cast<uint8_t*>(context)[id] = 1;
  return 0;
}

int CountHyperscanMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
  ++*static_cast<int64_t*>(context);
  return 0;
}

bool HaveHyperscan(benchmark::State& state, const Hyperscan& hs) {
  if (hs.scratch != nullptr) return true;
  state.SkipWithError("Hyperscan could not compile the markers");
  return false;
}

void BM_HyperscanCorpus(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  const Corpus& corpus = TheCorpus();
  Hyperscan hs;
  if (!HaveHyperscan(state, hs)) return;
  int64_t infected = 0;
  for (auto _ : state) {
    for (const auto& image : corpus.images) {
      uint8_t found[kMarkerCount] = {};
      hs_scan(hs.database, reinterpret_cast<const char*>(image.data()), static_cast<unsigned>(image.size()), 0,
              hs.scratch, SetFoundFlag, found);
      infected += (found[0] && found[1] && found[2] && found[3]) ? 1 : 0;
    }
  }
  ReportBytes(state, corpus.bytes);
  state.counters["files"] = static_cast<double>(corpus.images.size());
  state.counters["infected"] = static_cast<double>(infected);
}

void HyperscanSearch(benchmark::State& state, const std::vector<uint8_t>& text) {
  Hyperscan hs;
  if (!HaveHyperscan(state, hs)) return;
  int64_t matches = 0;
  for (auto _ : state) {
    hs_scan(hs.database, reinterpret_cast<const char*>(text.data()), static_cast<unsigned>(text.size()), 0,
            hs.scratch, CountHyperscanMatch, &matches);
  }
  ReportBytes(state, static_cast<int64_t>(text.size()));
  state.counters["matches/search"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}

void BM_Hyperscan32MiB(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  HyperscanSearch(state, BigImage());
}

void BM_Hyperscan32MiBDense(benchmark::State& state) { HyperscanSearch(state, DenseText()); }
#endif

// The file check over a folder tree of copies of every fourth module (warm in the page cache).
void BM_CheckAndCleanFileTree(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  const Corpus& corpus = TheCorpus();
  TempDir dir;
  std::vector<std::u16string> files;
  int64_t bytes = 0;
  for (size_t i = 0; i < corpus.images.size(); i += 4) {
    std::u16string folder = dir.Path(u"tree/" + std::u16string(1, static_cast<char16_t>(u'a' + i % 7)) + u"/sub");
    MakeFolder(folder);
    std::u16string path = folder + kPathSeparator + u"module" + PosixTextFromBytes(std::to_string(i)) + u".dll";
    if (!WriteBytes(path, corpus.images[i])) continue;
    files.push_back(path);
    bytes += static_cast<int64_t>(corpus.images[i].size());
  }
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  int64_t listed = 0;
  for (auto _ : state) {
    for (const std::u16string& path : files) listed += CheckAndCleanFile(&matcher, path) > 0 ? 1 : 0;
  }
  MatcherDestroy(&matcher);
  ReportBytes(state, bytes);
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["listed"] = static_cast<double>(listed);
}

// The rewrite of one infected file of 1 MiB, carrying over none or some user attributes (each
// copied onto the cleaned copy, read back and compared). Making the file is not timed.
void BM_RewriteInfectedFile(benchmark::State& state) {
  TempDir dir;
  const std::u16string path = dir.Path(u"app.exe");
  const std::string native = PosixBytesFromText(path);
  const Bytes image = MakeInfectedImage(1 << 20);
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  int64_t cleaned = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteBytes(path, image);
    for (int64_t i = 0; i < state.range(0); ++i) {
      const std::string name = "user.bench" + std::to_string(i);
      ::setxattr(native.c_str(), name.c_str(), "value", 5, 0);
    }
    state.ResumeTiming();
    cleaned += CheckAndCleanFile(&matcher, path) == kCheckCleaned ? 1 : 0;
  }
  MatcherDestroy(&matcher);
  state.counters["cleaned"] = static_cast<double>(cleaned);
}

// An image of real module bytes with copies of the virus spread over it, or (copies < 0) 1 MiB
// packed with -copies copies of 49 bytes each: the worst case for searches that restart.
std::vector<uint8_t> ImageWithCopies(int64_t copies) {
  const std::string uses = InfectionMarkers[0], sysconst = InfectionMarkers[1];
  const std::string prologue = "\x55\x8B\xEC";
  auto putCopy = [&](std::vector<uint8_t>& image, size_t at) {
    // uses windows, two routines, marker 1, the calling routine, the call into the second routine
    std::string copy = uses + prologue + prologue + sysconst + prologue;
    const uint32_t entry = static_cast<uint32_t>(at + uses.size() + 3);
    const uint32_t call = static_cast<uint32_t>(at + copy.size());
    const uint32_t displacement = entry - call - 5;
    copy += '\xE8';
    for (int i = 0; i < 4; ++i) copy += static_cast<char>(displacement >> (8 * i));
    std::memcpy(image.data() + at, copy.data(), copy.size());
    return copy.size();
  };
  std::vector<uint8_t> image;
  if (copies < 0) {
    image.assign(1 << 20, 0);
    size_t at = 1024;
    for (int64_t k = 0; k < -copies; ++k) at += putCopy(image, at);
  } else {
    image = BigImage();
    for (int64_t k = 0; k < copies; ++k) putCopy(image, static_cast<size_t>(4096 + k * (image.size() - 8192) / copies));
  }
  const std::string others = std::string(InfectionMarkers[2]) + " " + InfectionMarkers[3];
  image[0] = 'M';
  image[1] = 'Z';
  std::memcpy(image.data() + 64, others.data(), others.size());
  return image;
}

// What the file check does with an image in memory: the infection test and the neutralisation.
// 0 copies is the clean 32 MiB image; every other case should cost at most four times as much.
void BM_CheckImage(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  const std::vector<uint8_t> original = ImageWithCopies(state.range(0));
  std::vector<uint8_t> image = original;
  PatternMatcher matcher;
  InitMarkerMatcher(&matcher);
  bool infected = false, changed = false;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(image.data(), original.data(), image.size());
    state.ResumeTiming();
    infected = IsInfected(static_cast<int32_t>(image.size()), image.data(), &matcher);
    changed = infected && NeutralizeInfection(image.data(), static_cast<int32_t>(image.size()));
  }
  MatcherDestroy(&matcher);
  ReportBytes(state, static_cast<int64_t>(image.size()));
  state.counters["infected"] = infected;
  state.counters["changed"] = changed;
}

// Argument: the path the marker matcher is held to (best, AVX-512 without VBMI, AVX2 as most
// processors have it, scalar).
BENCHMARK(BM_IsInfectedCorpus)->Arg(kMatchPathBest)->Arg(kMatchPathAvx512)->Arg(kMatchPathAvx2)->Arg(kMatchPathScalar)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#if QUARROW_BENCH_HYPERSCAN
BENCHMARK(BM_HyperscanCorpus)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#endif
BENCHMARK(BM_FindFirstFrom32MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MarkerSearch32MiB)->Arg(kMatchPathBest)->Arg(kMatchPathAvx2)->Arg(kMatchPathScalar)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#if QUARROW_BENCH_HYPERSCAN
BENCHMARK(BM_Hyperscan32MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif
BENCHMARK(BM_MarkerSearch32MiBDense)->Arg(kMatchPathBest)->Arg(kMatchPathAvx2)->Arg(kMatchPathScalar)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#if QUARROW_BENCH_HYPERSCAN
BENCHMARK(BM_Hyperscan32MiBDense)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif
BENCHMARK(BM_RewriteInfectedFile)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CheckAndCleanFileTree)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CheckImage)->Arg(0)->Arg(1)->Arg(64)->Arg(1024)->Arg(-21378)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("quarrow build", QUARROW_BENCH_BUILD);
  benchmark::AddCustomContext("corpus", CorpusFolder().string() + ", " + std::to_string(TheCorpus().images.size()) +
                                            " files, " + std::to_string(TheCorpus().bytes) + " bytes");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
