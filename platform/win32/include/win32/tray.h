// Notification-area (tray) icons: a recording stand-in. The layer keeps what
// was set, so tests can read the icon and tip and play the icon's callback
// message to its window.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010

#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001

typedef struct _NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  } DUMMYUNIONNAME;
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;
typedef NOTIFYICONDATAW NOTIFYICONDATA;

// NIM_ADD fails for an icon (window, id) already added, NIM_MODIFY and
// NIM_DELETE for one that is not; a null window fails.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
inline BOOL Shell_NotifyIcon(DWORD m, PNOTIFYICONDATAW d) { return Shell_NotifyIconW(m, d); }

namespace win32 {

struct TrayIconRecord {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::wstring tip;
};

// The icons currently in the notification area, in the order they were added.
std::vector<TrayIconRecord> GetTrayIcons();
// Plays a mouse action on the icon as the shell would: posts the icon's
// callback message to its window with wParam = id, lParam = mouseMessage.
// Returns false when no such icon exists.
bool FireTrayCallback(HWND hwnd, UINT id, UINT mouseMessage);

}  // namespace win32
