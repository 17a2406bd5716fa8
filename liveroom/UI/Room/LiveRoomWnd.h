// The room window: a child of the main window that enters a room, shows the
// loading, failure and room screens, starts the room's services after the
// server's reply and tears them down in a fixed order when the room is left.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UIlib.h"
#include "UIWebBrowser.h"
#include "ChatHandOff.h"
#include "ChatPageFeed.h"
#include "IOrboChatRoom.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomSlots.h"
#include "OrboReqRecords.h"

enum LiveRoomState { en_Exit = 0, en_Entering = 1 };

class CLuckyDrawWnd;
class CLuckyResultWnd;
class CGrabRedPacketWnd;
class CRedPacketResultWnd;
class COpenBoxWnd;
class COpenBoxResultWnd;
class COpenBoxResWnd;
class CGainMedalResWnd;

// The room's activity pop-ups, one pointer per kind (null when not open).
struct RoomPopups {
  CLuckyDrawWnd* luckyDraw = nullptr;
  CLuckyResultWnd* luckyResult = nullptr;
  CGrabRedPacketWnd* grabRedPacket = nullptr;
  CRedPacketResultWnd* redPacketResult = nullptr;
  COpenBoxWnd* openBox = nullptr;
  COpenBoxResultWnd* openBoxResult = nullptr;
  COpenBoxResWnd* openBoxNotice = nullptr;
  CGainMedalResWnd* medalNotice = nullptr;
  ISignInSlot* signIn = nullptr;
  ISignInResSlot* signInAward = nullptr;
};

// Posted by the core to change rooms; the window deletes the record.
#define WM_CHANGE_LIVE_ROOM 3024
#define WM_USER_BALANCE_REFRESH 0x4A8
#define WM_SHOW_GIFT_STORE 11024
#define WM_SHOW_BROADCAST 11025
#define WM_TIMER_MOVE_PLAYER_WINDDOW 135587
#define WM_TIMER_LUCKY_DRAW_WINDDOW 135588
#define WM_TIMER_RED_PACKET_WINDDOW 135589
#define TIMER_USERLIST_LAYOUT 10587
#define TIMER_ARRANGE_POPUPS 10588
#define TIMER_CLOSE_SIGNIN_AWARD 10589
#define TIMER_CLOSE_BOX_NOTICE 10590
#define TIMER_CLOSE_MEDAL_NOTICE 10591
#define TIMER_CHAT_PAGE_FEED 10592
#define WM_CLOSE_LUCKY_RESULT 21027
#define WM_CLOSE_LUCKY_DRAW 21028
#define WM_CLOSE_GRAB_RED_PACKET 21030
#define WM_CLOSE_RED_PACKET_RESULT 21031
#define WM_CLOSE_OPEN_BOX 21032
#define WM_CLOSE_OPEN_BOX_RESULT 21033
#define WM_ASK_LOGIN 33792
#define WM_KICKED_OUT 33793
#define WM_IP_BLOCKED 33794
#define WM_GO_ROOM 33795
#define WM_OPEN_GAME_BY_TYPE 33796
// The chat hand-off has items for the room window (no parameters).
#define WM_CHAT_HANDOFF 33797
#define WM_OPEN_GAME 48222
// Posted by the chat page's bridge; wParam is a heap copy the window frees.
#define WM_WEB_INSERUSERINFO 11054
#define WM_WEB_CLICKUSERNAME 11055
#define WM_WEB_ENABLEPRIVATECHAT 11056
#define WM_WEB_NEWWINDOW 11057
// window.external members of the chat page.
#define DISPID_WEB_INSERUSERINFO 3000
#define DISPID_WEB_CLICKUSERNAME 3001
#define DISPID_WEB_ENABLEPRIVATECHAT 3002
// Sent to the player window; they share the range 0x4A0..0x4AA with the
// player's own messages (PlayerWnd.h).
#define WM_CALL_SETMUTE_MSG 0x4A0
#define WM_CALL_CLOSEMIC_MSG 0x4A1
#define WM_CALL_RECOMMEND_MSG 0x4A6
#define WM_CALL_PICTURE_MSG 0x4AA

// Dialog results of the entry dialogs.
enum { ENTRY_RESULT_ENTERED = 6, ENTRY_RESULT_TIMEOUT = 32000 };

struct ChangeRoomRecord {
  int64_t roomId = 0;
  DuiLib::CDuiString roomName;
};

class CChatRoomWnd;

// True for an http:// or https:// address (any case) with more after the
// scheme: only such addresses go to the browser or a notice's link.
bool IsWebAddress(const std::wstring& url);

class CLiveRoomWnd : public DuiLib::WindowImplBase,
                     public IChatRoomCallback,
                     public DuiLib::CWebBrowserEventHandler {
 public:
  CLiveRoomWnd();
  ~CLiveRoomWnd() override;

  // The chat listener: runs on the chat plug-in's thread, copies what the
  // room handles and hands it to the window as WM_USER + type through the
  // bounded chat hand-off (waiting while it is full).
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* data) override;
  CChatHandOff& ChatHandOff() { return m_handOff; }
  const CChatPageFeed& PageFeed() const { return m_pageFeed; }
  // Frees a copy posted by the listener.
  static void FreeChatCopy(UINT msg, WPARAM wParam, LPARAM lParam);
  // Room messages the window handles (chat events, timers, child messages).
  LRESULT OnRoomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  bool PublicChat() const { return m_publicChat; }
  bool MicOpen() const { return m_micOpen; }

  bool EnterLiveRoom(HWND parent, int64_t roomId, const DuiLib::CDuiString& shareLink);
  void ExitLiveRoom();
  void ReTryEnterLiveRoom();
  bool OnChangeLiveRoom(int64_t roomId, const DuiLib::CDuiString& text, bool forced);
  void OnMoveViewer(const MoveViewerInfo& record);
  // The reply of the room's init request; record only for code 0.
  void OnInitLiveRoomResponse(int code, const DuiLib::CDuiString& text,
                              const RespInitRoomInfo* record);
  void Layout();
  void ShowPopups(bool show);
  void RequestMyBalance();
  void OnEndLiveResult(int code, const std::wstring& text);
  void OnComeIntoRoomResult(int code, const std::wstring& text);
  int EnableMicToServer();
  int StopLiveToServer(int closeCode);
  void ShowInitFailure();
  void ShowLoadFailure();

  // Results routed by the core.
  void OnAdvertisement(const RespAdvertInfo& record);
  void OnGameList(const RespAdvertInfo* records, int count);
  void OnGamePictureReady(int index, uintptr_t pictureId, const std::wstring& path);
  void OnAdvertPictureReady(const std::wstring& path);
  void OnCoverReady(const struct CoverTagData& room, const std::wstring& path);
  void OnTreasureBoxList(const RespTreasureBoxInfo* records, int count);

  // Activity operations (RoomActivities.cpp).
  void SetRoomNotice(const std::wstring& text, const std::wstring& link);
  void ArrangePopups();
  void SetLuckyJoinState(int code);
  void SetRedPacketJoinState(int code);
  void OnSigninInfo(const RespSigninInfo& record);
  void OnOpenBoxResult(const std::wstring& prize);
  void OnTreasureBoxStatus(const RespTreasureBoxStatus& record, bool init);
  void OnSetGradRedPacketInfo(const RespRedpacketInfo& record);
  void OnPresentShowPictureReady(const std::wstring& path, uintptr_t pictureId);
  void CreateLuckyDrawWnd(int remainTime, int joinState);
  void CreateLuckyResultWnd();
  bool IsLuckyDrawWndVisible();
  void CreateGradRedPacketWnd(int seconds, int grabbed = 0);
  void CreateRedPacketResultWnd();
  bool IsGradRedPacketWndVisible();
  void DestroyOpenBoxWnd();
  void CreateOpenBoxWnd(bool gold, bool silver, bool copper);
  void DestroyOpenBoxResultWnd();
  void DestroyOpenBoxResWnd();
  void CreateOpenBoxResWnd(const TreasureBoxLuckyInfo& record);
  void DestroySignInResWnd();
  void CreateSignInResWnd(const SigninAwardInfo& record);
  void DestroyGainMedalResWnd();
  void CreateGainMedalResWnd(const GainMedalInfo& record);
  void DestroyLuckyDrawWnd();
  void DestroyLuckyResultWnd();
  void DestroyGradRedPacketWnd();
  void DestroyRedPacketResultWnd();
  bool OnJoinGrabGiftList();
  bool OnGradRedPacket();
  bool OnOpenBox(int box);
  bool CreateOpenBoxResultWnd(const std::wstring& prize);
  bool CreateSignInWnd();
  bool CreateBroadCastWnd();
  bool CreateUserListLogic();
  bool OnUserListSize(void* param);
  // The box button's look (opened or open-now) and tooltip.
  void SetBoxButton(bool openedLook, const std::wstring& tooltip);
  // Shows or hides the activity pop-ups with the room; destroys the rest of
  // them when the room is left.
  void ShowActivityPopups(bool show);
  void PlaceSignInCalendar();
  void DestroyActivityPopups();
  const RoomPopups& Popups() const { return m_popups; }
  const RespSigninInfo* KeptSignin() const { return m_signin.get(); }

  // The generation of the latest init request (its context's param1).
  uintptr_t Generation() const { return m_generation; }
  int64_t GetRoomId() const { return m_lLiveRoomID; }
  LiveRoomState GetState() const { return m_enLiveRoomState; }
  int GetLiveState() const { return m_liveState; }
  const RespInitRoomInfo& RoomInfo() const { return *m_room; }
  const RespAdvertInfo& Advert() const { return m_advert; }
  const std::vector<RespAdvertInfo>& Games() const { return m_games; }
  const RespTreasureBoxInfo* TreasureBoxes() const { return m_boxes; }
  // Set when the core has left this window: after a modal call returns,
  // room code checks it and touches nothing more.
  bool IsClosing() const { return m_closing; }
  void MarkClosing() { m_closing = true; }
  // The room entered now: every leave, change and re-entry moves it on.
  // Code that ran a modal loop goes on only while StillIn(its mark) holds.
  uintptr_t Mark() const { return m_session; }
  bool StillIn(uintptr_t mark) const { return !m_closing && mark == m_session; }
  // Closes an open entry dialog (result 2); the room no longer hands it
  // results, and ShowEntryDialog deletes it once its loop has returned.
  void CloseEntryDialog();
  // Ends the loops of the room's modal dialogs (entry dialog, host dialogs)
  // when the room is left while one is open.
  void CloseDialogs();
  // The game list's or browser's window is gone: forget and delete it.
  void OnGameListGone(IGameListSlot* list);
  void OnGameBrowserGone(IGameBrowserSlot* browser);
  void DeleteOnFinalMessage() { m_deleteOnFinal = true; }
  void OnFinalMessage(HWND hWnd) override;

  // Slots (null when not built).
  IGiftStoreSlot* GiftStore() const { return m_pGiftStore; }
  IPlayerSlot* Player() const { return m_pPlayer; }
  IUserListSlot* UserList() const { return m_pUserList; }
  IBroadcastSlot* Broadcast() const { return m_pBroadcast; }
  IEntryDialogSlot* EntryDialog() const { return m_pEntryDlg; }
  IWeekRankingPanelSlot* WeekRankingPanel() const { return m_pWeekPanel; }
  // The week-star area opens and closes the panel; the room destroys it
  // when the room is left.
  void SetWeekRankingPanel(IWeekRankingPanelSlot* panel) { m_pWeekPanel = panel; }
  IUnderPlayerAreaSlot* UnderPlayer() const { return m_pUnderPlayer; }
  IRankingAreaSlot* RankingArea() const { return m_pRanking; }
  IRunWayAreaSlot* RunWay() const { return m_pRunWay; }
  IGiftPresentListAreaSlot* PresentList() const { return m_pPresentList; }
  IWeekStarAreaSlot* WeekStarArea() const { return m_pWeekStar; }
  IPresentShowSlot* PresentShow() const { return m_pPresentShow; }

  // Tests: replace the creation functions of the slots.
  struct SlotMakers {
    IUnderPlayerAreaSlot* (*underPlayer)(CLiveRoomWnd*,
                                         DuiLib::CPaintManagerUI*) = &CreateUnderPlayerArea;
    IRankingAreaSlot* (*ranking)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateRankingArea;
    IRunWayAreaSlot* (*runWay)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateRunWayArea;
    IGiftPresentListAreaSlot* (*presentList)(CLiveRoomWnd*,
                                             DuiLib::CPaintManagerUI*) = &CreateGiftPresentListArea;
    IWeekStarAreaSlot* (*weekStar)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateWeekStarArea;
    IWeekRankingPanelSlot* (*weekPanel)(CLiveRoomWnd*) = &CreateWeekRankingPanel;
    IGiftStoreSlot* (*giftStore)(CLiveRoomWnd*, HWND) = &CreateGiftStore;
    IPlayerSlot* (*player)(CLiveRoomWnd*, HWND) = &CreatePlayer;
    IUserListSlot* (*userList)(CLiveRoomWnd*) = &CreateUserList;
    IBroadcastSlot* (*broadcast)(CLiveRoomWnd*, HWND) = &CreateBroadcast;
    IEntryDialogSlot* (*entryDialog)(CLiveRoomWnd*, int64_t, int, int) = &CreateEntryDialog;
    IPresentShowSlot* (*presentShow)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreatePresentShow;
    IGameListSlot* (*gameList)(CLiveRoomWnd*) = &CreateGameList;
    IGameBrowserSlot* (*gameBrowser)(CLiveRoomWnd*) = &CreateGameBrowser;
    ISignInSlot* (*signIn)(CLiveRoomWnd*, const RespSigninInfo*) = &::CreateSignInWnd;
    ISignInResSlot* (*signInAward)(CLiveRoomWnd*) = &::CreateSignInResWnd;
  };
  static SlotMakers& Makers();

  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnLink(DuiLib::TNotifyUI& msg);
  void Notify(DuiLib::TNotifyUI& msg) override;
  void InitWindow() override;

  // The chat input window (null before a room starts and after it is left).
  CChatRoomWnd* ChatRoomWnd() const { return m_pChatRoomWnd; }
  // Makes a user the chat's addressee (the user menu's "对TA说").
  bool AddChatTarget(const std::wstring& nickName, int64_t userId);
  // The chat page (RoomWebBridge.cpp): its bridge, the host overrides and the
  // feed of raw chat messages.
  static bool ParseChatUserInfo(const std::string& ansiJson, ChatRoomUserInfo& user);
  bool SetTogglePrivate(int flag);
  int64_t GetLastClickedUser() const { return m_lastClickedUser; }
  bool IsChatPageLoaded() const { return m_chatPageLoaded; }
  DuiLib::CWebBrowserUI* ChatWeb() const { return m_pChatWeb; }
  void NewWindow3(DuiLib::CWebBrowserUI* browser, const wchar_t* url, bool* cancel) override;
  void DocumentComplete(DuiLib::CWebBrowserUI* browser, const wchar_t* url) override;
  HRESULT ShowContextMenu(DWORD id, POINT pt) override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override;
  HRESULT TranslateAccelerator(const MSG* msg) override;
  HRESULT GetExternal(IDispatch** dispatch) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"LiveRoomWnd\\LiveRoomWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UILiveRoomWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

 private:
  bool RequestInitLiveRoom();
  void StartLiveRoom();
  void UpdateLiveState();
  void ShowRoomContent();
  void HideRoomContent();
  void ShowLoadingScreen();
  void SetVisible(const wchar_t* name, bool visible);
  void DestroyChatWnd();
  int ShowEntryDialog(int limit);
  bool IsHost() const;
  void MovePlayerOntoContainer();
  void DrainChatCopies();
  // Takes a batch of the chat hand-off's items; a batch cut short lets
  // painting and due timers run and asks for another wake-up.
  void OnChatHandOffWake();
  bool HandOff(UINT msg, WPARAM wParam, LPARAM lParam, size_t bytes,
               CChatHandOff::Kind kind = CChatHandOff::Kind::en_Keep);
  void OnChatEvent(MESSAGE_TYPE type, WPARAM wParam, LPARAM lParam);
  // OnChatEvent's handlers: the audience, the chat and the stream
  // (RoomChatEvents.cpp), the activities (RoomActivities.cpp).
  void OnUserListEvent(const UserListInfo& r);
  void OnUserEnterEvent(const UserEnterInfo& r);
  void OnRoomAdminEvent(const RoomAdminInfo& r);
  void OnChatRoomFailedEvent(int reason);
  void OnErrorMsgEvent(const ErrorMsgInfo& r);
  void OnLiveStartEvent(const LiveStartInfo& r);
  void OnLiveStopEvent(const LiveStopInfo& r);
  void OnTurnMicEvent(const TurnMicInfo& r);
  void OnPresentEvent(const PresentInfo& r);
  void OnLuckyPresentWinEvent(const std::vector<LuckyPresentWin>& wins);
  void OnLuckyDrawEvent(const LuckyDrawInfo& r);
  void OnLuckyDrawResultEvent(const LuckyDrawResultInfo& r);
  void OnGrabRedPacketEvent();
  void OnRedPacketResultEvent(const RedPacketResultInfo& r);
  void OnTreasureBoxEvent(const TreasureBoxInfo& r);
  void OnTreasureBoxLuckyEvent(const TreasureBoxLuckyInfo& r);
  void OnSignInCountEvent(uint32_t count);
  void OnSignInStatusEvent(const SigninStatusInfo& r);
  void OnSignInAwardEvent(const SigninAwardInfo& r);
  void OnGainMedalEvent(const GainMedalInfo& r);
  // The viewer turned effects off (the room's "opteffect" option).
  bool EffectsOff();
  bool MainFrameMinimised();
  void OnRawMsg(const RawMsgInfo& raw);
  void FeedChatPage(const RawMsgInfo& raw);
  void OnChatPageFeedTimer();
  void CallChatPage(const std::vector<CChatPageFeed::Call>& calls, int64_t self);
  int64_t PageOwnId() const;
  void InitChatWeb();
  bool OnRightSize(void* param);
  bool OnPlayContainerSize(void* param);
  bool OnCenterTopSize(void* param);
  // Keeps `now` in `last`; true when it differs from what was kept.
  static bool PlaceChanged(RECT* last, const RECT& now);
  // Handles the bridge's messages; false for other messages.
  bool OnWebMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  static void FreeWebCopy(UINT msg, WPARAM wParam);
  void OpenGame(int index);
  void SetSignInImages(bool signedIn);
  void GoBackWithBox(const wchar_t* caption, const wchar_t* text, const wchar_t* text2);
  template <typename T>
  void DeleteSlot(T*& slot) {
    delete slot;
    slot = nullptr;
  }
  // Drops a child of the room: forgotten now, freed by the core's deferred
  // teardown (at once when no room code is on the stack).
  template <typename T>
  void RetireSlot(T*& slot) {
    T* child = slot;
    slot = nullptr;
    if (child) CLiveRoomCore::Instance().Retire(child, [child] { delete child; });
  }

  LiveRoomState m_enLiveRoomState = en_Exit;
  int64_t m_lLiveRoomID = 0;
  DuiLib::CDuiString m_shareLink;
  HWND m_hParent = nullptr;
  std::unique_ptr<RespInitRoomInfo> m_room;
  RespAdvertInfo m_advert{};
  std::vector<RespAdvertInfo> m_games;
  RespTreasureBoxInfo m_boxes[3]{};
  int m_liveState = 0;
  uintptr_t m_generation = 0;
  std::atomic<int64_t> m_ownUserId{0};  // read by the chat listener
  CChatHandOff m_handOff;               // the listener's copies on their way to the window
  bool m_listening = false;
  bool m_areasStarted = false;
  bool m_publicChat = true;
  bool m_micOpen = true;
  LuckyDrawResultInfo m_luckyResult;
  RedPacketResultInfo m_redPacketResult;
  bool m_closing = false;
  uintptr_t m_session = 0;
  bool m_deleteOnFinal = false;
  bool m_giftStorePlaceholder = true;
  bool m_broadcastPlaceholder = true;
  RoomPopups m_popups;
  std::unique_ptr<RespSigninInfo> m_signin;  // the last sign-in reply
  std::wstring m_boxNextTime;                // when the next box period starts

  CChatRoomWnd* m_pChatRoomWnd = nullptr;
  DuiLib::CWebBrowserUI* m_pChatWeb = nullptr;
  bool m_chatPageLoaded = false;
  CChatPageFeed m_pageFeed;  // what the chat page is handed, entry lines coalesced
  int64_t m_lastClickedUser = 0;
  IGiftStoreSlot* m_pGiftStore = nullptr;
  IPlayerSlot* m_pPlayer = nullptr;
  IUserListSlot* m_pUserList = nullptr;
  IBroadcastSlot* m_pBroadcast = nullptr;
  IEntryDialogSlot* m_pEntryDlg = nullptr;
  IWeekRankingPanelSlot* m_pWeekPanel = nullptr;
  IPresentShowSlot* m_pPresentShow = nullptr;
  // Where the player's container and the right column were last laid out.
  RECT m_playContainerAt{0, 0, 0, 0};
  RECT m_rightAt{0, 0, 0, 0};
  IGameListSlot* m_pGameList = nullptr;
  IGameBrowserSlot* m_pGameBrowser = nullptr;
  IUnderPlayerAreaSlot* m_pUnderPlayer = nullptr;
  IRankingAreaSlot* m_pRanking = nullptr;
  IRunWayAreaSlot* m_pRunWay = nullptr;
  IGiftPresentListAreaSlot* m_pPresentList = nullptr;
  IWeekStarAreaSlot* m_pWeekStar = nullptr;
};
