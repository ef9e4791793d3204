// The folder walk that the dialog's worker and the console scanner share: dot entries passed over
// unless the caller asks for them, a folder's files before its subfolders, one listing open at a
// time, links never followed, no folder entered again on its own way down, and no quarantine (a
// folder that holds a file named "%manifest.jsonl") entered at all.
#pragma once

#include <string>

#include "platform/files.h"
#include "scan/file_kinds.h"  // HasExaminedExtension, the dialog's rule

// Whether two identities name one folder.
inline bool SameFolder(const PlatformFolderId& a, const PlatformFolderId& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Where a walk stops to ask its caller whether to go on, and what the caller is shown there.
enum class WalkPoint {
  kDrive,       // before each drive letter, the first included
  kFolder,      // on entering a folder, before it is listed (path)
  kListed,      // a folder whose listing is open, by its identity (path, id); asked only where known
  kEntry,       // before each entry of a listing, the first included (path: the folder)
  kSubfolderMet,  // a subfolder met in a listing, by its name (path: the listing's folder, name)
  kSubfolder,   // before each pending subfolder (path: that subfolder)
};

// The caller's answer. kSkip passes over what the point leads into: the drive letter, the folder
// (kFolder, kListed: it and everything below it, unlisted), the rest of the listing (kEntry: the
// pending subfolders are still taken up), the subfolder met (kSubfolderMet: not entered), the
// remaining subfolders (kSubfolder: the folder's walk returns). kQuit ends the whole walk: no
// further point is asked, no further file handed on.
enum class WalkAnswer { kContinue, kSkip, kQuit };

struct WalkVisit {
  WalkPoint point;
  const std::u16string* path = nullptr;    // the folder the point is about; null at kDrive
  const PlatformFolderId* id = nullptr;    // kListed only
  const std::u16string* name = nullptr;    // kSubfolderMet only
};

// What a walk asks of its caller, and what it hands over.
struct WalkHooks {
  // Every point of the walk goes through here, in the order the walk meets them.
  virtual WalkAnswer Visit(const WalkVisit& visit) = 0;
  // A fixed drive whose root is about to be walked, by that root.
  virtual void BeginDrive(const std::u16string&) {}
  // A fixed drive that is not walked (PlatformDriveWalkable), by its root, and why.
  virtual void OnDrivePassedOver(const std::u16string&, const std::string&) {}
  // Every entry that is not a folder, with its full path, whatever its name, and the identity of
  // the folder it was listed in (null where the system cannot tell), which a check of the file
  // must find at that path again.
  virtual void OnFile(const std::u16string& fullPath, const PlatformFolderId* folder) = 0;
  // A folder whose listing could not be opened.
  virtual void OnFolderNotListed(const std::u16string&) {}
  // A subfolder not entered: its path led to another folder than the one listed there (renamed,
  // swapped, or replaced by a link since).
  virtual void OnFolderMoved(const std::u16string&) {}
  // A quarantine passed over (a folder that holds a backup manifest), so that it can be said.
  virtual void OnQuarantinePassedOver(const std::u16string&) {}
  // Whether entries whose names begin with a full stop are walked too ("." and ".." never are).
  virtual bool WalksDotNames() { return false; }

 protected:
  ~WalkHooks() = default;
};

// Walks one folder and every folder below it: its files first, then each subfolder in listing
// order. Entries whose names begin with a full stop are passed over, unless hooks->WalksDotNames(),
// but for files named as the program's temporary files (platform/temp_name.h), which are handed on.
// The folder a walk starts from is not asked kSubfolderMet.
void WalkFolder(const std::u16string& path, WalkHooks* hooks);

// Walks the root of every fixed drive, A to Z, but those the platform says not to walk.
void WalkFixedDrives(WalkHooks* hooks);

