// One file read, judged and rewritten through the platform.
#include "detect/file_check.h"

#include <cstdlib>
#include <cstring>

#include "detect/image_bounds.h"
#include "detect/markers.h"
#include "detect/neutralize.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/image_memory.h"

namespace {
// The cleaning and the rewrite of an infected file whose image as read is kept in original (null
// without a hook before the rewrite), and for a result 1 why it was not made.
CheckResult CleanAndReplace(PlatformFile* file, const std::u16string& path, uint8_t* image, int32_t size,
                        const uint8_t* original, const FileCheckOptions& options, std::string* reason) {
  if (!NeutralizeInfection(image, size)) {
    *reason = "no copy of the virus could be neutralised";
    return kCheckNotRewritten;
  }
  if (!PlatformMayReplace(file, path, reason)) return kCheckNotRewritten;
  if (options.beforeRewrite != nullptr) {
    RewriteImages images;
    images.file = file;
    images.path = &path;
    images.original = original;
    images.cleaned = image;
    images.size = static_cast<size_t>(size);
    images.reason = reason;
    if (!options.beforeRewrite(images, options.userData)) {
      if (reason->empty()) *reason = "refused before the rewrite";
      return kCheckNotRewritten;
    }
  }
  if (!PlatformReplaceContents(file, path, image, static_cast<size_t>(size), reason)) {
    if (reason->empty()) *reason = "the rewrite failed";
    return kCheckNotRewritten;
  }
  return kCheckCleaned;
}

// The rewrite of an infected file, and for a result 1 why it was not made. Whether the file may
// be replaced at all (one name only, writable) is asked before anything else, so that nothing is
// prepared, a backup included, for a file that stays as it is. The hook before the rewrite is
// given the bytes that were read and checked, kept before the clean changes them, so that what
// it keeps (a backup) is exactly what was examined, never a second read.
CheckResult RewriteInfected(PlatformFile* file, const std::u16string& path, uint8_t* image, int32_t size,
                        const FileCheckOptions& options, std::string* reason) {
  if (options.dryRun) {
    *reason = "dry run";
    return kCheckNotRewritten;
  }
  uint8_t* original = nullptr;
  if (options.beforeRewrite != nullptr) {
    original = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (original == nullptr) {
      *reason = "out of memory";
      return kCheckNotRewritten;
    }
    std::memcpy(original, image, static_cast<size_t>(size));
  }
  const CheckResult result = CleanAndReplace(file, path, image, size, original, options, reason);
  std::free(original);
  return result;
}
// How much a buffer that must grow to hold size bytes is given. A buffer kept from file to file
// is given room for the largest image at once where address space is plentiful: its pages are
// backed only once touched, so this costs nothing, and no later image needs a fresh block whose
// pages all fault again. Elsewhere it grows in steps, for the same reason.
size_t BufferRoom(bool thisCallOnly, size_t capacity, size_t size) {
  if (thisCallOnly) return size;
  const size_t most = static_cast<size_t>(kMaxImageSize);
  if (sizeof(void*) >= 8) return most;
  size_t room = capacity * 2;
  if (room < size) room = size;
  return room > most ? most : room;
}
}  // namespace

void ImageBufferFree(ImageBuffer* buffer) {
  if (buffer == nullptr) return;
  PlatformImageMemoryRelease(buffer->data, buffer->capacity);
  buffer->data = nullptr;
  buffer->capacity = 0;
}

bool MeasureFile(PlatformFile* file, int64_t* size, FileCheckReport* report) {
  if (PlatformFileSize(file, size)) return true;
  report->failure = FileReadFailure::kSize;
  report->reason = PlatformLastErrorText();
  return false;
}

void NoteOpenFailure(FileCheckReport* report) {
  const bool nameRefused = PlatformLastOpenRefusedName();
  report->failure = nameRefused ? FileReadFailure::kName : FileReadFailure::kOpen;
  report->reason = nameRefused ? "listed, but the system opens no file by this name: " + PlatformLastErrorText()
                               : PlatformLastErrorText();
}

CheckResult CheckAndCleanFile(PatternMatcher* matcher, const std::u16string& path) {
  FileCheckReport report;
  const CheckResult result = CheckFile(matcher, path, FileCheckOptions{}, &report);
  return result == kCheckNotSearched ? kCheckClean : result;
}

CheckResult CheckFile(PatternMatcher* matcher, const std::u16string& path, const FileCheckOptions& options,
                  FileCheckReport* report) {
  *report = FileCheckReport{};
  if (path.empty()) return kCheckClean;
  PlatformFile* file = PlatformOpenForReading(path, options.folderFound);
  if (file == nullptr && PlatformLastOpenFoundFolderMoved()) {
    report->failure = FileReadFailure::kMoved;
    report->reason = "moved while it was checked";
    return kCheckClean;
  }
  if (file == nullptr) {
    NoteOpenFailure(report);
    return kCheckClean;
  }
  uint8_t head[2];
  if (options.onlyIfMz && (PlatformReadHead(file, head, sizeof head) < sizeof head || head[0] != 'M' || head[1] != 'Z')) {
    PlatformClose(file);
    return kCheckClean;
  }
  // The bounds are tested at full width: a file of 4 GiB and a little must not pass for small.
  int64_t measured = 0;
  if (!MeasureFile(file, &measured, report)) {
    PlatformClose(file);
    return kCheckClean;
  }
  if (measured < kMinImageSize || measured > kMaxImageSize) {
    report->tooLarge = measured > kMaxImageSize;
    PlatformClose(file);
    return kCheckClean;
  }
  const int32_t size = static_cast<int32_t>(measured);
  ImageBuffer local;
  ImageBuffer* buffer = options.buffer != nullptr ? options.buffer : &local;
  if (buffer->capacity < static_cast<size_t>(size)) {
    const size_t room = BufferRoom(buffer == &local, buffer->capacity, static_cast<size_t>(size));
    ImageBufferFree(buffer);
    buffer->data = static_cast<uint8_t*>(PlatformImageMemoryAllocate(room));
    buffer->capacity = buffer->data == nullptr ? 0 : room;
  }
  uint8_t* image = buffer->data;
  if (image == nullptr) {
    report->failure = FileReadFailure::kMemory;
    report->reason = "out of memory";
    PlatformClose(file);
    return kCheckClean;
  }
  // A short read means the file changed under us: nothing unread may be tested or written back.
  // The file stays open until the end: the replacement is made only if it is still the one read.
  bool complete = PlatformReadAll(file, image, static_cast<size_t>(size));
  if (!complete) {
    report->failure = FileReadFailure::kRead;
    report->reason = "read failed, or the file changed while it was read";
  }

  CheckResult result = kCheckClean;
  if (complete) {
    report->examined = true;
    report->bytesRead = size;
    if (options.onImage != nullptr) options.onImage(image, static_cast<size_t>(size), options.imageContext);
  }
  if (complete && options.examineWhole != nullptr &&
      options.examineWhole(WholeImage{file, &path, image, size}, options, report, options.examineContext)) {
    PlatformClose(file);
    ImageBufferFree(&local);
    return report->result;
  }
  const InfectionTest test =
      complete && image[0] == 'M' && image[1] == 'Z' ? TestInfection(size, image, matcher) : InfectionTest::kClean;
  if (test == InfectionTest::kInfected) result = RewriteInfected(file, path, image, size, options, &report->reason);
  if (test == InfectionTest::kNotSearched) {
    // Every way a search fails (no engine, no tables, no scratch copy, a marker not added) is
    // memory that could not be had.
    result = kCheckNotSearched;
    report->examined = false;
    report->bytesRead = 0;
    report->reason = "could not be searched: out of memory";
  }
  PlatformClose(file);
  ImageBufferFree(&local);
  report->result = result;
  return result;
}
