// The examination of a zip archive, level by level: each member worth a look inflated within the
// bounds and tested, nested archives and self-extracting members opened in turn; where something
// was neutralised, each level is rebuilt from the inside out and read back before the level above
// takes it as its member's new bytes. Only the outermost rebuild is written, once, in place of
// the file that was read.
#include "archive/archive_check.h"

#include <cstring>
#include <memory>

#include "archive/zip_member.h"
#include "archive/zip_rebuild.h"
#include "archive/zip_reader.h"
#include "detect/image_bounds.h"
#include "detect/markers.h"
#include "detect/neutralize.h"
#include "platform/files.h"

namespace {

struct Examination {
  PatternMatcher* matcher = nullptr;
  const ArchiveCheckOptions* options = nullptr;
  bool clean = false;  // neutralise and rebuild; a dry run only looks
  ArchiveReport* report = nullptr;
  uint64_t inflated = 0;
  // One buffer per nesting level, reused from member to member: a level's archive stays in the
  // buffer of the level above while its own members are read.
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
  };
  Buffer buffers[8];
};

// Room for size bytes in the buffer of this level, its old contents not kept; null without memory.
uint8_t* BufferFor(Examination* x, int depth, size_t size) {
  Examination::Buffer& b = x->buffers[depth < 8 ? depth : 7];
  if (b.capacity < size || b.data == nullptr) {
    b.data.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    b.capacity = b.data == nullptr ? 0 : size;
  }
  return b.data.get();
}

size_t AddFinding(Examination* x, const MemberName& name, MemberVerdict verdict, const std::string& reason) {
  MemberFinding finding;
  finding.name = name;
  finding.verdict = verdict;
  finding.reason = reason;
  x->report->members.push_back(std::move(finding));
  return x->report->members.size() - 1;
}

MemberName Within(const MemberName& chain, const MemberName& member) {
  MemberName name = chain;
  AppendMemberName(&name, member);
  return name;
}

bool BeginsMz(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'M' && data[1] == 'Z'; }

bool ExamineZip(Examination* x, const ZipArchive& a, int depth, const MemberName& chain, std::vector<size_t>* cleans,
                std::string* rebuilt);

// A program's image (a member, or the stub before an archive), tested and neutralised in place.
// True when bytes changed; cleans gets the findings that change makes good.
bool ExamineProgram(Examination* x, uint8_t* bytes, size_t size, const MemberName& name, std::vector<size_t>* cleans) {
  if (size > static_cast<size_t>(kMaxImageSize)) return false;
  const InfectionTest test = TestInfection(static_cast<int32_t>(size), bytes, x->matcher);
  if (test == InfectionTest::kNotSearched) {
    AddFinding(x, name, MemberVerdict::kNotSearched, "could not be searched: out of memory");
    return false;
  }
  if (test != InfectionTest::kInfected) return false;
  const size_t finding = AddFinding(x, name, MemberVerdict::kInfected, x->clean ? "" : "dry run");
  if (!x->clean) return false;
  if (!NeutralizeInfection(bytes, static_cast<int32_t>(size))) {
    x->report->members[finding].reason = "no copy of the virus could be neutralised";
    return false;
  }
  cleans->push_back(finding);
  return true;
}

// A member that holds an archive (a zip, or a program with a zip after it): opened one level
// deeper. True when its bytes were replaced by the cleaned archive.
bool ExamineNested(Examination* x, uint8_t* bytes, size_t size, int depth, const MemberName& name, bool byName,
                   std::vector<size_t>* cleans, std::vector<uint8_t>* replacement) {
  ZipArchive inner;
  std::string why;
  const ZipRead read = ReadZipArchive(bytes, size, &inner, &why);
  // A program whose tail only looks like an end record is still a program.
  const auto asProgram = [&] {
    if (!ExamineProgram(x, bytes, size, name, cleans)) return false;
    replacement->assign(bytes, bytes + size);
    return true;
  };
  if (read != ZipRead::kOk || (!byName && !inner.endsTheImage)) {
    if (!byName) return asProgram();
    AddFinding(x, name, MemberVerdict::kDamaged,
               "not a readable zip archive (" + (read == ZipRead::kNotZip ? std::string("no end record") : why) + ")");
    return false;
  }
  if (depth >= x->options->limits.depthMost) {
    if (!byName) return asProgram();
    AddFinding(x, name, MemberVerdict::kNotExamined,
               "an archive nested deeper than " + std::to_string(x->options->limits.depthMost) + " levels");
    return false;
  }
  std::string rebuilt;
  if (!ExamineZip(x, inner, depth + 1, name, cleans, &rebuilt)) return false;
  replacement->assign(rebuilt.begin(), rebuilt.end());
  return true;
}

// Whether a member is to be read, by its name or (all files) by its first two bytes; the
// findings for one that cannot be. True with *whole once its bytes are in.
bool ReadWanted(Examination* x, const ZipArchive& a, const ZipEntry& e, const MemberName& name, bool named, int depth,
                uint8_t** whole) {
  const ArchiveLimits& limits = x->options->limits;
  std::string why;
  const bool readable = (e.flags & kZipFlagEncrypted) == 0 && (e.method == kZipStored || e.method == kZipDeflated);
  if (!named) {
    // Only a member that begins "MZ" is of interest; nothing is said of one that cannot be told.
    uint8_t head[2];
    if (!x->options->allFiles || !readable || e.uncompressedSize < 2) return false;
    if (ReadMemberInto(a, e, head, 2, &why) != MemberRead::kOk || !BeginsMz(head, 2)) return false;
  }
  if ((e.flags & kZipFlagEncrypted) != 0) {
    AddFinding(x, name, MemberVerdict::kNotExamined, "encrypted");
    return false;
  }
  if (!readable) {
    AddFinding(x, name, MemberVerdict::kNotExamined, "compressed by method " + std::to_string(e.method) + ", which is not read");
    return false;
  }
  if (e.uncompressedSize > limits.memberMost) {
    AddFinding(x, name, MemberVerdict::kTooLarge, "");
    return false;
  }
  if (e.uncompressedSize > limits.ratioFloor && e.uncompressedSize / (e.compressedSize + 1) >= limits.ratioMost) {
    AddFinding(x, name, MemberVerdict::kNotExamined,
               "inflates to over " + std::to_string(limits.ratioMost) + " times its compressed size");
    return false;
  }
  if (x->inflated + e.uncompressedSize > limits.inflatedMost) {
    AddFinding(x, name, MemberVerdict::kNotExamined,
               "past the " + std::to_string(limits.inflatedMost >> 20) + " MiB one archive may inflate to");
    return false;
  }
  const size_t size = static_cast<size_t>(e.uncompressedSize);
  *whole = BufferFor(x, depth, size);
  const MemberRead read = *whole == nullptr ? MemberRead::kMemory : ReadMemberInto(a, e, *whole, size, &why);
  if (read == MemberRead::kMemory) {
    AddFinding(x, name, MemberVerdict::kNotSearched, "could not be searched: out of memory");
    return false;
  }
  if (read != MemberRead::kOk) {
    AddFinding(x, name, MemberVerdict::kDamaged, why);
    return false;
  }
  x->inflated += e.uncompressedSize;
  x->report->bytesInflated += static_cast<int64_t>(e.uncompressedSize);
  ++x->report->membersExamined;
  return true;
}

// One archive level: its stub, then its members in directory order. True when *rebuilt holds
// the level written anew with every change below it, read back and checked.
bool ExamineZip(Examination* x, const ZipArchive& a, int depth, const MemberName& chain, std::vector<size_t>* cleans,
                std::string* rebuilt) {
  std::vector<size_t> levelCleans;
  std::vector<uint8_t> stub;
  bool stubChanged = false;
  // A stub past the largest program examined is kept as it is, unexamined, like such a program.
  if (BeginsMz(a.image, a.prefixEnd) && a.prefixEnd <= static_cast<size_t>(kMaxImageSize)) {
    stub.assign(a.image, a.image + a.prefixEnd);
    stubChanged = ExamineProgram(x, stub.data(), stub.size(), chain, &levelCleans);
  }
  std::vector<MemberReplacement> replaced;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const ZipEntry& e = a.entries[i];
    if (!e.name.empty() && e.name.back() == '/') continue;
    const bool zipByName = MemberIsZipByName(e.name);
    const bool named = zipByName || MemberHasProgramEnding(e.name);
    const MemberName name = Within(chain, MemberNameOf(e));
    uint8_t* bytes = nullptr;
    if (!ReadWanted(x, a, e, name, named, depth, &bytes)) continue;
    const size_t size = static_cast<size_t>(e.uncompressedSize);
    MemberReplacement replacement;
    replacement.entry = i;
    bool changed = false;
    if (zipByName || (BeginsMz(bytes, size) && HasZipEndRecord(bytes, size))) {
      changed = ExamineNested(x, bytes, size, depth, name, zipByName, &levelCleans, &replacement.contents);
    } else if (ExamineProgram(x, bytes, size, name, &levelCleans)) {
      replacement.contents.assign(bytes, bytes + size);
      changed = true;
    }
    if (changed) replaced.push_back(std::move(replacement));
  }
  if (!x->clean || (replaced.empty() && !stubChanged)) return false;
  std::string why;
  if (RebuildZip(a, replaced, stubChanged ? stub.data() : nullptr, rebuilt, &why) &&
      CheckRebuiltZip(a, replaced, *rebuilt, &why)) {
    cleans->insert(cleans->end(), levelCleans.begin(), levelCleans.end());
    return true;
  }
  const std::string where = chain.text.empty() ? "the archive" : chain.text;
  for (size_t f : levelCleans) x->report->members[f].reason = where + " cannot be rebuilt exactly: " + why;
  rebuilt->clear();
  return false;
}

// The file's own finding (its stub, named with no member) moves to the file's report.
void TakeStubFinding(ArchiveReport* archive, FileCheckReport* report) {
  for (size_t i = 0; i < archive->members.size(); ++i) {
    const MemberFinding& f = archive->members[i];
    if (!f.name.text.empty() || !f.name.bytes.empty()) continue;
    report->result = f.verdict == MemberVerdict::kNotSearched ? kCheckNotSearched : f.result;
    report->reason = f.reason;
    archive->members.erase(archive->members.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void ExamineAndClean(PatternMatcher* matcher, const ArchiveCheckOptions& archiveOptions, const WholeImage& whole,
                     const FileCheckOptions& options, FileCheckReport* report, ArchiveReport* archive) {
  ZipArchive a;
  std::string why;
  const ZipRead read = ReadZipArchive(whole.image, static_cast<size_t>(whole.size), &a, &why);
  if (read != ZipRead::kOk) {
    archive->damaged = true;
    archive->reason = read == ZipRead::kNotZip ? "not a zip archive: no end record" : "a damaged zip archive: " + why;
    return;
  }
  archive->archive = true;
  Examination x;
  x.matcher = matcher;
  x.options = &archiveOptions;
  x.clean = !options.dryRun;
  x.report = archive;
  std::vector<size_t> cleans;
  std::string rebuilt;
  if (ExamineZip(&x, a, 1, MemberName{}, &cleans, &rebuilt)) {
    std::string reason;
    bool ok = PlatformMayReplace(whole.file, *whole.path, &reason);
    if (ok && options.beforeRewrite != nullptr) {
      RewriteImages images;
      images.file = whole.file;
      images.path = whole.path;
      images.original = whole.image;
      images.cleaned = reinterpret_cast<const uint8_t*>(rebuilt.data());
      images.size = static_cast<size_t>(whole.size);
      images.cleanedSize = rebuilt.size();
      images.reason = &reason;
      ok = options.beforeRewrite(images, options.userData);
      if (!ok && reason.empty()) reason = "refused before the rewrite";
    }
    ok = ok && PlatformReplaceContents(whole.file, *whole.path, rebuilt.data(), rebuilt.size(), &reason);
    if (!ok && reason.empty()) reason = "the rewrite failed";
    for (size_t f : cleans) {
      archive->members[f].result = ok ? kCheckCleaned : kCheckNotRewritten;
      archive->members[f].reason = ok ? "" : reason;
    }
  }
  TakeStubFinding(archive, report);
}

struct TakeOverContext {
  PatternMatcher* matcher;
  const ArchiveCheckOptions* options;
  ArchiveReport* archive;
};

// CheckFile's hook: a program with a zip after it is examined here, stub and members.
bool TakeOverSelfExtracting(const WholeImage& whole, const FileCheckOptions& options, FileCheckReport* report,
                            void* context) {
  const TakeOverContext* c = static_cast<const TakeOverContext*>(context);
  const size_t size = static_cast<size_t>(whole.size);
  if (!BeginsMz(whole.image, size) || !HasZipEndRecord(whole.image, size)) return false;
  ZipArchive a;
  std::string why;
  const ZipRead read = ReadZipArchive(whole.image, size, &a, &why);
  if (read == ZipRead::kDamaged) c->archive->note = "holds a zip archive that cannot be read (" + why + "); examined as a program";
  // A program with more after its zip is a program that holds one, not a self-extracting archive:
  // its own bytes past the zip must be examined too, as a program's are.
  if (read != ZipRead::kOk || !a.endsTheImage) return false;
  ExamineAndClean(c->matcher, *c->options, whole, options, report, c->archive);
  return true;
}

// A .zip file is read whole here: it may be smaller than a program can be, or larger.
CheckResult CheckZipFile(PatternMatcher* matcher, const std::u16string& path, const FileCheckOptions& options,
                         const ArchiveCheckOptions& archiveOptions, FileCheckReport* report, ArchiveReport* archive) {
  PlatformFile* file = PlatformOpenForReading(path);
  if (file == nullptr) {
    NoteOpenFailure(report);
    return kCheckClean;
  }
  int64_t measured = 0;
  if (!MeasureFile(file, &measured, report)) {
    PlatformClose(file);
    return kCheckClean;
  }
  if (measured < 0 || static_cast<uint64_t>(measured) > archiveOptions.limits.archiveMost ||
      static_cast<uint64_t>(measured) > static_cast<uint64_t>(INT32_MAX)) {
    report->tooLarge = true;
    PlatformClose(file);
    return kCheckClean;
  }
  const size_t size = static_cast<size_t>(measured);
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size + 1]);
  if (image == nullptr) {
    report->failure = FileReadFailure::kMemory;
    report->reason = "out of memory";
    PlatformClose(file);
    return kCheckClean;
  }
  if (!PlatformReadAll(file, image.get(), size)) {
    report->failure = FileReadFailure::kRead;
    report->reason = "read failed, or the file changed while it was read";
    PlatformClose(file);
    return kCheckClean;
  }
  report->examined = true;
  report->bytesRead = measured;
  ExamineAndClean(matcher, archiveOptions, WholeImage{file, &path, image.get(), static_cast<int32_t>(size)}, options,
                  report, archive);
  PlatformClose(file);
  return report->result;
}

}  // namespace

bool IsZipArchiveName(const std::u16string& path) {
  if (path.size() < 4) return false;
  std::string tail;
  for (size_t i = path.size() - 4; i < path.size(); ++i) tail += path[i] < 0x80 ? static_cast<char>(path[i]) : '?';
  return MemberIsZipByName(tail);
}

CheckResult CheckFileOrArchive(PatternMatcher* matcher, const std::u16string& path, const FileCheckOptions& options,
                               const ArchiveCheckOptions& archiveOptions, FileCheckReport* report, ArchiveReport* archive) {
  *report = FileCheckReport{};
  *archive = ArchiveReport{};
  if (IsZipArchiveName(path)) {
    const CheckResult result = CheckZipFile(matcher, path, options, archiveOptions, report, archive);
    report->result = result;
    return result;
  }
  TakeOverContext context{matcher, &archiveOptions, archive};
  FileCheckOptions withArchives = options;
  withArchives.examineWhole = TakeOverSelfExtracting;
  withArchives.examineContext = &context;
  return CheckFile(matcher, path, withArchives, report);
}

void ExamineArchiveImage(PatternMatcher* matcher, const uint8_t* image, size_t size, bool clean,
                         const ArchiveCheckOptions& options, ArchiveReport* report, std::string* rebuilt) {
  *report = ArchiveReport{};
  ZipArchive a;
  std::string why;
  const ZipRead read = ReadZipArchive(image, size, &a, &why);
  if (read != ZipRead::kOk) {
    report->damaged = true;
    report->reason = read == ZipRead::kNotZip ? "not a zip archive: no end record" : "a damaged zip archive: " + why;
    return;
  }
  report->archive = true;
  Examination x;
  x.matcher = matcher;
  x.options = &options;
  x.clean = clean;
  x.report = report;
  std::vector<size_t> cleans;
  std::string ignored;
  ExamineZip(&x, a, 1, MemberName{}, &cleans, rebuilt != nullptr ? rebuilt : &ignored);
}
