// Window base classes of the kit: a plain window, the skinned window with
// frameless behaviour, notification maps with virtual windows, and shadows.
#pragma once

#include <windows.h>

#include <map>

#include "ui/UIMarkup.h"

namespace DuiLib {

#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#endif

// Called as a modal loop starts, with the window's title and the texts it
// shows (UTF-8); null in the product. Tests set it to fail on a box they did
// not expect: when it returns true the window is destroyed and the loop
// returns 0.
typedef bool (*ModalLoopHook)(const char* caption, const char* text);
extern "C" void ZavoSetModalLoopHook(ModalLoopHook hook);

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  bool RegisterWindowClass();
  HWND Create(HWND hwndParent, const wchar_t* name, DWORD style, DWORD exStyle, const RECT rc,
              HMENU menu = nullptr);
  HWND Create(HWND hwndParent, const wchar_t* name, DWORD style, DWORD exStyle,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
              int cy = CW_USEDEFAULT, HMENU menu = nullptr);
  HWND CreateDuiWindow(HWND hwndParent, const wchar_t* name, DWORD style = 0, DWORD exStyle = 0);
  void ShowWindow(bool show = true, bool takeFocus = true);
  // Runs a modal loop until the window is destroyed; returns the value given
  // to Close, or the wParam of the WM_CLOSE that closed the window. The loop follows the thread's
  // idle rule (idle hook included), and loops may nest. A quit message ends it and is posted again
  // for the loop outside.
  UINT ShowModal();
  // Asks the window to close (WM_CLOSE with the result).
  void Close(UINT result = IDOK);
  void CenterWindow();
  // Moves the window, keeping its size, to the place nearest `pos` at which
  // it lies inside `bounds` (see UiPlaceInside).
  void MoveInside(POINT pos, const RECT& bounds);
  void SetIcon(UINT resourceId) {}
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  void ResizeClient(int cx = -1, int cy = -1);

  virtual const wchar_t* GetWindowClassName() const = 0;
  virtual const wchar_t* GetSuperClassName() const { return nullptr; }
  virtual UINT GetClassStyle() const { return 0; }
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Called after the window is gone; windows that own themselves delete
  // themselves here.
  virtual void OnFinalMessage(HWND hWnd) {}

  static LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

 protected:
  HWND m_hWnd = nullptr;
  // State of the running modal loop, on ShowModal's stack: the result and
  // whether the window is gone (its object may then be deleted too).
  struct TModalState {
    UINT result = 0;
    bool windowGone = false;
  };
  TModalState* m_pModal = nullptr;
};

// Notification maps. A map entry names a notification type and optionally a
// control; the first matching entry of the class or its bases handles it.
class CNotifyPump;
typedef void (CNotifyPump::*DUI_PMSG)(TNotifyUI& msg);

struct DUI_MSGMAP_ENTRY {
  const wchar_t* sMsgType;
  const wchar_t* sCtrlName;
  DUI_PMSG pfn;
};

struct DUI_MSGMAP {
  const DUI_MSGMAP* (*pfnGetBaseMap)();
  const DUI_MSGMAP_ENTRY* lpEntries;
};

#define DUI_DECLARE_MESSAGE_MAP()                          \
 private:                                                  \
  static const DuiLib::DUI_MSGMAP_ENTRY _messageEntries[]; \
                                                           \
 protected:                                                \
  static const DuiLib::DUI_MSGMAP messageMap;              \
  static const DuiLib::DUI_MSGMAP* _GetBaseMessageMap();   \
  const DuiLib::DUI_MSGMAP* GetMessageMap() const override;

#define DUI_BEGIN_MESSAGE_MAP(theClass, baseClass)                                            \
  const DuiLib::DUI_MSGMAP* theClass::_GetBaseMessageMap() { return &baseClass::messageMap; } \
  const DuiLib::DUI_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; } \
  const DuiLib::DUI_MSGMAP theClass::messageMap = {&theClass::_GetBaseMessageMap,             \
                                                   &theClass::_messageEntries[0]};            \
  const DuiLib::DUI_MSGMAP_ENTRY theClass::_messageEntries[] = {
#define DUI_ON_MSGTYPE(msgtype, memberFxn) \
  {msgtype, nullptr, static_cast<DuiLib::DUI_PMSG>(&memberFxn)},
#define DUI_ON_MSGTYPE_CTRNAME(msgtype, ctrname, memberFxn) \
  {msgtype, ctrname, static_cast<DuiLib::DUI_PMSG>(&memberFxn)},
#define DUI_ON_CLICK_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_CLICK, ctrname, memberFxn)
#define DUI_ON_SELECTCHANGED_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_SELECTCHANGED, ctrname, memberFxn)
#define DUI_ON_KILLFOCUS_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_KILLFOCUS, ctrname, memberFxn)
#define DUI_ON_LINK_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_LINK, ctrname, memberFxn)
#define DUI_ON_TIMER() DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, OnTimer)
#define DUI_END_MESSAGE_MAP()   \
  { nullptr, nullptr, nullptr } \
  }                             \
  ;

class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  bool AddVirtualWnd(CDuiString name, CNotifyPump* object);
  bool RemoveVirtualWnd(CDuiString name);
  // Routes a notification: to the virtual window it names, else through
  // this object's map.
  void NotifyPump(TNotifyUI& msg);
  bool LoopDispatch(TNotifyUI& msg);

 protected:
  static const DUI_MSGMAP messageMap;
  static const DUI_MSGMAP* _GetBaseMessageMap() { return nullptr; }
  virtual const DUI_MSGMAP* GetMessageMap() const { return &messageMap; }

 private:
  std::map<std::wstring, CNotifyPump*> m_virtualWnds;
};

// A drop shadow: a layered window around its owner that follows it.
class CWndShadow {
 public:
  CWndShadow();
  ~CWndShadow();
  bool Create(HWND owner, int size = 6, DWORD color = 0xFF000000, BYTE darkness = 80);
  void SetSize(int size);
  int GetSize() const { return m_nSize; }
  HWND GetHWND() const { return m_hWnd; }
  HWND GetOwner() const { return m_hOwner; }
  // The shadow picture (per-pixel alpha), redrawn on every owner change.
  cairo_surface_t* GetSurface() const { return m_surface; }
  void Update();

 private:
  static LRESULT CALLBACK OwnerProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ShadowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void Destroy();
  HWND m_hWnd = nullptr;
  HWND m_hOwner = nullptr;
  WNDPROC m_ownerProc = nullptr;
  int m_nSize = 6;
  DWORD m_color = 0xFF000000;
  BYTE m_darkness = 80;
  cairo_surface_t* m_surface = nullptr;
};

// Hit test of a frameless skinned window, with a point in client
// coordinates: the skin's size box (unless maximised), then its caption area,
// where buttons, options and text stay clickable.
LRESULT FramelessHitTest(HWND hwnd, CPaintManagerUI& pm, POINT pt);

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  virtual void InitWindow() {}
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  virtual void OnClick(TNotifyUI& msg);

  CPaintManagerUI* GetPaintManager() { return &m_PaintManager; }

 protected:
  virtual CDuiString GetSkinFolder() = 0;
  virtual CDuiString GetSkinFile() = 0;
  const wchar_t* GetWindowClassName() const override = 0;
  UINT GetClassStyle() const override { return CS_DBLCLKS; }
  CControlUI* CreateControl(const wchar_t* className) override { return nullptr; }
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);

  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnNcCalcSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnNcPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnChar(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  CPaintManagerUI m_PaintManager;

  DUI_DECLARE_MESSAGE_MAP()
};

// A skinned window with a drop shadow of the skin's shadow size (6 pixels
// when the skin gives none).
class CShadowWndBase : public WindowImplBase {
 public:
  CWndShadow* GetShadow() { return &m_shadow; }
  void ShowWindow(bool show = true, bool takeFocus = true) {
    CWindowWnd::ShowWindow(show, takeFocus);
  }

 protected:
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  CWndShadow m_shadow;
};

// A pop-up menu from a skin holding a list named "menu_list". It closes when
// it loses the focus, on Escape and once an item is chosen; wheel turns do
// nothing. A click on an item goes to OnItemClick with the item's name. The
// object deletes itself when its window is gone.
class CListUI;
class CPopupMenuWnd : public CWindowWnd, public INotifyUI {
 public:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;

 protected:
  explicit CPopupMenuWnd(const wchar_t* skinFile) : m_skinFile(skinFile) {}
  ~CPopupMenuWnd() override = default;
  // Builds the skin, the shadow and finds the list; -1 when the skin does
  // not build (the window is not created).
  virtual LRESULT OnCreate();
  virtual void OnItemClick(const CDuiString& itemName) = 0;

  CPaintManagerUI m_pm;
  CWndShadow m_shadow;
  CListUI* m_list = nullptr;  // null when the skin has no such list

 private:
  const wchar_t* m_skinFile;
};

}  // namespace DuiLib
