// The bar under the player: the host's nick name, live time, city, the
// follow button with the follower count, the host's experience and, for the
// host and administrators, the operations button with its pop-up menu.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ChatHandOff.h"
#include "IOrboChatRoom.h"
#include "UI/Room/LiveRoomSlots.h"
#include "UIlib.h"

class CLiveRoomWnd;
class CAlterNoticeDlg;
class CMoveViewerDlg;
class CCloseCommChatDlg;

class CUnderPlayerArea : public DuiLib::CNotifyPump,
                         public IChatRoomCallback,
                         public IUnderPlayerAreaSlot {
 public:
  CUnderPlayerArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
  ~CUnderPlayerArea() override;

  const wchar_t* GetVirtualWndName() const override { return L"UnderPlayerArea"; }
  void Start() override {}
  void Stop() override {}

  // Looks the bar's controls up (once the room's skin is built).
  void FindControls();
  void InitHostInfo(const std::wstring& nickName, const std::wstring& liveTime,
                    const std::wstring& location, int64_t hostId, int role, bool micOpen,
                    bool publicChat) override;
  void SetHostExp(int64_t exp) override;
  void Clear() override;
  void OnFollowResult(int code, const std::wstring& message) override;
  void OnUnfollowResult(int code, const std::wstring& message) override;
  void OnOpenChatResult(int code, const std::wstring& message) override;
  void OnCloseChatResult(int code, const std::wstring& message) override;
  void OnSetNoticeResult(int code, const std::wstring& message) override;
  void OnTransferResult(int code, const std::wstring& message) override;
  void OnFansNumberResult(int code, const std::wstring& message, int fans, bool followed) override;
  void SetLiveTime(const std::wstring& startTime) override;
  void SetLiveTimeNow() override;
  void SetPublicChatOpen(bool open) override { m_publicChat = open; }
  void SetMicOpen(bool open) override { m_micOpen = open; }
  void CloseDialogs() override;

  // Chat thread: hands SYS_ATTENTION_UPDATE of this host to the UI thread.
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* data) override;

  void OpenCommChating();

  int Role() const { return m_role; }
  bool Followed() const { return m_followed; }
  bool PublicChat() const { return m_publicChat; }
  bool MicOpen() const { return m_micOpen; }
  int64_t HostId() const { return m_hostId.load(); }
  CLiveRoomWnd* Room() const { return m_room; }
  DuiLib::CPaintManagerUI* Manager() const { return m_pm; }
  // The open dialogs (tests).
  CAlterNoticeDlg* NoticeDlg() const { return m_noticeDlg; }
  CMoveViewerDlg* MoveViewerDlg() const { return m_moveDlg; }
  CCloseCommChatDlg* CloseChatDlg() const { return m_closeChatDlg; }

 protected:
  void OnClick(DuiLib::TNotifyUI& msg);
  void OnMenu(DuiLib::TNotifyUI& msg);
  void OnAttentionUpdate(DuiLib::TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

 private:
  void SizeLabel(DuiLib::CLabelUI* label, const std::wstring& text, int extra, int maxWidth);
  void ShowLiveTime(const std::wstring& timeText);
  void RefreshFollowLook();
  void RequestFansNumber();
  void StopListening();
  int Box(int type, const wchar_t* caption, const wchar_t* text, const wchar_t* text2 = nullptr);
  template <typename Dlg>
  void RunDialog(Dlg*& slot, Dlg* dlg);

  DuiLib::CLabelUI* m_nick = nullptr;
  DuiLib::CLabelUI* m_liveTime = nullptr;
  DuiLib::CLabelUI* m_city = nullptr;
  DuiLib::CButtonUI* m_operation = nullptr;
  DuiLib::CButtonUI* m_attention = nullptr;
  DuiLib::CControlUI* m_upTips = nullptr;
  DuiLib::CLabelUI* m_coinCount = nullptr;
  CLiveRoomWnd* m_room;
  bool m_followed = false;
  std::atomic<int64_t> m_hostId{0};                      // read by the chat listener
  CLatestHandOff<AttentionUpdateInfo> m_attentionIn{1};  // the newest count from the chat thread
  CAlterNoticeDlg* m_noticeDlg = nullptr;
  CMoveViewerDlg* m_moveDlg = nullptr;
  CCloseCommChatDlg* m_closeChatDlg = nullptr;
  DuiLib::CPaintManagerUI* m_pm;
  int m_role = 0;
  bool m_publicChat = true;
  bool m_micOpen = true;
  bool m_listening = false;
};

// The operations button's pop-up menu; a new window per click, deleted with
// its window.
class COperatorMenuWnd : public DuiLib::CShadowWndBase {
 public:
  static constexpr int kShortWidth = 118;
  static constexpr int kShortHeight = 128;

  explicit COperatorMenuWnd(CUnderPlayerArea* bar) : m_bar(bar) {}
  // Copies the bar's state, creates the menu owned by the room window and
  // shows it with its bottom centre at the anchor (screen coordinates).
  bool ShowAt(POINT anchor);
  void AdjustPosition();

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"UnderPlayerArea\\OperatorMenuWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UIOperatorMenuWnd"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  void Send(const wchar_t* type);

  POINT m_anchor{0, 0};
  CUnderPlayerArea* m_bar;
  bool m_live = false;
  bool m_publicChat = true;
  bool m_micOpen = true;
  int m_role = 0;
};
