// Leftovers of an interrupted clean, examined over the platform's files and listings. A leftover
// is redundant only when the bytes prove it: the same as a file beside it, the infected original
// of a file beside it that holds exactly its cleaned form, or exactly the cleaned form of a file
// beside it that is still infected (which this scan cleans to those very bytes).
#include "scan/leftovers.h"

#include <cstdint>
#include <string>
#include <vector>

#include "detect/neutralize.h"
#include "detect/image_bounds.h"
#include "detect/markers.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "platform/temp_name.h"
#include "platform/utf8.h"
#include "platform/write_beside.h"

namespace {
using Bytes = std::vector<uint8_t>;

std::u16string NameOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

std::u16string FolderOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

// The whole file, when it has exactly size bytes; false otherwise (the size is asked first, so a
// file of another size costs one open).
bool ReadIfSized(const std::u16string& path, int64_t size, Bytes* bytes) {
  PlatformFile* file = PlatformOpenForReading(path);
  if (file == nullptr) return false;
  int64_t actual = 0;
  bool ok = PlatformFileSize(file, &actual) && actual == size;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = PlatformReadAll(file, bytes->data(), bytes->size());
  }
  PlatformClose(file);
  return ok;
}

// The cleaned form of an image, when it is infected and the clean changes it.
bool CleanedForm(PatternMatcher* matcher, const Bytes& image, Bytes* cleaned) {
  const int32_t size = static_cast<int32_t>(image.size());
  if (!IsInfected(size, image.data(), matcher)) return false;
  *cleaned = image;
  return NeutralizeInfection(cleaned->data(), size);
}

// The first file beside the leftover that proves it redundant; false when none does.
bool FindRedundancy(PatternMatcher* matcher, const std::u16string& path, const Bytes& leftover, LeftoverReport* report) {
  Bytes cleanedLeftover;
  const bool leftoverInfected = CleanedForm(matcher, leftover, &cleanedLeftover);
  const std::u16string folder = FolderOf(path);
  const std::u16string own = NameOf(path);
  std::vector<std::u16string> siblings;
  PlatformEntry entry;
  PlatformListing* listing = PlatformListOpen(folder.empty() ? std::u16string(1, u'.') + kPathSeparator : folder, &entry);
  if (listing == nullptr) return false;
  do {
    if (entry.isDirectory || entry.name.empty() || entry.name == own || IsTemporaryName(entry.name)) continue;
    siblings.push_back(entry.name);
  } while (PlatformListNext(listing, &entry));
  PlatformListClose(listing);

  Bytes sibling, cleanedSibling;
  for (const std::u16string& name : siblings) {
    if (!ReadIfSized(folder + name, static_cast<int64_t>(leftover.size()), &sibling)) continue;
    report->sibling = name;
    if (sibling == leftover) {
      report->relation = LeftoverRelation::kSameBytes;
      return true;
    }
    if (leftoverInfected && sibling == cleanedLeftover) {
      report->relation = LeftoverRelation::kOriginalOf;
      return true;
    }
    if (CleanedForm(matcher, sibling, &cleanedSibling) && cleanedSibling == leftover) {
      report->relation = LeftoverRelation::kCleanedFormOf;
      return true;
    }
  }
  report->sibling.clear();
  return false;
}
}  // namespace

bool IsLeftoverPath(const std::u16string& path) { return IsTemporaryName(NameOf(path)); }

LeftoverReport ExamineLeftover(PatternMatcher* matcher, const std::u16string& path, bool mayRemove) {
  LeftoverReport report;
  // This process's own file in work (another job's clean in this folder) is no leftover.
  if (BesideNameInUse(path) || PlatformPathKind(path) != kPathFile) return report;
  PlatformFile* file = PlatformOpenForReading(path);
  int64_t size = 0;
  if (file == nullptr || !PlatformFileSize(file, &size)) {
    report.verdict = PlatformPathKind(path) == kPathFile ? LeftoverVerdict::kUnreadable : LeftoverVerdict::kGone;
    report.reason = PlatformLastErrorText();
    PlatformClose(file);
    return report;
  }
  // Only what the file check would read is compared: a larger one is named and left to it.
  report.verdict = LeftoverVerdict::kUnrelated;
  if (size == 0) {
    // An empty one holds nothing that could be lost.
    report.verdict = LeftoverVerdict::kRedundant;
    report.relation = LeftoverRelation::kEmpty;
    report.reason = "dry run";
    if (mayRemove && PlatformRemoveIfUnused(file, path, &report.reason)) report.verdict = LeftoverVerdict::kRemoved;
  } else if (size <= kMaxImageSize) {
    Bytes image(static_cast<size_t>(size));
    if (!PlatformReadAll(file, image.data(), image.size())) {
      report.verdict = LeftoverVerdict::kUnreadable;
      report.reason = PlatformLastErrorText();
    } else if (FindRedundancy(matcher, path, image, &report)) {
      report.verdict = LeftoverVerdict::kRedundant;
      report.reason = "dry run";
      if (mayRemove && PlatformRemoveIfUnused(file, path, &report.reason)) report.verdict = LeftoverVerdict::kRemoved;
    }
  }
  PlatformClose(file);
  return report;
}

std::string LeftoverText(const LeftoverReport& report) {
  const std::string kLeft = "left by an interrupted clean";
  std::string relation;
  switch (report.relation) {
    case LeftoverRelation::kSameBytes: relation = "the same as "; break;
    case LeftoverRelation::kOriginalOf: relation = "the infected original of "; break;
    case LeftoverRelation::kCleanedFormOf: relation = "the cleaned form of "; break;
    case LeftoverRelation::kEmpty: relation = "empty"; break;
  }
  switch (report.verdict) {
    case LeftoverVerdict::kGone: return std::string();
    case LeftoverVerdict::kRemoved: return "removed, " + kLeft + " (" + relation + Utf8FromText(report.sibling) + ")";
    case LeftoverVerdict::kRedundant:
      return kLeft + " (" + relation + Utf8FromText(report.sibling) + "), kept: " + report.reason;
    case LeftoverVerdict::kUnrelated: return kLeft;
    case LeftoverVerdict::kUnreadable: return kLeft + ", cannot be read (" + report.reason + ")";
  }
  return kLeft;
}

bool LeftoverStaysToCheck(PatternMatcher* matcher, const std::u16string& path) {
  const LeftoverVerdict verdict = ExamineLeftover(matcher, path, true).verdict;
  return verdict == LeftoverVerdict::kUnrelated || verdict == LeftoverVerdict::kUnreadable;
}
