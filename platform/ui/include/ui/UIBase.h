// Basic types of the UI kit: its string, rectangles, events, notifications
// and delegates. Everything lives in namespace DuiLib, as the windows expect.
#pragma once

#include <win32/types.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;

// Wide text <-> UTF-8 (the XML files, Cairo and Pango speak UTF-8).
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// The kit's string: a thin wide-string class that is passed by value across
// libraries (all of them share one compiler and standard library).
class CDuiString {
 public:
  CDuiString() = default;
  CDuiString(const wchar_t* text) : m_s(text ? text : L"") {}
  CDuiString(const wchar_t* text, int length);
  CDuiString(wchar_t ch) : m_s(1, ch) {}
  CDuiString(const std::wstring& text) : m_s(text) {}

  int GetLength() const { return static_cast<int>(m_s.size()); }
  bool IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  const wchar_t* GetData() const { return m_s.c_str(); }
  operator const wchar_t*() const { return m_s.c_str(); }
  const std::wstring& str() const { return m_s; }
  wchar_t GetAt(int index) const;
  void SetAt(int index, wchar_t ch);
  void Assign(const wchar_t* text, int length = -1);
  void Append(const wchar_t* text) {
    if (text) m_s += text;
  }

  CDuiString& operator=(const wchar_t* text) {
    m_s = text ? text : L"";
    return *this;
  }
  CDuiString& operator=(wchar_t ch) {
    m_s.assign(1, ch);
    return *this;
  }
  CDuiString& operator+=(const CDuiString& other) {
    m_s += other.m_s;
    return *this;
  }
  CDuiString& operator+=(const wchar_t* text) {
    if (text) m_s += text;
    return *this;
  }
  CDuiString& operator+=(wchar_t ch) {
    m_s += ch;
    return *this;
  }
  CDuiString operator+(const CDuiString& other) const { return CDuiString(m_s + other.m_s); }
  CDuiString operator+(const wchar_t* text) const { return CDuiString(m_s + (text ? text : L"")); }
  bool operator==(const wchar_t* text) const { return m_s == (text ? text : L""); }
  bool operator!=(const wchar_t* text) const { return !(*this == text); }
  bool operator==(const CDuiString& other) const { return m_s == other.m_s; }
  bool operator!=(const CDuiString& other) const { return m_s != other.m_s; }
  bool operator<(const CDuiString& other) const { return m_s < other.m_s; }

  int Compare(const wchar_t* text) const;
  int CompareNoCase(const wchar_t* text) const;
  void MakeUpper();
  void MakeLower();
  CDuiString Left(int length) const;
  CDuiString Mid(int pos, int length = -1) const;
  CDuiString Right(int length) const;
  int Find(wchar_t ch, int pos = 0) const;
  int Find(const wchar_t* text, int pos = 0) const;
  int ReverseFind(wchar_t ch) const;
  int Replace(const wchar_t* from, const wchar_t* to);
  void TrimLeft();
  void TrimRight();
  void Trim() {
    TrimLeft();
    TrimRight();
  }

  // printf-style formatting with the Windows meaning of the conversions:
  // %s and %c take wide arguments, %hs a narrow one, %I64d a 64-bit integer.
  int Format(const wchar_t* format, ...);
  int SmallFormat(const wchar_t* format, ...);

 private:
  std::wstring m_s;
};

inline CDuiString operator+(const wchar_t* left, const CDuiString& right) {
  return CDuiString(left) + right;
}

// Rewrites a Windows wide format string for the C library's wide printf.
std::wstring TranslateWideFormat(const wchar_t* format);

class CDuiRect : public RECT {
 public:
  CDuiRect() { left = top = right = bottom = 0; }
  CDuiRect(const RECT& rc) {
    left = rc.left;
    top = rc.top;
    right = rc.right;
    bottom = rc.bottom;
  }
  CDuiRect(int l, int t, int r, int b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  int GetWidth() const { return right - left; }
  int GetHeight() const { return bottom - top; }
  void Empty() { left = top = right = bottom = 0; }
  bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  void Offset(int cx, int cy) {
    left += cx;
    right += cx;
    top += cy;
    bottom += cy;
  }
  void Inflate(int cx, int cy) {
    left -= cx;
    right += cx;
    top -= cy;
    bottom += cy;
  }
  void Deflate(int cx, int cy) { Inflate(-cx, -cy); }
  void Join(const RECT& rc);
  bool Contains(POINT pt) const {
    return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom;
  }
};

class CDuiSize : public SIZE {
 public:
  CDuiSize() { cx = cy = 0; }
  CDuiSize(int w, int h) {
    cx = w;
    cy = h;
  }
  CDuiSize(const SIZE& sz) {
    cx = sz.cx;
    cy = sz.cy;
  }
};

class CDuiPoint : public POINT {
 public:
  CDuiPoint() { x = y = 0; }
  CDuiPoint(int px, int py) {
    x = px;
    y = py;
  }
};

// Rectangle helpers with the Win32 names, on our own RECT.
bool UiIntersectRect(RECT* out, const RECT& a, const RECT& b);
bool UiPtInRect(const RECT& rc, POINT pt);
// The top-left corner nearest to `pos` at which a window of `size` lies
// inside `bounds` (where it is larger than bounds: at their top-left).
POINT UiPlaceInside(POINT pos, SIZE size, const RECT& bounds);

// Events a control receives.
enum EVENTTYPE_UI {
  UIEVENT__FIRST = 1,
  UIEVENT__KEYBEGIN,
  UIEVENT_KEYDOWN,
  UIEVENT_KEYUP,
  UIEVENT_CHAR,
  UIEVENT_SYSKEY,
  UIEVENT__KEYEND,
  UIEVENT__MOUSEBEGIN,
  UIEVENT_MOUSEMOVE,
  UIEVENT_MOUSELEAVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSEHOVER,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_DBLCLICK,
  UIEVENT_CONTEXTMENU,
  UIEVENT_SCROLLWHEEL,
  UIEVENT__MOUSEEND,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETFOCUS,
  UIEVENT_WINDOWSIZE,
  UIEVENT_SETCURSOR,
  UIEVENT_TIMER,
  UIEVENT_NOTIFY,
  UIEVENT_COMMAND,
  UIEVENT__LAST,
};

// Control states.
enum {
  UISTATE_FOCUSED = 0x01,
  UISTATE_SELECTED = 0x02,
  UISTATE_DISABLED = 0x04,
  UISTATE_HOT = 0x08,
  UISTATE_PUSHED = 0x10,
  UISTATE_READONLY = 0x20,
  UISTATE_CAPTURED = 0x40,
};

// Flags of FindControl.
enum {
  UIFIND_ALL = 0x00000000,
  UIFIND_VISIBLE = 0x00000001,
  UIFIND_ENABLED = 0x00000002,
  UIFIND_HITTEST = 0x00000004,
  UIFIND_UPDATETEST = 0x00000008,
  UIFIND_TOP_FIRST = 0x00000010,
  UIFIND_ME_FIRST = 0x80000000,
};

// Flags a control reports through GetControlFlags.
enum { UIFLAG_TABSTOP = 0x01, UIFLAG_SETCURSOR = 0x02, UIFLAG_WANTRETURN = 0x04 };

// Text styles of DrawText (the Win32 values; the drawing layer may define
// them first).
#ifndef DT_TOP
#define DT_TOP 0x0000U
#endif
#ifndef DT_LEFT
#define DT_LEFT 0x0000U
#endif
#ifndef DT_CENTER
#define DT_CENTER 0x0001U
#endif
#ifndef DT_RIGHT
#define DT_RIGHT 0x0002U
#endif
#ifndef DT_VCENTER
#define DT_VCENTER 0x0004U
#endif
#ifndef DT_BOTTOM
#define DT_BOTTOM 0x0008U
#endif
#ifndef DT_WORDBREAK
#define DT_WORDBREAK 0x0010U
#endif
#ifndef DT_SINGLELINE
#define DT_SINGLELINE 0x0020U
#endif
#ifndef DT_EXPANDTABS
#define DT_EXPANDTABS 0x0040U
#endif
#ifndef DT_NOCLIP
#define DT_NOCLIP 0x0100U
#endif
#ifndef DT_CALCRECT
#define DT_CALCRECT 0x0400U
#endif
#ifndef DT_NOPREFIX
#define DT_NOPREFIX 0x0800U
#endif
#ifndef DT_PATH_ELLIPSIS
#define DT_PATH_ELLIPSIS 0x4000U
#endif
#ifndef DT_END_ELLIPSIS
#define DT_END_ELLIPSIS 0x8000U
#endif
#ifndef DT_WORD_ELLIPSIS
#define DT_WORD_ELLIPSIS 0x40000U
#endif

struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{0, 0};
  wchar_t chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{0, 0};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Notification types the windows use.
#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_LINK L"link"
#define DUI_MSGTYPE_WINDOWINIT L"windowinit"
#define DUI_MSGTYPE_TIMER L"timer"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
#define DUI_MSGTYPE_ITEMSELECT L"itemselect"
#define DUI_MSGTYPE_ITEMCLICK L"itemclick"
#define DUI_MSGTYPE_ITEMACTIVATE L"itemactivate"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"
#define DUI_MSGTYPE_RETURN L"return"
#define DUI_MSGTYPE_SETFOCUS L"setfocus"
#define DUI_MSGTYPE_KILLFOCUS L"killfocus"
#define DUI_MSGTYPE_MENU L"menu"
#define DUI_MSGTYPE_DROPDOWN L"dropdown"
#define DUI_MSGTYPE_SCROLL L"scroll"
#define DUI_MSGTYPE_TABSELECT L"tabselect"
#define DUI_MSGTYPE_VALUECHANGED L"valuechanged"
#define DUI_MSGTYPE_UP L"up"
#define DUI_MSGTYPE_DOWN L"down"

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class ITranslateAccelerator {
 public:
  virtual ~ITranslateAccelerator() = default;
  virtual LRESULT TranslateAccelerator(void* pMsg) = 0;
};

// A delegate: a free function or an object's member function taking the
// event (a TEventUI* or TNotifyUI* as void*) and returning whether the
// event should go on.
class CDelegateBase {
 public:
  typedef std::function<bool(void*)> Fn;
  CDelegateBase(const void* object, const void* key, size_t key_size, Fn fn);
  bool operator()(void* param) const { return m_fn(param); }
  bool Equals(const CDelegateBase& other) const;

 private:
  const void* m_object;
  std::array<unsigned char, 32> m_key{};
  size_t m_keySize;
  Fn m_fn;
};

template <class O, class T>
CDelegateBase MakeDelegate(O* object, bool (T::*fn)(void*)) {
  return CDelegateBase(object, &fn, sizeof(fn),
                       [object, fn](void* p) { return (static_cast<T*>(object)->*fn)(p); });
}
inline CDelegateBase MakeDelegate(bool (*fn)(void*)) {
  return CDelegateBase(nullptr, &fn, sizeof(fn), [fn](void* p) { return fn(p); });
}

// A list of delegates; invoking stops at the first one that returns false.
class CEventSource {
 public:
  void operator+=(const CDelegateBase& d);
  void operator-=(const CDelegateBase& d);
  bool operator()(void* param);
  bool IsEmpty() const { return m_delegates.empty(); }
  void Clear() { m_delegates.clear(); }

 private:
  std::vector<CDelegateBase> m_delegates;
};

}  // namespace DuiLib
