// The room's activity pop-ups: the lucky-draw countdown and result, the
// red-packet grab and result windows, the treasure-box window and its prize
// window, and the two short notices (treasure-box win, medal). The room
// window owns each of them (one per kind) and destroys them on their close
// messages; the windows only post those messages and call back the room.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "IOrboChatRoom.h"
#include "UIlib.h"

class CLiveRoomWnd;

// Width in pixels of a single line of text in the skin font of that index,
// measured by the window's paint manager (the kit has no font handles).
int MeasureTextWidth(const std::wstring& text, int font, DuiLib::WindowImplBase* window);

// Window timers of the two countdown windows.
#define TIMER_LUCKY_COUNTDOWN 21026
#define TIMER_RED_PACKET_COUNTDOWN 21029

// Room code runs from these windows' clicks, a box's modal loop among it: the
// room is kept alive while a message of theirs runs, and a pop-up that the
// room drops meanwhile is deleted only once its outermost message returned.
template <class Base>
class TRoomPopup : public Base {
 public:
  // Destroys the window; deletes the object now, or when its running
  // message has returned.
  static void Dispose(TRoomPopup* popup);

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  int m_depth = 0;
  bool m_orphan = false;
};

// Common ground: a skinned pop-up that knows its room and the message that
// asks the room to close it (0: none). Escape asks the room too, so the room's
// pointer never outlives the window.
class CRoomPopupWnd : public TRoomPopup<DuiLib::WindowImplBase> {
 public:
  CRoomPopupWnd(CLiveRoomWnd* room, UINT closeMessage)
      : m_room(room), m_closeMessage(closeMessage) {}

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
  void AskRoomToClose();
  void SetLabel(const wchar_t* name, const std::wstring& text);

  CLiveRoomWnd* m_room;
  UINT m_closeMessage;
};

// A countdown (lucky draw and red packet share it): "time_lab" shows the
// seconds left, "join_btn" joins, "close_btn" closes. Shows n .. 0 and asks
// the room to close it one tick after 0.
class CCountdownWnd : public CRoomPopupWnd {
 public:
  CCountdownWnd(CLiveRoomWnd* room, UINT closeMessage, UINT timerId, int seconds, int joinState)
      : CRoomPopupWnd(room, closeMessage),
        m_timerId(timerId),
        m_seconds(seconds),
        m_joinState(joinState) {}
  int SecondsLeft() const { return m_seconds; }
  void SetJoinEnabled(bool enabled);

 protected:
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  virtual void OnJoin() = 0;
  void ShowSeconds();

  UINT m_timerId;
  int m_seconds;
  int m_joinState;
};

class CLuckyDrawWnd : public CCountdownWnd {
 public:
  CLuckyDrawWnd(CLiveRoomWnd* room, int seconds, int joinState, bool host);

 protected:
  const wchar_t* GetWindowClassName() const override { return L"LuckyDrawWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"LuckyDrawWnd\\LuckyDrawWnd.xml"; }
  void InitWindow() override;
  void OnJoin() override;

 private:
  bool m_host;
};

class CGrabRedPacketWnd : public CCountdownWnd {
 public:
  CGrabRedPacketWnd(CLiveRoomWnd* room, int seconds, int grabbed);

 protected:
  const wchar_t* GetWindowClassName() const override { return L"GrabRedPacketWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"LuckyDrawWnd\\GrabRedPacketWnd.xml"; }
  void OnJoin() override;
};

class CLuckyResultWnd : public CRoomPopupWnd {
 public:
  explicit CLuckyResultWnd(CLiveRoomWnd* room);
  void SetResultCount(int winners);
  void SetWinner(int index, const std::wstring& name, const std::wstring& prize);

 protected:
  const wchar_t* GetWindowClassName() const override { return L"LuckyDrawWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"LuckyDrawWnd\\LuckyResultWnd.xml"; }
  void OnClick(DuiLib::TNotifyUI& msg) override;
};

class CRedPacketResultWnd : public CRoomPopupWnd {
 public:
  explicit CRedPacketResultWnd(CLiveRoomWnd* room);
  void SetPlayers(const std::list<RedPacketPlayer>& players);
  void SetTotal(int total);

 protected:
  const wchar_t* GetWindowClassName() const override { return L"LuckyDrawWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"LuckyDrawWnd\\RedPacketResultWnd.xml"; }
  void OnClick(DuiLib::TNotifyUI& msg) override;
};

// The three boxes; flags: non-zero = the box can still be opened this period.
class COpenBoxWnd : public CRoomPopupWnd {
 public:
  COpenBoxWnd(CLiveRoomWnd* room, bool gold, bool silver, bool copper);

 protected:
  const wchar_t* GetWindowClassName() const override { return L"OpenBoxWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"OpenBoxWnd\\OpenBoxWnd.xml"; }
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;

 private:
  bool m_flags[3];
};

class COpenBoxResultWnd : public TRoomPopup<DuiLib::CShadowWndBase> {
 public:
  COpenBoxResultWnd(CLiveRoomWnd* room, const std::wstring& prize) : m_room(room), m_prize(prize) {}

 protected:
  const wchar_t* GetWindowClassName() const override { return L"OpenBoxResultWnd"; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"OpenBoxWnd\\OpenBoxResultWnd.xml"; }
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

 private:
  CLiveRoomWnd* m_room;
  std::wstring m_prize;
};

// The short notices: a name and a message, each label as wide as its text.
class CNoticeResWnd : public CRoomPopupWnd {
 public:
  CNoticeResWnd(CLiveRoomWnd* room, int messageFont)
      : CRoomPopupWnd(room, 0), m_messageFont(messageFont) {}
  void SetMessage(const std::wstring& name, const std::wstring& message);

 private:
  int m_messageFont;
};

class CGainMedalResWnd : public CNoticeResWnd {
 public:
  explicit CGainMedalResWnd(CLiveRoomWnd* room) : CNoticeResWnd(room, 1) {}

 protected:
  const wchar_t* GetWindowClassName() const override { return L"GainMedalResWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"MedalWnd\\GainMedalResWnd.xml"; }
};

class COpenBoxResWnd : public CNoticeResWnd {
 public:
  explicit COpenBoxResWnd(CLiveRoomWnd* room) : CNoticeResWnd(room, 2) {}

 protected:
  const wchar_t* GetWindowClassName() const override { return L"OpenBoxResWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"OpenBoxWnd\\OpenBoxResWnd.xml"; }
};
