// What quarrow-scan writes: one line per finding, the unreadable files, the progress line and the
// summary, as text or as JSON. Nothing here writes; every function gives the line to write.
#pragma once

#include <cstdint>
#include <string>

struct ScanTotals {
  int64_t seen = 0;      // entries that are not folders, and files named directly
  int64_t examined = 0;  // read whole
  int64_t bytesRead = 0;
  int64_t infected = 0;
  int64_t cleaned = 0;
  int64_t notCleaned = 0;
  int64_t unreadable = 0;  // files and folders that could not be read, missing paths among them
  double seconds = 0;
};

// The path as UTF-8 for a terminal or a log: control characters, and whatever is not valid
// UTF-8 on the system (lone surrogates), written as \xHH of their bytes.
std::string EscapedPath(const std::u16string& path);

// "PATH: cleaned", "PATH: infected, not cleaned", "PATH: infected" (dry run), with a newline.
std::string FindingLine(const std::u16string& path, int32_t result, bool dryRun, bool json);
// "PATH: cannot read (REASON)", with a newline.
std::string UnreadableLine(const std::u16string& path, const std::string& reason, bool json);
std::string SummaryText(const ScanTotals& totals, bool dryRun, bool json);
// One line without its end, at most width columns: counts, speed and the folder, shortened.
std::string ProgressLine(const ScanTotals& totals, const std::u16string& folder, size_t width);
