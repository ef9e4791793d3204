// The manifest reader of the tests, over the product's own line parser.
#include "tests/support/manifest_records.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/temp_dir.h"

// Reads the whole manifest at once and splits it on '\n'. A manifest that is missing or cannot be
// opened gives an empty list, just as an empty file does.
std::vector<BackupRecord> ReadManifest(const std::u16string& backupFolder) {
  std::vector<BackupRecord> records;
  Bytes text;
  if (!ReadBytes(ManifestPath(backupFolder), &text)) return records;
  std::istringstream in(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(in, line);) {
    BackupRecord record;
    std::string error;
    // A line that fails to parse fails the test, but its record is still pushed, so the count of
    // records matches the count of lines.
    EXPECT_TRUE(ParseManifestLine(line, &record, &error)) << error << ": " << line;
    records.push_back(record);
  }
  return records;
}
