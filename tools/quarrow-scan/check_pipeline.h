// File checks on N threads, the calling thread among them, their results handed on strictly in
// the order the files were given. At most a few files per thread wait or are in work at any time,
// so memory stays bounded whatever the size of the tree: each thread holds one image buffer,
// reused from file to file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_check.h"
#include "detect/file_check.h"
#include "detect/matcher.h"
#include "platform/files.h"
#include "scan/file_kinds.h"

struct CheckedFile {
  std::u16string path;
  ScannerTake take = ScannerTake::kExamine;  // kExamine, kExamineIfMz or kArchiveProbe
  bool folderKnown = false;  // folder is the one the walk listed it in
  PlatformFolderId folder;
  FileCheckReport report;
  // The archive or installer format it is or carries ("7z", "nsis", ...), not looked into; null
  // for none.
  const char* archiveFormat = nullptr;
  ArchiveReport archive;  // a zip archive's members, or a self-extracting program's
  bool done = false;
};

struct CheckPipeline {
  PatternMatcher* matcher = nullptr;
  FileCheckOptions options;  // its buffer is ignored: each thread has its own
  ArchiveCheckOptions archiveOptions;  // allFiles as --all-files says
  // Called once per file, in the order given, never from two threads at once.
  std::function<void(const CheckedFile&)> deliver;
  // Once nonzero, files not yet taken by a thread are handed on unchecked (a report with
  // nothing examined), and those in work are finished whole.
  const std::atomic<int>* stop = nullptr;

  std::mutex lock;
  std::condition_variable workWaiting;  // for the threads that have nothing to take
  std::condition_variable roomFreed;    // for the caller, whose window is full and all in work
  std::deque<CheckedFile> window;       // given, not yet delivered, oldest first
  size_t taken = 0;                     // files of the window already taken for checking
  size_t limit = 1;
  int idleThreads = 0;        // threads waiting on workWaiting
  bool callerWaiting = false;  // the caller waits on roomFreed
  bool closing = false;
  std::vector<std::thread> threads;
  ImageBuffer callerBuffer;  // the calling thread checks files too
};

// jobs is the number of threads that check files, the calling thread one of them: jobs 1 checks
// on the calling thread inside CheckPipelineSubmit; more start jobs - 1 threads, and the caller
// checks the oldest waiting file itself whenever its window is full. Gives the number of
// threads started (0 for one job, or when none could be: then the checks run on the calling
// thread alone); *startError gets the system's words for the first thread that could not be
// started.
int CheckPipelineStart(CheckPipeline* pipeline, int jobs, std::string* startError);
// Hands on a file to be taken as take says, with the folder the walk listed it in where known (it
// is read only there); checks one itself while the window is full. The result comes through
// deliver.
void CheckPipelineSubmit(CheckPipeline* pipeline, const std::u16string& path,
                         ScannerTake take = ScannerTake::kExamine, const PlatformFolderId* folder = nullptr);
// Finishes every file given, with the calling thread's help, delivers the last results and ends
// the threads.
void CheckPipelineFinish(CheckPipeline* pipeline);
