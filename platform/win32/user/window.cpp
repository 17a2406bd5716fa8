// Window classes and windows: creation and destruction, parent and owner,
// long values, text, showing, positions, painting flags, activation and
// focus, finding, and the default window procedure.
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

using namespace win32;
using namespace win32::user;

namespace {

// Used by CreateWindowExW for a top-level window. The test on x decides both coordinates and the
// test on width both sizes: x = CW_USEDEFAULT with y = 5 still gives (100, 100). A child created
// with CW_USEDEFAULT gets zeros instead.
const int kDefaultX = 100;
const int kDefaultY = 100;
const int kDefaultWidth = 640;
const int kDefaultHeight = 480;

// Outside every process's range (pid 0), so never taken for a real window.
HWND DesktopHwnd() { return MakeHwnd(0, 0x10010); }

// Takes a class name or an atom squeezed into the pointer. The map is keyed by the lower-cased
// name, so a name is one look-up without regard to case, while an atom needs a walk over the
// classes. The caller holds the lock, and runs EnsureSystemClasses_L first if a system class may
// be asked for.
std::shared_ptr<WindowClass> FindClass_L(LPCWSTR name) {
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& c : S().classes)
      if (c.second->atom == atom) return c.second;
    return nullptr;
  }
  auto it = S().classes.find(Lower(name));
  return it == S().classes.end() ? nullptr : it->second;
}

// Returns the new atom, or 0 for a null, empty or atom name and for a name already taken. The key
// is lower-cased, so "Edit" collides with "EDIT". The existing class is left as it was.
ATOM AddClass_L(const WNDCLASSEXW& wc) {
  if (!wc.lpszClassName || IS_INTRESOURCE(wc.lpszClassName) || !*wc.lpszClassName) return 0;
  std::wstring key = Lower(wc.lpszClassName);
  if (S().classes.count(key)) return 0;  // already registered
  auto c = std::make_shared<WindowClass>();
  c->name = wc.lpszClassName;
  c->wc = wc;
  // Both pointers belong to the caller and may die after the call, so the stored copy drops them.
  // The name lives on in c->name, from which GetClassInfoExW hands out a pointer; the menu name is
  // not kept.
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  c->atom = S().nextAtom++;
  S().classes[key] = c;
  return c->atom;
}

// Plain system classes that code may create or superclass.
void EnsureSystemClasses_L() {
  // A plain flag is enough because the callers hold the lock. The classes are added in one go,
  // before the first registration, class query or window creation looks at the map.
  static bool done = false;
  if (done) return;
  done = true;
  for (const wchar_t* name : {L"STATIC", L"BUTTON", L"EDIT", L"LISTBOX", L"COMBOBOX", L"#32770"}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = DefWindowProcW;
    wc.cbWndExtra = 32;
    wc.lpszClassName = name;
    AddClass_L(wc);
  }
}

// Gives the live list that holds w: its parent's children or the top-level windows, front of the
// z-order first. The pointer is good only while the lock is held, and is null when the parent can
// no longer be found.
std::vector<HWND>* SiblingList_L(Window& w) {
  if (w.parent) {
    auto p = FindWindow_L(w.parent);
    return p ? &p->children : nullptr;
  }
  return &S().topLevel;
}

// Does nothing when h is absent, so callers can remove before inserting without a test. That habit
// keeps a handle from standing in a list twice.
void RemoveFromList(std::vector<HWND>& list, HWND h) {
  auto it = std::find(list.begin(), list.end(), h);
  if (it != list.end()) list.erase(it);
}

// As on Win32, an owned window stands above its owner in the z-order (a
// pop-up never goes under the window it belongs to): after any change of
// the top-level order each owned window found below its owner moves to just
// above it, keeping the order among the owned. A normal window owned by a
// topmost one stays in its band.
void KeepOwnedAbove_L() {
  auto& tl = S().topLevel;
  // Moving one window can put another below its owner, so the walk repeats until a pass moves
  // nothing. The cap of size + 1 passes ends the loop even if two windows own each other, an order
  // that could never settle.
  for (size_t pass = 0; pass <= tl.size(); ++pass) {
    bool moved = false;
    for (size_t i = 0; i < tl.size(); ++i) {
      auto w = FindWindow_L(tl[i]);
      if (!w || !w->owner) continue;
      auto o = FindWindow_L(w->owner);
      // An owner that was since made a child has left the top-level list, so there is no place
      // above it to move to.
      if (!o || o->parent) continue;
      if ((o->exStyle & WS_EX_TOPMOST) && !(w->exStyle & WS_EX_TOPMOST)) continue;
      // Only the part in front of w is searched: an owner found there stands above the window it
      // owns. With [A, B] front to back and B owned by A, i = 1 finds A at 0, and B goes in at 0,
      // giving [B, A].
      auto at = std::find(tl.begin(), tl.begin() + static_cast<std::ptrdiff_t>(i), o->hwnd);
      if (at == tl.begin() + static_cast<std::ptrdiff_t>(i)) continue;
      // The handle is copied because the erase overwrites its slot. The target index lies before
      // i, so the erase does not shift it.
      const HWND h = tl[i];
      const auto to = at - tl.begin();
      tl.erase(tl.begin() + static_cast<std::ptrdiff_t>(i));
      tl.insert(tl.begin() + to, h);
      moved = true;
    }
    if (!moved) return;
  }
}

// Top-level z-order: topmost windows first, then the others.
void InsertTopLevel_L(Window& w, bool front) {
  auto& tl = S().topLevel;
  // Taken out first, so that w is not counted in the topmost band below and cannot end up in the
  // list twice.
  RemoveFromList(tl, w.hwnd);
  const bool topmost = (w.exStyle & WS_EX_TOPMOST) != 0;
  // Counts the topmost windows at the head of the list; this index is both the end of their band
  // and the start of the normal one. With [T1, T2, N1], a normal window sent to the front goes to
  // index 2 and gives [T1, T2, W, N1]; a topmost one sent to the back goes to the same index.
  size_t firstNormal = 0;
  while (firstNormal < tl.size()) {
    auto o = FindWindow_L(tl[firstNormal]);
    if (!o || !(o->exStyle & WS_EX_TOPMOST)) break;
    ++firstNormal;
  }
  if (topmost)
    tl.insert(tl.begin() + (front ? 0 : firstNormal), w.hwnd);
  else if (front)
    tl.insert(tl.begin() + firstNormal, w.hwnd);
  else
    tl.push_back(w.hwnd);
  KeepOwnedAbove_L();
}

// Climbs the parent links, not the owner links, so an owned dialog is its own root. An unknown
// handle gives null; if a parent is missing on the way, the last window found counts as the root.
HWND Root_L(HWND hwnd) {
  auto w = FindWindow_L(hwnd);
  while (w && w->parent) {
    auto p = FindWindow_L(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

// True for the window itself as well as for its descendants at any depth, unlike IsChild. Focus
// and capture clean-up and the cycle test in SetParent rely on that.
bool IsWithin_L(HWND ancestor, HWND hwnd) {
  auto w = FindWindow_L(hwnd);
  while (w) {
    if (w->hwnd == ancestor) return true;
    if (!w->parent) return false;
    w = FindWindow_L(w->parent);
  }
  return false;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Also false for a window that no longer exists, so callers can use it after sending messages
// whose handlers may have destroyed the window.
bool OnThisThread(HWND hwnd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  return w && w->tid == CurrentThreadId();
}

// Records that `r` (client coordinates of w) shows something new, for the
// desktop's next picture of w's top-level window; a child's part is cut to
// its ancestors' client areas, as they clip it when it is drawn.
void Damage_L(Window& w, const RECT& r) {
  // Each round cuts the rectangle to the current window, then moves it into the parent's
  // coordinates. For a child 50 wide at left 10, a part from 40 to 80 is cut to 40..50 and becomes
  // 50..60 in the parent. The climb stops at the window without a parent, and the depth cap bounds
  // it in any case.
  RECT d = r;
  Window* cur = &w;
  for (int depth = 0; depth < 64; ++depth) {
    d.left = std::max<LONG>(d.left, 0);
    d.top = std::max<LONG>(d.top, 0);
    d.right = std::min<LONG>(d.right, Width(cur->rect));
    d.bottom = std::min<LONG>(d.bottom, Height(cur->rect));
    if (!cur->parent) break;
    auto p = FindWindow_L(cur->parent);
    if (!p) return;
    d.left += cur->rect.left;
    d.right += cur->rect.left;
    d.top += cur->rect.top;
    d.bottom += cur->rect.top;
    cur = p.get();
  }
  // The serial goes up even when the cut leaves nothing to add; only the damage region is skipped
  // for an empty rectangle.
  ++cur->paintSerial;
  if (d.right <= d.left || d.bottom <= d.top) return;
  if (!cur->damage) cur->damage.reset(cairo_region_create());
  const cairo_rectangle_int_t add{d.left, d.top, d.right - d.left, d.bottom - d.top};
  cairo_region_union_rectangle(cur->damage.get(), &add);
}

// A child window that moves, shows, hides or goes uncovers or covers its
// parent's pixels without a paint of its own: the parent's top-level window
// is composed there again.
void DamageInParent_L(Window& w, const RECT& rectInParent) {
  // The rectangle is in the parent's client coordinates, which is how a child's own rect is
  // stored. It must run while w.parent is still set, so SetParent calls it before unlinking. For a
  // top-level window it does nothing.
  if (!w.parent) return;
  if (auto p = FindWindow_L(w.parent)) Damage_L(*p, rectInParent);
}

// Keeps two records of what needs painting: updateRect is the box around everything, updateRegion
// the exact parts. After (0,0,10,10) and (50,50,60,60) the box is (0,0,60,60) while the region
// holds just the two squares. A null r stands for the whole client area.
void Invalidate_L(Window& w, const RECT* r, bool erase) {
  RECT add = r ? *r : RECT{0, 0, Width(w.rect), Height(w.rect)};
  Damage_L(w, add);
  if (w.paintPending) {
    w.updateRect.left = std::min(w.updateRect.left, add.left);
    w.updateRect.top = std::min(w.updateRect.top, add.top);
    w.updateRect.right = std::max(w.updateRect.right, add.right);
    w.updateRect.bottom = std::max(w.updateRect.bottom, add.bottom);
  } else {
    w.updateRect = add;
    // BeginPaint and ValidateRect clear only the pending flag and leave the region behind. The
    // first invalidation after them therefore starts a new one, or parts already painted would be
    // reported again.
    if (w.updateRegion) cairo_region_destroy(w.updateRegion.release());
  }
  if (add.right > add.left && add.bottom > add.top) {
    if (!w.updateRegion) w.updateRegion.reset(cairo_region_create());
    const cairo_rectangle_int_t part{add.left, add.top, add.right - add.left, add.bottom - add.top};
    cairo_region_union_rectangle(w.updateRegion.get(), &part);
  }
  w.paintPending = true;
  // A request to erase sticks: a later invalidation without erase does not cancel it. BeginPaint
  // or a full ValidateRect clears it.
  w.eraseBackground = w.eraseBackground || erase;
  // The window's own thread looks for paints before it waits again: woken
  // by itself, it would only go round its loop once more (a frame of many
  // copies of a picture invalidates once a copy).
  if (w.tid == CurrentThreadId()) return;
  // A window of another thread needs that thread woken, since it may be waiting in its message
  // loop. Without a queue for the thread the paint just stays pending.
  auto q = QueueOf_L(w.tid);
  if (q) q->Notify();
}

// A window that comes into view is drawn again with its shown children, as
// Win32 does: what they parked while unseen (animations) waits for a paint.
void InvalidateShown_L(Window& w) {
  // Does not test w's own visible bit, so the caller decides that w has come into view. A hidden
  // child is skipped together with its whole subtree, because nothing beneath it can be seen.
  Invalidate_L(w, nullptr, true);
  for (HWND c : w.children) {
    auto cw = FindWindow_L(c);
    if (cw && (cw->style & WS_VISIBLE)) InvalidateShown_L(*cw);
  }
}

void SendPosChanged(HWND hwnd, UINT flags) {
  WINDOWPOS wp{};
  {
    // The position is copied under the lock and the message sent without it, as the handler may
    // call back into these functions. The flags matter to DefWindowProcW: it sends WM_SIZE unless
    // SWP_NOSIZE is set and WM_MOVE unless SWP_NOMOVE is set.
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return;
    wp.hwnd = hwnd;
    wp.x = w->rect.left;
    wp.y = w->rect.top;
    wp.cx = Width(w->rect);
    wp.cy = Height(w->rect);
    wp.flags = flags;
  }
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&wp);
}

// Activation of a top-level window on the calling thread (null deactivates).
HWND Activate(HWND hwnd) {
  // Returns the window that was active before. It first changes the queue, the foreground and the
  // z-order in one locked step, and only then sends the messages, so a handler that asks for the
  // active window already sees the new one.
  auto q = CurrentQueue();
  HWND old;
  HWND top = nullptr;
  {
    auto lk = Lock();
    if (hwnd) {
      // A child's handle activates the top-level window it sits in. A root of another thread and a
      // message-only window are refused with null, before anything has changed.
      top = Root_L(hwnd);
      if (!top) return nullptr;
      auto w = FindWindow_L(top);
      if (w->tid != q->tid || w->messageOnly) return nullptr;
    }
    old = q->active;
    if (old && !FindWindow_L(old)) old = nullptr;
    // Already active: the foreground is claimed again, but no message goes out and the z-order
    // stays. This also stops activation handlers that activate the same window from going round
    // for ever.
    if (old == top) {
      if (top) S().foreground = top;
      return old;
    }
    q->active = top;
    if (top) {
      S().foreground = top;
      auto w = FindWindow_L(top);
      InsertTopLevel_L(*w, true);
    } else if (S().foreground == old) {
      // Deactivating gives up the foreground only if this thread's window held it; a foreground
      // window of another thread is left alone.
      S().foreground = nullptr;
    }
  }
  // The old window hears of its loss before the new one hears of its gain. The high word of wParam
  // is 1 for a minimised window, which makes the default procedure leave the focus where it is.
  if (old) {
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), (LPARAM)top);
  }
  if (top) {
    SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(top, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(top) ? 1 : 0), (LPARAM)old);
  }
  return old;
}

// A hidden or destroyed active window hands activation to its owner.
void DeactivateIfActive(HWND hwnd) {
  // Must run while the window can still be looked up, because the owner is read from it. If there
  // is no owner, or it is hidden, disabled or on another thread, next stays null and the thread is
  // left without an active window.
  auto q = CurrentQueue();
  HWND next = nullptr;
  {
    auto lk = Lock();
    if (q->active != hwnd) return;
    auto w = FindWindow_L(hwnd);
    if (w && w->owner) {
      auto o = FindWindow_L(w->owner);
      if (o && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED) && o->tid == q->tid)
        next = o->hwnd;
    }
  }
  Activate(next);
}

// A minimised active window hands activation to its owner, else to the
// next top-level window below it that can take it (shown, enabled, not
// minimised, of this thread).
void ActivateNextIfActive(HWND hwnd) {
  auto q = CurrentQueue();
  HWND next = nullptr;
  {
    auto lk = Lock();
    if (q->active != hwnd) return;
    // Accepts a null pointer, so look-up results can be passed in untested. Hidden, disabled and
    // minimised windows are refused, as are those that ask not to be activated.
    auto takes = [&](const std::shared_ptr<Window>& o) {
      return o && o->hwnd != hwnd && !o->parent && !o->messageOnly && o->tid == q->tid &&
             (o->style & WS_VISIBLE) && !(o->style & (WS_DISABLED | WS_MINIMIZE)) &&
             !(o->exStyle & WS_EX_NOACTIVATE);
    };
    auto w = FindWindow_L(hwnd);
    // The owner is tried first. Failing that, the walk starts just behind hwnd, so windows above
    // it in the z-order are not considered; if none below qualifies, Activate(nullptr) leaves the
    // thread without an active window.
    if (w && w->owner && takes(FindWindow_L(w->owner))) next = w->owner;
    const auto& tl = S().topLevel;
    auto at = std::find(tl.begin(), tl.end(), hwnd);
    for (auto it = at == tl.end() ? tl.end() : at + 1; !next && it != tl.end(); ++it)
      if (takes(FindWindow_L(*it))) next = *it;
  }
  Activate(next);
}

// Clears the focus if it lies on hwnd or any descendant, and the capture likewise. The focus is
// cleared before WM_KILLFOCUS goes out, so a handler that calls GetFocus gets null; the capture
// goes without a message.
void DropFocusWithin(HWND hwnd, bool notify) {
  auto q = CurrentQueue();
  HWND lost = nullptr;
  {
    auto lk = Lock();
    if (q->focus && IsWithin_L(hwnd, q->focus)) {
      lost = q->focus;
      q->focus = nullptr;
    }
    if (q->capture && IsWithin_L(hwnd, q->capture)) q->capture = nullptr;
  }
  if (lost && notify) SendMessageW(lost, WM_KILLFOCUS, 0, 0);
}

// Parent before children, front child first: the order in which DestroyWindow sends WM_DESTROY and
// EnumChildWindows reports.
void CollectPreOrder_L(HWND h, std::vector<HWND>& out) {
  auto w = FindWindow_L(h);
  if (!w) return;
  out.push_back(h);
  for (HWND c : w->children) CollectPreOrder_L(c, out);
}

// Children before their parent: DestroyWindow sends WM_NCDESTROY and removes the records in this
// order, so a child's parent still exists when the child is unlinked from it.
void CollectPostOrder_L(HWND h, std::vector<HWND>& out) {
  auto w = FindWindow_L(h);
  if (!w) return;
  for (HWND c : w->children) CollectPostOrder_L(c, out);
  out.push_back(h);
}

// A null class or title matches anything. Class names compare without regard to case, titles
// exactly, so an empty title matches only windows without text. An atom is compared with the atom
// of the window's class.
bool WindowMatches(const Window& w, LPCWSTR className, LPCWSTR title) {
  if (className) {
    if (IS_INTRESOURCE(className)) {
      if (!w.cls || w.cls->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className)))
        return false;
    } else if (!w.cls || Lower(w.cls->name) != Lower(className)) {
      return false;
    }
  }
  if (title && w.text != title) return false;
  return true;
}

// The top-level windows that keep accepts, taken under the lock so that the
// callers can enumerate them without it. Message-only windows never enumerate.
template <class Keep>
std::vector<HWND> TopLevelSnapshot(Keep keep) {
  std::vector<HWND> list;
  auto lk = Lock();
  for (HWND h : S().topLevel) {
    auto w = FindWindow_L(h);
    if (w && !w->messageOnly && keep(*w)) list.push_back(h);
  }
  return list;
}

// Calls proc for each window of a snapshot that still exists, until it
// returns FALSE; the lock is not held, so proc may create or destroy windows.
BOOL EnumSnapshot(const std::vector<HWND>& list, WNDENUMPROC proc, LPARAM lParam) {
  for (HWND h : list) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) break;
  }
  return TRUE;
}

// Where a maximised window starts unless its WM_GETMINMAXINFO handler moves it.
POINT DefaultMaxPosition() { return POINT{0, 0}; }

bool ApplyState(HWND hwnd, int cmd, bool* activate);

}  // namespace

namespace win32 {
namespace user {

// Adds up the corners from the window to its top-level ancestor: a child at (10, 20) in a window
// at (100, 100) starts at (110, 120). There is no frame to add, since window and client area
// coincide. The recursion ends because SetParent refuses cycles.
POINT ScreenOrigin_L(const Window& w) {
  POINT p{w.rect.left, w.rect.top};
  if (w.parent) {
    auto par = FindWindow_L(w.parent);
    if (par) {
      POINT o = ScreenOrigin_L(*par);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

}  // namespace user
}  // namespace win32

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc) return 0;
  auto lk = Lock();
  // The system classes go in first so that their names are taken: a program that registers
  // "button" gets 0 instead of replacing the system's class.
  EnsureSystemClasses_L();
  return AddClass_L(*wc);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) return 0;
  // The older structure has no size field and no small icon. The zeroed copy leaves hIconSm null,
  // and the rest goes through the same registration path.
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  auto lk = Lock();
  auto c = FindClass_L(className);
  if (!c) return FALSE;
  for (auto& w : S().windows)
    if (w.second->cls == c) return FALSE;  // still in use, as on Windows
  // The key is rebuilt from the stored name because className may have been an atom. The local
  // pointer keeps the class alive through the erase.
  S().classes.erase(Lower(c->name));
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, LPWNDCLASSEXW wc) {
  if (!wc) return FALSE;
  auto lk = Lock();
  EnsureSystemClasses_L();
  auto c = FindClass_L(className);
  if (!c) return FALSE;
  *wc = c->wc;
  // The stored size is whatever the registering caller wrote, so the real one is put in. The name
  // is filled in again as well, because the stored structure holds a null pointer for it.
  wc->cbSize = sizeof(WNDCLASSEXW);
  // The name pointer stays valid while the class is registered.
  wc->lpszClassName = c->name.c_str();
  return TRUE;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w || !w->cls) return 0;
  // The record is shared by the windows of a class, so the answer does not depend on which of them
  // is asked. An unsupported index gives 0, the same as a field that is really null.
  const WNDCLASSEXW& wc = w->cls->wc;
  switch (index) {
    case GCLP_HICON:
      return reinterpret_cast<ULONG_PTR>(wc.hIcon);
    case GCLP_HICONSM:
      return reinterpret_cast<ULONG_PTR>(wc.hIconSm);
    case GCLP_HCURSOR:
      return reinterpret_cast<ULONG_PTR>(wc.hCursor);
    case GCLP_HBRBACKGROUND:
      return reinterpret_cast<ULONG_PTR>(wc.hbrBackground);
    case GCL_STYLE:
      return wc.style;
    case GCLP_WNDPROC:
      return reinterpret_cast<ULONG_PTR>(wc.lpfnWndProc);
    default:
      return 0;
  }
}

namespace {

// Stores a class field given as a LONG_PTR and returns its former value.
template <class T>
ULONG_PTR ExchangeClassField(T& field, LONG_PTR value) {
  ULONG_PTR old;
  // The branch is chosen at compile time because neither cast compiles for both kinds of field:
  // handles need reinterpret_cast, the integer style needs static_cast.
  if constexpr (std::is_pointer_v<T>) {
    old = reinterpret_cast<ULONG_PTR>(field);
    field = reinterpret_cast<T>(value);
  } else {
    old = static_cast<ULONG_PTR>(field);
    field = static_cast<T>(value);
  }
  return old;
}

}  // namespace

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w || !w->cls) return 0;
  // A reference into the shared class record: the change shows for every window of the class,
  // including those that already exist. Nothing is repainted here. The class's window procedure is
  // not among the fields that can be exchanged, so GCLP_WNDPROC falls to the default and gives 0.
  WNDCLASSEXW& wc = w->cls->wc;
  switch (index) {
    case GCLP_HICON:
      return ExchangeClassField(wc.hIcon, value);
    case GCLP_HICONSM:
      return ExchangeClassField(wc.hIconSm, value);
    case GCLP_HCURSOR:
      return ExchangeClassField(wc.hCursor, value);
    case GCLP_HBRBACKGROUND:
      return ExchangeClassField(wc.hbrBackground, value);
    case GCL_STYLE:
      return ExchangeClassField(wc.style, value);
    default:
      return 0;
  }
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  std::wstring name;
  if (IsRemoteHwnd(hwnd)) {
    if (!RemoteTexts(hwnd, &name, nullptr)) return 0;
  } else {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w || !w->cls) return 0;
    name = w->cls->name;
  }
  // One place is kept for the terminating null: "BUTTON" with maxCount 4 is cut to "BUT" and
  // returns 3. When the window is not found, the function returns earlier and leaves the buffer
  // untouched.
  int n = std::min<int>(static_cast<int>(name.size()), maxCount - 1);
  std::wmemcpy(buffer, name.data(), n);
  buffer[n] = 0;
  return n;
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  // The record is built and linked in under one lock, then the creation messages run without it. A
  // handler may destroy the window at any of these steps, so the existence of the handle is tested
  // again before it is returned.
  auto q = CurrentQueue();
  std::shared_ptr<Window> w = std::make_shared<Window>();
  bool topLevel;
  {
    auto lk = Lock();
    EnsureSystemClasses_L();
    auto cls = FindClass_L(className);
    if (!cls) return nullptr;
    w->cls = cls;
    // Copied from the class, so a later GWLP_WNDPROC change replaces the procedure of this window
    // alone.
    w->proc = cls->wc.lpfnWndProc;
    w->tid = q->tid;
    w->instance = instance;
    w->extra.assign(cls->wc.cbWndExtra > 0 ? cls->wc.cbWndExtra : 0, 0);
    // A message-only window has neither parent nor owner here. It joins the top-level list, and
    // the flag keeps it out of enumeration, hit tests and activation. Clearing WS_CHILD and
    // WS_VISIBLE keeps it from being shown at the end.
    if (parent == HWND_MESSAGE) {
      w->messageOnly = true;
      style &= ~(WS_CHILD | WS_VISIBLE);
    } else if (style & WS_CHILD) {
      auto p = FindWindow_L(parent);
      if (!p) return nullptr;  // a child needs a parent of this process
      w->parent = parent;
      // For a child the menu argument carries the control id, which GetDlgItem later compares.
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (parent) {
      // The owner of a top-level window is always a top-level window.
      HWND root = Root_L(parent);
      if (!root) return nullptr;
      w->owner = root;
    }
    topLevel = w->parent == nullptr;
    if (topLevel) {
      if (x == CW_USEDEFAULT) {
        x = kDefaultX;
        y = kDefaultY;
      }
      if (width == CW_USEDEFAULT) {
        width = kDefaultWidth;
        height = kDefaultHeight;
      }
    } else {
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) width = height = 0;
    }
    // A negative size becomes an empty window. A child's rectangle is relative to its parent's
    // client area, a top-level one's to the screen.
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->normalRect = w->rect;
    // Visibility and the min/max state come from ShowWindow below.
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    // The extended style must be set before the window enters the z-order below, as
    // InsertTopLevel_L reads the topmost bit from it.
    w->exStyle = exStyle;
    uint32_t number = S().nextWindowNumber++;
    // The handle combines the process id with a running number, and the record is stored under
    // that number. It must be in the map before the window is linked in, because KeepOwnedAbove_L
    // looks windows up by handle.
    w->hwnd = MakeHwnd(Pid(), number);
    S().windows[number] = w;
    if (topLevel) {
      InsertTopLevel_L(*w, true);
    } else {
      // Found a moment ago under the same lock, so it still exists. A new child goes to the front
      // of the list, the top of its siblings.
      auto p = FindWindow_L(parent);
      p->children.insert(p->children.begin(), w->hwnd);
    }
  }
  HWND hwnd = w->hwnd;

  // Carries the style as requested, with WS_VISIBLE and the minimise and maximise bits that the
  // window itself does not have yet. Defaulted positions and sizes are already replaced by real
  // numbers.
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent == HWND_MESSAGE ? nullptr : parent;
  cs.x = w->rect.left;
  cs.y = w->rect.top;
  cs.cx = Width(w->rect);
  cs.cy = Height(w->rect);
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;

  // The default procedure stores the window's text on this message, so a procedure that answers it
  // alone must set the text itself. A zero result ends the creation.
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, (LPARAM)&cs)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  {
    // The handler gets a copy and what it writes there is not taken over: the client area remains
    // the whole window rectangle.
    RECT r;
    {
      auto lk = Lock();
      r = w->rect;
    }
    SendMessageW(hwnd, WM_NCCALCSIZE, FALSE, (LPARAM)&r);
  }
  if (SendMessageW(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed by its own handlers
  // The missing SWP_NOSIZE and SWP_NOMOVE make the default procedure send the window's first
  // WM_SIZE and WM_MOVE.
  SendPosChanged(hwnd, SWP_NOZORDER | SWP_NOACTIVATE);
  if (topLevel && !w->messageOnly) PublishWindows();
  // Tests the requested style, not the window's, from which the bit was left out. Maximised wins
  // over minimised if both are asked for. Children and windows with WS_EX_NOACTIVATE are shown
  // without being activated.
  if (style & WS_VISIBLE) {
    if (style & WS_MAXIMIZE)
      ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    else if (style & WS_MINIMIZE)
      ShowWindow(hwnd, SW_SHOWMINIMIZED);
    else
      ShowWindow(hwnd, (exStyle & WS_EX_NOACTIVATE) || !topLevel ? SW_SHOWNA : SW_SHOW);
  }
  // Showing sends messages too, and one of their handlers may have destroyed the window.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  bool topLevel;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    // The destroying flag stops re-entry: a handler of WM_DESTROY that calls DestroyWindow on the
    // same window again gets FALSE. A window can be destroyed only by the thread that owns it.
    if (!w || w->destroying || w->tid != CurrentThreadId()) return FALSE;
    w->destroying = true;
    topLevel = w->parent == nullptr;
    for (HWND h : S().topLevel) {
      auto o = FindWindow_L(h);
      // Owned windows of other threads are left out, since this function would refuse them on this
      // thread. The handles are collected first because destroying a window changes the list being
      // walked.
      if (o && o->owner == hwnd && o->tid == w->tid) owned.push_back(h);
    }
  }
  // Owned windows go first, each completely.
  for (HWND h : owned) DestroyWindow(h);

  // Activation and focus move away while the window is still in the map, so its owner can be found
  // and the focus window can still receive WM_KILLFOCUS.
  DeactivateIfActive(hwnd);
  DropFocusWithin(hwnd, true);
  // WM_DESTROY parent first, then its children; WM_NCDESTROY children first.
  // The timers of the window and its children stop first: each window's are
  // found by look-up, not by a walk of the thread's timers.
  std::vector<HWND> pre;
  {
    auto lk = Lock();
    CollectPreOrder_L(hwnd, pre);
    for (HWND h : pre) {
      auto c = FindWindow_L(h);
      if (!c) continue;
      // Children are marked as well, so a handler can no longer give them the focus, destroy them
      // separately or find them with FindWindowExW while the tree comes down.
      c->destroying = true;
      if (auto owner = QueueOf_L(c->tid)) owner->timers.DropWindow(h);
    }
  }
  for (HWND h : pre) SendMessageW(h, WM_DESTROY, 0, 0);
  std::vector<HWND> post;
  {
    auto lk = Lock();
    // Collected anew instead of reversing the first list, because the WM_DESTROY handlers ran in
    // between and may have changed the tree.
    CollectPostOrder_L(hwnd, post);
  }
  for (HWND h : post) SendMessageW(h, WM_NCDESTROY, 0, 0);
  // Clean-up work for the dropped messages is gathered here and run after the lock is released, so
  // it does not run while the shared state is held.
  std::vector<std::function<void()>> dropped;
  {
    auto lk = Lock();
    for (HWND h : post) {
      auto c = FindWindow_L(h);
      if (!c) continue;
      // Messages still queued for the window are dropped, their payloads
      // freed; so are timers its last handlers set.
      TakePostedFor_L(h, &dropped);
      if (auto owner = QueueOf_L(c->tid)) owner->timers.DropWindow(h);
      if (c->parent) {
        auto p = FindWindow_L(c->parent);
        if (p) {
          // The parent shows through where the child stood. This comes before the record is
          // erased, as it needs the child's rectangle.
          if (c->style & WS_VISIBLE) Damage_L(*p, c->rect);
          RemoveFromList(p->children, h);
        }
      } else {
        RemoveFromList(S().topLevel, h);
      }
      // Walks the queues of all threads, so that no queue keeps the handle as its active, focus or
      // capture window once the record is gone.
      for (auto& qe : S().queues) {
        ThreadQueue& tq = *qe.second;
        if (tq.active == h) tq.active = nullptr;
        if (tq.focus == h) tq.focus = nullptr;
        if (tq.capture == h) tq.capture = nullptr;
      }
      if (S().foreground == h) S().foreground = nullptr;
      S().flashCounts.erase(h);
      {
        auto gone = FindWindow_L(h);
        // The window owned its region since SetWindowRgn, so the region ends with it. DeleteRegion
        // would still refuse at this point, because the window is in the map.
        if (gone && gone->region) DeleteRegion_L(gone->region);
      }
      // Comes last for each window: the steps above still look it up by its handle.
      S().windows.erase(HwndNumber(h));
    }
  }
  for (auto& d : dropped) d();
  if (topLevel) PublishWindows();
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  // The desktop has no record of its own and is answered by its fixed handle. A handle of another
  // process is settled with that process and not looked up here.
  if (hwnd == DesktopHwnd()) return TRUE;
  if (IsRemoteHwnd(hwnd)) return RemoteIsWindow(hwnd) ? TRUE : FALSE;
  auto lk = Lock();
  return FindWindow_L(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  // A window counts as visible only if every window up to its root has the bit set. A minimised
  // window keeps the bit and is still reported as visible.
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = FindWindow_L(w->parent);
  }
  return FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Nothing to change: no message is sent. The result tells whether the window was disabled
    // before the call, so disabling an enabled window returns FALSE even though it worked.
    if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // A disabled window must not keep the keyboard, so the focus leaves it and its descendants
  // before it is told of the change.
  if (!enable && OnThisThread(hwnd)) DropFocusWithin(hwnd, true);
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  // Compares parents only, so a window is not its own child. Descendants at any depth count.
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = FindWindow_L(w->parent);
  }
  return FALSE;
}

BOOL IsWindowUnicode(HWND hwnd) { return IsWindow(hwnd); }

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Long values and text
// ---------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      // One index serves two relations: the parent for a child window, the owner for a top-level
      // one.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default:
      break;
  }
  // The whole value must fit in the extra bytes: with 32 bytes and an 8-byte LONG_PTR the highest
  // index is 24. Other negative indexes end here too. The copy goes through memcpy because the
  // index need not be aligned.
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) return 0;
  LONG_PTR v;
  std::memcpy(&v, w->extra.data() + index, sizeof(v));
  return v;
}

// Returns the former value. Plain fields are exchanged and returned under the lock; only the two
// style fields go on to the end, where a message is sent once the lock is free.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  bool styleChanged = false;
  STYLESTRUCT ss{};
  int styleIndex = 0;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return 0;
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
      case GWLP_HWNDPARENT: {
        // For a top-level window this changes the owner.
        if (w->parent) return reinterpret_cast<LONG_PTR>(w->parent);
        old = reinterpret_cast<LONG_PTR>(w->owner);
        // Whatever child is named, its root becomes the owner, as in CreateWindowExW. A window
        // named as its own owner ends up with none.
        HWND root = value ? Root_L(reinterpret_cast<HWND>(value)) : nullptr;
        w->owner = root == hwnd ? nullptr : root;
        return old;
      }
      case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
      case GWL_STYLE:
      case GWL_EXSTYLE: {
        // A reference, so one piece of code serves both styles. The bits are stored as given:
        // unlike ShowWindow, setting WS_VISIBLE here neither repaints the window nor sends
        // WM_SHOWWINDOW.
        DWORD& target = index == GWL_STYLE ? w->style : w->exStyle;
        old = static_cast<LONG_PTR>(target);
        ss.styleOld = target;
        ss.styleNew = static_cast<DWORD>(value);
        styleIndex = index;
        target = static_cast<DWORD>(value);
        styleChanged = ss.styleOld != ss.styleNew;
        break;
      }
      default:
        if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) return 0;
        std::memcpy(&old, w->extra.data() + index, sizeof(old));
        std::memcpy(w->extra.data() + index, &value, sizeof(value));
        return old;
    }
  }
  // Writing the value that was already there stays silent. The structure is a local copy, so it
  // remains good after the lock is released.
  if (styleChanged)
    SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(styleIndex), (LPARAM)&ss);
  return old;
}

LONG GetWindowLongW(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

// Reads the stored text directly and sends no WM_GETTEXT. The default procedure answers that
// message by calling this function, so sending it from here would go round without end. A missing
// window gives an empty string and 0.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  std::wstring text;
  if (IsRemoteHwnd(hwnd)) {
    if (!RemoteTexts(hwnd, nullptr, &text)) {
      buffer[0] = 0;
      return 0;
    }
  } else {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) {
      buffer[0] = 0;
      return 0;
    }
    text = w->text;
  }
  int n = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return n;
}

int GetWindowTextLengthW(HWND hwnd) {
  if (IsRemoteHwnd(hwnd)) {
    std::wstring t;
    return RemoteTexts(hwnd, nullptr, &t) ? static_cast<int>(t.size()) : 0;
  }
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  return w ? static_cast<int>(w->text.size()) : 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  // The text goes through WM_SETTEXT so that the window's procedure can see or refuse it; the
  // default procedure stores it. A window of another process is refused, as the pointer would mean
  // nothing there.
  if (!IsWindow(hwnd) || IsRemoteHwnd(hwnd)) return FALSE;
  return SendMessageW(hwnd, WM_SETTEXT, 0, (LPARAM)text) ? TRUE : FALSE;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)); }

HWND GetDlgItem(HWND parent, int id) {
  auto lk = Lock();
  auto p = FindWindow_L(parent);
  if (!p) return nullptr;
  // Direct children only, front to back: if two share an id, the one higher in the z-order is
  // returned.
  for (HWND c : p->children) {
    auto w = FindWindow_L(c);
    if (w && w->id == id) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Parent, owner, z-order
// ---------------------------------------------------------------------------

HWND GetParent(HWND hwnd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return nullptr;
  // A child gives its parent and a pop-up its owner. Any other top-level window gives null even if
  // it has an owner; GetWindow with GW_OWNER tells that one.
  if (w->parent) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND SetParent(HWND hwnd, HWND newParent) {
  HWND old;
  bool publish = false;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return nullptr;
    std::shared_ptr<Window> np;
    if (newParent) {
      np = FindWindow_L(newParent);
      // A window cannot go into itself or into one of its descendants. The parent walks in this
      // file depend on that to come to an end.
      if (!np || IsWithin_L(hwnd, newParent)) return nullptr;  // no cycles
    }
    // A top-level window reports the desktop as its old parent, so that null is left to mean
    // failure.
    old = w->parent ? w->parent : DesktopHwnd();
    if (w->parent) {
      // Done before the parent link changes, since the damage is passed on through it.
      DamageInParent_L(*w, w->rect);
      auto p = FindWindow_L(w->parent);
      if (p) RemoveFromList(p->children, hwnd);
    } else {
      RemoveFromList(S().topLevel, hwnd);
      publish = true;
    }
    if (np) {
      // A child has a parent instead of an owner, so the owner is dropped and the style bits
      // follow. The rectangle keeps its numbers, which now count from the new parent's corner:
      // (10, 10) on the screen becomes (10, 10) inside the parent.
      w->parent = newParent;
      w->owner = nullptr;
      w->style |= WS_CHILD;
      w->style &= ~WS_POPUP;
      np->children.insert(np->children.begin(), hwnd);
      Damage_L(*np, w->rect);
    } else {
      w->parent = nullptr;
      w->style &= ~WS_CHILD;
      InsertTopLevel_L(*w, true);
      publish = true;
    }
  }
  if (publish) PublishWindows();
  return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT:
      // The owner is not taken for a parent here, unlike in GetParent: a top-level window gives
      // the desktop.
      return w->parent ? w->parent : DesktopHwnd();
    case GA_ROOT:
      return Root_L(hwnd);
    case GA_ROOTOWNER: {
      HWND h = Root_L(hwnd);
      // Climbs from owner to owner, starting at the root. For a control in a dialog owned by a
      // main window, h is first the dialog, then the main window, which has no owner and is
      // returned.
      for (auto r = FindWindow_L(h); r && r->owner; r = FindWindow_L(r->owner)) h = r->owner;
      return h;
    }
    default:
      return nullptr;
  }
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_ENABLEDPOPUP) {
    // The frontmost shown and enabled window that hwnd owns directly, or null if there is none.
    for (HWND h : S().topLevel) {
      auto o = FindWindow_L(h);
      if (o && o->owner == hwnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return h;
    }
    return nullptr;
  }
  // The remaining commands move among the siblings. The list runs from front to back, so "next" is
  // the window below and "previous" the one above; both ends give null.
  auto* list = SiblingList_L(*w);
  if (!list || list->empty()) return nullptr;
  auto it = std::find(list->begin(), list->end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST:
      return list->front();
    case GW_HWNDLAST:
      return list->back();
    case GW_HWNDNEXT:
      return (it == list->end() || it + 1 == list->end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return (it == list->end() || it == list->begin()) ? nullptr : *(it - 1);
    default:
      return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  auto lk = Lock();
  if (!hwnd || hwnd == DesktopHwnd()) {
    for (HWND h : S().topLevel) {
      auto w = FindWindow_L(h);
      // Message-only windows share the top-level list but have no place on the screen, so they are
      // passed over.
      if (w && !w->messageOnly) return h;
    }
    return nullptr;
  }
  auto w = FindWindow_L(hwnd);
  return w && !w->children.empty() ? w->children.front() : nullptr;
}

HWND GetDesktopWindow() { return DesktopHwnd(); }

// ---------------------------------------------------------------------------
// Showing and positions
// ---------------------------------------------------------------------------

namespace {

// WM_SHOWWINDOW's status for a window shown or hidden with its owner.
const LPARAM kParentClosing = 1;
const LPARAM kParentOpening = 3;

// As on Win32, the shown windows an owner holds (of any thread) are hidden
// while it is minimised, and those are shown again, without activation,
// when it is restored: a pop-up never stands alone over the desktop. Each is
// asked with WM_SHOWWINDOW; the default window procedure hides or shows it,
// so a procedure that keeps the message to itself keeps its window as it
// is. A window of another thread is told without waiting on that thread.
void TellOwned(HWND h, BOOL show, LPARAM status) {
  if (OnThisThread(h))
    SendMessageW(h, WM_SHOWWINDOW, show, status);
  else
    SendNotifyMessageW(h, WM_SHOWWINDOW, show, status);
}

void HideOwnedWindows(HWND owner) {
  std::vector<HWND> owned;
  {
    auto lk = Lock();
    for (HWND h : S().topLevel) {
      auto o = FindWindow_L(h);
      // Only windows that are shown now are told, so one the program had hidden itself is not
      // marked and does not appear when the owner is restored.
      if (o && o->owner == owner && (o->style & WS_VISIBLE)) owned.push_back(h);
    }
  }
  for (HWND h : owned) TellOwned(h, FALSE, kParentClosing);
}

void ShowOwnedWindows(HWND owner) {
  std::vector<HWND> owned;
  {
    auto lk = Lock();
    for (HWND h : S().topLevel) {
      auto o = FindWindow_L(h);
      if (!o || o->owner != owner) continue;
      if (o->hiddenWithOwner) {
        if (!(o->style & WS_VISIBLE)) owned.push_back(h);
      } else if (o->style & WS_VISIBLE) {
        // Shown while the owner was minimised: painted again, as the
        // owner's shown children are, so what stopped for it goes on.
        InvalidateShown_L(*o);
      }
    }
  }
  for (HWND h : owned) TellOwned(h, TRUE, kParentOpening);
}

// The default answer to WM_SHOWWINDOW from an owner being minimised or
// restored: the owned window hides with it, and comes back (without
// activation) only if it was hidden so.
void FollowOwner(HWND hwnd, bool show) {
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w || w->parent || !w->owner) return;
    const bool visible = (w->style & WS_VISIBLE) != 0;
    // To show, the window must be hidden and carry the mark; to hide, it must be visible. A window
    // the program hid on purpose thus stays hidden when its owner comes back.
    if (show ? (visible || !w->hiddenWithOwner) : !visible) return;
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                   SWP_NOACTIVATE);
  if (show) return;
  auto lk = Lock();
  // Set after SetWindowPos, which clears the mark on any show or hide; set earlier, it would be
  // lost and the window would not come back. The window is looked up again because the messages in
  // between may have destroyed it.
  if (auto w = FindWindow_L(hwnd)) w->hiddenWithOwner = true;
}

// Changes the shown state; sends WM_SHOWWINDOW and, through
// WM_WINDOWPOSCHANGED, WM_SIZE with the new size type.
bool ApplyState(HWND hwnd, int cmd, bool* activate) {
  // Returns whether the window was visible before. The old state is sampled once here and the
  // cases below go by it, while the window itself is looked up again after each message.
  // Activation is only reported through *activate; ShowWindow carries it out.
  bool wasVisible, wasMin, wasMax, topLevel;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return false;
    // Shown or hidden on purpose: no longer its owner's to bring back.
    w->hiddenWithOwner = false;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    wasMin = (w->style & WS_MINIMIZE) != 0;
    wasMax = (w->style & WS_MAXIMIZE) != 0;
    topLevel = w->parent == nullptr;
  }
  *activate = false;
  // The handler of WM_SHOWWINDOW runs while the window is still hidden, and the bit is set after
  // it. The zero lParam marks a plain show, which the default procedure ignores; otherwise it
  // would take it for one caused by the owner.
  auto show = [&]() {
    if (wasVisible) return;
    SendMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return;
    w->style |= WS_VISIBLE;
    InvalidateShown_L(*w);
  };
  UINT posFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE;
  switch (cmd) {
    case SW_HIDE: {
      if (!wasVisible) return false;
      SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
      {
        auto lk = Lock();
        auto w = FindWindow_L(hwnd);
        if (!w) return true;
        // The bit goes off before the activation moves on, and the parent is drawn again where a
        // child stood.
        w->style &= ~WS_VISIBLE;
        DamageInParent_L(*w, w->rect);
      }
      if (OnThisThread(hwnd)) {
        DeactivateIfActive(hwnd);
        DropFocusWithin(hwnd, true);
      }
      SendPosChanged(hwnd, posFlags | SWP_HIDEWINDOW);
      return true;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: {
      show();
      if (!wasMin) {
        // The owned windows go first, while this window still has its old state.
        if (topLevel) HideOwnedWindows(hwnd);
        {
          auto lk = Lock();
          auto w = FindWindow_L(hwnd);
          if (!w) return wasVisible;
          w->restoreToMaximized = wasMax;
          // A maximised window's rect is the maximised one, and normalRect already holds the size
          // to go back to, so it must not be overwritten. Minimising leaves rect itself alone.
          if (!wasMax) w->normalRect = w->rect;
          w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        }
        // SW_SHOWMINIMIZED activates the window (below); SW_MINIMIZE hands
        // activation on to the next window, as Win32 does.
        if (cmd == SW_MINIMIZE)
          ActivateNextIfActive(hwnd);
        else if (cmd != SW_SHOWMINIMIZED)
          DeactivateIfActive(hwnd);
        // Takes SWP_NOSIZE out again so that the default procedure sends WM_SIZE with
        // SIZE_MINIMIZED. SWP_NOMOVE stays, as the stored position did not change.
        SendPosChanged(hwnd, (posFlags & ~SWP_NOSIZE) | SWP_SHOWWINDOW);
      }
      *activate = topLevel && cmd == SW_SHOWMINIMIZED;
      return wasVisible;
    }
    case SW_SHOWMAXIMIZED: {
      show();
      if (!wasMax) {
        // Filled with the whole screen before the window is asked, so a handler needs to write
        // only what it wants to change. Of the answer, the maximum size and position are used.
        MINMAXINFO mmi{};
        {
          auto lk = Lock();
          mmi.ptMaxSize = POINT{S().screenWidth, S().screenHeight};
          mmi.ptMaxPosition = DefaultMaxPosition();
          mmi.ptMinTrackSize = POINT{0, 0};
          mmi.ptMaxTrackSize = POINT{S().screenWidth, S().screenHeight};
        }
        SendMessageW(hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
        {
          auto lk = Lock();
          auto w = FindWindow_L(hwnd);
          if (!w) return wasVisible;
          // A minimised window saved its normal rectangle on the way down, and that one is kept.
          if (!wasMin) w->normalRect = w->rect;
          w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
          w->rect =
              RECT{mmi.ptMaxPosition.x, mmi.ptMaxPosition.y, mmi.ptMaxPosition.x + mmi.ptMaxSize.x,
                   mmi.ptMaxPosition.y + mmi.ptMaxSize.y};
          // Coming out of the minimised state brings the children back into view as well, so they
          // are painted again too; otherwise only the window itself is.
          if (wasMin)
            InvalidateShown_L(*w);
          else
            Invalidate_L(*w, nullptr, true);
        }
        SendPosChanged(hwnd, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        if (wasMin && topLevel) ShowOwnedWindows(hwnd);
      }
      *activate = topLevel;
      return wasVisible;
    }
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
    case SW_SHOWNOACTIVATE: {
      show();
      if (wasMin || wasMax) {
        bool toMax = false;
        {
          auto lk = Lock();
          auto w = FindWindow_L(hwnd);
          if (!w) return wasVisible;
          // Only SW_RESTORE goes back to the maximised state the window had before it was
          // minimised. Its rect still holds the maximised rectangle, so setting the bit is enough.
          // SW_SHOWNORMAL on the same window takes normalRect.
          toMax = wasMin && w->restoreToMaximized && cmd == SW_RESTORE;
          w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
          if (toMax) {
            w->style |= WS_MAXIMIZE;
          } else {
            w->rect = w->normalRect;
          }
          InvalidateShown_L(*w);
        }
        SendPosChanged(hwnd, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        if (wasMin && topLevel) ShowOwnedWindows(hwnd);
      }
      *activate = topLevel && cmd != SW_SHOWNOACTIVATE;
      return wasVisible;
    }
    case SW_SHOW:
      show();
      // Only a window that was hidden reports a change. The flags include SWP_NOSIZE and
      // SWP_NOMOVE, so no WM_SIZE or WM_MOVE follows.
      if (!wasVisible) SendPosChanged(hwnd, posFlags | SWP_SHOWWINDOW);
      *activate = topLevel;
      return wasVisible;
    case SW_SHOWNA:
      show();
      if (!wasVisible) SendPosChanged(hwnd, posFlags | SWP_SHOWWINDOW);
      return wasVisible;
    default:
      return wasVisible;
  }
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
  if (IsRemoteHwnd(hwnd)) return RemoteShow(hwnd, cmd);
  if (!IsWindow(hwnd)) return FALSE;
  if (!OnThisThread(hwnd)) {
    // Show commands run on the thread that owns the window.
    bool ok = false;
    // The window's messages belong to its own thread, so the command is handed over and this
    // function runs again there. If it did not complete, ok stays false and the result is FALSE.
    LRESULT r = RunOnOwnerThread(
        hwnd, [hwnd, cmd]() -> LRESULT { return ShowWindow(hwnd, cmd); }, 5000, &ok);
    return ok ? static_cast<BOOL>(r) : FALSE;
  }
  if (cmd != SW_HIDE) {
    bool topLevel;
    {
      auto lk = Lock();
      auto w = FindWindow_L(hwnd);
      topLevel = w && !w->parent && !w->messageOnly;
    }
    // The first top-level window shown decides whether this thread's
    // windows go on the desktop.
    if (topLevel) display::Attach();
  }
  bool activate = false;
  bool wasVisible = ApplyState(hwnd, cmd, &activate);
  if (activate) {
    bool noActivate;
    {
      // Looked up anew after ApplyState, whose messages may have destroyed the window or changed
      // its styles.
      auto lk = Lock();
      auto w = FindWindow_L(hwnd);
      noActivate = !w || (w->exStyle & WS_EX_NOACTIVATE) || w->messageOnly;
    }
    if (!noActivate) Activate(hwnd);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (!IsWindow(hwnd) || IsRemoteHwnd(hwnd)) return FALSE;
  // Works in three steps: the request is offered to the window, applied under the lock, then
  // announced with the lock free. The flags pick up what really happened on the way, so the final
  // message does not report a move or resize that changed nothing.
  WINDOWPOS wp{};
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    wp.hwnd = hwnd;
    wp.hwndInsertAfter = insertAfter;
    // With SWP_NOMOVE or SWP_NOSIZE the current values go in, so the handler sees a complete
    // position and the rectangle can be built from wp without further tests.
    wp.x = (flags & SWP_NOMOVE) ? w->rect.left : x;
    wp.y = (flags & SWP_NOMOVE) ? w->rect.top : y;
    wp.cx = (flags & SWP_NOSIZE) ? Width(w->rect) : std::max(cx, 0);
    wp.cy = (flags & SWP_NOSIZE) ? Height(w->rect) : std::max(cy, 0);
    wp.flags = flags;
  }
  if (!(flags & SWP_NOSENDCHANGING)) SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&wp);
  // The handler of WM_WINDOWPOSCHANGING may have changed the structure. From here on its version
  // counts, not the arguments.
  flags = wp.flags;
  bool becameVisible = false, becameHidden = false;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return FALSE;
    const RECT old = w->rect;
    w->rect = RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    // Moving a window to where it already is counts as no move, and the same holds for its size.
    // This saves a repaint and keeps WM_MOVE and WM_SIZE from being sent for nothing.
    if (old.left == w->rect.left && old.top == w->rect.top) flags |= SWP_NOMOVE;
    if (Width(old) == wp.cx && Height(old) == wp.cy) flags |= SWP_NOSIZE;
    if (!(flags & SWP_NOZORDER)) {
      HWND after = wp.hwndInsertAfter;
      if (!w->parent) {
        if (after == HWND_TOPMOST) {
          // The bit must be set before the insertion, which picks the band by it. The opposite
          // case below clears it first for the same reason.
          w->exStyle |= WS_EX_TOPMOST;
          InsertTopLevel_L(*w, true);
        } else if (after == HWND_NOTOPMOST) {
          w->exStyle &= ~WS_EX_TOPMOST;
          InsertTopLevel_L(*w, true);
        } else if (after == HWND_TOP) {
          InsertTopLevel_L(*w, true);
        } else if (after == HWND_BOTTOM) {
          // Going to the bottom takes a window out of the topmost band; with the bit still set it
          // could sink no lower than the last topmost window.
          w->exStyle &= ~WS_EX_TOPMOST;
          InsertTopLevel_L(*w, false);
        } else if (FindWindow_L(after) && after != hwnd) {
          auto& tl = S().topLevel;
          RemoveFromList(tl, hwnd);
          // The window goes directly below the one named. If that one is not a top-level window,
          // hwnd goes to the end of the list. This path inserts by hand, so the owned windows are
          // put in order afterwards.
          auto pos = std::find(tl.begin(), tl.end(), after);
          tl.insert(pos == tl.end() ? tl.end() : pos + 1, hwnd);
          KeepOwnedAbove_L();
        }
      } else {
        auto p = FindWindow_L(w->parent);
        if (p) {
          auto& list = p->children;
          RemoveFromList(list, hwnd);
          if (after == HWND_BOTTOM) {
            list.push_back(hwnd);
          } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
            list.insert(list.begin(), hwnd);
          } else {
            auto pos = std::find(list.begin(), list.end(), after);
            // Directly below the named sibling, or to the front if no child of this parent has
            // that handle.
            list.insert(pos == list.end() ? list.begin() : pos + 1, hwnd);
          }
        }
      }
    }
    // An explicit show or hide ends the owner's claim on the window. FollowOwner relies on this
    // order and sets its mark afterwards.
    if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) w->hiddenWithOwner = false;
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      becameVisible = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      becameHidden = true;
    }
    // A window coming into view is painted with its children, a resized one by itself. A plain
    // move needs no new paint of its own contents.
    if (!(flags & SWP_NOREDRAW) && becameVisible)
      InvalidateShown_L(*w);
    else if (!(flags & SWP_NOREDRAW) && !(flags & SWP_NOSIZE))
      Invalidate_L(*w, nullptr, true);
    // A child's old place shows its parent again, its new place the child,
    // and a change of its z-order what lies over or under it.
    const bool wasShown = becameHidden || (!becameVisible && (w->style & WS_VISIBLE));
    const bool isShown = (w->style & WS_VISIBLE) != 0;
    const bool moved = !(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE) || !(flags & SWP_NOZORDER);
    // Damages the old place if the child was seen there and the new one if it is seen now. A shown
    // child moved from (0,0,10,10) to (20,0,30,10) marks both squares; a hidden child that moves
    // marks nothing.
    if (w->parent && (moved || becameVisible || becameHidden)) {
      if (wasShown) DamageInParent_L(*w, old);
      if (isShown) DamageInParent_L(*w, w->rect);
    }
  }
  if (flags & SWP_FRAMECHANGED) {
    NCCALCSIZE_PARAMS p{};
    GetWindowRect(hwnd, &p.rgrc[0]);
    p.rgrc[1] = p.rgrc[2] = p.rgrc[0];
    p.lppos = &wp;
    SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, (LPARAM)&p);
  }
  if (becameHidden && OnThisThread(hwnd)) {
    DeactivateIfActive(hwnd);
    DropFocusWithin(hwnd, true);
  }
  SendPosChanged(hwnd, flags);
  // Activation is the default and callers must ask for its absence. It happens last, when the
  // window stands in its new place, and only for a shown top-level window of this thread that
  // permits it.
  if (!(flags & SWP_NOACTIVATE) && !becameHidden && OnThisThread(hwnd)) {
    bool canActivate;
    {
      auto lk = Lock();
      auto w = FindWindow_L(hwnd);
      canActivate = w && !w->parent && (w->style & WS_VISIBLE) && !(w->exStyle & WS_EX_NOACTIVATE);
    }
    if (canActivate) Activate(hwnd);
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

namespace {

// The rectangle of a window, in screen or its own client coordinates; the
// desktop's is the whole screen either way.
BOOL WindowRect(HWND hwnd, LPRECT rect, bool screen) {
  if (!rect) return FALSE;
  auto lk = Lock();
  if (hwnd == DesktopHwnd()) {
    *rect = RECT{0, 0, S().screenWidth, S().screenHeight};
    return TRUE;
  }
  auto w = FindWindow_L(hwnd);
  if (!w) return FALSE;
  // There is no frame, so both rectangles have the same size and differ only in their corner: the
  // screen origin or (0, 0).
  const POINT o = screen ? ScreenOrigin_L(*w) : POINT{0, 0};
  *rect = RECT{o.x, o.y, o.x + Width(w->rect), o.y + Height(w->rect)};
  return TRUE;
}

}  // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT rect) { return WindowRect(hwnd, rect, true); }

BOOL GetClientRect(HWND hwnd, LPRECT rect) { return WindowRect(hwnd, rect, false); }

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  if (!placement) return FALSE;
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return FALSE;
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = 0;
  if (w->style & WS_MINIMIZE)
    placement->showCmd = SW_SHOWMINIMIZED;
  else if (w->style & WS_MAXIMIZE)
    placement->showCmd = SW_SHOWMAXIMIZED;
  else
    placement->showCmd = (w->style & WS_VISIBLE) ? SW_SHOWNORMAL : SW_HIDE;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  // While the window is minimised or maximised its normal place is the saved one; otherwise it is
  // the current rectangle, as normalRect may be out of date then.
  placement->rcNormalPosition = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->normalRect : w->rect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement || !IsWindow(hwnd)) return FALSE;
  bool normal;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return FALSE;
    // Stored in any case, so a minimised or maximised window takes up the new place when it is
    // next restored. Only a window in its normal state is moved at once.
    w->normalRect = placement->rcNormalPosition;
    normal = !(w->style & (WS_MINIMIZE | WS_MAXIMIZE));
  }
  if (normal) {
    const RECT& r = placement->rcNormalPosition;
    SetWindowPos(hwnd, nullptr, r.left, r.top, Width(r), Height(r), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD) {
  // Frameless and headless: the window rectangle is the client rectangle.
  return rect ? TRUE : FALSE;
}

namespace {

// Moves a point by a window's screen origin: to the screen (+1) or back to
// the window's client area (-1). The desktop's origin is the screen's.
BOOL ShiftByOrigin(HWND hwnd, LPPOINT point, int direction) {
  if (!point) return FALSE;
  auto lk = Lock();
  if (hwnd == DesktopHwnd()) return TRUE;
  auto w = FindWindow_L(hwnd);
  if (!w) return FALSE;
  // For a window whose origin is (110, 120), the client point (5, 5) becomes (115, 125) on the
  // screen, and direction -1 takes it back. A failed call leaves the point as it was.
  const POINT o = ScreenOrigin_L(*w);
  point->x += direction * o.x;
  point->y += direction * o.y;
  return TRUE;
}

}  // namespace

BOOL ClientToScreen(HWND hwnd, LPPOINT point) { return ShiftByOrigin(hwnd, point, 1); }

BOOL ScreenToClient(HWND hwnd, LPPOINT point) { return ShiftByOrigin(hwnd, point, -1); }

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  auto lk = Lock();
  POINT of{0, 0}, ot{0, 0};
  if (from && from != DesktopHwnd()) {
    auto w = FindWindow_L(from);
    if (!w) return 0;
    of = ScreenOrigin_L(*w);
  }
  if (to && to != DesktopHwnd()) {
    auto w = FindWindow_L(to);
    if (!w) return 0;
    ot = ScreenOrigin_L(*w);
  }
  // Both origins are screen positions, so their difference is the shift: from a window at (100,
  // 100) to one at (30, 40) each point moves by (70, 60). The shift is returned packed in one
  // number, so 0 can mean an unknown window as well as two with the same origin.
  const LONG dx = of.x - ot.x, dy = of.y - ot.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

namespace {

// Right and bottom are outside: (0,0,10,10) contains (9, 9) but not (10, 10). Two windows side by
// side therefore never both claim the point on their common edge.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Whether mouse input can reach a child window: a hidden or disabled child
// is passed over as if it were not there, as the system does for input. A
// disabled top-level window still takes the point (a window under a modal
// dialog swallows the click; a layered effect answers HTTRANSPARENT itself).
bool TakesInput_L(const Window& w) { return (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED); }

RECT ScreenRect_L(const Window& w) {
  POINT o = ScreenOrigin_L(w);
  return RECT{o.x, o.y, o.x + Width(w.rect), o.y + Height(w.rect)};
}

// The windows of w's tree under the screen point that may take input there,
// front to back: each child (top of the z-order first) before its parent,
// so that a window answering HTTRANSPARENT hands the point on to the
// siblings below it and then to its parent.
void InputCandidates_L(const Window& w, POINT screen, std::vector<HWND>* out) {
  for (HWND c : w.children) {
    auto cw = FindWindow_L(c);
    // A child that fails the test is dropped with its whole subtree. The window the walk starts at
    // is added without a test, so the callers check it first.
    if (!cw || !TakesInput_L(*cw) || !Contains(ScreenRect_L(*cw), screen)) continue;
    InputCandidates_L(*cw, screen, out);
  }
  out->push_back(w.hwnd);
}

// The first candidate that does not answer HTTRANSPARENT. Windows of another
// thread are taken as they are (asking them could wait on that thread).
// The hit test runs outside the lock: its procedure may call the layer.
HWND FirstHit(const std::vector<std::pair<HWND, bool>>& candidates, POINT screen) {
  for (const auto& c : candidates) {
    // The flag tells whether the window belongs to the calling thread. It was noted under the
    // lock, so no look-up is needed here. If all windows of this thread answer HTTRANSPARENT and
    // no other is listed, the result is null.
    if (!c.second) return c.first;
    if (!IsWindow(c.first)) continue;
    const LRESULT hit =
        SendMessageW(c.first, WM_NCHITTEST, 0,
                     MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
    if (hit != HTTRANSPARENT) return c.first;
  }
  return nullptr;
}

void Collect_L(const Window& w, POINT screen, std::vector<std::pair<HWND, bool>>* out) {
  std::vector<HWND> tree;
  InputCandidates_L(w, screen, &tree);
  const DWORD tid = CurrentThreadId();
  for (HWND h : tree) {
    auto cw = FindWindow_L(h);
    if (cw) out->emplace_back(h, cw->tid == tid);
  }
}

}  // namespace

HWND WindowFromPoint(POINT point) {
  // Top-level windows front to back, each with its tree under the point.
  std::vector<std::pair<HWND, bool>> candidates;
  {
    auto lk = Lock();
    for (HWND h : S().topLevel) {
      auto w = FindWindow_L(h);
      if (!w || w->messageOnly || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) continue;
      if (!Contains(w->rect, point)) continue;
      // The trees of all windows under the point are appended one after the other, so when a whole
      // window is transparent to the hit test, the point falls through to the next window behind
      // it.
      Collect_L(*w, point, &candidates);
    }
  }
  return FirstHit(candidates, point);
}

namespace win32 {
HWND InputWindowFromPoint(HWND root, POINT screen) {
  std::vector<std::pair<HWND, bool>> candidates;
  {
    auto lk = Lock();
    auto w = FindWindow_L(root);
    // Confined to one tree: unlike in WindowFromPoint, a transparent root does not pass the point
    // to other windows, and the result is then null.
    if (!w || !Contains(ScreenRect_L(*w), screen)) return nullptr;
    Collect_L(*w, screen, &candidates);
  }
  return FirstHit(candidates, screen);
}
}  // namespace win32

HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags) {
  auto lk = Lock();
  auto p = FindWindow_L(parent);
  if (!p) return nullptr;
  // The point is in the parent's client coordinates, as are the children's rectangles. Outside the
  // parent the result is null; inside it but on no accepted child, the parent itself. Only direct
  // children are looked at, front to back.
  if (!Contains(RECT{0, 0, Width(p->rect), Height(p->rect)}, point)) return nullptr;
  for (HWND c : p->children) {
    auto cw = FindWindow_L(c);
    if (!cw || !Contains(cw->rect, point)) continue;
    if ((flags & CWP_SKIPINVISIBLE) && !(cw->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (cw->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (cw->exStyle & WS_EX_TRANSPARENT)) continue;
    return c;
  }
  return parent;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  // Input never goes to a hidden or disabled window, so neither does this
  // look-up: callers map clicks with it.
  return ChildWindowFromPointEx(parent, point, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int cornerWidth,
                        int cornerHeight) {
  auto lk = Lock();
  auto* r = new RegionObject{RECT{left, top, right, bottom}, SIZE{cornerWidth, cornerHeight}};
  // The handle is the object's address, and this set is the list of valid ones: DeleteRegion can
  // tell a stale handle without reading the memory it points to.
  S().regions.insert(r);
  return reinterpret_cast<HRGN>(r);
}

BOOL DeleteRegion(HRGN region) {
  auto lk = Lock();
  auto* r = reinterpret_cast<RegionObject*>(region);
  if (!r || !S().regions.count(r)) return FALSE;
  for (auto& e : S().windows) {
    if (e.second->region == region) return FALSE;  // the window owns it
  }
  DeleteRegion_L(region);
  return TRUE;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return 0;
  // The window owns the region from now on and frees the one it had.
  if (w->region && w->region != region) DeleteRegion_L(w->region);
  // Setting the same region again does not free it, thanks to the test above. A null region takes
  // the window's shape away.
  w->region = region;
  if (redraw) Invalidate_L(*w, nullptr, true);
  return 1;
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

namespace win32 {
bool GetUpdateRectangles(HWND hwnd, std::vector<RECT>* out) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  out->clear();
  if (!w || !w->paintPending) return false;
  // Pending without a region happens when the only invalidation had an empty rectangle. The box is
  // returned then, so a true result comes with at least one rectangle.
  if (!w->updateRegion) {
    out->push_back(w->updateRect);
    return true;
  }
  const int n = cairo_region_num_rectangles(w->updateRegion.get());
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(w->updateRegion.get(), i, &r);
    out->push_back(RECT{r.x, r.y, r.x + r.width, r.y + r.height});
  }
  if (out->empty()) out->push_back(w->updateRect);
  return true;
}

bool GetWindowRegion(HWND hwnd, RECT* rect, SIZE* corner) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w || !w->region) return false;
  const auto* r = reinterpret_cast<const RegionObject*>(w->region);
  if (rect) *rect = r->rect;
  if (corner) *corner = r->corner;
  return true;
}
size_t GetRegionCount() {
  auto lk = Lock();
  return S().regions.size();
}
}  // namespace win32

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  auto lk = Lock();
  if (!hwnd) {
    // A null handle invalidates all windows of this process, each one in full; the rectangle is
    // not used, as it would have no window to belong to.
    for (auto& e : S().windows) Invalidate_L(*e.second, nullptr, erase != FALSE);
    return TRUE;
  }
  auto w = FindWindow_L(hwnd);
  if (!w) return FALSE;
  Invalidate_L(*w, rect, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return FALSE;
  // All or nothing: a rectangle that does not cover the whole box changes nothing. With
  // (0,0,60,60) pending, validating (0,0,50,50) leaves everything to be painted. A null rectangle
  // validates the whole window.
  if (!rect || (rect->left <= w->updateRect.left && rect->top <= w->updateRect.top &&
                rect->right >= w->updateRect.right && rect->bottom >= w->updateRect.bottom)) {
    w->paintPending = false;
    w->eraseBackground = false;
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool paint;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return FALSE;
    // The paint is sent directly, past the queue. A window of another thread is left to its own
    // loop, and a hidden one keeps its paint pending until it is shown.
    paint = w->paintPending && (w->style & WS_VISIBLE) && w->tid == CurrentThreadId();
  }
  if (paint) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
  std::vector<HWND> targets;
  {
    auto lk = Lock();
    if (!FindWindow_L(hwnd)) return FALSE;
    if (flags & RDW_ALLCHILDREN)
      CollectPreOrder_L(hwnd, targets);
    else
      targets.push_back(hwnd);
  }
  for (HWND h : targets) {
    if (flags & (RDW_INVALIDATE | RDW_INTERNALPAINT))
      InvalidateRect(h, h == hwnd ? rect : nullptr, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE) ValidateRect(h, nullptr);
  }
  // Painting starts only after all windows have been marked, so a parent's paint handler does not
  // run before its children are invalidated.
  if (flags & RDW_UPDATENOW)
    for (HWND h : targets) UpdateWindow(h);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w || !w->paintPending) {
    if (rect) *rect = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (rect) *rect = w->updateRect;
  return TRUE;
}

namespace {
// Null until SetPaintDCProvider is called. Atomic because painting threads read them without the
// lock.
std::atomic<win32::PaintDCAcquire> g_paintAcquire{nullptr};
std::atomic<win32::PaintDCRelease> g_paintRelease{nullptr};
}  // namespace

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  bool erase;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->rcPaint = w->paintPending ? w->updateRect : RECT{0, 0, 0, 0};
    erase = w->eraseBackground;
    // Cleared before anything is drawn, so an invalidation made while painting counts as new and
    // leads to another paint. A paint handler that does not call BeginPaint leaves the window
    // pending.
    w->paintPending = false;
    w->eraseBackground = false;
  }
  // A real window DC from the drawing library (never the window handle:
  // drawing code must be able to tell a DC from anything else).
  // Without a drawing library loaded there is nothing to draw with: a
  // token names the window (and every drawing call refuses it).
  win32::PaintDCAcquire acquire = g_paintAcquire.load();
  paint->hdc = acquire ? acquire(hwnd) : reinterpret_cast<HDC>(hwnd);
  // A non-zero answer means the background is done, so fErase becomes FALSE; zero leaves the
  // erasing to the painter. The lock is free here, as the handler draws.
  if (erase)
    paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, (WPARAM)paint->hdc, 0) ? FALSE : TRUE;
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  win32::PaintDCRelease release = g_paintRelease.load();
  // The token that BeginPaint gives without a provider is the window handle itself, not a DC, and
  // must not reach the release function.
  if (paint->hdc && release && paint->hdc != reinterpret_cast<HDC>(hwnd)) release(hwnd, paint->hdc);
  return IsWindow(hwnd) ? TRUE : FALSE;
}

namespace win32 {
void SetPaintDCProvider(PaintDCAcquire acquire, PaintDCRelease release) {
  // The pair belongs together, so it should change only while no paint is open: a DC taken from
  // one provider would otherwise be returned to the other.
  g_paintAcquire.store(acquire);
  g_paintRelease.store(release);
}
}  // namespace win32

// ---------------------------------------------------------------------------
// Focus and activation
// ---------------------------------------------------------------------------

HWND SetFocus(HWND hwnd) {
  auto q = CurrentQueue();
  HWND old;
  HWND root = nullptr;
  bool needActivate = false;
  {
    auto lk = Lock();
    old = q->focus;
    // A handle whose window is gone counts as no focus, so no message goes to it and it is not
    // returned.
    if (old && !FindWindow_L(old)) old = nullptr;
    if (hwnd) {
      auto w = FindWindow_L(hwnd);
      // Null is returned for a window of another thread and for one being destroyed, which would
      // lose the focus again at once. A null hwnd skips these tests and just takes the focus away.
      if (!w || w->tid != q->tid || w->destroying) return nullptr;
      root = Root_L(hwnd);
      needActivate = q->active != root;
    }
    if (old == hwnd) return old;
  }
  const HWND before = old;
  if (needActivate) Activate(root);
  {
    auto lk = Lock();
    // Read again because the activation sent messages: the default answer to WM_ACTIVATE puts the
    // focus on the top-level window itself, which then has to receive WM_KILLFOCUS in place of the
    // earlier holder.
    old = q->focus;
    if (old && !FindWindow_L(old)) old = nullptr;
    if (old == hwnd) return before;
  }
  if (old) SendMessageW(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
  {
    auto lk = Lock();
    // Set between the two messages: the loser still has the focus while it handles WM_KILLFOCUS,
    // and the winner already has it on WM_SETFOCUS.
    q->focus = hwnd;
  }
  if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
  // The caller learns who had the focus before it asked, even when the
  // activation on the way moved it meanwhile.
  return before;
}

HWND GetFocus() {
  auto q = CurrentQueue();
  auto lk = Lock();
  return q->focus && FindWindow_L(q->focus) ? q->focus : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  if (hwnd && !OnThisThread(hwnd)) return nullptr;
  return Activate(hwnd);
}

HWND GetActiveWindow() {
  auto q = CurrentQueue();
  auto lk = Lock();
  return q->active && FindWindow_L(q->active) ? q->active : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (IsRemoteHwnd(hwnd)) return RemoteForeground(hwnd);
  if (!IsWindow(hwnd)) return FALSE;
  if (!OnThisThread(hwnd)) {
    bool ok = false;
    LRESULT r = RunOnOwnerThread(
        hwnd, [hwnd]() -> LRESULT { return SetForegroundWindow(hwnd); }, 5000, &ok);
    return ok ? static_cast<BOOL>(r) : FALSE;
  }
  Activate(hwnd);
  auto lk = Lock();
  // Written again after the activation messages, whose handlers may have moved the foreground
  // elsewhere. If they destroyed the window, Root_L gives null and there is no foreground window.
  S().foreground = Root_L(hwnd);
  return TRUE;
}

HWND GetForegroundWindow() {
  auto lk = Lock();
  return S().foreground && FindWindow_L(S().foreground) ? S().foreground : nullptr;
}

BOOL BringWindowToTop(HWND hwnd) {
  bool topLevel;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return FALSE;
    topLevel = !w->parent;
  }
  // Raising a top-level window also activates it, since SWP_NOACTIVATE is left out; a child is
  // only raised among its siblings.
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | (topLevel ? 0 : SWP_NOACTIVATE));
  return TRUE;
}

BOOL FlashWindowEx(PFLASHWINFO info) {
  if (!info) return FALSE;
  auto lk = Lock();
  if (!FindWindow_L(info->hwnd)) return FALSE;
  // Nothing blinks: the requests are counted per window until it is destroyed. FLASHW_STOP is
  // zero, so it is compared as a whole and cannot be tested as a bit.
  if (info->dwFlags != FLASHW_STOP) ++S().flashCounts[info->hwnd];
  return S().foreground == info->hwnd ? TRUE : FALSE;
}

namespace win32 {
int GetFlashCount(HWND hwnd) {
  auto lk = Lock();
  auto it = S().flashCounts.find(hwnd);
  return it == S().flashCounts.end() ? 0 : it->second;
}
}  // namespace win32

// ---------------------------------------------------------------------------
// Finding
// ---------------------------------------------------------------------------

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
  {
    auto lk = Lock();
    std::vector<HWND> list;
    bool messageOnly = parent == HWND_MESSAGE;
    if (!parent || parent == DesktopHwnd() || messageOnly) {
      for (HWND h : S().topLevel) {
        auto w = FindWindow_L(h);
        // A null parent or the desktop searches the ordinary top-level windows, HWND_MESSAGE only
        // the message-only ones.
        if (w && w->messageOnly == messageOnly) list.push_back(h);
      }
    } else {
      auto p = FindWindow_L(parent);
      if (!p) return nullptr;
      list = p->children;
    }
    size_t start = 0;
    bool afterIsRemote = childAfter && IsRemoteHwnd(childAfter);
    if (childAfter && !afterIsRemote) {
      // The search goes on behind childAfter, which lets a caller step through all matches. A
      // handle that is not in this list gives null and does not start over.
      auto it = std::find(list.begin(), list.end(), childAfter);
      if (it == list.end()) return nullptr;
      start = static_cast<size_t>(it - list.begin()) + 1;
    }
    // A remote childAfter came from an earlier call that had already passed all windows of this
    // process, so they are skipped.
    if (!afterIsRemote) {
      for (size_t i = start; i < list.size(); ++i) {
        auto w = FindWindow_L(list[i]);
        if (w && !w->destroying && WindowMatches(*w, className, windowName)) return list[i];
      }
    }
    // Inside a given parent, or among message-only windows, the search ends with this process.
    // Otherwise the block closes first, so the lock is free while other processes are asked.
    if (parent && parent != DesktopHwnd()) return nullptr;
  }
  // Top-level windows of other processes of this user come after ours.
  if (className && IS_INTRESOURCE(className)) return nullptr;  // atoms are per process
  return RemoteFind(className, windowName,
                    childAfter && IsRemoteHwnd(childAfter) ? childAfter : nullptr);
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  return FindWindowExW(nullptr, nullptr, className, windowName);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  return EnumSnapshot(TopLevelSnapshot([](const Window&) { return true; }), proc, lParam);
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  std::vector<HWND> list;
  {
    auto lk = Lock();
    auto p = FindWindow_L(parent);
    if (!p) return FALSE;
    // Starts at the children, so the parent is not reported. Descendants at every depth are, each
    // before its own children. Windows created by proc during the walk are not in the list.
    for (HWND c : p->children) CollectPreOrder_L(c, list);
  }
  return EnumSnapshot(list, proc, lParam);
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  return EnumSnapshot(TopLevelSnapshot([threadId](const Window& w) { return w.tid == threadId; }),
                      proc, lParam);
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  if (IsRemoteHwnd(hwnd)) {
    DWORD tid = RemoteThreadId(hwnd);
    // The process id is part of the handle, but it is reported only if the other process knows the
    // window; otherwise both results are 0.
    if (processId) *processId = tid ? HwndPid(hwnd) : 0;
    return tid;
  }
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) {
    if (processId) *processId = 0;
    return 0;
  }
  if (processId) *processId = Pid();
  return w->tid;
}

// ---------------------------------------------------------------------------
// Default window procedure
// ---------------------------------------------------------------------------

LRESULT CALLBACK DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      // The text given to CreateWindowExW is stored here. The TRUE below is what lets the creation
      // go on.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        auto lk = Lock();
        auto w = FindWindow_L(hwnd);
        if (w) w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      bool publish = false;
      {
        auto lk = Lock();
        auto w = FindWindow_L(hwnd);
        if (!w) return FALSE;
        // A null pointer clears the text. Only a top-level window that is not message-only has its
        // change published.
        w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        publish = !w->parent && !w->messageOnly;
      }
      if (publish) PublishWindows();
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lParam);
      if (!buf || wParam == 0) return 0;
      return GetWindowTextW(hwnd, buf, static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(hwnd);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Draws nothing, but BeginPaint clears the pending flag. Without the pair the window would
      // stay marked for painting for ever.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCACTIVATE:
      return TRUE;
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_ACTIVATE:
      // The high word is set for a minimised window, which takes no focus. If the focus already
      // lies in the window or one of its children, perhaps put there by the program's own handler,
      // it is left there.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
        HWND focus = GetFocus();
        bool inside;
        {
          auto lk = Lock();
          inside = focus && IsWithin_L(hwnd, focus);
        }
        if (!inside) SetFocus(hwnd);
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!wp) return 0;
      RECT r;
      DWORD style;
      {
        auto lk = Lock();
        auto w = FindWindow_L(hwnd);
        if (!w) return 0;
        r = w->rect;
        style = w->style;
      }
      // WM_SIZE and WM_MOVE come from here alone, so a procedure that keeps WM_WINDOWPOSCHANGED to
      // itself does not get them. The size type follows from the style bits, and a minimised
      // window reports size 0.
      if (!(wp->flags & SWP_NOSIZE)) {
        WPARAM type = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                      : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                              : SIZE_RESTORED;
        LPARAM size = (style & WS_MINIMIZE) ? 0 : MAKELPARAM(Width(r), Height(r));
        SendMessageW(hwnd, WM_SIZE, type, size);
      }
      if (!(wp->flags & SWP_NOMOVE)) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
      return 0;
    }
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window, as the system menu would.
      if (wParam == VK_F4 && (GetKeyState(VK_MENU) & 0x8000)) {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        SendMessageW(top ? top : hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system on Win32 and must be masked off
      // before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // Goes through WM_CLOSE and does not destroy directly, so that the window's own
          // procedure can ask the user or refuse.
          SendMessageW(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    case WM_SHOWWINDOW:
      // Only a show or hide caused by the owner is acted on. ApplyState sends this message with
      // lParam 0 and changes the window itself, so acting on that too would do the work twice.
      if (lParam == kParentClosing || lParam == kParentOpening) FollowOwner(hwnd, wParam != 0);
      return 0;
    case WM_GETMINMAXINFO:
    case WM_SETCURSOR:
    case WM_NCCALCSIZE:
    default:
      return 0;
  }
}
