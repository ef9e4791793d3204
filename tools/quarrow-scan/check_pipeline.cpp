// The ordered pool of file checks: a window of files in walk order; threads take the oldest
// untaken one; whoever completes the window's head delivers every finished file from there on.
#include "tools/quarrow-scan/check_pipeline.h"

#include <mutex>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace {

constexpr size_t kFilesPerThread = 4;

void DeliverFinishedHead(CheckPipeline* p) {
  while (!p->window.empty() && p->window.front().done) {
    p->deliver(p->window.front());
    p->window.pop_front();
    --p->taken;
  }
  p->roomFreed.notify_all();
}

void CheckThread(CheckPipeline* p) {
  // Redirection is per thread: each checker must see System32 as the walk does.
  PlatformFsRedirection redirection = PlatformDisableFsRedirection();
  ImageBuffer buffer;
  FileCheckOptions options = p->options;
  options.buffer = &buffer;
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    p->workWaiting.wait(hold, [p] { return p->taken < p->window.size() || p->closing; });
    if (p->taken >= p->window.size()) break;  // closing, nothing left to take
    const size_t index = p->taken++;
    CheckedFile* file = &p->window[index];  // deque elements stay put while others are added
    const std::u16string path = file->path;
    hold.unlock();
    FileCheckReport report;
    if (p->stop == nullptr || p->stop->load(std::memory_order_relaxed) == 0) CheckFile(p->matcher, path, options, &report);
    hold.lock();
    // Only the head is ever removed, and this file has not been delivered: still in place.
    file->report = std::move(report);
    file->done = true;
    DeliverFinishedHead(p);
  }
  hold.unlock();
  ImageBufferFree(&buffer);
  PlatformRevertFsRedirection(redirection);
}

}  // namespace

int CheckPipelineStart(CheckPipeline* p, int jobs, std::string* startError) {
  p->closing = false;
  p->taken = 0;
  p->limit = kFilesPerThread;
  if (jobs <= 1) return 0;
  // The system may refuse threads (a process limit, no memory for a stack): the scan goes on
  // with those that started, or on the calling thread.
  for (int i = 0; i < jobs; ++i) {
    try {
      p->threads.emplace_back(CheckThread, p);
    } catch (const std::system_error& error) {
      if (startError != nullptr) *startError = error.what();
      break;
    }
  }
  std::lock_guard<std::mutex> hold(p->lock);
  p->limit = kFilesPerThread * (p->threads.empty() ? 1 : p->threads.size());
  return static_cast<int>(p->threads.size());
}

void CheckPipelineSubmit(CheckPipeline* p, const std::u16string& path) {
  if (p->threads.empty()) {
    CheckedFile file;
    file.path = path;
    FileCheckOptions options = p->options;
    options.buffer = &p->inlineBuffer;
    CheckFile(p->matcher, path, options, &file.report);
    file.done = true;
    p->deliver(file);
    return;
  }
  std::unique_lock<std::mutex> hold(p->lock);
  p->roomFreed.wait(hold, [p] { return p->window.size() < p->limit; });
  CheckedFile file;
  file.path = path;
  p->window.push_back(std::move(file));
  p->workWaiting.notify_one();
}

void CheckPipelineFinish(CheckPipeline* p) {
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->closing = true;
  }
  p->workWaiting.notify_all();
  for (std::thread& t : p->threads) t.join();
  p->threads.clear();
  ImageBufferFree(&p->inlineBuffer);
}
