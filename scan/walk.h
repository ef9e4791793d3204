// The folder walk that the dialog's worker and the console scanner share: dot entries passed over
// unless the caller asks for them, a folder's files before its subfolders, one listing open at a
// time, links never followed, no folder entered again on its own way down, and no quarantine (a
// folder that holds a file named "%manifest.jsonl") entered at all.
#pragma once

#include <string>

#include "platform/files.h"
#include "scan/file_kinds.h"  // HasExaminedExtension, the dialog's rule

// What a walk asks of its caller at each of its checkpoints, and what it hands over.
struct WalkHooks {
  // Before each drive letter, the first included; false ends the drive loop.
  virtual bool ContinueDrives() = 0;
  // A fixed drive whose root is about to be walked, by that root.
  virtual void BeginDrive(const std::u16string&) {}
  // A fixed drive that is not walked (PlatformDriveWalkable), by its root, and why.
  virtual void OnDrivePassedOver(const std::u16string&, const std::string&) {}
  // On entering a folder; false leaves it at once, unlisted.
  virtual bool EnterFolder() = 0;
  // Before each entry of a listing, the first included; false ends the listing.
  virtual bool ContinueListing() = 0;
  // Before each pending subfolder; false leaves the remaining ones.
  virtual bool ContinueSubfolders() = 0;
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
  // A folder about to be listed, by its identity where the system tells it; false passes over
  // it and everything below it.
  virtual bool AcceptFolder(const PlatformFolderId&) { return true; }
  // A subfolder met in a listing, by its name alone; false passes over it unopened. The folder
  // a walk starts from is not asked.
  virtual bool AcceptFolderName(const std::u16string&) { return true; }

 protected:
  ~WalkHooks() = default;
};

// Walks one folder and every folder below it: its files first, then each subfolder in listing
// order. Entries whose names begin with a full stop are passed over, unless hooks->WalksDotNames(),
// but for files named as the program's temporary files (platform/temp_name.h), which are handed on.
void WalkFolder(const std::u16string& path, WalkHooks* hooks);

// Walks the root of every fixed drive, A to Z, but those the platform says not to walk.
void WalkFixedDrives(WalkHooks* hooks);

