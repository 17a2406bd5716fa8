// The broadcast's contribution ranking: places 1-5 in the room's list,
// 6-10 in a small window unfolded below it. Fetched once when the room
// starts, then kept current by the chat server's ranking messages, which
// arrive on the chat thread and are handed over under a mutex (only the
// newest copy not yet applied is pending).
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include "util/Thread.h"
#include <string>

#include "ChatHandOff.h"
#include "IOrboChatRoom.h"
#include "UI/Room/LiveRoomSlots.h"
#include "OrboReqRecords.h"
#include "UIlib.h"

class CLiveRoomWnd;

class CRankingListItem : public DuiLib::CListContainerElementUI {
 public:
  CRankingListItem(DuiLib::CPaintManagerUI* pm, int place);

  void SetEntry(int64_t giverId, const std::wstring& nickName, int64_t amount);
  bool SameEntry(int64_t giverId, const std::wstring& nickName, int64_t amount) const;
  void FitAmountWidth();

  int64_t GiverId() const { return m_giverId; }
  int Place() const { return m_place; }
  const std::wstring& NickName() const { return m_nickName; }
  int64_t Amount() const { return m_amount; }
  DuiLib::CLabelUI* OrderLabel() const { return m_order; }
  DuiLib::CLabelUI* NickLabel() const { return m_nick; }
  DuiLib::CLabelUI* AmountLabel() const { return m_goldNum; }

 private:
  DuiLib::CPaintManagerUI* m_pm;
  DuiLib::CLabelUI* m_order = nullptr;
  DuiLib::CLabelUI* m_nick = nullptr;
  DuiLib::CControlUI* m_goldIcon = nullptr;
  DuiLib::CLabelUI* m_goldNum = nullptr;
  int64_t m_giverId = 0;
  int m_place = 0;
  std::wstring m_nickName;
  int64_t m_amount = 0;
};

// Places 6 to 10: a child of the room window, hidden until unfolded.
class CRankingListsLastFiveWnd : public DuiLib::WindowImplBase {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::WindowImplBase)
 public:
  CRankingListsLastFiveWnd() = default;
  ~CRankingListsLastFiveWnd() override;
  DuiLib::CListUI* List() const { return m_list; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override {
    return L"RankingListsArea\\RankingListsLastFiveWnd.xml";
  }
  const wchar_t* GetWindowClassName() const override { return L"UIRankingListsLastFiveWnd"; }
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnFinalMessage(HWND hWnd) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

 private:
  DuiLib::CControlUI* m_tab = nullptr;
  DuiLib::CListUI* m_list = nullptr;
  DuiLib::CControlUI* m_up = nullptr;
};

class CRankingListsArea : public DuiLib::CNotifyPump,
                          public IChatRoomCallback,
                          public IRankingAreaSlot {
 public:
  static constexpr int kMaxEntries = 10;
  static constexpr int kMainRows = 5;

  CRankingListsArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
  ~CRankingListsArea() override;

  const wchar_t* GetVirtualWndName() const override { return L"RankingListArea"; }
  // Finds the controls and makes the hidden last-five window (once per room
  // window), fetches the ranking and listens to the chat.
  void Start() override;
  // The room left the chat before: the lists empty, nothing stays pending.
  void Stop() override;
  void Clear() override;
  void FillRankingFromNaming(const RespNamingInfo* records, int count) override;

  // Chat thread.
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* data) override;

  void InitRankingArea();
  void ClearRankingArea();
  void Unfold();

  DuiLib::CListUI* MainList() const { return m_list; }
  DuiLib::CListUI* LastFiveList() const { return m_lastFive ? m_lastFive->List() : nullptr; }
  CRankingListsLastFiveWnd* LastFiveWnd() const { return m_lastFive; }
  DuiLib::CControlUI* BottomButton() const { return m_bottom; }
  bool HasPending();
  // Rankings the chat thread handed over so far.
  uint64_t ReceivedUpdates() { return m_incoming.Pushed(); }
  // Chat updates applied so far (copies that were no longer pending are not).
  int AppliedUpdates() const { return m_applied; }
  // Where the listener is registered (tests give their own session).
  void SetChatRoom(IOrboChatRoom* chat) { m_chat = chat; }

 protected:
  void OnClick(DuiLib::TNotifyUI& msg);
  void OnUpdate(DuiLib::TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

 private:
  void StartRankingArea();
  void ApplyUpdate(const RankingListInfo& list);
  void PlaceEntry(DuiLib::CListUI* list, int position, int place, int64_t giverId,
                  const std::wstring& nickName, int64_t amount);
  void TrimTo(DuiLib::CListUI* list, int rows);

  CLiveRoomWnd* m_room;
  DuiLib::CPaintManagerUI* m_pm;
  HWND m_initFor = nullptr;  // the room window the controls were found in
  DuiLib::CControlUI* m_thisRanking = nullptr;
  DuiLib::CTabLayoutUI* m_tab = nullptr;
  DuiLib::CListUI* m_list = nullptr;
  DuiLib::CControlUI* m_bottom = nullptr;
  CRankingListsLastFiveWnd* m_lastFive = nullptr;
  IOrboChatRoom* m_chat = nullptr;
  CLatestHandOff<RankingListInfo> m_incoming{1};  // the newest ranking from the chat thread
  std::atomic<bool> m_running{false};
  int m_applied = 0;
};
