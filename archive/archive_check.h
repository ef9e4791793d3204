// Zip archives and self-extracting programs as the scanner examines them: every member a
// program would be named (or, with all files, that begins "MZ") tested for the infection, zips
// inside zips opened, and an archive with infected members cleaned by an exact rebuild.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/member_name.h"
#include "detect/file_check.h"
#include "detect/matcher.h"

// Bounds against hostile archives. A member inflating to more than ratioMost times its
// compressed size is not examined once it passes ratioFloor bytes: real programs deflate by 2
// to 10, and below the floor no bomb is worth the name.
struct ArchiveLimits {
  uint64_t memberMost = 32u << 20;     // larger members are not examined (counted)
  uint64_t inflatedMost = 256u << 20;  // per archive file, nested archives included
  uint64_t ratioMost = 1000;
  uint64_t ratioFloor = 1u << 20;
  int depthMost = 4;                   // the archive file is depth 1
  uint64_t archiveMost = 256u << 20;   // a larger .zip file is not read
};

struct ArchiveCheckOptions {
  bool allFiles = false;  // every member beginning "MZ", whatever its name
  ArchiveLimits limits;
};

enum class MemberVerdict {
  kInfected,     // result says whether it was cleaned
  kDamaged,      // its data, or the archive it is, cannot be read (reason)
  kTooLarge,     // over memberMost
  kNotExamined,  // encrypted, another compression, a bound reached (reason)
  kNotSearched,  // the infection test could not search it (out of memory)
};

struct MemberFinding {
  MemberName name;  // from the outermost archive in
  MemberVerdict verdict = MemberVerdict::kInfected;
  CheckResult result = kCheckNotRewritten;  // of an infected member: kCheckCleaned or kCheckNotRewritten
  std::string reason;
};

struct ArchiveReport {
  bool archive = false;  // the file was read as a zip archive (a plain one or after a program)
  bool damaged = false;  // a .zip file that is no readable archive: reason says why
  std::string reason;
  std::string note;      // a program whose zip after it cannot be read: examined as a program
  int64_t membersExamined = 0;
  int64_t bytesInflated = 0;
  std::vector<MemberFinding> members;
};

bool IsZipArchiveName(const std::u16string& path);

// The one call per file the scanner makes: a .zip file is read and examined here; anything
// else goes through CheckFile, which hands a program with a zip after it back here. report
// tells of the file itself (for a self-extracting archive, its stub), archive of its members.
CheckResult CheckFileOrArchive(PatternMatcher* matcher, const std::u16string& path, const FileCheckOptions& options,
                               const ArchiveCheckOptions& archiveOptions, FileCheckReport* report, ArchiveReport* archive);

// The examination of an archive image in memory, without a file: for tests and the fuzzer.
// When something was neutralised, *rebuilt (if given) gets the cleaned archive, checked; the
// findings it cleans are left at kCheckNotRewritten with reason "" (the file is not written).
void ExamineArchiveImage(PatternMatcher* matcher, const uint8_t* image, size_t size, bool clean,
                         const ArchiveCheckOptions& options, ArchiveReport* report, std::string* rebuilt);
