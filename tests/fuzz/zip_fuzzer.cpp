// libFuzzer target: the zip reader, the examination and the rebuild on arbitrary bytes. Whatever
// the input, nothing is read outside it (the sanitizers abort), and a rebuild that is handed out
// reads back as an archive of the same members behind a stub of the same length. Built and run by tests/fuzz/run;
// the committed corpus is replayed by every test run (tests/fuzz/corpus_replay.cpp).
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
  // It must read back as an archive of as many members. (Nothing infected left is not promised:
  // the neutralisation of a crafted image may leave the four texts elsewhere in it, as it may in
  // any program.)
  ZipArchive before, after;
  std::string why;
  const uint8_t* image = reinterpret_cast<const uint8_t*>(rebuilt.data());
  if (ReadZipArchive(data, size, &before, &why) != ZipRead::kOk ||
      ReadZipArchive(image, rebuilt.size(), &after, &why) != ZipRead::kOk ||
      before.entries.size() != after.entries.size() || before.prefixEnd != after.prefixEnd) {
    std::fprintf(stderr, "a rebuilt archive does not read back as the same archive: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
