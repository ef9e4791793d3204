// The modal-dialog layer, the list-view wrapper, the application shell and the entry point.
#include "app/dialog_base.h"

#include <commctrl.h>


DialogWindow::DialogWindow(UINT templateId) : m_templateId(templateId) {}

DialogWindow::~DialogWindow() {
  // The window cannot outlive its object: a late message must find no object behind it.
  if (m_hWnd != nullptr) SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
}

INT_PTR DialogWindow::DoModal(HWND parent) {
  return DialogBoxParamW(Application::Current() ? Application::Current()->Instance() : GetModuleHandleW(nullptr),
                         MAKEINTRESOURCEW(m_templateId), parent, DialogProc, reinterpret_cast<LPARAM>(this));
}

bool DialogWindow::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

void DialogWindow::EndDialog(INT_PTR result) {
  if (m_hWnd != nullptr) ::EndDialog(m_hWnd, result);
}

INT_PTR CALLBACK DialogWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogWindow* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<DialogWindow*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    if (self != nullptr) self->m_hWnd = window;
  } else {
    self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (self == nullptr) return FALSE;
  INT_PTR answer = FALSE;
  try {
    answer = self->Dispatch(message, wParam, lParam);
  } catch (...) {
    // Nothing may unwind through the system's code; the message counts as not handled.
    answer = FALSE;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    self->m_hWnd = nullptr;
  }
  return answer;
}

INT_PTR DialogWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    if (LOWORD(wParam) == IDOK) OnOK(); else OnCancel();
    return TRUE;
  }
  LRESULT result = 0;
  if (!OnMessage(message, wParam, lParam, &result)) return FALSE;
  switch (message) {
    // These few answer through the procedure's own return value.
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC: case WM_COMPAREITEM: case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      return static_cast<INT_PTR>(result);
    default:
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

int ListView::InsertColumn(int column, const std::wstring& heading, int format, int width) {
  LVCOLUMNW info = {};
  info.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
  info.fmt = format;
  info.cx = width;
  info.pszText = const_cast<wchar_t*>(heading.c_str());
  return static_cast<int>(SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                                       reinterpret_cast<LPARAM>(&info)));
}

Application* Application::s_current = nullptr;

Application::Application() { s_current = this; }

Application::~Application() {
  if (s_current == this) s_current = nullptr;
}

bool WaitServicingSentMessages(HANDLE handle, DWORD timeoutMs, bool (*until)(void*), void* context) {
  // GetTickCount wraps after 49.7 days; the unsigned difference is right across a wrap.
  const DWORD start = GetTickCount();
  for (;;) {
    // Any PeekMessage call delivers the messages sent to us; only paint messages are taken.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
    if (handle == nullptr && until != nullptr && until(context)) return true;
    DWORD wait = INFINITE;
    if (timeoutMs != INFINITE) {
      DWORD spent = GetTickCount() - start;
      if (spent >= timeoutMs) return false;
      wait = timeoutMs - spent;
    }
    if (handle == nullptr) {
      if (until == nullptr) return true;
      if (wait > 1) wait = 1;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_SENDMESSAGE | QS_PAINT);
      continue;
    }
    DWORD woken = MsgWaitForMultipleObjects(1, &handle, FALSE, wait, QS_SENDMESSAGE | QS_PAINT);
    if (woken == WAIT_OBJECT_0) return true;
    if (woken == WAIT_FAILED) return false;
  }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  Application* app = Application::Current();
  if (app == nullptr) return 0;
  app->SetInstance(instance);
  try {
    app->InitInstance();
  } catch (...) {
    // A start-up that could not complete ends the process quietly, as the tool shows nothing.
  }
  return 0;
}
