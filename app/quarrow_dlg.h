// The main dialog: the list of cleaned files, one status line, start and stop. It owns what the
// scanning worker shares (flags, marker matcher, controls) and outlives every worker it starts.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "app/dialog_base.h"
#include "scan/scan_dialog.h"

class CQuarrowDlg : public DialogWindow, public ScanDialog {
 public:
  CQuarrowDlg();
  // Waits (servicing sent messages) for a worker that is still finishing its file, then frees
  // the marker matcher.
  ~CQuarrowDlg() override;

  // What the worker reaches, from its own thread.
  bool IsObjectAlive() override;
  bool IsWindowAlive() override;
  void SetStatusText(const std::u16string& text) override;
  void InsertCleanedRow(const std::u16string& path) override;
  int GetCleanedRowCount() override;
  void EnableStartButton(bool enable) override;
  void EnableStopButton(bool enable) override;

  HICON m_hIcon = nullptr;
  ListView m_listCleaned;
  // m_bScanning, m_bStopRequested and m_markerMatcher come from ScanDialog.
  HANDLE m_hScanThread = nullptr;

 protected:
  void DoDataExchange();
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnOK() override;
  void OnCancel() override;

  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnLvnItemchangedCleanedList(NMHDR* header, LRESULT* result);
  void OnBnClickedStartScan();
  void OnBnClickedStopScan();
  void OnClose();

 private:
  // Stops a running worker before the dialog ends: raises the stop request and grants one
  // second; a worker still busy after that is cut off from the window (see Detach).
  void CloseHandling();
  // After this no control operation of the worker reaches the window, and its window test
  // fails, so it ends at its next checkpoint; returns once no operation is in flight.
  void DetachWorker();
  // Runs one control operation on behalf of the worker unless it has been detached.
  template <typename Operation>
  void ThroughGate(Operation operation);

  // The window as the worker sees it; null from the detach (or the window's end) on.
  std::atomic<HWND> m_windowForWorker{nullptr};
  std::atomic<int32_t> m_operationsInFlight{0};
  bool m_bClosing = false;
};
