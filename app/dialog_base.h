// A small modal-dialog layer over plain Win32: one static dialog procedure that keeps the C++
// object in the window's user data from WM_INITDIALOG on and stops every exception at the
// boundary, plus a thin list-view wrapper and the application shell with its entry point.
#pragma once

#include <windows.h>

#include <string>

class DialogWindow {
 public:
  explicit DialogWindow(UINT templateId);
  virtual ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  // Runs the dialog until it ends; its end code, or -1 when it could not be made.
  INT_PTR DoModal(HWND parent = nullptr);
  HWND GetSafeHwnd() const { return m_hWnd; }

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  // One message for the subclass. Return true when handled and put the answer in *result;
  // false leaves the message to the dialog manager's default processing.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  void EndDialog(INT_PTR result);
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

  HWND m_hWnd = nullptr;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  UINT m_templateId;
};

// A list-view control in report view, reached through its window handle.
class ListView {
 public:
  void Attach(HWND window) { m_hWnd = window; }
  HWND GetSafeHwnd() const { return m_hWnd; }
  int InsertColumn(int column, const std::wstring& heading, int format, int width);

 private:
  HWND m_hWnd = nullptr;
};

// The process's one application object derives from this; the entry point calls InitInstance.
class Application {
 public:
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  virtual BOOL InitInstance() = 0;

  static Application* Current() { return s_current; }
  HINSTANCE Instance() const { return m_hInstance; }
  void SetInstance(HINSTANCE instance) { m_hInstance = instance; }

  // The name under which profile settings would be kept; nothing is read or written there.
  void SetRegistryKey(const wchar_t* name) { m_registryKey = name; }
  const std::wstring& RegistryKey() const { return m_registryKey; }

 private:
  static Application* s_current;
  HINSTANCE m_hInstance = nullptr;
  std::wstring m_registryKey;
};

// Waits until the handle is signalled or the time is up, servicing only the messages that other
// threads send to this thread's windows (and repainting), so a thread that is blocked in a
// SendMessage to us can go on. No input is dispatched: nothing re-enters the caller's handler.
// True when signalled. A null handle waits for until() instead, polled every millisecond.
bool WaitServicingSentMessages(HANDLE handle, DWORD timeoutMs, bool (*until)(void*) = nullptr,
                               void* context = nullptr);
