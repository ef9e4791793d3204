// The ordered pool of file checks: a window of files in walk order; the threads, and the caller
// once the window is full, take the oldest untaken one; whoever completes the window's head
// delivers every finished file from there on. A thread is woken only when one is waiting, so a
// file costs no system call for its hand-over while every thread has work.
#include "tools/quarrow-scan/check_pipeline.h"

#include <mutex>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace {

// Enough that the threads still have work while the caller checks a large file of its own.
constexpr size_t kFilesPerThread = 16;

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

bool Stopped(const CheckPipeline* p) { return p->stop != nullptr && p->stop->load(std::memory_order_relaxed) != 0; }

// Takes the oldest untaken file (there is one), checks it with the lock let go, and delivers
// what is finished at the head. Called and left with the lock held.
void CheckOldestUntaken(CheckPipeline* p, std::unique_lock<std::mutex>& hold, ImageBuffer* buffer) {
  const size_t index = p->taken++;
  CheckedFile* file = &p->window[index];  // deque elements stay put while others are added
  const std::u16string path = file->path;
  hold.unlock();
  FileCheckReport report;
  ArchiveReport archive;
  if (!Stopped(p)) {
    FileCheckOptions options = p->options;
    options.buffer = buffer;
    CheckFileOrArchive(p->matcher, path, options, p->archiveOptions, &report, &archive);
  }
  hold.lock();
  // Only the head is ever removed, and this file has not been delivered: still in place.
  file->report = std::move(report);
  file->archive = std::move(archive);
  file->done = true;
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

void CheckPipelineSubmit(CheckPipeline* p, const std::u16string& path) {
  if (p->threads.empty()) {
    CheckedFile file;
    file.path = path;
    FileCheckOptions options = p->options;
    options.buffer = &p->callerBuffer;
    CheckFileOrArchive(p->matcher, path, options, p->archiveOptions, &file.report, &file.archive);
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
  p->window.push_back(std::move(file));
  if (p->idleThreads > 0) p->workWaiting.notify_one();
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
