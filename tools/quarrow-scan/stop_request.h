// Why a scan ends early: the one record that a signal, a console event or a report that cannot
// be written sets, and that the walk driver and the checking threads ask at their checkpoints.
#pragma once

#include <atomic>

enum : int {
  kStopInterrupted = 1,       // Ctrl+C, a stop signal or console event
  kStopReportNotWritten = 2,  // a line of the report could not be written
};

// Safe in a signal handler: one lock-free read-modify-write.
inline void RequestStop(std::atomic<int>* stop, int reason) {
  if (stop != nullptr) stop->fetch_or(reason, std::memory_order_relaxed);
}
inline bool StopRequested(const std::atomic<int>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}
inline bool StoppedFor(const std::atomic<int>* stop, int reason) {
  return stop != nullptr && (stop->load(std::memory_order_relaxed) & reason) != 0;
}
