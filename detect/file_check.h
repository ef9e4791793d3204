// One file read, judged and rewritten through the platform.
//
// The file is opened once and held open to the end, so that what is replaced is the file that
// was read. The cheap tests come first: its size is measured at full width and held against the
// bounds before anything is read, then the image is read whole into one buffer (kept from file to
// file by the caller), and only an image that begins with "MZ" and holds all four markers is
// neutralised, in memory (neutralize.h). The cleaned image goes to the platform, which replaces
// the file's contents whole or not at all. Every way this stops gives a result and, where it
// is not plain, a reason in words; only a replacement made changes the file.
#pragma once

#include <cstdint>
#include <string>

#include "detect/image_bounds.h"
#include "detect/matcher.h"
#include "detect/neutralize.h"  // reached through here by callers that clean images of their own
#include "platform/files.h"

// What a check of one file came to. Ordered: every listed file (infected) is above kCheckClean.
enum CheckResult : int32_t {
  // Read, but the infection test could not search it (out of memory): not judged clean. Below 0
  // so that every test for a listed file (result > 0) stays right; CheckAndCleanFile gives 0.
  kCheckNotSearched = -1,
  kCheckClean = 0,       // not infected, or not examined
  kCheckNotRewritten = 1,  // infected, but the file could not be (or needed not be) rewritten
  kCheckCleaned = 2,     // infected, neutralised and written back
};

CheckResult CheckAndCleanFile(PatternMatcher* matcher, const std::u16string& path);

// A file image's memory, kept from one file to the next so that each read lands in pages that
// are already mapped. Grows to the largest image met; ImageBufferFree gives it back.
struct ImageBuffer {
  uint8_t* data = nullptr;
  size_t capacity = 0;
};
void ImageBufferFree(ImageBuffer* buffer);

// Why a file that was to be examined was not read whole. kName: its folder lists it, but the
// system opens nothing by that name (under Wine a Unix name holding * ? " < > | \ or a control
// character); unlike a file gone since the listing, it stands there unexamined.
// kMoved: the folder the walk listed it in no longer stands at its path, so it was not read there.
enum class FileReadFailure { kNone, kOpen, kName, kMoved, kSize, kMemory, kRead };

struct PlatformFile;

// What the hook before a rewrite is given: the file as it is held open since it was read, its
// name, the image exactly as it was read and checked, and the cleaned image that is to replace it.
struct RewriteImages {
  PlatformFile* file = nullptr;
  const std::u16string* path = nullptr;
  const uint8_t* original = nullptr;
  const uint8_t* cleaned = nullptr;
  size_t size = 0;
  size_t cleanedSize = 0;  // the cleaned image's length where it differs from size (a rebuilt archive)
  std::string* reason = nullptr;  // where a hook that refuses says why, in plain words (UTF-8)
};

struct FileCheckOptions;
struct FileCheckReport;

// A file read whole, handed to a hook before it is judged as a program.
struct WholeImage {
  PlatformFile* file = nullptr;  // held open since it was read
  const std::u16string* path = nullptr;
  uint8_t* image = nullptr;
  int32_t size = 0;
};

struct FileCheckOptions {
  bool dryRun = false;  // an infected file is reported and left exactly as it is
  // Called once the cleaned image is ready, just before the file is replaced; false leaves the
  // file as it is (result 1).
  bool (*beforeRewrite)(const RewriteImages& images, void* userData) = nullptr;
  void* userData = nullptr;
  ImageBuffer* buffer = nullptr;  // null: memory of this call only
  // Only a file that begins with "MZ" is measured and read whole: the first two bytes are read
  // before anything else, and any other file is neither examined nor too large.
  bool onlyIfMz = false;
  // Given every image read whole, as it was read, before anything in it is changed.
  void (*onImage)(const uint8_t* image, size_t size, void* context) = nullptr;
  void* imageContext = nullptr;
  // The folder the walk listed the file in: the file is read only from that folder, and is
  // rewritten only while its path still leads there. Null: the folder the path leads to now.
  const PlatformFolderId* folderFound = nullptr;
  // Given each image read whole before the program test; true when it took the file over (a
  // program with a zip archive after it) and filled in report->result and reason itself.
  bool (*examineWhole)(const WholeImage& whole, const FileCheckOptions& options, FileCheckReport* report,
                       void* context) = nullptr;
  void* examineContext = nullptr;
};

struct FileCheckReport {
  CheckResult result = kCheckClean;
  bool examined = false;  // in the size bounds, read whole, and searched where it begins "MZ"
  bool tooLarge = false;  // over kMaxImageSize: not read, left as it is
  int64_t bytesRead = 0;
  FileReadFailure failure = FileReadFailure::kNone;
  // UTF-8. For a read failure, the system's words for it; for a result 1, why the file was not
  // rewritten, in plain words ("read-only", "has 2 hard links", "cannot keep its owner", ...);
  // for kCheckNotSearched, "could not be searched: out of memory".
  std::string reason;
};

// How every reader of a file to be examined tells what stopped it, alike: why the platform's last
// open failed (kName or kOpen), and the file's size at full width (false: kSize, the reason said).
void NoteOpenFailure(FileCheckReport* report);
bool MeasureFile(PlatformFile* file, int64_t* size, FileCheckReport* report);

// CheckAndCleanFile with options, telling what it did; the same check and the same rewrite, but
// a file that could not be searched gives kCheckNotSearched, where CheckAndCleanFile gives 0.
CheckResult CheckFile(PatternMatcher* matcher, const std::u16string& path, const FileCheckOptions& options,
                      FileCheckReport* report);
