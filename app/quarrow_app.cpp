// Start-up: the common controls, the (unused) profile key name, then the modal main dialog.
#include "app/quarrow_app.h"

#include <commctrl.h>

#include "app/quarrow_dlg.h"

CQuarrowApp theApp;

BOOL CQuarrowApp::InitInstance() {
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  SetRegistryKey(L"应用程序向导生成的本地应用程序");

  {
    CQuarrowDlg dialog;
    dialog.DoModal();
  }  // the dialog object goes here, after any worker has ended
  // FALSE: no message loop of the application follows; the process ends.
  return FALSE;
}
