// What the scanning worker needs of the dialog that starts it. The dialog implements this; tests
// implement it with a recording fake. Nothing here knows about windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "detect/matcher.h"

struct ScanDialog {
  // Shared with the dialog's thread without a lock: each access is one atomic load or store.
  std::atomic<int32_t> m_bScanning{0};
  std::atomic<int32_t> m_bStopRequested{0};
  // Rows that name a file left infected or not searched; only the worker changes it. The list only grows, so
  // this counts over the rows of every scan, as the row count does.
  std::atomic<int32_t> notCleanedRows{0};
  // Built before any worker exists; only searched afterwards.
  PatternMatcher m_markerMatcher{nullptr, 0};

  // Object test: the dialog object can still be used.
  virtual bool IsObjectAlive() = 0;
  // Window test: the dialog's window still exists.
  virtual bool IsWindowAlive() = 0;

  // Control updates. Each runs synchronously on the dialog's thread and does nothing, harmlessly,
  // once the window is gone.
  virtual void SetStatusText(const std::u16string& text) = 0;
  virtual void InsertCleanedRow(const std::u16string& text) = 0;  // at index 0
  virtual int GetCleanedRowCount() = 0;
  virtual void EnableStartButton(bool enable) = 0;
  virtual void EnableStopButton(bool enable) = 0;

 protected:
  ~ScanDialog() = default;
};
