/*
 * Backs windows with C++ objects: a static window procedure finds the object behind a handle and
 * hands the message to its HandleMessage. The object arrives as the creation parameter, is tied to
 * the handle at WM_NCCREATE and cut loose at WM_NCDESTROY, after which OnFinalMessage may delete
 * it. Skinned windows build their controls from XML at WM_CREATE; later messages pass from their
 * own handlers to the paint manager, then to the default procedure. A modal run is a nested loop
 * sharing a stack record with the window procedure. Shadows are separate windows that follow an
 * owner by wrapping its procedure.
 */
#include "ui/UIWindow.h"

#include "ui/UIContainer.h"
#include "ui/UIList.h"
#include "ui/UIManager.h"
#include "ui/UIRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "win32/quitfirst.h"

namespace DuiLib {

// ------------------------------------------------------------- CWindowWnd --

namespace {

// Objects whose Create runs on this thread (a window may make others while
// it is being made).
std::vector<CWindowWnd*>& CreatingWindows() {
  // CreateWindowExW calls the window procedure on the calling thread, so a per-thread list is
  // enough for WndProc to see what Create pushed, and no lock is needed.
  thread_local std::vector<CWindowWnd*> creating;
  return creating;
}

// Searches the whole list, not just its last entry, because an outer window can be destroyed while
// one nested inside its creation is still being made.
bool IsBeingCreated(CWindowWnd* wnd) {
  const auto& creating = CreatingWindows();
  return std::find(creating.begin(), creating.end(), wnd) != creating.end();
}

// Atomic so that it can be set on one thread while another enters a modal loop; a null value means
// no hook.
std::atomic<ModalLoopHook> g_modalLoopHook{nullptr};

// The visible texts of a window's controls, joined by " | ", for the hook.
void CollectTexts(CControlUI* control, std::wstring* out) {
  // An invisible control ends the walk here, so its children are left out as well.
  if (!control || !control->IsVisible()) return;
  const CDuiString text = control->GetText();
  // The separator goes in only once something has been collected: texts "Save?", "" and "Yes" give
  // "Save? | Yes", with nothing for the empty one.
  if (!text.IsEmpty()) out->append(out->empty() ? L"" : L" | ").append(text.GetData());
  if (auto* box = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"))) {
    for (int i = 0; i < box->GetCount(); ++i) CollectTexts(box->GetItemAt(i), out);
  }
}

// Asks the hook about a window by its caption and its visible texts. True makes ShowModal destroy
// the window before its loop starts; without a hook the answer is false.
bool ModalLoopRefused(HWND hWnd) {
  // Loaded once into a local, so the pointer tested for null is the same one that is called below.
  const ModalLoopHook hook = g_modalLoopHook.load();
  if (!hook) return false;
  // Holds 255 characters and the terminator; a longer caption is cut. The buffer starts empty, so
  // a failed read gives an empty caption.
  wchar_t caption[256] = L"";
  GetWindowTextW(hWnd, caption, 256);
  std::wstring text;
  for (CPaintManagerUI* m : CPaintManagerUI::GetAllManagers()) {
    if (m->GetPaintWindow() == hWnd) CollectTexts(m->GetRoot(), &text);
  }
  return hook(WideToUtf8(caption).c_str(), WideToUtf8(text).c_str());
}

}  // namespace

// Passing null removes the hook, since ModalLoopRefused then returns early.
extern "C" void ZavoSetModalLoopHook(ModalLoopHook hook) { g_modalLoopHook = hook; }

CWindowWnd::CWindowWnd() = default;

// Clearing the user data makes WndProc send later messages to the default procedure instead of to
// a dead object. The window itself is not destroyed here.
CWindowWnd::~CWindowWnd() {
  // The object must not outlive its window's procedure; detach if needed.
  if (m_hWnd && IsWindow(m_hWnd)) SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
}

bool CWindowWnd::RegisterWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = GetClassStyle();
  wc.lpfnWndProc = &CWindowWnd::WndProc;
  wc.hInstance = CPaintManagerUI::GetInstance();
  wc.lpszClassName = GetWindowClassName();
  WNDCLASSEXW existing{};
  // A class name already registered counts as success, so every window after the first of that
  // name shares the first one's style and procedure.
  if (GetClassInfoExW(wc.hInstance, wc.lpszClassName, &existing)) return true;
  return RegisterClassExW(&wc) != 0;
}

// Turns edges into position and size: {10, 20, 110, 70} becomes x 10, y 20, width 100, height 50.
HWND CWindowWnd::Create(HWND hwndParent, const wchar_t* name, DWORD style, DWORD exStyle,
                        const RECT rc, HMENU menu) {
  return Create(hwndParent, name, style, exStyle, rc.left, rc.top, rc.right - rc.left,
                rc.bottom - rc.top, menu);
}

HWND CWindowWnd::Create(HWND hwndParent, const wchar_t* name, DWORD style, DWORD exStyle, int x,
                        int y, int cx, int cy, HMENU menu) {
  if (!RegisterWindowClass()) return nullptr;
  // Until Create has succeeded the object is its caller's: a window that
  // fails to be made does not reach OnFinalMessage, so an object that
  // deletes itself there is freed once, by the caller.
  CreatingWindows().push_back(this);
  // `this` comes back to WndProc as lpCreateParams in WM_NCCREATE, so m_hWnd is already set while
  // WM_CREATE runs, before this call returns.
  HWND made = CreateWindowExW(exStyle, GetWindowClassName(), name, style, x, y, cx, cy, hwndParent,
                              menu, CPaintManagerUI::GetInstance(), this);
  CreatingWindows().pop_back();
  // The handle is kept only while the window still exists, so a null result reliably means there
  // is no window to use.
  m_hWnd = made && IsWindow(made) ? made : nullptr;
  return m_hWnd;
}

// The window starts at 0,0 with no size; a caller has to size and place it afterwards, for
// instance with ResizeClient and CenterWindow.
HWND CWindowWnd::CreateDuiWindow(HWND hwndParent, const wchar_t* name, DWORD style, DWORD exStyle) {
  return Create(hwndParent, name, style, exStyle, 0, 0, 0, 0, nullptr);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
  if (!m_hWnd || !IsWindow(m_hWnd)) return;
  ::ShowWindow(m_hWnd, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

// Blocks in its own message loop until the window is destroyed or WM_QUIT arrives, with the owner
// disabled meanwhile. The return value is the one Close or the last WM_CLOSE left in the state
// record, or 0 when there is no window.
UINT CWindowWnd::ShowModal() {
  if (!m_hWnd || !IsWindow(m_hWnd)) return 0;
  HWND hWnd = m_hWnd;
  // Read up front, because the owner can no longer be asked for once the window is destroyed.
  HWND owner = GetWindow(hWnd, GW_OWNER);
  ::ShowWindow(hWnd, SW_SHOWNORMAL);
  if (owner) EnableWindow(owner, FALSE);
  // The record lives on this stack frame, so it outlasts an object that deletes itself. `outer`
  // keeps the record of an enclosing run on the same object; it is put back when the loop ends
  // with the window still alive, so m_pModal does not point into a finished frame.
  TModalState state;
  TModalState* outer = m_pModal;
  m_pModal = &state;
  // Destroying the window here makes the loop condition false at once, and the normal clean-up
  // below still gives the owner back.
  if (ModalLoopRefused(hWnd)) DestroyWindow(hWnd);
  MSG msg{};
  bool quit = false;
  {
    win32::MessagePump pump;
    while (IsWindow(hWnd)) {
      // The idle pass may close the window itself; look again before waiting.
      pump.RunIdleIfDue();
      if (!IsWindow(hWnd)) break;
      // Waits for the next message. If the window dies during an idle pass or a sent message, the
      // WM_NULL that WndProc posts wakes this call so the loop condition is tested again.
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got > 0 && win32::IsIdleMessage(msg)) pump.SetIdleDue();
      // WM_QUIT ends the loop even with the window still open; msg keeps the exit code in wParam
      // for the repost at the end.
      if (got == 0) {
        quit = true;
        break;
      }
      if (got < 0) continue;
      // Matches just a WM_CLOSE taken from the queue, as Close posts it. A window that goes by
      // another route has its owner enabled after the loop instead.
      if (msg.message == WM_CLOSE && msg.hwnd == hWnd && owner) {
        // The owner comes back before the dialog goes, so focus returns to it.
        EnableWindow(owner, TRUE);
        ::SetFocus(owner);
      }
      // The paint managers see the message first; when they report it as taken, it is neither
      // translated nor dispatched.
      if (!CPaintManagerUI::TranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }
  // Once the window is gone the object may have deleted itself: only locals
  // from here on.
  if (!state.windowGone) m_pModal = outer;
  UINT result = state.result;
  if (owner) {
    // Runs on every way out of the loop, a quit included, so the owner is not left disabled; after
    // a posted WM_CLOSE it merely repeats the earlier call.
    EnableWindow(owner, TRUE);
    ::SetFocus(owner);
  }
  // The quit belongs to the loops outside; it goes before what was posted
  // meanwhile, which may keep coming (a chat flood).
  if (quit) win32::PostQuitFirst(win32::CurrentThreadId(), static_cast<int>(msg.wParam));
  return result;
}

// Posts instead of destroying, so a control's handler can call it and still return into live
// objects. The result is stored now and sent along as wParam, because WndProc overwrites the
// stored value with the wParam when WM_CLOSE arrives.
void CWindowWnd::Close(UINT result) {
  if (!m_hWnd || !IsWindow(m_hWnd)) return;
  if (m_pModal) m_pModal->result = result;
  PostMessageW(m_hWnd, WM_CLOSE, static_cast<WPARAM>(result), 0);
}

// Centres on the owner when that is visible and not minimised, otherwise on the work area. With an
// owner spanning x 100 to 500 and a window 200 wide, x is 300 - 100 = 200.
void CWindowWnd::CenterWindow() {
  if (!m_hWnd) return;
  RECT rcDlg{0, 0, 0, 0};
  GetWindowRect(m_hWnd, &rcDlg);
  RECT rcArea{0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcArea, 0);
  RECT rcCenter = rcArea;
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &rcCenter);
  int w = rcDlg.right - rcDlg.left, h = rcDlg.bottom - rcDlg.top;
  int x = (rcCenter.left + rcCenter.right) / 2 - w / 2;
  int y = (rcCenter.top + rcCenter.bottom) / 2 - h / 2;
  // Keep the window on the work area.
  if (x < rcArea.left)
    x = rcArea.left;
  else if (x + w > rcArea.right)
    x = rcArea.right - w;
  // The top is tested first: a window 900 high centred on an area from 0 to 700 gets y = -100 and
  // is moved to 0, so its top edge stays in view and the bottom overflows.
  if (y < rcArea.top)
    y = rcArea.top;
  else if (y + h > rcArea.bottom)
    y = rcArea.bottom - h;
  // The -1 sizes have no effect, since SWP_NOSIZE keeps the current size.
  SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Only the position changes; UiPlaceInside works it out from the wanted point, the window's
// present size and the bounds.
void CWindowWnd::MoveInside(POINT pos, const RECT& bounds) {
  if (!m_hWnd) return;
  RECT rc{0, 0, 0, 0};
  GetWindowRect(m_hWnd, &rc);
  const POINT at = UiPlaceInside(pos, SIZE{rc.right - rc.left, rc.bottom - rc.top}, bounds);
  SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

// The value says whether the message was queued, not what its handler returned.
LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

// A value of -1 keeps that dimension: with a client area of 300 by 200, ResizeClient(-1, 250) asks
// for 300 by 250. The client rectangle starts at 0,0, so right and bottom can stand for width and
// height.
void CWindowWnd::ResizeClient(int cx, int cy) {
  RECT rc{0, 0, 0, 0};
  if (!GetClientRect(m_hWnd, &rc)) return;
  if (cx != -1) rc.right = cx;
  if (cy != -1) rc.bottom = cy;
  SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
               SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK CWindowWnd::WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = nullptr;
  // Messages that reach a window before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object yet
  // and go to the default procedure at the end.
  if (uMsg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<LPCREATESTRUCTW>(lParam);
    self = static_cast<CWindowWnd*>(cs->lpCreateParams);
    if (self) {
      self->m_hWnd = hWnd;
      SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    // The order matters: default handling first, then the handle and the object are parted, then a
    // modal run is told, and OnFinalMessage last because it may delete the object.
    if (uMsg == WM_NCDESTROY && self) {
      LRESULT res = DefWindowProcW(hWnd, uMsg, wParam, lParam);
      SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
      self->m_hWnd = nullptr;
      // A modal loop waiting for this window must look again, even when the
      // window went away inside an idle pass.
      if (self->m_pModal) {
        // Tells ShowModal not to touch the object again; the flag sits in ShowModal's frame and so
        // stays readable after a deletion.
        self->m_pModal->windowGone = true;
        self->m_pModal = nullptr;
        // A null window posts to this thread's own queue, which is enough to make a waiting
        // GetMessageW return.
        PostMessageW(nullptr, WM_NULL, 0, 0);
      }
      // A window that fails inside its Create goes back to the caller.
      if (!IsBeingCreated(self)) self->OnFinalMessage(hWnd);
      // Uses just the local result, because `self` may be gone by now.
      return res;
    }
  }
  // A modal run ends with the wParam of the WM_CLOSE that closes its window,
  // whoever asked for it (Close posts its result the same way).
  if (self && uMsg == WM_CLOSE && self->m_pModal)
    self->m_pModal->result = static_cast<UINT>(wParam);
  if (self) return self->HandleMessage(uMsg, wParam, lParam);
  return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

// ------------------------------------------------------------ CNotifyPump --

const DUI_MSGMAP CNotifyPump::messageMap = {&CNotifyPump::_GetBaseMessageMap, nullptr};

// Refuses an empty name, a null object and a name already in use. The map holds the bare pointer,
// so the object must be removed before it is destroyed.
bool CNotifyPump::AddVirtualWnd(CDuiString name, CNotifyPump* object) {
  if (name.IsEmpty() || !object || m_virtualWnds.count(name.str())) return false;
  m_virtualWnds[name.str()] = object;
  return true;
}

bool CNotifyPump::RemoveVirtualWnd(CDuiString name) { return m_virtualWnds.erase(name.str()) > 0; }

// A message naming a registered virtual window goes to that object's map; one with an unknown
// name, or none, goes to this object's own.
void CNotifyPump::NotifyPump(TNotifyUI& msg) {
  if (!msg.sVirtualWnd.IsEmpty()) {
    auto it = m_virtualWnds.find(msg.sVirtualWnd.str());
    if (it != m_virtualWnds.end()) {
      it->second->LoopDispatch(msg);
      // This object's map is not tried afterwards, even if the virtual window had no matching
      // entry.
      return;
    }
  }
  LoopDispatch(msg);
}

// The map's handlers are members of a derived window converted to members of
// this class; calling one through `this` is defined (the object is of the
// derived type), but UBSan's type check looks at the adjusted pointer and
// reports it.
__attribute__((no_sanitize("vptr"))) bool CNotifyPump::LoopDispatch(TNotifyUI& msg) {
  // Without a sender the name is empty, so entries that ask for a certain control are passed over
  // and those without a control name can still match.
  CDuiString sender = msg.pSender ? msg.pSender->GetName() : CDuiString();
  for (const DUI_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    // The most derived class's entries come first and base maps follow, so a derived entry hides a
    // base one for the same message and sender. The first match ends the search; an entry with a
    // null type ends a table.
    for (const DUI_MSGMAP_ENTRY* e = map->lpEntries; e && e->sMsgType; ++e) {
      if (msg.sType != e->sMsgType) continue;
      if (e->sCtrlName && *e->sCtrlName && sender != e->sCtrlName) continue;
      (this->*(e->pfn))(msg);
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------------- CWndShadow --

namespace {

// Allocated once and never freed, as is the map below, so both are still usable by shadows
// destroyed while the program's static objects are going away.
std::mutex& ShadowLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Owner window -> its shadow (UI thread only, but guarded for safety).
std::map<HWND, CWndShadow*>& Shadows() {
  static auto* map = new std::map<HWND, CWndShadow*>();
  return *map;
}

const wchar_t kShadowClass[] = L"ZavoWndShadow";

}  // namespace

CWndShadow::CWndShadow() = default;

CWndShadow::~CWndShadow() { Destroy(); }

// One object serves one owner at a time: it fails while a shadow window exists, and Destroy must
// come before another Create.
bool CWndShadow::Create(HWND owner, int size, DWORD color, BYTE darkness) {
  if (!owner || !IsWindow(owner) || m_hWnd) return false;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &CWndShadow::ShadowProc;
  wc.lpszClassName = kShadowClass;
  WNDCLASSEXW existing{};
  if (!GetClassInfoExW(nullptr, kShadowClass, &existing) && !RegisterClassExW(&wc)) return false;
  m_hOwner = owner;
  m_nSize = std::max(size, 0);
  m_color = color;
  m_darkness = darkness;
  m_hWnd =
      CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                      kShadowClass, L"", WS_POPUP, 0, 0, 0, 0, owner, nullptr, nullptr, nullptr);
  if (!m_hWnd) return false;
  {
    std::lock_guard<std::mutex> lock(ShadowLock());
    // Entered before the procedure is replaced, because OwnerProc finds the shadow through this
    // map. The lock is let go before Update, whose window calls may send messages back into
    // OwnerProc, and the mutex cannot be taken twice by one thread.
    Shadows()[owner] = this;
  }
  // Follow the owner: its window procedure is wrapped.
  m_ownerProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(owner, GWLP_WNDPROC));
  SetWindowLongPtrW(owner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWndShadow::OwnerProc));
  Update();
  return true;
}

// A negative size counts as 0, and at 0 Update hides the shadow.
void CWndShadow::SetSize(int size) {
  m_nSize = std::max(size, 0);
  Update();
}

// Can be called repeatedly: the cleared members turn a second call into a no-op, and they allow a
// new Create.
void CWndShadow::Destroy() {
  if (m_hOwner) {
    std::lock_guard<std::mutex> lock(ShadowLock());
    auto it = Shadows().find(m_hOwner);
    // The entry is removed only if it is still this object's, so another shadow registered for the
    // same owner keeps its own.
    if (it != Shadows().end() && it->second == this) Shadows().erase(it);
  }
  // The old procedure goes back only while OwnerProc is still the outermost one; if something
  // wrapped the owner later, writing it here would cut that wrapper out.
  if (m_hOwner && m_ownerProc && IsWindow(m_hOwner) &&
      reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_hOwner, GWLP_WNDPROC)) ==
          &CWndShadow::OwnerProc)
    SetWindowLongPtrW(m_hOwner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_ownerProc));
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  m_hOwner = nullptr;
  m_ownerProc = nullptr;
  if (m_surface) cairo_surface_destroy(m_surface);
  m_surface = nullptr;
}

// Matches the shadow's place and visibility to the owner and redraws its picture. It does nothing
// once either window is gone.
void CWndShadow::Update() {
  if (!m_hWnd || !m_hOwner || !IsWindow(m_hOwner)) return;
  RECT rc{0, 0, 0, 0};
  GetWindowRect(m_hOwner, &rc);
  // A maximised owner leaves no room around it, so it is treated like a hidden or minimised one.
  bool visible = IsWindowVisible(m_hOwner) && !IsIconic(m_hOwner) && !IsZoomed(m_hOwner);
  // The margin is added on both sides: an owner of 400 by 300 with size 6 gives 412 by 312,
  // starting 6 pixels further left and up.
  int w = rc.right - rc.left + 2 * m_nSize, h = rc.bottom - rc.top + 2 * m_nSize;
  if (!visible || m_nSize == 0 || w <= 0 || h <= 0) {
    ::ShowWindow(m_hWnd, SW_HIDE);
    return;
  }
  SetWindowPos(m_hWnd, m_hOwner, rc.left - m_nSize, rc.top - m_nSize, w, h,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // The shadow fades out over its size; the owner's own area stays clear.
  if (m_surface) cairo_surface_destroy(m_surface);
  m_surface = UiCreateImage(w, h, "window shadow");
  if (!m_surface) return;
  // The loops below take their bounds from the surface itself, so they stay inside its memory
  // whatever size was asked for.
  w = cairo_image_surface_get_width(m_surface);
  h = cairo_image_surface_get_height(m_surface);
  // Cairo needs a flush before its pixels are written directly, and cairo_surface_mark_dirty
  // afterwards, or it may work from stale contents.
  cairo_surface_flush(m_surface);
  unsigned char* data = cairo_image_surface_get_data(m_surface);
  int stride = cairo_image_surface_get_stride(m_surface);
  // The colour is read as 0xRRGGBB, red in the high byte, unlike a COLORREF.
  const double r = ((m_color >> 16) & 0xFF) / 255.0, g = ((m_color >> 8) & 0xFF) / 255.0,
               b = (m_color & 0xFF) / 255.0;
  for (int y = 0; y < h; ++y) {
    // Rows are found by the stride, which may be larger than the width times four.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      // Distance in pixels outside the owner's rectangle, 0 within it. With size 6 and width 412,
      // x = 0 gives 6, x = 5 gives 1, x = 6 to 405 give 0, and x = 411 gives 6.
      int dx = std::max({m_nSize - x, x - (w - 1 - m_nSize), 0});
      int dy = std::max({m_nSize - y, y - (h - 1 - m_nSize), 0});
      if (dx == 0 && dy == 0) {
        row[x] = 0;
        continue;
      }
      double d = std::sqrt(double(dx * dx + dy * dy));
      // Opacity falls evenly with distance, and the straight-line distance rounds the corners.
      // With size 6 and darkness 255, d = 1 gives alpha 219 and d = 6 gives 36; the outermost
      // corner, d about 8.5, falls below zero and is held at 0.
      double a = std::max(0.0, 1.0 - d / (m_nSize + 1)) * (m_darkness / 255.0);
      uint32_t A = static_cast<uint32_t>(a * 255.0 + 0.5);
      // The colour parts are multiplied by alpha, the premultiplied form that cairo's ARGB32
      // images use.
      row[x] = (A << 24) | (static_cast<uint32_t>(r * A) << 16) |
               (static_cast<uint32_t>(g * A) << 8) | static_cast<uint32_t>(b * A);
    }
  }
  cairo_surface_mark_dirty(m_surface);
}

// Stands in front of the owner's procedure and looks the shadow up by handle. The lock covers just
// the lookup, since the calls that follow can re-enter this function.
LRESULT CALLBACK CWndShadow::OwnerProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CWndShadow* shadow = nullptr;
  {
    std::lock_guard<std::mutex> lock(ShadowLock());
    auto it = Shadows().find(hWnd);
    if (it != Shadows().end()) shadow = it->second;
  }
  if (!shadow) return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  // Kept in a local because the WM_NCDESTROY branch clears m_ownerProc before it makes the final
  // call.
  WNDPROC next = shadow->m_ownerProc;
  if (uMsg == WM_NCDESTROY) {
    // The owner goes away: restore its procedure and drop the shadow window.
    SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
    {
      std::lock_guard<std::mutex> lock(ShadowLock());
      Shadows().erase(hWnd);
    }
    // The shadow is finished with before the message is passed on: it may be a member of the
    // owner's object, as in CPopupMenuWnd, which deletes itself during that call.
    if (shadow->m_hWnd && IsWindow(shadow->m_hWnd)) DestroyWindow(shadow->m_hWnd);
    shadow->m_hWnd = nullptr;
    shadow->m_hOwner = nullptr;
    shadow->m_ownerProc = nullptr;
    return CallWindowProcW(next, hWnd, uMsg, wParam, lParam);
  }
  // The owner handles the message first, so Update then reads its new position and state.
  LRESULT res = CallWindowProcW(next, hWnd, uMsg, wParam, lParam);
  switch (uMsg) {
    case WM_MOVE:
    case WM_SIZE:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGED: {
      // The owner may have been destroyed by its own handler meanwhile.
      std::lock_guard<std::mutex> lock(ShadowLock());
      if (!Shadows().count(hWnd)) return res;
    }
      shadow->Update();
      break;
    default:
      break;
  }
  return res;
}

// Hit tests answer "transparent", so the mouse reaches what lies beneath, and a click does not
// activate the shadow.
LRESULT CALLBACK CWndShadow::ShadowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_NCHITTEST) return HTTRANSPARENT;
  if (uMsg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

// --------------------------------------------------------- WindowImplBase --

DUI_BEGIN_MESSAGE_MAP(WindowImplBase, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, WindowImplBase::OnClick)
DUI_END_MESSAGE_MAP()

void WindowImplBase::OnFinalMessage(HWND hWnd) {
  // Undoes the registrations made in OnCreate. The object is not deleted here, so its lifetime
  // stays with whoever made it unless a derived class decides otherwise.
  m_PaintManager.RemovePreMessageFilter(this);
  m_PaintManager.RemoveNotifier(this);
  m_PaintManager.RemoveAllTimers();
}

void WindowImplBase::Notify(TNotifyUI& msg) { CNotifyPump::NotifyPump(msg); }

// Handles the caption buttons by control name. Sizing goes through WM_SYSCOMMAND rather than a
// direct call, so OnSysCommand can swap the maximise and restore buttons.
void WindowImplBase::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == L"closebtn") {
    Close();
  } else if (name == L"minbtn") {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == L"maxbtn") {
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (name == L"restorebtn") {
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

// Runs as a pre-message filter, ahead of normal dispatch. For other messages bHandled is left as
// the caller set it.
LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // An open drop-down takes Escape before the window does.
  if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE && m_PaintManager.CloseFocusedDropDown()) {
    bHandled = true;
    return 0;
  }
  if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    LRESULT r = ResponseDefaultKeyEvent(wParam);
    // Handled follows the answer: Escape gives TRUE and stops there, while Enter gives FALSE and
    // travels on to the controls.
    bHandled = r != FALSE;
    return r;
  }
  return FALSE;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam == VK_RETURN) return FALSE;
  if (wParam == VK_ESCAPE) {
    // IDCANCEL becomes the result of ShowModal when the window runs modally.
    Close(IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

// Clearing bHandled lets WM_CLOSE travel on; if nothing else takes it, the default procedure
// destroys the window.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

// Returning TRUE on deactivation lets the change happen, while keeping the message from the
// default procedure stops it drawing a standard caption. A minimised window is left to default
// handling.
LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
  if (IsIconic(m_hWnd)) bHandled = FALSE;
  return wParam == 0 ? TRUE : FALSE;
}

// Returning 0 leaves the proposed rectangle as it is, so the client area covers the whole window
// and the sizing edges must be found by FramelessHitTest.
LRESULT WindowImplBase::OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
LRESULT WindowImplBase::OnNcPaint(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

// Takes a point in client coordinates and decides in order: sizing corners and edges, then the
// caption, then plain client area. A maximised window has no sizing edges.
LRESULT FramelessHitTest(HWND hwnd, CPaintManagerUI& pm, POINT pt) {
  RECT client{0, 0, 0, 0};
  GetClientRect(hwnd, &client);
  if (!IsZoomed(hwnd)) {
    const RECT box = pm.GetSizeBox();
    if (pt.y < client.top + box.top) {
      if (pt.x < client.left + box.left) return HTTOPLEFT;
      if (pt.x > client.right - box.right) return HTTOPRIGHT;
      return HTTOP;
    }
    if (pt.y > client.bottom - box.bottom) {
      if (pt.x < client.left + box.left) return HTBOTTOMLEFT;
      if (pt.x > client.right - box.right) return HTBOTTOMRIGHT;
      return HTBOTTOM;
    }
    if (pt.x < client.left + box.left) return HTLEFT;
    if (pt.x > client.right - box.right) return HTRIGHT;
  }
  // Left and right are insets from the client's sides, top and bottom are heights from above: {0,
  // 0, 120, 30} in a client 800 wide covers x 0 to 679 and y 0 to 29.
  const RECT cap = pm.GetCaptionRect();
  if (pt.x >= client.left + cap.left && pt.x < client.right - cap.right && pt.y >= cap.top &&
      pt.y < cap.bottom) {
    // Pending layout is applied first, so the search below uses the controls' current positions.
    pm.UpdateLayout();
    CControlUI* control = pm.FindControl(pt);
    // Buttons, options and texts stay client area and so receive their clicks; another control
    // found in the caption lets the user drag the window.
    if (control && wcscmp(control->GetClass(), L"ButtonUI") != 0 &&
        wcscmp(control->GetClass(), L"OptionUI") != 0 &&
        wcscmp(control->GetClass(), L"TextUI") != 0)
      return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // These macros keep the sign, which matters on monitors left of or above the primary one, where
  // screen coordinates are negative.
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(m_hWnd, &pt);
  return FramelessHitTest(m_hWnd, m_PaintManager, pt);
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
  auto* info = reinterpret_cast<LPMINMAXINFO>(lParam);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
  // Maximised, the window fills the work area.
  info->ptMaxPosition.x = mi.rcWork.left - mi.rcMonitor.left;
  // The position is relative to the monitor, not the desktop: a monitor starting at y = 1080 with
  // a work area from 1120 gives 40.
  info->ptMaxPosition.y = mi.rcWork.top - mi.rcMonitor.top;
  info->ptMaxSize.x = mi.rcWork.right - mi.rcWork.left;
  info->ptMaxSize.y = mi.rcWork.bottom - mi.rcWork.top;
  SIZE minInfo = m_PaintManager.GetMinInfo();
  SIZE maxInfo = m_PaintManager.GetMaxInfo();
  // A limit of 0 means none was set, so the system's value stays.
  if (minInfo.cx > 0) info->ptMinTrackSize.x = minInfo.cx;
  if (minInfo.cy > 0) info->ptMinTrackSize.y = minInfo.cy;
  if (maxInfo.cx > 0) info->ptMaxTrackSize.x = maxInfo.cx;
  if (maxInfo.cy > 0) info->ptMaxTrackSize.y = maxInfo.cy;
  bHandled = FALSE;
  return 0;
}

// Clears the TRUE that HandleMessage starts with, so the message goes on to HandleCustomMessage
// and the paint manager. The other handlers with this same body work alike.
LRESULT WindowImplBase::OnMouseWheel(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnChar(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (wParam == SC_CLOSE) {
    // Closing from the system menu closes this window only.
    Close(IDCANCEL);
    return 0;
  }
  // The state is compared before and after the default handling, so the buttons change only when
  // the window really became maximised or stopped being so, whichever command did it.
  BOOL zoomed = IsZoomed(m_hWnd);
  LRESULT res = DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
  if (IsZoomed(m_hWnd) != zoomed) {
    CControlUI* maxBtn = m_PaintManager.FindControl(L"maxbtn");
    CControlUI* restoreBtn = m_PaintManager.FindControl(L"restorebtn");
    bool nowZoomed = IsZoomed(m_hWnd) != FALSE;
    if (maxBtn) maxBtn->SetVisible(!nowZoomed);
    if (restoreBtn) restoreBtn->SetVisible(nowZoomed);
  }
  return res;
}

// The order counts: the manager needs the window before the skin is built, and InitWindow comes
// last so that it can look up finished controls.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  LONG style = GetWindowLongW(m_hWnd, GWL_STYLE);
  style &= ~WS_CAPTION;
  SetWindowLongW(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  m_PaintManager.Init(m_hWnd);
  m_PaintManager.AddPreMessageFilter(this);
  // The path is shared by all windows, so it is filled in only while empty, and the first window
  // to do so sets it for later ones.
  if (CPaintManagerUI::GetResourcePath().IsEmpty())
    CPaintManagerUI::SetResourcePath(
        (CPaintManagerUI::GetInstancePath() + GetSkinFolder()).GetData());
  CDialogBuilder builder;
  CControlUI* root = builder.Create(GetSkinFile().GetData(), nullptr, this, &m_PaintManager);
  if (!root) {
    // A window whose skin does not build is not created.
    fprintf(stderr, "ui: window %s: skin %s failed: %s\n", WideToUtf8(GetWindowClassName()).c_str(),
            WideToUtf8(GetSkinFile().str()).c_str(),
            WideToUtf8(builder.GetLastErrorMessage().str()).c_str());
    // A result of -1 to WM_CREATE makes CreateWindowExW destroy the window and return null; Create
    // then returns null as well, and the object stays with its caller.
    return -1;
  }
  m_PaintManager.AttachDialog(root);
  m_PaintManager.AddNotifier(this);
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

// Sees each message the switch did not finish, including standard ones whose handler cleared
// bHandled, not only private message numbers.
LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT res = 0;
  // Starts as TRUE, so a handler that leaves the flag alone ends the message with its own result;
  // passing it on takes an explicit FALSE.
  BOOL handled = TRUE;
  switch (uMsg) {
    case WM_CREATE:
      res = OnCreate(uMsg, wParam, lParam, handled);
      break;
    case WM_CLOSE:
      res = OnClose(uMsg, wParam, lParam, handled);
      break;
    case WM_DESTROY:
      res = OnDestroy(uMsg, wParam, lParam, handled);
      break;
    case WM_NCACTIVATE:
      res = OnNcActivate(uMsg, wParam, lParam, handled);
      break;
    case WM_NCCALCSIZE:
      res = OnNcCalcSize(uMsg, wParam, lParam, handled);
      break;
    case WM_NCPAINT:
      res = OnNcPaint(uMsg, wParam, lParam, handled);
      break;
    case WM_NCHITTEST:
      res = OnNcHitTest(uMsg, wParam, lParam, handled);
      break;
    case WM_GETMINMAXINFO:
      res = OnGetMinMaxInfo(uMsg, wParam, lParam, handled);
      break;
    case WM_MOUSEWHEEL:
      res = OnMouseWheel(uMsg, wParam, lParam, handled);
      break;
    case WM_SIZE:
      res = OnSize(uMsg, wParam, lParam, handled);
      break;
    case WM_CHAR:
      res = OnChar(uMsg, wParam, lParam, handled);
      break;
    case WM_SYSCOMMAND:
      res = OnSysCommand(uMsg, wParam, lParam, handled);
      break;
    case WM_KEYDOWN:
      res = OnKeyDown(uMsg, wParam, lParam, handled);
      break;
    case WM_KILLFOCUS:
      res = OnKillFocus(uMsg, wParam, lParam, handled);
      break;
    case WM_SETFOCUS:
      res = OnSetFocus(uMsg, wParam, lParam, handled);
      break;
    case WM_LBUTTONUP:
      res = OnLButtonUp(uMsg, wParam, lParam, handled);
      break;
    case WM_LBUTTONDOWN:
      res = OnLButtonDown(uMsg, wParam, lParam, handled);
      break;
    case WM_MOUSEMOVE:
      res = OnMouseMove(uMsg, wParam, lParam, handled);
      break;
    default:
      handled = FALSE;
      break;
  }
  if (handled) return res;
  res = HandleCustomMessage(uMsg, wParam, lParam, handled);
  if (handled) return res;
  if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, res)) return res;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// --------------------------------------------------------- CShadowWndBase --

LRESULT CShadowWndBase::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The base goes first because the shadow size comes from the skin it loads; if that fails, no
  // shadow is made.
  LRESULT res = WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
  if (res != 0) return res;
  if (!(GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD)) {
    // A skin without a positive shadow size gets 6 pixels here, whereas CPopupMenuWnd goes without
    // a shadow in that case.
    int size = m_PaintManager.GetShadowSize();
    m_shadow.Create(m_hWnd, size > 0 ? size : 6);
  }
  return res;
}

// ------------------------------------------------------------ pop-up menu --

LRESULT CPopupMenuWnd::OnCreate() {
  m_pm.Init(m_hWnd);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(m_skinFile, nullptr, nullptr, &m_pm);
  if (!root) return -1;
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  if (!(GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD) && m_pm.GetShadowSize() > 0) {
    m_shadow.Create(m_hWnd, m_pm.GetShadowSize());
  }
  m_list = static_cast<CListUI*>(m_pm.FindControl(L"menu_list"));
  // The interface check drops a control that has the right name but is not a list, so m_list is
  // either a real list or null.
  if (m_list && !m_list->GetInterface(L"List")) m_list = nullptr;
  return 0;
}

LRESULT CPopupMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_KILLFOCUS:
      // wParam is the window gaining the focus; a move back to the menu itself does not close it.
      if (reinterpret_cast<HWND>(wParam) == m_hWnd) return 0;
      Close(1);
      break;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) Close(1);
      // Key presses end here, so the controls and the default procedure do not see them.
      return 0;
    case WM_MOUSEWHEEL:
      return 0;
    default:
      break;
  }
  LRESULT result = 0;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// The object must therefore come from `new`. This is not reached when Create fails, so the caller
// deletes it then.
void CPopupMenuWnd::OnFinalMessage(HWND) { delete this; }

// A click passes on the item's name, and a selection closes the menu with result 1. Close only
// posts, so the list can finish its notification before the window and this object go.
void CPopupMenuWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender) {
    OnItemClick(msg.pSender->GetName());
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
    Close(1);
  }
}

}  // namespace DuiLib
