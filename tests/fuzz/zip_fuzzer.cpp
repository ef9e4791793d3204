// libFuzzer target: the zip reader, the examination and the rebuild on arbitrary bytes. Whatever
// the input, nothing is read outside it (the sanitizers abort), and a rebuild that is handed out
// reads back as an archive in which nothing infected is left. Built and run by tests/fuzz/run;
// the committed corpus is replayed by every test run (tests/archive/corpus_replay.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_check.h"
#include "archive/zip_reader.h"
#include "detect/markers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PatternMatcher* markers = [] {
    static PatternMatcher matcher;
    return InitMarkerMatcher(&matcher);
  }();
  // Small bounds: an input of a few KiB still reaches every one of them.
  ArchiveCheckOptions options;
  options.limits.memberMost = 1u << 20;
  options.limits.inflatedMost = 4u << 20;
  options.limits.ratioFloor = 64u << 10;
  options.allFiles = size > 0 && (data[0] & 1) != 0;
  ArchiveReport report;
  std::string rebuilt;
  ExamineArchiveImage(markers, data, size, true, options, &report, &rebuilt);
  if (rebuilt.empty()) return 0;
  ArchiveReport again;
  const uint8_t* image = reinterpret_cast<const uint8_t*>(rebuilt.data());
  ExamineArchiveImage(markers, image, rebuilt.size(), false, options, &again, nullptr);
  if (!again.archive) {
    std::fprintf(stderr, "a rebuilt archive does not read back: %s\n", again.reason.c_str());
    std::abort();
  }
  for (const MemberFinding& f : again.members) {
    if (f.verdict == MemberVerdict::kInfected) {
      std::fprintf(stderr, "a rebuilt archive still holds an infected member: %s\n", f.name.text.c_str());
      std::abort();
    }
  }
  return 0;
}
