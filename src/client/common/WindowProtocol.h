// The window protocol between the library and the progress window program.
// Both sides include this file; the values are fixed.
#pragma once

#define RENOVIX_UI_TITLE "KVR Update UI"
#define RENOVIX_UI_EXIT_EVENT "KVRUI EXIT EVENT"

#define IDD_PROGRESS 102
#define IDI_APP 104
#define IDC_PROGRESS 1001
#define IDC_CANCEL 1002
#define IDC_STATUS 1004
#define IDC_FILENAME 1005
#define IDC_COUNTER 1006
#define IDC_SPLASH 1008
#define IDC_PRODUCT 1009

// WM_USER + 136; answered with the cancel flag (0 or 1) as the message result.
#define WM_QUERYCANCEL 1160

// WM_CLOSE's wParam for a window that showed nothing worth reading: it closes without its
// pause. Any other value keeps the pause.
#define RENOVIX_CLOSE_AT_ONCE 0x5155
