// Screen and monitor, cursor and keyboard state, capture, tray icons and the
// clipboard: small recording stand-ins that tests can steer.
#include "internal.h"

#include <algorithm>
#include <cstring>

using namespace win32;
using namespace win32::user;

namespace {

// Answers screen, input-state, clipboard, tray, memory and message-box calls from two in-process
// records: the shared State behind S() and the Extras behind X(), both under the one mutex.
// Setters such as SetScreenSize and SetVirtualKeyState change what the getters later report. That
// mutex is not recursive, so functions that post or send messages first copy what they need in a
// locked block and act after it closes. Clipboard entries are handles into the global-memory
// table, so the two must be kept in step. A thread opens the clipboard, reads or writes it, then
// closes it, and closing may pass text to the desktop.
HMONITOR PrimaryMonitor() { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x4D4F4E31)); }

// The screen less a strip at the bottom for the taskbar: 1080 high with a 40 high taskbar gives a
// bottom of 1040. A taskbar taller than the screen gives an empty area, not a negative one.
RECT WorkArea_L() {
  return RECT{0, 0, S().screenWidth, std::max(0, S().screenHeight - S().taskbarHeight)};
}

// A global memory block; its handle is the data (fixed) or the record
// (movable).
struct GlobalBlock {
  // Must not be resized after GlobalAlloc: the handle of a fixed block is this buffer's address.
  std::vector<unsigned char> bytes;
  bool fixed = false;
  // Counted for movable blocks only; it stays 0 for fixed ones.
  int locks = 0;
};

struct Extras {
  // Owns the blocks: erasing an entry frees its memory.
  std::map<HGLOBAL, std::unique_ptr<GlobalBlock>> globals;
  std::vector<TMessageBoxRecord> messageBoxes;
  std::vector<TrayIconRecord> tray;
  // By format. A handle here need not be in globals, since SetClipboardData takes whatever it is
  // given.
  std::map<UINT, HANDLE> clipboard;
  // 0 while no thread has the clipboard open.
  DWORD clipboardOwnerThread = 0;
  bool clipboardWritten = false;  // since it was opened
  HCURSOR cursor = nullptr;
  int cursorShowCount = 0;
};

Extras& X() {
  static Extras* x = new Extras();  // guarded by Lock(), never destroyed
  return *x;
}

GlobalBlock* FindGlobal_L(HGLOBAL mem) {
  auto it = X().globals.find(mem);
  return it == X().globals.end() ? nullptr : it->second.get();
}

// Returns false and does nothing for a handle that is not in the table, so clipboard code may pass
// it any stored handle, null included.
bool FreeGlobal_L(HGLOBAL mem) { return X().globals.erase(mem) > 0; }

}  // namespace

int GetSystemMetrics(int index) {
  auto lk = Lock();
  const int w = S().screenWidth, h = S().screenHeight;
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
      return w;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
      return h;
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
      return 0;
    case SM_CXFULLSCREEN:
    case SM_CXMAXIMIZED:
      return w;
    case SM_CYFULLSCREEN:
    case SM_CYMAXIMIZED:
      return std::max(0, h - S().taskbarHeight);
    case SM_CMONITORS:
      return 1;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYMENU:
      return 20;
    case SM_CXMIN:
      return 112;
    case SM_CYMIN:
      return 27;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 18;
    case SM_CXMINTRACK:
      return 112;
    case SM_CYMINTRACK:
      return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    default:
      return 0;
  }
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  // Only an invalid window combined with MONITOR_DEFAULTTONULL gives null; an existing window gets
  // the primary monitor wherever it lies.
  if (!IsWindow(hwnd) && flags == MONITOR_DEFAULTTONULL) return nullptr;
  return PrimaryMonitor();
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  auto lk = Lock();
  // Right and bottom edges are exclusive: on a 1920 wide screen x = 1919 is inside and x = 1920 is
  // not.
  bool inside =
      point.x >= 0 && point.y >= 0 && point.x < S().screenWidth && point.y < S().screenHeight;
  if (!inside && flags == MONITOR_DEFAULTTONULL) return nullptr;
  return PrimaryMonitor();
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return flags == MONITOR_DEFAULTTONULL ? nullptr : PrimaryMonitor();
  auto lk = Lock();
  // Touching an edge is not enough: a rectangle whose right is 0, or whose left equals the screen
  // width, does not meet the screen.
  bool meets = rect->right > 0 && rect->bottom > 0 && rect->left < S().screenWidth &&
               rect->top < S().screenHeight;
  if (!meets && flags == MONITOR_DEFAULTTONULL) return nullptr;
  return PrimaryMonitor();
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  if (monitor != PrimaryMonitor() || !info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  auto lk = Lock();
  info->rcMonitor = RECT{0, 0, S().screenWidth, S().screenHeight};
  info->rcWork = WorkArea_L();
  info->dwFlags = MONITORINFOF_PRIMARY;
  // The size set by the caller tells which structure it passed; the device name may be written
  // only when there is room for it.
  if (info->cbSize >= sizeof(MONITORINFOEXW)) {
    auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
    static const wchar_t kName[] = L"\\\\.\\DISPLAY1";
    // The count includes the terminator, as the array's size does.
    std::wmemcpy(ex->szDevice, kName, sizeof(kName) / sizeof(kName[0]));
  }
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT) {
  if (action == SPI_GETWORKAREA && pvParam) {
    auto lk = Lock();
    *static_cast<RECT*>(pvParam) = WorkArea_L();
    return TRUE;
  }
  // The desktop's default: three lines a wheel notch.
  if (action == SPI_GETWHEELSCROLLLINES && pvParam) {
    *static_cast<UINT*>(pvParam) = 3;
    return TRUE;
  }
  return FALSE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  auto lk = Lock();
  *point = S().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  auto lk = Lock();
  // Not clamped to the screen. MakeMsg_L stamps this position on the messages it builds.
  S().cursor = POINT{x, y};
  return TRUE;
}

namespace {
// Packs a token from three parts: the kind in the top byte, 16 bits of the instance address in
// bits 32 to 47, and the id in the low half. For instance 0x400000 and cursor id 0x7F00, the shift
// by 12 leaves 0x400 and the result is 0x4300040000007F00.
uintptr_t ResourceToken(uintptr_t base, HINSTANCE instance, LPCWSTR name) {
  uintptr_t id;
  if (IS_INTRESOURCE(name)) {
    id = reinterpret_cast<uintptr_t>(name);
  } else {
    // Hashes the characters, not the pointer, so the same name in two buffers gives the same id.
    uint32_t h = 2166136261u;
    for (const wchar_t* p = name; p && *p; ++p) h = (h ^ static_cast<uint32_t>(*p)) * 16777619u;
    // Starts above 0xFFFF, the largest integer resource id, so a named resource cannot equal a
    // numbered one. The largest value, 0x100FFFF, stays clear of the instance bits.
    id = 0x10000 + (h & 0xFFFFFF);
  }
  return base | ((reinterpret_cast<uintptr_t>(instance) >> 12) & 0xFFFF) << 32 | id;
}
}  // namespace

// Cursors and icons are tokens: nothing is drawn, but equal names give equal
// handles, so code can compare and set them.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (!name) return nullptr;
  return reinterpret_cast<HCURSOR>(ResourceToken(0x4300000000000000ull, instance, name));
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!name) return nullptr;
  return reinterpret_cast<HICON>(ResourceToken(0x4900000000000000ull, instance, name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  auto lk = Lock();
  HCURSOR old = X().cursor;
  X().cursor = cursor;
  return old;
}

HCURSOR GetCursor() {
  auto lk = Lock();
  return X().cursor;
}

int ShowCursor(BOOL show) {
  auto lk = Lock();
  // A plain running count with no limits: from 0, one hide returns -1 and the next show returns 0.
  X().cursorShowCount += show ? 1 : -1;
  return X().cursorShowCount;
}

HWND SetCapture(HWND hwnd) {
  // Fetched before Lock(), because CurrentQueue takes the same mutex when it has to create the
  // queue.
  auto q = CurrentQueue();
  HWND old;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    // Capture is kept per thread, so a window of another thread is refused; a null or destroyed
    // handle fails here too.
    if (!w || w->tid != q->tid) return nullptr;
    old = q->capture;
    q->capture = hwnd;
  }
  // Sent with the lock released, since the window procedure may call back into this layer. If the
  // old window is already gone, SendMessageW finds no target and returns 0.
  if (old && old != hwnd) SendMessageW(old, WM_CAPTURECHANGED, 0, (LPARAM)hwnd);
  return old;
}

BOOL ReleaseCapture() {
  auto q = CurrentQueue();
  HWND old;
  {
    auto lk = Lock();
    old = q->capture;
    // Cleared before the message goes out, so a handler that asks GetCapture no longer sees the
    // old window.
    q->capture = nullptr;
  }
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  auto q = CurrentQueue();
  auto lk = Lock();
  // The stored handle can outlive its window; it then reads as no capture.
  return q->capture && FindWindow_L(q->capture) ? q->capture : nullptr;
}

// Reports only the down bit, with no toggle state. The table changes when a key message is removed
// from a queue or through SetVirtualKeyState, so a key still waiting in a queue does not show yet.
SHORT GetKeyState(int vk) {
  auto lk = Lock();
  auto it = S().keysDown.find(vk & 0xFF);
  return it != S().keysDown.end() && it->second ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }

// Checks its arguments but records no request: SetMouseWindow posts WM_MOUSELEAVE whether or not
// tracking was asked for. A query therefore answers that nothing is tracked.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (!track || track->cbSize < sizeof(TRACKMOUSEEVENT)) return FALSE;
  if (track->dwFlags & TME_QUERY) {
    track->dwFlags = 0;
    track->hwndTrack = nullptr;
    return TRUE;
  }
  return IsWindow(track->hwndTrack) ? TRUE : FALSE;
}

namespace {
HWND g_mouseWindow = nullptr;  // guarded by the layer's lock
}  // namespace

namespace win32 {
void SetMouseWindow(HWND hwnd) {
  HWND left = nullptr;
  {
    auto lk = Lock();
    // Repeated reports of the same window end here, so a leave message is posted only on a real
    // change.
    if (hwnd == g_mouseWindow) return;
    left = g_mouseWindow;
    g_mouseWindow = hwnd;
  }
  // Posted after the swap and outside the lock, which PostMessageW takes itself.
  if (left && IsWindow(left)) PostMessageW(left, WM_MOUSELEAVE, 0, 0);
}

HWND GetMouseWindow() {
  auto lk = Lock();
  return g_mouseWindow && FindWindow_L(g_mouseWindow) ? g_mouseWindow : nullptr;
}
}  // namespace win32

BOOL OpenClipboard(HWND) {
  auto lk = Lock();
  const DWORD me = CurrentThreadId();
  // Ownership goes by thread, not by the window passed in. The owner may open it again, which also
  // resets the written flag.
  if (X().clipboardOwnerThread && X().clipboardOwnerThread != me) return FALSE;
  X().clipboardOwnerThread = me;
  X().clipboardWritten = false;
  return TRUE;
}

BOOL CloseClipboard() {
  std::wstring text;
  bool publish = false;
  {
    auto lk = Lock();
    if (X().clipboardOwnerThread != CurrentThreadId()) return FALSE;
    X().clipboardOwnerThread = 0;
    // Text written on the display thread goes to the desktop's clipboard.
    if (X().clipboardWritten && display::DisplayThread() == CurrentThreadId()) {
      publish = true;
      // If the clipboard was emptied and no text set, nothing is found and the desktop is given an
      // empty string.
      auto it = X().clipboard.find(CF_UNICODETEXT);
      if (GlobalBlock* b = it == X().clipboard.end() ? nullptr : FindGlobal_L(it->second)) {
        const auto* chars = reinterpret_cast<const wchar_t*>(b->bytes.data());
        const size_t n = b->bytes.size() / sizeof(wchar_t);
        // Stops at the first terminator or at the block's end, so spare room after the text is not
        // copied and a missing terminator is not overrun.
        text.assign(chars, std::find(chars, chars + n, L'\0'));
      }
    }
    X().clipboardWritten = false;
  }
  // The text was copied under the lock, so the backend is called without it.
  if (publish)
    if (display::Backend* backend = display::ThreadBackend()) backend->SetClipboardText(text);
  return TRUE;
}

BOOL EmptyClipboard() {
  auto lk = Lock();
  if (X().clipboardOwnerThread != CurrentThreadId()) return FALSE;
  // The clipboard owns what it was given.
  for (auto& e : X().clipboard) FreeGlobal_L(e.second);
  X().clipboard.clear();
  // Emptying counts as writing, so that closing clears the desktop's text as well.
  X().clipboardWritten = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  auto lk = Lock();
  if (X().clipboardOwnerThread != CurrentThreadId()) return nullptr;
  auto it = X().clipboard.find(format);
  // Setting the same handle again must not free it, as it is about to be stored.
  if (it != X().clipboard.end() && it->second != data) FreeGlobal_L(it->second);
  // From here the clipboard owns the memory, and GlobalFree refuses it.
  X().clipboard[format] = data;
  X().clipboardWritten = true;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  auto lk = Lock();
  if (X().clipboardOwnerThread != CurrentThreadId()) return nullptr;
  auto it = X().clipboard.find(format);
  // The handle still belongs to the clipboard and is valid only until its format is replaced or
  // the clipboard emptied.
  return it == X().clipboard.end() ? nullptr : it->second;
}

namespace win32 {
namespace display {

// Brings the desktop's text in without opening the clipboard. It leaves clipboardWritten alone, so
// this text is not itself a reason to send it back on close.
void DesktopClipboardText(const std::wstring& text) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!mem) return;
  if (auto* p = static_cast<wchar_t*>(GlobalLock(mem))) {
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = L'\0';
    GlobalUnlock(mem);
  }
  // Locked only now, because the Global functions above each take the lock themselves.
  auto lk = Lock();
  auto it = X().clipboard.find(CF_UNICODETEXT);
  if (it != X().clipboard.end()) FreeGlobal_L(it->second);
  X().clipboard[CF_UNICODETEXT] = mem;
}

}  // namespace display
}  // namespace win32

BOOL IsClipboardFormatAvailable(UINT format) {
  auto lk = Lock();
  return X().clipboard.count(format) ? TRUE : FALSE;
}

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data || !data->hWnd) return FALSE;
  auto lk = Lock();
  auto& tray = X().tray;
  auto it = std::find_if(tray.begin(), tray.end(), [&](const TrayIconRecord& r) {
    // An icon is identified by its window and id together, so two windows may use the same id.
    return r.hwnd == data->hWnd && r.id == data->uID;
  });
  // Copies only the fields whose flags are set; a modify that carries just a tip keeps the icon
  // and callback.
  auto apply = [&](TrayIconRecord& r) {
    if (data->uFlags & NIF_MESSAGE) r.callbackMessage = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) r.icon = data->hIcon;
    if (data->uFlags & NIF_TIP) {
      size_t n = 0;
      while (n < 127 && data->szTip[n]) ++n;  // the field may lack its terminator
      r.tip.assign(data->szTip, n);
    }
  };
  switch (message) {
    case NIM_ADD: {
      // A duplicate add fails and leaves the existing record as it was.
      if (it != tray.end()) return FALSE;
      TrayIconRecord r;
      r.hwnd = data->hWnd;
      r.id = data->uID;
      apply(r);
      tray.push_back(r);
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == tray.end()) return FALSE;
      apply(*it);
      return TRUE;
    case NIM_DELETE:
      if (it == tray.end()) return FALSE;
      tray.erase(it);
      return TRUE;
    case NIM_SETFOCUS:
    case NIM_SETVERSION:
      return it != tray.end() ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

namespace win32 {

std::vector<TrayIconRecord> GetTrayIcons() {
  auto lk = Lock();
  // Returned as a copy, so the caller can read it without the lock.
  return X().tray;
}

bool FireTrayCallback(HWND hwnd, UINT id, UINT mouseMessage) {
  UINT cb = 0;
  {
    auto lk = Lock();
    auto& tray = X().tray;
    auto it = std::find_if(tray.begin(), tray.end(),
                           [&](const TrayIconRecord& r) { return r.hwnd == hwnd && r.id == id; });
    // An icon added without NIF_MESSAGE has callback 0 and cannot be notified.
    if (it == tray.end() || !it->callbackMessage) return false;
    cb = it->callbackMessage;
  }
  // The icon id travels in wParam and the mouse message in lParam, the form the window gave its
  // callback message for.
  return PostMessageW(hwnd, cb, id, static_cast<LPARAM>(mouseMessage)) != FALSE;
}

void SetScreenSize(int width, int height) {
  std::vector<HWND> tops;
  {
    auto lk = Lock();
    S().screenWidth = std::max(width, 1);
    S().screenHeight = std::max(height, 1);
    // Copied so the loop below can post unlocked: PostMessageW takes the lock for each window.
    tops = S().topLevel;
  }
  for (HWND h : tops) PostMessageW(h, WM_DISPLAYCHANGE, 32, MAKELPARAM(width, height));
}

void SetTaskbarHeight(int height) {
  auto lk = Lock();
  S().taskbarHeight = std::max(height, 0);
}

void SetVirtualKeyState(int vk, bool down) {
  auto lk = Lock();
  S().keysDown[vk & 0xFF] = down;
}

}  // namespace win32

// ------------------------------------------------------------ global memory --

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto block = std::make_unique<GlobalBlock>();
  block->fixed = !(flags & GMEM_MOVEABLE);
  // Zero-length blocks still get storage, so the handle stays unique.
  block->bytes.assign(std::max<SIZE_T>(bytes, 1), 0);  // always zeroed here
  // A fixed handle is the data pointer itself, usable without locking; a movable one is the
  // record's address and needs GlobalLock to reach the bytes. Moving the unique_ptr into the table
  // changes neither address.
  HGLOBAL handle =
      block->fixed ? static_cast<HGLOBAL>(block->bytes.data()) : static_cast<HGLOBAL>(block.get());
  auto lk = Lock();
  X().globals[handle] = std::move(block);
  return handle;
}

LPVOID GlobalLock(HGLOBAL mem) {
  auto lk = Lock();
  GlobalBlock* b = FindGlobal_L(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Blocks never move here, so the count serves only GlobalUnlock's result.
  if (!b->fixed) ++b->locks;
  return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  auto lk = Lock();
  GlobalBlock* b = FindGlobal_L(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (b->locks > 0) --b->locks;
  // Lets a caller tell the two FALSE results apart: fully unlocked leaves ERROR_SUCCESS, an
  // unknown handle leaves ERROR_INVALID_HANDLE. After two locks the first unlock returns TRUE and
  // the second FALSE.
  SetLastError(ERROR_SUCCESS);
  return b->locks > 0 ? TRUE : FALSE;
}

// Null means success and the handle itself means failure. The lock count is not consulted, so a
// locked block is freed too.
HGLOBAL GlobalFree(HGLOBAL mem) {
  if (!mem) return nullptr;
  auto lk = Lock();
  for (auto& e : X().clipboard) {
    // Memory the clipboard owns is freed by EmptyClipboard only.
    if (e.second == mem) {
      SetLastError(ERROR_INVALID_HANDLE);
      return mem;
    }
  }
  if (!FreeGlobal_L(mem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  auto lk = Lock();
  GlobalBlock* b = FindGlobal_L(mem);
  // A block requested with 0 bytes reports 1, the storage it was given; 0 means an unknown handle.
  return b ? b->bytes.size() : 0;
}

// ------------------------------------------------------------ message boxes --

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  {
    auto lk = Lock();
    TMessageBoxRecord r;
    r.owner = owner;
    // A null pointer must not reach the string, so it is recorded as empty text.
    r.text = text ? text : L"";
    r.caption = caption ? caption : L"";
    r.type = type;
    X().messageBoxes.push_back(std::move(r));
  }
  // Answers at once without waiting for anyone. The mask drops icon and other flags: MB_YESNO with
  // MB_ICONQUESTION is 0x24, which leaves 4 and returns IDYES.
  return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

namespace win32 {

std::vector<TMessageBoxRecord> GetShownMessageBoxes() {
  auto lk = Lock();
  return X().messageBoxes;
}

void ClearShownMessageBoxes() {
  auto lk = Lock();
  // The list grows with each box until this is called.
  X().messageBoxes.clear();
}

}  // namespace win32
