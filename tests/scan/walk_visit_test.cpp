// The walk's points and the three answers, over a real scratch tree: what a skip passes over at
// each point, and that nothing at all follows a quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/walk.h"
#include "samples/sample_image.h"
#include "scan/walk.h"
#include "tests/support/temp_dir.h"

namespace {

// The scratch tree's six files, relative to its root with '/' between names. Both the setup and
// the per-file checks loop over this list, so a file added here must be weighed against every
// case's passedOver.
const char16_t* const kTreeFiles[] = {u"1.exe", u"2.exe", u"a/3.exe", u"a/4.exe", u"b/5.exe", u"b/c/6.exe"};

// One answer other than kContinue, given at the first visit of a point about one place (a path
// below the tree's root, "" for the root; for kSubfolderMet the listing's folder and the name).
struct VisitCase {
  const char* label;
  WalkPoint point;
  const char16_t* at;
  WalkAnswer answer;
  std::vector<const char16_t*> passedOver;  // files never handed on; every other one is, but after a quit
};

void PrintTo(const VisitCase& c, std::ostream* os) { *os << c.label; }

struct Event {
  bool isVisit;
  std::u16string place;  // relative to the root
};

// Records each visit and each file handed on, in order. It gives the case's answer only at the
// first visit whose point and place both match; every other visit gets kContinue.
struct AnsweringWalk final : WalkHooks {
  std::u16string root;  // ends in a separator
  const VisitCase* answerAt = nullptr;
  bool answered = false;
  std::vector<Event> events;
  size_t answerEvent = 0;

  // Cuts the root prefix off and turns platform separators into '/', so places compare with the
  // case table on any platform. A path shorter than the root gives "".
  std::u16string Relative(const std::u16string& path) const {
    std::u16string place = path.size() >= root.size() ? path.substr(root.size()) : std::u16string();
    std::replace(place.begin(), place.end(), kPathSeparator, u'/');
    return place;
  }
  WalkAnswer Visit(const WalkVisit& visit) override {
    // A separator is appended before cutting so the root folder itself maps to "". For example,
    // root "/tmp/x/t/" and path "/tmp/x/t/b" give "b/", and the trailing '/' is dropped next.
    std::u16string place = visit.path != nullptr ? Relative(*visit.path + kPathSeparator) : u"";
    if (!place.empty() && place.back() == u'/') place.pop_back();
    // For kSubfolderMet the name is joined onto the listing's folder, so folder "b" and name "c"
    // become "b/c". At the root a bare name stays as it is.
    if (visit.name != nullptr) place += (place.empty() ? u"" : u"/") + *visit.name;
    events.push_back(Event{true, place});
    if (!answered && visit.point == answerAt->point && place == answerAt->at) {
      answered = true;
      // The answering event's index lets a quit be checked by requiring it to be the last event
      // recorded.
      answerEvent = events.size() - 1;
      return answerAt->answer;
    }
    return WalkAnswer::kContinue;
  }
  void OnFile(const std::u16string& fullPath, const PlatformFolderId*) override {
    events.push_back(Event{false, Relative(fullPath)});
  }
  // Only OnFile events count here; a visit naming the same place does not.
  bool Handed(const std::u16string& file) const {
    return std::any_of(events.begin(), events.end(), [&](const Event& e) { return !e.isVisit && e.place == file; });
  }
};

class WalkVisitTest : public ::testing::TestWithParam<VisitCase> {};

TEST_P(WalkVisitTest, AnAnswerPassesOverWhatThePointLeadsInto) {
  const VisitCase& c = GetParam();
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/a")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"t/b/c")));
  for (const char16_t* file : kTreeFiles) ASSERT_TRUE(WriteBytes(tmp.Path(u"t/" + std::u16string(file)), MakeCleanImage(512)));

  AnsweringWalk walk;
  walk.root = tmp.Path(u"t/");
  walk.answerAt = &c;
  WalkFolder(tmp.Path(u"t"), &walk);
  // Without this, a case whose point and place never occur would pass with no answer given.
  ASSERT_TRUE(walk.answered) << "the walk never asked at that point";

  for (const char16_t* file : kTreeFiles) {
    const bool passedOver = std::find_if(c.passedOver.begin(), c.passedOver.end(), [&](const char16_t* p) {
                              return std::u16string(p) == file;
                            }) != c.passedOver.end();
    // A passed-over file must never be handed on. Any other file must be, except after a quit,
    // where walk order decides what came first, so nothing is asserted about it.
    if (passedOver) {
      EXPECT_FALSE(walk.Handed(file)) << Narrow(file);
    } else if (c.answer != WalkAnswer::kQuit) {
      EXPECT_TRUE(walk.Handed(file)) << Narrow(file);
    }
  }
  if (c.answer == WalkAnswer::kQuit) {
    // No visit and no file may be recorded after the quit.
    EXPECT_EQ(walk.answerEvent + 1, walk.events.size()) << "asked or handed on after a quit";
  }
}

// For instance, SubfolderMetIsNotKept skips c when b's listing meets it: only b/c/6.exe is lost,
// and b/5.exe is still handed on.
const VisitCase kVisitCases[] = {
    {"RootFolderSkipped", WalkPoint::kFolder, u"", WalkAnswer::kSkip,
     {u"1.exe", u"2.exe", u"a/3.exe", u"a/4.exe", u"b/5.exe", u"b/c/6.exe"}},
    {"SubfolderSkippedOnEntry", WalkPoint::kFolder, u"a", WalkAnswer::kSkip, {u"a/3.exe", u"a/4.exe"}},
    {"SubfolderSkippedWhenListed", WalkPoint::kListed, u"b", WalkAnswer::kSkip, {u"b/5.exe", u"b/c/6.exe"}},
    {"ListingEndsBeforeItsFirstEntry", WalkPoint::kEntry, u"a", WalkAnswer::kSkip, {u"a/3.exe", u"a/4.exe"}},
    {"SubfolderMetIsNotKept", WalkPoint::kSubfolderMet, u"b/c", WalkAnswer::kSkip, {u"b/c/6.exe"}},
    {"PendingSubfoldersLeft", WalkPoint::kSubfolder, u"b/c", WalkAnswer::kSkip, {u"b/c/6.exe"}},
    {"QuitOnEnteringASubfolder", WalkPoint::kFolder, u"a", WalkAnswer::kQuit, {u"a/3.exe", u"a/4.exe"}},
    {"QuitWhenListed", WalkPoint::kListed, u"b", WalkAnswer::kQuit, {u"b/5.exe", u"b/c/6.exe"}},
    {"QuitBeforeTheFirstEntry", WalkPoint::kEntry, u"", WalkAnswer::kQuit,
     {u"1.exe", u"2.exe", u"a/3.exe", u"a/4.exe", u"b/5.exe", u"b/c/6.exe"}},
    {"QuitAtASubfolderMet", WalkPoint::kSubfolderMet, u"b", WalkAnswer::kQuit, {u"b/5.exe", u"b/c/6.exe"}},
    {"QuitBeforeAPendingSubfolder", WalkPoint::kSubfolder, u"b/c", WalkAnswer::kQuit, {u"b/c/6.exe"}},
};

// Each label becomes the test's name, so labels must be unique and valid as gtest names.
INSTANTIATE_TEST_SUITE_P(Points, WalkVisitTest, ::testing::ValuesIn(kVisitCases),
                         [](const ::testing::TestParamInfo<VisitCase>& p) { return std::string(p.param.label); });

#ifndef _WIN32
// The drive loop over the stand-in drive table: a skip passes one letter over, a quit ends the loop.
struct DriveAnswers final : WalkHooks {
  // skipAt and quitAt count kDrive visits from 1. Since drives is raised before comparing, 0 never
  // matches.
  int skipAt = 0, quitAt = 0, drives = 0;
  std::vector<std::u16string> files;
  WalkAnswer Visit(const WalkVisit& visit) override {
    // Only drive visits are counted and answered; the walk inside a drive always continues.
    if (visit.point != WalkPoint::kDrive) return WalkAnswer::kContinue;
    ++drives;
    if (drives == skipAt) return WalkAnswer::kSkip;
    if (drives == quitAt) return WalkAnswer::kQuit;
    return WalkAnswer::kContinue;
  }
  void OnFile(const std::u16string& fullPath, const PlatformFolderId*) override { files.push_back(fullPath); }
};

TEST(WalkVisitDrivesTest, SkipPassesOneLetterOverAndQuitEndsTheLoop) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"c")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"d")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"c/on-c.exe"), MakeCleanImage(512)));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"d/on-d.exe"), MakeCleanImage(512)));
  // Clearing before and after keeps letters set elsewhere out of these counts and out of later
  // tests.
  PosixClearDrives();
  PosixSetDrive(u'C', kDriveFixed, PosixBytesFromText(tmp.Path(u"c")));
  PosixSetDrive(u'D', kDriveFixed, PosixBytesFromText(tmp.Path(u"d")));

  DriveAnswers skipC;
  skipC.skipAt = 3;  // A, B, then C
  WalkFixedDrives(&skipC);
  // A skip at C does not end the loop: all 26 letters are still visited, and D's file alone is
  // handed on.
  EXPECT_EQ(skipC.drives, 26);
  EXPECT_EQ(skipC.files, std::vector<std::u16string>{tmp.Path(u"d/on-d.exe")});

  DriveAnswers quitAtC;
  quitAtC.quitAt = 3;
  WalkFixedDrives(&quitAtC);
  // A quit at the third visit stops at C. D is never visited, and no file is handed on, since C's
  // folder is never entered.
  EXPECT_EQ(quitAtC.drives, 3);
  EXPECT_TRUE(quitAtC.files.empty());
  PosixClearDrives();
}
#endif

}  // namespace
