// The base of every control: position, sizes, looks, state, events.
#pragma once

#include "ui/UIManager.h"
#include "ui/UIRender.h"

#include <map>

namespace DuiLib {

// Gives controls their shared state and the virtual hooks that containers, labels, buttons and
// scroll bars build on. A parent and a manager are plain pointers set through SetManager; geometry
// comes in through SetPos, skin settings as name/value text through SetAttribute, input through
// Event and DoEvent, and drawing goes through DoPaint and the separate Paint steps. Named events
// live in a table each control inherits, beside event sources that are direct members. The search
// callback declared here is a bare function pointer, so whatever it needs to compare must travel
// in its void* argument.
typedef CControlUI* (*FINDCONTROLPROC)(CControlUI*, void*);

// Named event subscriptions ("EventFocusIn", "EventFocusOut", ...).
class CEventSets {
 public:
  void Subscribe(const wchar_t* eventName, const CDelegateBase& handler);
  void Unsubscribe(const wchar_t* eventName, const CDelegateBase& handler);
  bool FireEvent(const wchar_t* eventName, void* param);

 private:
  // Keyed by the full text of the name, so "EventFocusIn" and "eventfocusin" are two separate
  // entries. Map nodes stay put, so adding another name does not move an existing source.
  std::map<std::wstring, CEventSource> m_sets;
};

class CControlUI : public CEventSets {
 public:
  CControlUI();
  // Virtual because containers hold their children as CControlUI*, and deleting through that
  // pointer must run the derived destructor.
  virtual ~CControlUI();
  // A number no other control of the process had: a control made later at
  // a freed one's address has another.
  uint64_t GetSerial() const { return m_serial; }

  virtual CDuiString GetName() const { return m_sName; }
  virtual void SetName(const wchar_t* name);
  virtual const wchar_t* GetClass() const { return L"ControlUI"; }
  // The result is untyped, so the caller must cast it to exactly the type the name stands for.
  // This matters for CContainerUI, which has two bases: its IContainerUI part sits at another
  // address than its CControlUI part, and casting one as the other would call through the wrong
  // table.
  virtual void* GetInterface(const wchar_t* name);
  virtual UINT GetControlFlags() const { return 0; }

  virtual bool Activate();
  virtual CPaintManagerUI* GetManager() const { return m_pManager; }
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  virtual CControlUI* GetParent() const { return m_pParent; }

  // Text and looks.
  virtual CDuiString GetText() const { return m_sText; }
  virtual void SetText(const wchar_t* text);
  DWORD GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD color);
  DWORD GetBkColor2() const { return m_dwBackColor2; }
  void SetBkColor2(DWORD color);
  // Returns a pointer into this control's string, not a copy; copy the text if it must outlive the
  // next SetBkImage or the control.
  const wchar_t* GetBkImage() const { return m_sBkImage; }
  void SetBkImage(const wchar_t* image);
  DWORD GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(DWORD color);
  DWORD GetFocusBorderColor() const { return m_dwFocusBorderColor; }
  void SetFocusBorderColor(DWORD color);
  int GetBorderSize() const { return m_nBorderSize; }
  void SetBorderSize(int size);
  SIZE GetBorderRound() const { return m_cxyBorderRound; }
  void SetBorderRound(SIZE round);
  bool DrawImage(HDC hDC, const wchar_t* image, const wchar_t* modify = nullptr);

  // Position and size.
  virtual const RECT& GetPos() const { return m_rcItem; }
  virtual void SetPos(RECT rc, bool needInvalidate = true);
  // The right edge is exclusive: left 10 and right 110 give a width of 100. GetHeight treats the
  // bottom edge the same way.
  virtual int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
  virtual int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
  virtual int GetX() const { return m_rcItem.left; }
  virtual int GetY() const { return m_rcItem.top; }
  virtual RECT GetPadding() const { return m_rcPadding; }
  virtual void SetPadding(RECT padding);
  virtual SIZE GetFixedXY() const { return m_cXY; }
  virtual void SetFixedXY(SIZE xy);
  // Read sizes through this getter rather than m_cxyFixed, since a subclass may answer from
  // elsewhere: CScrollBarUI returns its thickness.
  virtual int GetFixedWidth() const { return m_cxyFixed.cx; }
  virtual void SetFixedWidth(int cx);
  virtual int GetFixedHeight() const { return m_cxyFixed.cy; }
  virtual void SetFixedHeight(int cy);
  virtual int GetMinWidth() const { return m_cxyMin.cx; }
  virtual void SetMinWidth(int cx);
  virtual int GetMaxWidth() const { return m_cxyMax.cx; }
  virtual void SetMaxWidth(int cx);
  virtual int GetMinHeight() const { return m_cxyMin.cy; }
  virtual void SetMinHeight(int cy);
  virtual int GetMaxHeight() const { return m_cxyMax.cy; }
  virtual void SetMaxHeight(int cy);
  // The size this control wants in the space available.
  virtual SIZE EstimateSize(SIZE available);

  // Tooltip, shortcut, menu, user data, tag.
  virtual CDuiString GetToolTip() const { return m_sToolTip; }
  virtual void SetToolTip(const wchar_t* text) { m_sToolTip = text; }
  virtual wchar_t GetShortcut() const { return m_chShortcut; }
  virtual void SetShortcut(wchar_t ch) { m_chShortcut = ch; }
  virtual bool IsContextMenuUsed() const { return m_bMenuUsed; }
  virtual void SetContextMenuUsed(bool used) { m_bMenuUsed = used; }
  virtual const CDuiString& GetUserData() const { return m_sUserData; }
  virtual void SetUserData(const wchar_t* text) { m_sUserData = text; }
  virtual UINT_PTR GetTag() const { return m_pTag; }
  virtual void SetTag(UINT_PTR tag) { m_pTag = tag; }

  // State.
  virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
  virtual void SetVisible(bool visible = true);
  virtual void SetInternVisible(bool visible = true);
  // Tells only this control's own flag; the parent's state is not consulted.
  virtual bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool enabled = true);
  virtual bool IsMouseEnabled() const { return m_bMouseEnabled; }
  virtual void SetMouseEnabled(bool enabled = true) { m_bMouseEnabled = enabled; }
  virtual bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
  virtual void SetKeyboardEnabled(bool enabled = true) { m_bKeyboardEnabled = enabled; }
  virtual bool IsFocused() const { return m_bFocused; }
  virtual void SetFocus();
  virtual bool IsFloat() const { return m_bFloat; }
  virtual void SetFloat(bool isFloat = true);
  CDuiString GetVirtualWnd() const;
  void SetVirtualWnd(const wchar_t* name) { m_sVirtualWnd = name; }

  virtual CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT flags);

  void Invalidate();
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  void NeedUpdate();
  void NeedParentUpdate();

  virtual void Init();
  // Empty hook for subclasses with work to do at initialisation, so an override has no base
  // behaviour to call here; CButtonGifUI uses it.
  virtual void DoInit() {}
  virtual void Event(TEventUI& event);
  virtual void DoEvent(TEventUI& event);

  virtual void SetAttribute(const wchar_t* name, const wchar_t* value);
  // Called for every attribute no class in a control's chain knows (the skin
  // build step warns with it); null by default.
  typedef void (*UnknownAttributeHandler)(CControlUI* control, const wchar_t* name,
                                          const wchar_t* value);
  // Static, so one handler serves all controls of the process and setting another replaces it.
  static void SetUnknownAttributeHandler(UnknownAttributeHandler handler);
  // Applies "name=\"value\" name2=\"value2\""; inside a value &quot; and
  // &amp; stand for '"' and '&' (see EscapeAttributeValue).
  CControlUI* ApplyAttributeList(const wchar_t* list);
  // The counterpart of ApplyAttributeList's decoding: a value a"b has to be written a&quot;b to
  // stay inside its quotes, and a literal &quot; has to be written &amp;quot; or it would be read
  // back as a quote.
  static CDuiString EscapeAttributeValue(const wchar_t* value);

  virtual void DoPaint(HDC hDC, const RECT& rcPaint);
  // This and the following Paint steps are virtual one by one, so a subclass can replace a single
  // layer: CLabelUI overrides only PaintText, while CButtonUI also takes over the background
  // colour and the status image.
  virtual void PaintBkColor(HDC hDC);
  virtual void PaintBkImage(HDC hDC);
  virtual void PaintStatusImage(HDC hDC);
  virtual void PaintText(HDC hDC);
  virtual void PaintBorder(HDC hDC);
  virtual void DoPostPaint(HDC hDC, const RECT& rcPaint) {}

  CEventSource OnInit;
  CEventSource OnDestroy;
  CEventSource OnSize;
  CEventSource OnEvent;
  CEventSource OnNotify;

 protected:
  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sVirtualWnd;
  CDuiString m_sName;
  // Starts true, so a new control counts as needing layout before anything has asked for it.
  bool m_bUpdateNeeded = true;
  bool m_bMenuUsed = false;
  RECT m_rcItem{0, 0, 0, 0};
  RECT m_rcPadding{0, 0, 0, 0};
  SIZE m_cXY{0, 0};
  SIZE m_cxyFixed{0, 0};
  SIZE m_cxyMin{0, 0};
  // The default upper limit is a finite 9999 on both axes, not "unlimited"; a control meant to be
  // larger needs its maximum raised.
  SIZE m_cxyMax{9999, 9999};
  bool m_bVisible = true;
  // Kept apart from m_bVisible because IsVisible needs both: with this one false, setting
  // m_bVisible to true still leaves the control hidden, and its own setting survives until this
  // flag is true again.
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bKeyboardEnabled = true;
  bool m_bFocused = false;
  bool m_bFloat = false;
  bool m_bSetPos = false;
  CDuiString m_sText;
  CDuiString m_sToolTip;
  wchar_t m_chShortcut = 0;
  CDuiString m_sUserData;
  // An integer wide enough to hold a pointer. The control never frees what it may point to, so
  // that stays the caller's job.
  UINT_PTR m_pTag = 0;
  DWORD m_dwBackColor = 0;
  DWORD m_dwBackColor2 = 0;
  CDuiString m_sBkImage;
  DWORD m_dwBorderColor = 0;
  DWORD m_dwFocusBorderColor = 0;
  int m_nBorderSize = 0;
  SIZE m_cxyBorderRound{0, 0};
  RECT m_rcPaint{0, 0, 0, 0};

 private:
  // Needed because m_iPlaceHint is private and a container must reach it on its children.
  // Friendship is not inherited, so CTabLayoutUI and other subclasses have to go through
  // CContainerUI's methods.
  friend class CContainerUI;
  // Where the control was last put or found among its parent's children:
  // looking it up tries there first.
  int m_iPlaceHint = -1;
  // Const with no default, so a constructor has to set it in its initialiser list, and one control
  // cannot be assigned to another. Compare serials, not addresses, to tell whether a remembered
  // control is still the same one.
  const uint64_t m_serial;
};

}  // namespace DuiLib
