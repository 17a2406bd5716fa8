// The room window: a child of the main window that enters a room, shows the
// loading, failure and room screens, starts the room's services after the
// server's reply and tears them down in a fixed order when the room is left.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UIlib.h"
#include "LiveRoomSlots.h"
#include "OrboReqRecords.h"

// Declares the window of one live room, from the init request through the running room to its
// teardown. The room's parts are reached as slot interfaces: SlotMakers holds the functions that
// create them, the window keeps the pointers, and DeleteSlot frees one and sets it back to null.
// Code that takes a slot from an accessor has to test it for null. The core routes replies in, and
// the generation number and the closing flag let code that resumes late tell that its room has
// moved on.
enum LiveRoomState { en_Exit = 0, en_Entering = 1 };

// Posted by the core to change rooms; the window deletes the record.
#define WM_CHANGE_LIVE_ROOM (WM_USER + 1200)
// Numbers from WM_USER (1024) to 0x7FFF (32767) are private to a window class, so 11024 and 11025
// have this meaning only when sent to this window. They must stay clear of WM_CHANGE_LIVE_ROOM,
// which is 1024 + 1200 = 2224.
#define WM_SHOW_GIFT_STORE 11024
#define WM_SHOW_BROADCAST 11025
// 135587 is above 0xFFFF, the end of the window message range, so it can serve as a timer id,
// which is pointer-sized, but not as a posted message. Timer ids count per window, so these need
// to differ only from other timers of the same window.
#define WM_TIMER_MOVE_PLAYER_WINDDOW 135587
#define TIMER_ARRANGE_POPUPS 100002

// Dialog results of the entry dialogs.
enum { ENTRY_RESULT_ENTERED = 6, ENTRY_RESULT_TIMEOUT = 32000 };

// The platform's web site: ZAVO_WEB_HOST, else "WebHost" of [Server] in
// OrboConfig.ini, else the https default; no trailing slash.
std::wstring SiteHost();

// Travels by pointer inside a posted message, so it has to come from new and belongs to the window
// once the post succeeds; the poster must not read it afterwards.
struct ChangeRoomRecord {
  int64_t roomId = 0;
  DuiLib::CDuiString roomName;
};

class CLiveRoomWnd : public DuiLib::WindowImplBase {
 public:
  CLiveRoomWnd();
  ~CLiveRoomWnd() override;

  bool EnterLiveRoom(HWND parent, int64_t roomId, const DuiLib::CDuiString& shareLink);
  void ExitLiveRoom();
  void ReTryEnterLiveRoom();
  bool OnChangeLiveRoom(int64_t roomId, const DuiLib::CDuiString& text, bool forced);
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
  // The struct keyword in the parameter names the global type without including the header that
  // defines it, which is enough for a reference.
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
  void DestroyLuckyDrawWnd();
  void DestroyLuckyResultWnd();
  void DestroyGradRedPacketWnd();
  void DestroyRedPacketResultWnd();

  // The generation of the latest init request (its context's param1).
  uintptr_t Generation() const { return m_generation; }
  int64_t GetRoomId() const { return m_lLiveRoomID; }
  LiveRoomState GetState() const { return m_enLiveRoomState; }
  int GetLiveState() const { return m_liveState; }
  // m_room must hold a record whenever this is called. The reference stays valid only until m_room
  // gets another record or the window is deleted.
  const RespInitRoomInfo& RoomInfo() const { return *m_room; }
  const RespAdvertInfo& Advert() const { return m_advert; }
  const std::vector<RespAdvertInfo>& Games() const { return m_games; }
  // Points at the first of the three records in m_boxes and is never null; valid indexes are 0 to
  // 2.
  const RespTreasureBoxInfo* TreasureBoxes() const { return m_boxes; }
  // Set when the core has left this window: after a modal call returns,
  // room code checks it and touches nothing more.
  bool IsClosing() const { return m_closing; }
  // Sets the flag and nothing else, so code still on the stack can read IsClosing() once its modal
  // call returns.
  void MarkClosing() { m_closing = true; }

  // Slots (null when not built).
  IGiftStoreSlot* GiftStore() const { return m_pGiftStore; }
  IPlayerSlot* Player() const { return m_pPlayer; }
  IUserListSlot* UserList() const { return m_pUserList; }
  IBroadcastSlot* Broadcast() const { return m_pBroadcast; }
  IEntryDialogSlot* EntryDialog() const { return m_pEntryDlg; }
  IWeekRankingPanelSlot* WeekRankingPanel() const { return m_pWeekPanel; }
  IUnderPlayerAreaSlot* UnderPlayer() const { return m_pUnderPlayer; }
  IRankingAreaSlot* RankingArea() const { return m_pRanking; }
  IRunWayAreaSlot* RunWay() const { return m_pRunWay; }
  IGiftPresentListAreaSlot* PresentList() const { return m_pPresentList; }
  IWeekStarAreaSlot* WeekStarArea() const { return m_pWeekStar; }
  IPresentShowSlot* PresentShow() const { return m_pPresentShow; }

  // Tests: replace the creation functions of the slots.
  struct SlotMakers {
    // Each member defaults to the real creation function, so a test replaces just the ones it
    // needs and can assign SlotMakers{} to restore the whole set.
    IUnderPlayerAreaSlot* (*underPlayer)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateUnderPlayerArea;
    IRankingAreaSlot* (*ranking)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateRankingArea;
    IRunWayAreaSlot* (*runWay)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateRunWayArea;
    IGiftPresentListAreaSlot* (*presentList)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateGiftPresentListArea;
    IWeekStarAreaSlot* (*weekStar)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreateWeekStarArea;
    IWeekRankingPanelSlot* (*weekPanel)(CLiveRoomWnd*) = &CreateWeekRankingPanel;
    IGiftStoreSlot* (*giftStore)(CLiveRoomWnd*, HWND) = &CreateGiftStore;
    IPlayerSlot* (*player)(CLiveRoomWnd*, HWND) = &CreatePlayer;
    IUserListSlot* (*userList)(CLiveRoomWnd*) = &CreateUserList;
    IBroadcastSlot* (*broadcast)(CLiveRoomWnd*, HWND) = &CreateBroadcast;
    IEntryDialogSlot* (*entryDialog)(CLiveRoomWnd*, int64_t, int, int) = &CreateEntryDialog;
    IPresentShowSlot* (*presentShow)(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) = &CreatePresentShow;
    IGameListSlot* (*gameList)(CLiveRoomWnd*) = &CreateGameList;
  };
  // The table is handed out by reference and is not tied to one window, so a change stays in force
  // until it is undone.
  static SlotMakers& Makers();

  void OnClick(DuiLib::TNotifyUI& msg) override;
  void InitWindow() override;

 protected:
  // Empty because GetSkinFile already carries the folder in its path.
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
  std::string Sid() const;
  void MovePlayerOntoContainer();
  template <typename T>
  void DeleteSlot(T*& slot) {
    // The pointer is taken by reference so that the member itself becomes null and its accessor
    // reports the slot as not built. Deleting null has no effect, so a second call does nothing.
    delete slot;
    slot = nullptr;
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
  // A reply whose context carries another number in param1 answers an earlier init request, not
  // the latest one.
  uintptr_t m_generation = 0;
  bool m_closing = false;
  bool m_giftStorePlaceholder = true;
  bool m_broadcastPlaceholder = true;

  IGiftStoreSlot* m_pGiftStore = nullptr;
  IPlayerSlot* m_pPlayer = nullptr;
  IUserListSlot* m_pUserList = nullptr;
  IBroadcastSlot* m_pBroadcast = nullptr;
  IEntryDialogSlot* m_pEntryDlg = nullptr;
  IWeekRankingPanelSlot* m_pWeekPanel = nullptr;
  IPresentShowSlot* m_pPresentShow = nullptr;
  IGameListSlot* m_pGameList = nullptr;
  IUnderPlayerAreaSlot* m_pUnderPlayer = nullptr;
  IRankingAreaSlot* m_pRanking = nullptr;
  IRunWayAreaSlot* m_pRunWay = nullptr;
  IGiftPresentListAreaSlot* m_pPresentList = nullptr;
  IWeekStarAreaSlot* m_pWeekStar = nullptr;
};
