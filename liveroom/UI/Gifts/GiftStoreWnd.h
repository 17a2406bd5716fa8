// The room's gift store: tabs of gifts in pages of ten tiles, the coin
// balance or a login prompt, up to five receivers, a count with presets and
// the send button; and its three tips (a tile's gift information, the ask
// for a gift choice, the runway price). UI thread only.
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IOrboReqCore.h"
#include "UI/Room/LiveRoomSlots.h"
#include "OrboReqRecords.h"
#include "UIlib.h"

class CLiveRoomWnd;

// Shown over a tile while the pointer is on it: name, price, value and what
// the host and a lucky sender get.
class CGiftInfoTipDlg : public DuiLib::CShadowWndBase {
 public:
  void Fill(const RespGiftInfo& gift);
  // "%.2f" without trailing zeros of the fraction, nor a bare point.
  static std::wstring MoneyText(float value);

 protected:
  const wchar_t* GetWindowClassName() const override { return L"UIGiftInfoTipDlg"; }
  UINT GetClassStyle() const override { return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"Gifts\\giftInfoTipDlg.xml"; }
  void InitWindow() override;

 private:
  DuiLib::CControlUI* m_name = nullptr;
  DuiLib::CControlUI* m_price = nullptr;
  DuiLib::CControlUI* m_value = nullptr;
  DuiLib::CControlUI* m_masterGet = nullptr;
  DuiLib::CControlUI* m_award = nullptr;
  DuiLib::CControlUI* m_awardInfo = nullptr;
  DuiLib::CControlUI* m_lotteryInfo = nullptr;
  DuiLib::CControlUI* m_lotteryLabel = nullptr;
};

// Asks for a gift choice; closes itself 1.5 s after it opened.
class CSendGiftTipDlg : public DuiLib::CShadowWndBase {
 public:
  static constexpr UINT kCloseTimer = 1007;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  const wchar_t* GetWindowClassName() const override { return L"UISendGiftTipDlg"; }
  UINT GetClassStyle() const override { return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"Gifts\\sendGiftTipDlg.xml"; }
  void InitWindow() override;

 private:
  DuiLib::CControlUI* m_container = nullptr;
};

// How much a gift must be worth to reach the runway.
class CSendRunwayTipDlg : public DuiLib::CShadowWndBase {
 public:
  explicit CSendRunwayTipDlg(int price);
  const std::wstring& Text() const { return m_text; }

 protected:
  const wchar_t* GetWindowClassName() const override { return L"UISendRunwayTipDlg"; }
  UINT GetClassStyle() const override { return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"Gifts\\sendRunwayTipDlg.xml"; }
  void InitWindow() override;

 private:
  std::wstring m_text;
};

// One tile: its root control (built from the tile skin, tagged with this
// item) lives in the store's tile layout; the item keeps the tile's gift
// and its information tip.
class CGiftOptionItem : public DuiLib::COptionUI {
 public:
  CGiftOptionItem(HWND store, DuiLib::CPaintManagerUI* pm);
  ~CGiftOptionItem() override;
  CGiftOptionItem(const CGiftOptionItem&) = delete;
  CGiftOptionItem& operator=(const CGiftOptionItem&) = delete;

  DuiLib::COptionUI* Root() const { return m_root; }
  // The first gift given is kept; later ones change nothing.
  void SetGift(const RespGiftInfo& gift);
  RespGiftInfo* Gift() const { return m_gift.get(); }
  CGiftInfoTipDlg* InfoTip() const { return m_tip.get(); }

  // The tip's rectangle for a tile (store client coordinates), before the
  // window is moved down by 20 pixels.
  static RECT InfoTipRect(const RECT& tile, const RespGiftInfo& gift);
  // Where the tip stands on the screen for a tile (screen coordinates):
  // 6 pixels above it where the work area has room, 6 pixels below it
  // where not (a store at the top of a maximised room), and wholly inside
  // the work area whatever the window's size and place.
  static RECT InfoTipScreenRect(const RECT& tile, const RespGiftInfo& gift, const RECT& work);

  bool OnFocusIn(void* param);
  bool OnFocusOut(void* param);

 private:
  bool OnRootEvent(void* param);
  void PlaceInfoTip();

  HWND m_store;
  DuiLib::COptionUI* m_root = nullptr;
  std::unique_ptr<RespGiftInfo> m_gift;
  std::unique_ptr<CGiftInfoTipDlg> m_tip;
};

class CGiftStoreWnd : public DuiLib::WindowImplBase, public IGiftStoreSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::WindowImplBase)
 public:
  enum Tab { kCommon = 0, kLucky, kActivity, kSpecial, kExclusive, kWarehouse, kTabCount };
  static constexpr int kTilesPerPage = 10;
  static constexpr int kMaxReceivers = 5;

  explicit CGiftStoreWnd(CLiveRoomWnd* room);
  ~CGiftStoreWnd() override;

  // IGiftStoreSlot
  HWND GetHWND() override { return m_hWnd; }
  void OnGiftListResult(const RespGiftInfo* records, int count) override;
  void OnMyGiftsResult(const RespGiftInfo* records, int count) override;
  void ShowBalance(int64_t balance) override;
  void OnGiftIconReady(const std::wstring& path, const std::wstring& url) override;
  void SetGiftNumber(int number, int giftId) override;
  void AddMyGift(const GiftItemInfo& gift) override;
  void AddReceiver(const std::wstring& name, int64_t userId) override;

  // Sends the selected gift; -1 without a room or a login, else 0.
  int OnSendGift();
  void ShowPage();
  void SetCountPreset(int index);
  bool ShowRunwayTip(void* param);
  bool HideRunwayTip(void* param);

  // Keeps the store on the room's "GiftStore" placeholder.
  void FollowPlaceholder(DuiLib::CPaintManagerUI* roomPm);

  // Tests: how tile pictures are asked for.
  using PictureRequest = std::function<uintptr_t(ReqTaskContext* tag, const std::wstring& url)>;
  void SetPictureRequest(PictureRequest request) { m_requestPicture = std::move(request); }
  int CurrentTab() const { return m_tab; }
  int CurrentPage() const { return m_page; }
  size_t TabSize(int tab) const { return m_tabs[tab].size(); }
  const std::vector<std::unique_ptr<CGiftOptionItem>>& Tiles() const { return m_tiles; }
  struct Receiver {
    std::wstring name;
    int64_t userId;
  };
  const std::vector<Receiver>& Receivers() const { return m_receivers; }
  CSendGiftTipDlg& GiftChoiceTip() { return m_choiceTip; }
  CSendRunwayTipDlg* RunwayTip() const { return m_runwayTip.get(); }
  DuiLib::CPaintManagerUI* Manager() { return &m_PaintManager; }

 protected:
  const wchar_t* GetWindowClassName() const override { return L"CGiftStoreWnd"; }
  UINT GetClassStyle() const override { return CS_DBLCLKS; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L""; }
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  // The store is part of the room, not a dialog: Escape or Enter typed in
  // it (the count field) must not close it for the rest of the visit.
  LRESULT ResponseDefaultKeyEvent(WPARAM) override { return FALSE; }

 private:
  void Init();
  void AddCountPresets();
  void SelectTab(int tab);
  int LastPage() const;
  bool TabVisible(DuiLib::CControlUI* option) const;
  void ShowGiftChoiceTip();
  bool OnPlaceholderSized(void* param);
  bool OnRunwayButtonEvent(void* param);
  void MoveOntoPlaceholder();
  DuiLib::CListLabelElementUI* MakeReceiverItem(const std::wstring& name);

  CLiveRoomWnd* m_room;
  PictureRequest m_requestPicture;
  int m_tab = 0;
  int m_page = 0;
  std::map<int32_t, std::unique_ptr<RespGiftInfo>> m_tabs[kTabCount];
  std::vector<Receiver> m_receivers;  // in the order of the combo's items
  std::vector<DuiLib::CControlUI*> m_phrases;
  std::vector<std::unique_ptr<CGiftOptionItem>> m_tiles;  // the page shown
  CSendGiftTipDlg m_choiceTip;
  std::unique_ptr<CSendRunwayTipDlg> m_runwayTip;
  DuiLib::CPaintManagerUI* m_roomPm = nullptr;
  DuiLib::CControlUI* m_placeholder = nullptr;

  DuiLib::CControlUI* m_runwayBtn = nullptr;
  DuiLib::CControlUI* m_rechargeBtn = nullptr;
  DuiLib::CControlUI* m_storeBtn = nullptr;
  DuiLib::CControlUI* m_tabOptions[kTabCount] = {};
  DuiLib::CControlUI* m_activityCtl = nullptr;
  DuiLib::CControlUI* m_specialCtl = nullptr;
  DuiLib::CControlUI* m_exclusiveCtl = nullptr;
  DuiLib::CControlUI* m_warehouseCtl = nullptr;
  DuiLib::CLabelUI* m_balanceLabel = nullptr;
  DuiLib::CLabelUI* m_balanceText = nullptr;
  DuiLib::CControlUI* m_loginBtn = nullptr;
  DuiLib::CControlUI* m_loginTip = nullptr;
  DuiLib::CComboUI* m_receiverCombo = nullptr;
  DuiLib::CComboUI* m_countCombo = nullptr;
  DuiLib::CControlUI* m_countEdit = nullptr;
  DuiLib::CControlUI* m_sendBtn = nullptr;
  DuiLib::CControlUI* m_leftBtn = nullptr;
  DuiLib::CControlUI* m_rightBtn = nullptr;
  DuiLib::CControlUI* m_balanceCtrl = nullptr;
  DuiLib::CTileLayoutUI* m_list = nullptr;
};
