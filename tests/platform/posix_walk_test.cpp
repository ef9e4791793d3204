// The POSIX listing layer under the walk: links are never followed, any name survives byte for
// byte, one listing at a time, folders the user may not list are passed over, the drive table.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "scan/scan.h"
#include "scan/walk.h"
#include "tests/scan/recording_dialog.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace {

// Built once and shared by the tests below. Each test writes copies of it, so the scans have a
// file they report and clean.
const Bytes kInfected = MakeInfectedImage();

TEST(PosixWalkTest, LinkLoopsEndAndLinksAreNeverFollowed) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree/a")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"outside")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"outside/victim.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/a/real.exe"), kInfected));
  // Four links: "up" and "self" would make the walk loop if followed, "out" leads to a folder
  // beyond the tree, and "link.exe" points at a file beyond it.
  ASSERT_EQ(symlink("..", Native(tmp.Path(u"tree/a/up")).c_str()), 0);
  ASSERT_EQ(symlink(".", Native(tmp.Path(u"tree/a/self")).c_str()), 0);
  ASSERT_EQ(symlink(Native(tmp.Path(u"outside")).c_str(), Native(tmp.Path(u"tree/out")).c_str()), 0);
  ASSERT_EQ(symlink(Native(tmp.Path(u"outside/victim.exe")).c_str(), Native(tmp.Path(u"tree/link.exe")).c_str()), 0);

  RecordingDialog dialog;
  ScanDirectory(tmp.Path(u"tree"), &dialog);

  // Each link is met once, as an entry that is not a folder; the linked file is left alone.
  std::vector<std::u16string> shown = dialog.statusTexts;
  // Status texts come in listing order, which the file system chooses, so both lists are sorted
  // before they are compared.
  std::sort(shown.begin(), shown.end());
  std::vector<std::u16string> expected;
  for (const char16_t* p : {u"tree/a/real.exe", u"tree/a/self", u"tree/a/up", u"tree/link.exe", u"tree/out"}) {
    // Status texts hold the shortened display form of each path, so the expected paths go through
    // the same shortening.
    expected.push_back(ShortenPathForDisplay(tmp.Path(p)));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  // Rows hold full paths. Only the real file is reported; the link to victim.exe is shown but
  // never read as a file.
  EXPECT_EQ(dialog.rows, std::vector<std::u16string>{tmp.Path(u"tree/a/real.exe")});
  Bytes victim;
  // The victim keeps its exact bytes, so nothing was cleaned through the link.
  ASSERT_TRUE(ReadBytes(tmp.Path(u"outside/victim.exe"), &victim));
  EXPECT_EQ(victim, kInfected);
  struct stat info;
  // lstat rather than stat: the entry at link.exe must still be the link itself and not a cleaned
  // copy put in its place.
  ASSERT_EQ(lstat(Native(tmp.Path(u"tree/link.exe")).c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// Between the listing of tree/a and the open of its subfolder s, tree/a becomes a link to a folder
// outside that holds an s of its own: the walk does not enter what tree/a/s now leads to.
struct LinkOnThirdEntry final : WalkHooks {
  const TempDir* tmp = nullptr;
  int entered = 0;
  std::vector<std::u16string> files, moved;
  WalkAnswer Visit(const WalkVisit& visit) override {
    // The third folder visit comes after tree/a was listed. At that point tree/a is moved aside
    // and a link to outside takes its path, so tree/a/s now leads to outside/s.
    if (visit.point == WalkPoint::kFolder && ++entered == 3) {  // tree, tree/a, then tree/a/s
      EXPECT_EQ(0, rename(Native(tmp->Path(u"tree/a")).c_str(), Native(tmp->Path(u"tree/a.real")).c_str()));
      EXPECT_EQ(0, symlink(Native(tmp->Path(u"outside")).c_str(), Native(tmp->Path(u"tree/a")).c_str()));
    }
    return WalkAnswer::kContinue;
  }
  // Any file the walk reaches is recorded. The test expects none, neither inside.exe (moved away)
  // nor victim.exe (through the link).
  void OnFile(const std::u16string& path, const PlatformFolderId*) override { files.push_back(path); }
  void OnFolderMoved(const std::u16string& path) override { moved.push_back(path); }
};

TEST(PosixWalkTest, SubfolderWhosePathLeadsElsewhereSinceItWasListedIsNotEntered) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"tree/a/s")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"outside/s")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"tree/a/s/inside.exe"), kInfected));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"outside/s/victim.exe"), kInfected));
  LinkOnThirdEntry walk;
  walk.tmp = &tmp;
  WalkFolder(tmp.Path(u"tree"), &walk);
  EXPECT_EQ(walk.moved, std::vector<std::u16string>{tmp.Path(u"tree/a/s")});
  EXPECT_TRUE(walk.files.empty()) << Narrow(walk.files.empty() ? u"" : walk.files[0]);
}

TEST(PosixWalkTest, NamesThatAreNotUtf8SurviveByteForByte) {
  TempDir tmp;
  // The test relies on these bytes not being valid UTF-8. The folder and file names are built from
  // raw bytes, so they bypass any text conversion.
  const std::string folder = Native(tmp.path()) + "\xff\xfe";
  const std::string file = folder + "/\x80\xc3(.exe";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(WriteBytes(PosixTextFromBytes(file), kInfected));

  RecordingDialog dialog;
  ScanDirectory(tmp.path(), &dialog);
  ASSERT_EQ(dialog.rows.size(), 1u);
  // Converting the reported row back to bytes must give the exact original path.
  EXPECT_EQ(PosixBytesFromText(dialog.rows[0]), file);
  Bytes cleaned;
  ASSERT_TRUE(ReadBytes(dialog.rows[0], &cleaned));
  // The file was cleaned in place. Its bytes changed but its size did not.
  EXPECT_NE(cleaned, kInfected);
  EXPECT_EQ(cleaned.size(), kInfected.size());
}

// Folders of the scratch tree that this process holds open right now.
int OpenFoldersUnder(const std::string& root) {
  int count = 0;
  // /proc/self/fd lists this process's open descriptors. Where it does not exist the function
  // returns -1, and the test's expected counts then fail.
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (const dirent* e = readdir(fds)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not add a terminator, so one byte is kept free for the terminator written
    // next.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    struct stat info;
    // rfind(root, 0) == 0 is a prefix test. stat follows the descriptor's path, so only folders
    // under the scratch root are counted.
    if (std::string(target).rfind(root, 0) == 0 && stat(target, &info) == 0 && S_ISDIR(info.st_mode)) ++count;
  }
  closedir(fds);
  return count;
}

TEST(PosixWalkTest, AtMostOneListingIsOpenAtATime) {
  TempDir tmp;
  for (const char16_t* f : {u"r/x.txt", u"r/a/y.txt", u"r/a/b/z.txt", u"r/a/b/c/w.txt", u"r/d/v.txt"}) {
    std::u16string path = tmp.Path(f);
    ASSERT_TRUE(MakeFolder(path.substr(0, path.rfind(kPathSeparator))));
    ASSERT_TRUE(WriteBytes(path, {1, 2, 3}));
  }
  std::string root = Native(tmp.path());
  // Drops the trailing separator so that the prefix also matches the scratch folder itself, which
  // readlink names without one.
  root.pop_back();
  std::vector<int> open;
  RecordingDialog dialog;
  // Sampled once per status text, that is once per file, while the walk is inside some folder.
  dialog.onStatus = [&](RecordingDialog&, const std::u16string&) { open.push_back(OpenFoldersUnder(root)); };
  ScanDirectory(tmp.Path(u"r"), &dialog);
  // Five files give five samples. Each must see exactly one open folder, the one being listed.
  EXPECT_EQ(open, std::vector<int>(5, 1));
}

// Run as an ordinary user in a child, since the superuser may list any folder.
TEST(PosixWalkTest, FoldersThatMayNotBeListedArePassedOver) {
  TempDir tmp;
  ASSERT_TRUE(MakeFolder(tmp.Path(u"w/locked")));
  ASSERT_TRUE(MakeFolder(tmp.Path(u"w/open")));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"w/locked/hidden.txt"), {1}));
  ASSERT_TRUE(WriteBytes(tmp.Path(u"w/open/seen.txt"), {1}));
  // Lets the child's ordinary user reach w. Mode 0 on locked then stops only the listing of that
  // folder.
  ASSERT_EQ(chmod(Native(tmp.path()).c_str(), 0755), 0);
  ASSERT_EQ(chmod(Native(tmp.Path(u"w/locked")).c_str(), 0), 0);

  const ProgramRun run = RunInChildAsOrdinaryUser([&] {
    RecordingDialog dialog;
    ScanDirectory(tmp.Path(u"w"), &dialog);
    std::string out;
    for (const std::u16string& s : dialog.statusTexts) out += Narrow(s) + "\n";
    return out;
  });
  // Permissions are restored before the asserts, so an early return still leaves a tree the
  // scratch folder can delete.
  chmod(Native(tmp.Path(u"w/locked")).c_str(), 0755);
  ASSERT_EQ(run.exitCode, 0);
  // The child exited cleanly and saw only seen.txt, so the locked folder was skipped rather than
  // ending the scan.
  EXPECT_EQ(run.lines, std::vector<std::string>{Narrow(ShortenPathForDisplay(tmp.Path(u"w/open/seen.txt")))});
}

TEST(PosixDriveTableTest, DeclaredDrivesOnly) {
  // Clears drives left over from other tests before checking that all 26 letters start empty.
  PosixClearDrives();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    EXPECT_EQ(PlatformDriveType(letter), kDriveNoRootDir);
    EXPECT_EQ(PlatformDriveRoot(letter), u"");
  }
  // "C" is given without a trailing separator and gets one. Lower-case "d" is stored under "D".
  // "!" is not a letter and is ignored.
  PosixSetDrive(u'C', kDriveFixed, "/some/where");
  PosixSetDrive(u'd', kDriveCdrom, "/media/cd/");
  PosixSetDrive(u'!', kDriveFixed, "/ignored");
  EXPECT_EQ(PlatformDriveType(u'C'), kDriveFixed);
  EXPECT_EQ(PlatformDriveRoot(u'C'), u"/some/where/");
  EXPECT_EQ(PlatformDriveType(u'D'), kDriveCdrom);
  EXPECT_EQ(PlatformDriveRoot(u'D'), u"/media/cd/");
  EXPECT_EQ(PlatformDriveType(u'!'), kDriveNoRootDir);
  EXPECT_EQ(PlatformDriveType(u'E'), kDriveNoRootDir);
  PosixClearDrives();
  EXPECT_EQ(PlatformDriveType(u'C'), kDriveNoRootDir);
}

TEST(PosixListingTest, BadPathsGiveNoListing) {
  PlatformEntry entry;
  EXPECT_EQ(PlatformListOpen(u"", &entry), nullptr);
  // The length 6 includes the embedded NUL, so the path is refused rather than cut short to
  // "/tmp".
  EXPECT_EQ(PlatformListOpen(std::u16string(u"/tmp\0/", 6), &entry), nullptr);
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp.Path(u"file"), {1}));
  // A trailing separator after a file's name names no folder.
  EXPECT_EQ(PlatformListOpen(tmp.Path(u"file/"), &entry), nullptr);
  // A null listing is accepted by both Next and Close; Next gives no entry.
  EXPECT_FALSE(PlatformListNext(nullptr, &entry));
  PlatformListClose(nullptr);
}

}  // namespace
