// The host's week-star standing: the room's "btnGiftWeekRanking" opens a
// 230 x 250 panel beside itself with up to five gifts (picture, count, the
// host's rank for it), asked again 50 s after every answer while it is open.
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "IOrboReqCore.h"
#include "UI/Room/LiveRoomSlots.h"
#include "OrboReqRecords.h"
#include "UIlib.h"

class CLiveRoomWnd;

// One gift of the panel's list.
class CGiftWeekRankingListItem : public DuiLib::CListContainerElementUI {
 public:
  explicit CGiftWeekRankingListItem(DuiLib::CPaintManagerUI* pm);

  void SetData(const RespWeekStarInfo& record);
  const std::wstring& PictureUrl() const { return m_pictureUrl; }
  int Count() const { return m_count; }
  int Rank() const { return m_rank; }
  // Number of the picture asked for (given by the room's core), 0 none.
  uintptr_t PendingPicture() const { return m_pendingPicture; }
  void SetPendingPicture(uintptr_t number) { m_pendingPicture = number; }
  void SetPicture(const std::wstring& path);

  DuiLib::CControlUI* Icon() const { return m_icon; }
  DuiLib::CLabelUI* Sum() const { return m_sum; }
  DuiLib::CLabelUI* Order() const { return m_order; }

 private:
  DuiLib::CControlUI* m_icon = nullptr;
  DuiLib::CLabelUI* m_sum = nullptr;
  DuiLib::CLabelUI* m_order = nullptr;
  std::wstring m_pictureUrl;
  int m_count = 0;
  int m_rank = 0;
  uintptr_t m_pendingPicture = 0;
};

// The panel: a child window of the room, left of the button, top-aligned.
// Owned by the room's panel slot: the room (or the area's toggle) destroys
// the window and then deletes the object.
class CGiftWeekRankingWnd : public DuiLib::WindowImplBase, public IWeekRankingPanelSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::WindowImplBase)
 public:
  static constexpr UINT kRefreshTimer = 10001;
  static constexpr UINT kRefreshMs = 50000;

  explicit CGiftWeekRankingWnd(CLiveRoomWnd* room);
  ~CGiftWeekRankingWnd() override;

  // Creates the window beside the room's button and shows it without focus.
  bool Open();
  // The rectangle beside the button (empty when the button is missing).
  RECT PanelRect() const;

  // IWeekRankingPanelSlot
  void FillWeekStarList(const RespWeekStarInfo* records, int count) override;
  void OnWeekStarGiftIconReady(const std::wstring& path, uintptr_t pictureId) override;
  void Destroy() override;
  void Reposition() override;

  void OnWeekStarHostIconReady(const std::wstring& path);
  DuiLib::CListUI* List() const { return m_list; }
  DuiLib::CControlUI* Header() const { return m_header; }

  // Where gift pictures are asked for (tests give their own).
  using PictureRequest = std::function<uintptr_t(ReqTaskContext* tag, const std::wstring& url)>;
  static PictureRequest& GiftPictureRequest();

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"GiftWeekRanking\\GiftWeekRankingWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UIGiftWeekRankingWnd"; }
  void OnFinalMessage(HWND hWnd) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

 private:
  void Request();

  CLiveRoomWnd* m_room;
  DuiLib::CListUI* m_list = nullptr;
  DuiLib::CControlUI* m_header = nullptr;
};

// The room-window part behind "btnGiftWeekRanking" (virtual window
// "GiftWeekRankingArea").
class CGiftWeekRanking : public DuiLib::CNotifyPump, public IWeekStarAreaSlot {
 public:
  CGiftWeekRanking(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
  ~CGiftWeekRanking() override;

  const wchar_t* GetVirtualWndName() const override { return L"GiftWeekRankingArea"; }
  void Start() override {}
  void Stop() override {}
  void OnWeekStarHostIconReady(const std::wstring& path) override;

  void ToggleWeekStarWnd();
  void RepositionWeekStarWnd();
  CGiftWeekRankingWnd* Panel() const;

 protected:
  void OnButton(DuiLib::TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

 private:
  bool OnButtonSized(void* param);
  void WatchButton();

  CLiveRoomWnd* m_room;
  DuiLib::CPaintManagerUI* m_pm;
  DuiLib::CControlUI* m_watched = nullptr;  // the button whose size is followed
  HWND m_watchedWnd = nullptr;              // the window that button lives in
};
