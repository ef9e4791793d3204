// Resource ids of the main dialog, its controls and the application icon.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_MAIN_DIALOG 102

#define IDC_CLEANED_LIST 1000
#define IDC_STATUS_EDIT 1001
#define IDC_START_SCAN 1002
#define IDC_STOP_SCAN 1003

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
