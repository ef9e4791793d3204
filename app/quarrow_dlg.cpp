// The main dialog's handlers and the control operations it offers the scanning worker.
#include "app/quarrow_dlg.h"

#include <commctrl.h>

#include "app/resource.h"
#include "detect/markers.h"
#include "repair/delphi_repair.h"
#include "scan/scan.h"

namespace {

constexpr DWORD kCloseGraceMs = 1000;
constexpr int kFileColumnWidth = 475;

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

DWORD WINAPI ScanThreadStart(LPVOID argument) {
  ScanDialog* dialog = static_cast<ScanDialog*>(argument);
  try {
    return static_cast<DWORD>(ScanThreadProc(dialog));
  } catch (...) {
    // Out of memory deep in a walk: give the dialog back in its idle state rather than end
    // the process.
    dialog->m_bScanning.store(0);
    dialog->m_bStopRequested.store(0);
    dialog->EnableStartButton(true);
    dialog->EnableStopButton(false);
    return 0;
  }
}

bool NoOperationInFlight(void* context) {
  return static_cast<std::atomic<int32_t>*>(context)->load() == 0;
}

}  // namespace

CQuarrowDlg::CQuarrowDlg() : DialogWindow(IDD_MAIN_DIALOG) {
  InitMarkerMatcher(&m_markerMatcher);
  HINSTANCE instance = Application::Current() ? Application::Current()->Instance() : GetModuleHandleW(nullptr);
  m_hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
}

CQuarrowDlg::~CQuarrowDlg() {
  if (m_hScanThread != nullptr) {
    WaitServicingSentMessages(m_hScanThread, INFINITE);
    CloseHandle(m_hScanThread);
    m_hScanThread = nullptr;
  }
  MatcherDestroy(&m_markerMatcher);
}

// ---- what the worker reaches --------------------------------------------------------------------

// The object test of the worker's checkpoints, first in each as their design orders: this object
// outlives every worker (the destructor waits), so here it always holds; a test's fake fails it.
bool CQuarrowDlg::IsObjectAlive() { return true; }

bool CQuarrowDlg::IsWindowAlive() {
  HWND window = m_windowForWorker.load();
  return window != nullptr && IsWindow(window);
}

template <typename Operation>
void CQuarrowDlg::ThroughGate(Operation operation) {
  // Announce first, then look: DetachWorker clears the window first, then waits for the count
  // to drop, so an operation either sees no window or is waited for (both sides seq_cst).
  m_operationsInFlight.fetch_add(1);
  HWND window = m_windowForWorker.load();
  if (window != nullptr) operation(window);
  m_operationsInFlight.fetch_sub(1);
}

void CQuarrowDlg::SetStatusText(const std::u16string& text) {
  ThroughGate([&](HWND window) { SetWindowTextW(::GetDlgItem(window, IDC_STATUS_EDIT), Wide(text)); });
}

void CQuarrowDlg::InsertCleanedRow(const std::u16string& path) {
  ThroughGate([&](HWND window) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = 0;
    item.pszText = const_cast<wchar_t*>(Wide(path));
    SendMessageW(::GetDlgItem(window, IDC_CLEANED_LIST), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  });
}

int CQuarrowDlg::GetCleanedRowCount() {
  int count = 0;
  ThroughGate([&](HWND window) {
    count = static_cast<int>(SendMessageW(::GetDlgItem(window, IDC_CLEANED_LIST), LVM_GETITEMCOUNT, 0, 0));
  });
  return count;
}

void CQuarrowDlg::EnableStartButton(bool enable) {
  ThroughGate([&](HWND window) { EnableWindow(::GetDlgItem(window, IDC_START_SCAN), enable); });
}

void CQuarrowDlg::EnableStopButton(bool enable) {
  ThroughGate([&](HWND window) { EnableWindow(::GetDlgItem(window, IDC_STOP_SCAN), enable); });
}

void CQuarrowDlg::DetachWorker() {
  m_windowForWorker.store(nullptr);
  WaitServicingSentMessages(nullptr, INFINITE, NoOperationInFlight, &m_operationsInFlight);
}

// ---- the dialog's own side ----------------------------------------------------------------------

void CQuarrowDlg::DoDataExchange() { m_listCleaned.Attach(GetDlgItem(IDC_CLEANED_LIST)); }

BOOL CQuarrowDlg::OnInitDialog() {
  DialogWindow::OnInitDialog();
  DoDataExchange();

  SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  m_listCleaned.InsertColumn(0, L"文件名", LVCFMT_LEFT, kFileColumnWidth);

  EnableWindow(GetDlgItem(IDC_START_SCAN), TRUE);
  EnableWindow(GetDlgItem(IDC_STOP_SCAN), FALSE);

  m_bScanning.store(0);
  m_bStopRequested.store(0);
  m_windowForWorker.store(m_hWnd);

  // The template is visible, but the dialog manager shows the window only after this returns:
  // the user never sees the dialog before the repair is done.
  RestoreDelphiSysConst();
  return TRUE;
}

bool CQuarrowDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_PAINT:
      if (!IsIconic(m_hWnd)) return false;  // the dialog manager paints the normal window
      OnPaint();
      return true;
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
      return true;
    case WM_NOTIFY: {
      NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
      if (header == nullptr || header->idFrom != IDC_CLEANED_LIST || header->code != LVN_ITEMCHANGED) return false;
      OnLvnItemchangedCleanedList(header, result);
      return true;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return false;
      if (LOWORD(wParam) == IDC_START_SCAN) {
        OnBnClickedStartScan();
        return true;
      }
      if (LOWORD(wParam) == IDC_STOP_SCAN) {
        OnBnClickedStopScan();
        return true;
      }
      return false;
    case WM_CLOSE:
      OnClose();
      return false;  // the dialog manager turns it into IDCANCEL
    case WM_DESTROY:
      // However the window goes, the worker must not reach it afterwards.
      DetachWorker();
      return false;
    default:
      return false;
  }
}

void CQuarrowDlg::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  int iconWidth = GetSystemMetrics(SM_CXICON);
  int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(m_hWnd, &client);
  int x = (client.right - client.left - iconWidth + 1) / 2;
  int y = (client.bottom - client.top - iconHeight + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hWnd, &paint);
}

HCURSOR CQuarrowDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CQuarrowDlg::OnLvnItemchangedCleanedList(NMHDR*, LRESULT* result) { *result = 0; }

void CQuarrowDlg::OnBnClickedStartScan() {
  if (m_bClosing) return;
  // The scan counts as running from this press on, so a second press (or a close) that comes
  // before the worker has begun already finds it running: one worker at most.
  int32_t idle = 0;
  if (!m_bScanning.compare_exchange_strong(idle, 1)) return;
  EnableWindow(GetDlgItem(IDC_START_SCAN), FALSE);

  if (m_hScanThread != nullptr) {
    // The previous worker has cleared its flags but may still be giving the buttons back.
    // The handle is ours alone meanwhile: a close sent to us during the wait finds no worker.
    HANDLE previous = m_hScanThread;
    m_hScanThread = nullptr;
    WaitServicingSentMessages(previous, INFINITE);
    CloseHandle(previous);
    if (m_bClosing) {
      m_bScanning.store(0);
      return;
    }
  }
  HANDLE thread = CreateThread(nullptr, 0, ScanThreadStart, static_cast<ScanDialog*>(this), 0, nullptr);
  if (thread == nullptr) {
    m_bScanning.store(0);
    EnableWindow(GetDlgItem(IDC_START_SCAN), TRUE);
    return;
  }
  m_hScanThread = thread;
}

void CQuarrowDlg::OnBnClickedStopScan() {
  if (m_bScanning.load() != 0) m_bStopRequested.store(1);
}

void CQuarrowDlg::OnClose() { CloseHandling(); }

void CQuarrowDlg::OnOK() {
  CloseHandling();
  EndDialog(IDOK);
}

void CQuarrowDlg::OnCancel() {
  CloseHandling();
  EndDialog(IDCANCEL);
}

void CQuarrowDlg::CloseHandling() {
  if (m_bClosing) return;
  m_bClosing = true;
  if (m_hScanThread == nullptr) return;
  if (m_bScanning.load() != 0) {
    m_bStopRequested.store(1);
    // The worker's control operations are serviced meanwhile; it usually ends well within.
    WaitServicingSentMessages(m_hScanThread, kCloseGraceMs);
  }
  if (WaitForSingleObject(m_hScanThread, 0) == WAIT_OBJECT_0) {
    CloseHandle(m_hScanThread);
    m_hScanThread = nullptr;
    return;
  }
  // Still busy with the file in hand (a bounded read, search and atomic replace), or still in
  // its end step. Never killed: cut off from the window, it ends at its next checkpoint, and
  // the destructor waits for it before anything it uses goes away.
  DetachWorker();
}
