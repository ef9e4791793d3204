// The ordered pool of file checks: a window of files in walk order; the threads, and the caller
// once the window is full, take the oldest untaken one; whoever completes the window's head
// delivers every finished file from there on. A thread is woken only when one is waiting, so a
// file costs no system call for its hand-over while every thread has work.
#include "tools/quarrow-scan/check_pipeline.h"

#include <mutex>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/fs_redirection.h"

namespace {

// Enough that the threads still have work while the caller checks a large file of its own.
constexpr size_t kFilesPerThread = 16;
// A look at two bytes costs less than waking a thread for it: such files wake one only once this
// many wait untaken, and the thread woken takes them all.
constexpr size_t kLooksPerWake = 8;

void DeliverFinishedHead(CheckPipeline* p) {
  bool freed = false;
  while (!p->window.empty() && p->window.front().done) {
    p->deliver(p->window.front());
    p->window.pop_front();
    --p->taken;
    freed = true;
  }
  if (freed && p->callerWaiting) p->roomFreed.notify_one();
}

void NoteArchiveInImage(const uint8_t* image, size_t size, void* context) {
  static_cast<CheckedFile*>(context)->archiveFormat = ArchiveFormatInProgram(image, size);
}

// Only its first bytes are read, to name the format; a file that cannot be read is passed over,
// as it would be were it not an archive.
const char* ArchiveFormatOfFile(const std::u16string& path) {
  PlatformFile* file = PlatformOpenForReading(path);
  if (file == nullptr) return nullptr;
  uint8_t head[kArchiveHeadSize];
  const size_t count = PlatformReadHead(file, head, sizeof head);
  PlatformClose(file);
  return ArchiveFormatOfHead(head, count);
}

// The check of one file as its take says: the report and the archive format go into file.
void CheckOne(CheckPipeline* p, CheckedFile* file, ImageBuffer* buffer) {
  if (file->take == ScannerTake::kArchiveProbe) {
    file->archiveFormat = ArchiveFormatOfFile(file->path);
    return;
  }
  FileCheckOptions options = p->options;
  options.buffer = buffer;
  options.onlyIfMz = file->take == ScannerTake::kExamineIfMz;
  options.onImage = NoteArchiveInImage;
  options.imageContext = file;
  options.folderFound = file->folderKnown ? &file->folder : nullptr;
  CheckFileOrArchive(p->matcher, file->path, options, p->archiveOptions, &file->report, &file->archive);
}

bool Stopped(const CheckPipeline* p) { return p->stop != nullptr && p->stop->load(std::memory_order_relaxed) != 0; }

// Takes the oldest untaken file (there is one), checks it with the lock let go, and delivers
// what is finished at the head. Called and left with the lock held.
void CheckOldestUntaken(CheckPipeline* p, std::unique_lock<std::mutex>& hold, ImageBuffer* buffer) {
  const size_t index = p->taken++;
  CheckedFile* file = &p->window[index];  // deque elements stay put while others are added
  CheckedFile checked;
  checked.path = file->path;
  checked.take = file->take;
  checked.folderKnown = file->folderKnown;
  checked.folder = file->folder;
  hold.unlock();
  if (!Stopped(p)) CheckOne(p, &checked, buffer);
  hold.lock();
  // Only the head is ever removed, and this file has not been delivered: still in place.
  checked.done = true;
  *file = std::move(checked);
  DeliverFinishedHead(p);
}

void CheckThread(CheckPipeline* p) {
  // Redirection is per thread: each checker must see System32 as the walk does.
  PlatformFsRedirection redirection = PlatformDisableFsRedirection();
  ImageBuffer buffer;
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    if (p->taken >= p->window.size() && !p->closing) {
      ++p->idleThreads;
      p->workWaiting.wait(hold, [p] { return p->taken < p->window.size() || p->closing; });
      --p->idleThreads;
    }
    if (p->taken >= p->window.size()) break;  // closing, nothing left to take
    CheckOldestUntaken(p, hold, &buffer);
  }
  hold.unlock();
  ImageBufferFree(&buffer);
  PlatformRevertFsRedirection(redirection);
}

}  // namespace

int CheckPipelineStart(CheckPipeline* p, int jobs, std::string* startError) {
  p->closing = false;
  p->taken = 0;
  p->idleThreads = 0;
  p->callerWaiting = false;
  p->limit = kFilesPerThread;
  // The system may refuse threads (a process limit, no memory for a stack): the scan goes on
  // with those that started, or on the calling thread alone.
  for (int i = 1; i < jobs; ++i) {
    try {
      p->threads.emplace_back(CheckThread, p);
    } catch (const std::system_error& error) {
      if (startError != nullptr) *startError = error.what();
      break;
    }
  }
  std::lock_guard<std::mutex> hold(p->lock);
  p->limit = kFilesPerThread * (p->threads.size() + 1);
  return static_cast<int>(p->threads.size());
}

void CheckPipelineSubmit(CheckPipeline* p, const std::u16string& path, ScannerTake take, const PlatformFolderId* folder) {
  if (p->threads.empty()) {
    CheckedFile file;
    file.path = path;
    file.take = take;
    file.folderKnown = folder != nullptr;
    if (folder != nullptr) file.folder = *folder;
    CheckOne(p, &file, &p->callerBuffer);
    file.done = true;
    p->deliver(file);
    return;
  }
  std::unique_lock<std::mutex> hold(p->lock);
  // A full window: the caller works rather than waits, unless every file in it is taken.
  while (p->window.size() >= p->limit) {
    if (p->taken < p->window.size()) {
      CheckOldestUntaken(p, hold, &p->callerBuffer);
      continue;
    }
    p->callerWaiting = true;
    p->roomFreed.wait(hold, [p] { return p->window.size() < p->limit; });
    p->callerWaiting = false;
  }
  CheckedFile file;
  file.path = path;
  file.take = take;
  file.folderKnown = folder != nullptr;
  if (folder != nullptr) file.folder = *folder;
  p->window.push_back(std::move(file));
  const size_t untaken = p->window.size() - p->taken;
  if (p->idleThreads > 0 && (take != ScannerTake::kExamineIfMz || untaken >= kLooksPerWake)) p->workWaiting.notify_one();
}

void CheckPipelineFinish(CheckPipeline* p) {
  {
    std::unique_lock<std::mutex> hold(p->lock);
    while (p->taken < p->window.size()) CheckOldestUntaken(p, hold, &p->callerBuffer);
    p->closing = true;
  }
  p->workWaiting.notify_all();
  for (std::thread& t : p->threads) t.join();
  p->threads.clear();
  ImageBufferFree(&p->callerBuffer);
}
