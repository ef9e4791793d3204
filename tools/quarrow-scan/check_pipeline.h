// File checks on N threads, their results handed on strictly in the order the files were given.
// At most a few files per thread wait or are in work at any time, so memory stays bounded
// whatever the size of the tree: each thread holds one image buffer, reused from file to file.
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

#include "detect/file_check.h"
#include "detect/matcher.h"

struct CheckedFile {
  std::u16string path;
  FileCheckReport report;
  bool done = false;
};

struct CheckPipeline {
  PatternMatcher* matcher = nullptr;
  FileCheckOptions options;  // its buffer is ignored: each thread has its own
  // Called once per file, in the order given, never from two threads at once.
  std::function<void(const CheckedFile&)> deliver;
  // Once nonzero, files not yet taken by a thread are handed on unchecked (a report with
  // nothing examined), and those in work are finished whole.
  const std::atomic<int>* stop = nullptr;

  std::mutex lock;
  std::condition_variable workWaiting, roomFreed;
  std::deque<CheckedFile> window;  // given, not yet delivered, oldest first
  size_t taken = 0;                // files of the window already handed to a thread
  size_t limit = 1;
  bool closing = false;
  std::vector<std::thread> threads;
  ImageBuffer inlineBuffer;  // with one job the checks run on the caller's thread
};

// jobs 1 checks on the calling thread inside CheckPipelineSubmit; more start that many threads.
// Gives the number of threads that could be started (0 for one job, or when none could be:
// then the checks run on the calling thread); *startError gets the system's words for the
// first thread that could not be started.
int CheckPipelineStart(CheckPipeline* pipeline, int jobs, std::string* startError);
// Waits while the window is full; the result comes later, through deliver.
void CheckPipelineSubmit(CheckPipeline* pipeline, const std::u16string& path);
// Finishes every file given, delivers the last results and ends the threads.
void CheckPipelineFinish(CheckPipeline* pipeline);
