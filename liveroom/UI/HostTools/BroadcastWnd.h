// The site-wide broadcast strip of the room (messages scrolling from right
// to left, a click goes to the room or game advertised) and its composer.
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "IOrboChatRoom.h"
#include "UI/Room/LiveRoomSlots.h"
#include "UIlib.h"

// The strip's window runs the scroll and layout timers; the tip timer belongs to the composer's
// success tip.
#define BROADCAST_SCROLL_TIMER 10086
#define BROADCAST_LAYOUT_TIMER 10087
#define BROADCAST_TIP_TIMER 15897

// Emoticon codes ("[汗]") in an already escaped text become picture tags;
// anything else stays as it is.
std::wstring FormatBroadcastFaces(const std::wstring& text);

// The pop-up for writing a broadcast. The close button and Escape only hide it, so its window and
// control pointers stay valid until the strip destroys it. InitWindow looks the controls up by
// name, and the methods check them for null.
class CSendBroadCastWnd : public DuiLib::WindowImplBase {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::WindowImplBase)
 public:
  // The same limit is written out in the text of kHint and in the error of OnSend, so all three
  // have to change together.
  static constexpr size_t kMaxChars = 100;
  static const wchar_t kHint[];

  void Reset();
  void OnSendResult(int code, const std::wstring& message);
  const wchar_t* GetWindowClassName() const override { return L"SendBroadCastWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"BroadcastWnd\\SendBroadcastWnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

 private:
  void OnSend();
  void ShowError(const wchar_t* text);
  void ClearHint();
  void HideTips();

  DuiLib::CRichEditUI* m_content = nullptr;
  DuiLib::CControlUI* m_tipOk = nullptr;
  DuiLib::CControlUI* m_tipError = nullptr;
};

// The scrolling strip, which owns both the waiting records and the composer. A record lives in
// m_waiting until its button is made; from then on the button carries all that a click needs.
class CBroadCastWnd : public DuiLib::WindowImplBase, public IBroadcastSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::WindowImplBase)
 public:
  // Pixels moved at each scroll tick.
  static constexpr int kStep = 2;
  // The space behind the last button must be larger than this before the next one enters.
  static constexpr int kGap = 100;
  static constexpr int kHeight = 30;
  static constexpr DWORD kTextColor = 0xFFD11619;

  explicit CBroadCastWnd(CLiveRoomWnd* room) : m_room(room) {}
  ~CBroadCastWnd() override;

  HWND GetHWND() override { return DuiLib::WindowImplBase::GetHWND(); }
  bool HasComposer() override { return m_composer != nullptr; }
  void OnSendResult(int code, const std::wstring& message) override;
  void HideComposer() override;
  void AddBroadcast(const BroadcastInfo& record) override;

  // Follows the room's "broadcast" placeholder.
  void Attach();
  // Null before the window is initialised, after it is destroyed, and when the composer couldn't
  // be created.
  CSendBroadCastWnd* Composer() const { return m_composer; }
  DuiLib::CContainerUI* Layout() const { return m_layout; }
  size_t Waiting() const { return m_waiting.size(); }
  void ShowNextBroadcast();
  const wchar_t* GetWindowClassName() const override { return L"BroadCastWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"BroadcastWnd\\BroadcastWnd.xml"; }
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  void ScrollStep();
  void PlaceSendArea();
  bool OnPlaceholderSize(void* param);
  int ClientRight();

  DuiLib::CContainerUI* m_layout = nullptr;
  // Oldest first; new records join at the back.
  std::deque<std::unique_ptr<BroadcastInfo>> m_waiting;
  // Owned: created in InitWindow, and deleted in OnDestroy after its window.
  CSendBroadCastWnd* m_composer = nullptr;
  CLiveRoomWnd* m_room;
  // Belongs to the room's window and must outlive the strip, whose destructor still unsubscribes
  // from it.
  DuiLib::CControlUI* m_placeholder = nullptr;
};
