// The room's chat input: a child window over the room's "right" control with
// the text input, the addressee selector, the private option and the
// emoticon and fly-screen buttons. It owns the room's side of the chat
// connection: it enters the chat room with the room's connection data,
// sends lines and sign-ins over it, and leaves it when the room closes. The
// lines themselves are shown by the room's chat page.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "IOrboChatRoom.h"
#include "OrboReqRecords.h"
#include "UIlib.h"

#define WM_CHAT_ERROR_MSG (WM_USER + ERROR_MSG)

class CChatRoomWnd : public DuiLib::WindowImplBase, public IChatRoomCallback {
 public:
  static constexpr const wchar_t* kPlaceholder = L"文明发言，抵制低俗";
  static constexpr int kGuestLimit = 40;
  static constexpr int kUserLimit = 480;
  static constexpr size_t kRecentTargets = 4;

  explicit CChatRoomWnd(DuiLib::CControlUI* owner) : m_pOwner(owner) {}

  HWND CreateWnd(HWND parent);
  // Registers the listener and enters the room's chat session. False when
  // the chat plug-in is missing or the reply names no usable port.
  bool EnterChatRoom(const RespInitRoomInfo& room, bool guest);
  // Leaves the session (which drops every listener of the room) and closes
  // the window; the room then destroys and deletes it.
  bool LeaveChatRoom();
  bool SendChatMsg();
  bool SendFlyScreen(int flyId);
  void OnFlyScreenSent();
  void SendSignIn(int64_t hostId, int64_t userId, int64_t roomId, const std::wstring& ip);
  bool AddChatTarget(const std::wstring& nickName, int64_t userId);
  void HandleErrorMsg(const ErrorMsgInfo& error);
  void ShowBalloonTip(const std::wstring& text);

  // Chat plug-in thread: only ERROR_MSG is copied and posted.
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* data) override;

  // The room lets go of the window: destroyed and deleted now, or once the
  // window's own code has returned (a login window it opened may run a
  // loop in which the room changes).
  void Destroy();

  bool IsGuest() const;
  const EnterChatRoomInfo& EnterInfo() const { return m_enterInfo; }
  HWND BalloonWnd() const { return m_hBalloon; }
  HWND FaceWnd() const { return m_hFaceWnd; }
  HWND FlyScreenWnd() const { return m_hFlyWnd; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"ChatRoomWnd/ChatRoomWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"ChatRoomWnd"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM) override { return FALSE; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  bool OnInputFocus(void* param);
  // The input's text unless it still shows the placeholder; empty then.
  std::wstring InputText() const;
  int64_t CurrentTarget() const;
  bool OnPrivateOptionClick();
  LRESULT HandleWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

  DuiLib::CControlUI* m_pOwner;
  EnterChatRoomInfo m_enterInfo;
  HWND m_hBalloon = nullptr;
  HWND m_hParent = nullptr;
  bool m_placeholder = true;
  DuiLib::CRichEditUI* m_pInput = nullptr;
  DuiLib::COptionUI* m_pPrivate = nullptr;
  DuiLib::CComboUI* m_pTargets = nullptr;
  std::deque<std::pair<int64_t, std::wstring>> m_recent;  // oldest first
  HWND m_hFaceWnd = nullptr;
  HWND m_hFlyWnd = nullptr;
  int m_depth = 0;         // messages of this window on the stack
  bool m_retired = false;  // the room let go while they ran
  bool m_deleteOnFinal = false;
};
