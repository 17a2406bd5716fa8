/*
 * Runs the gift shop of a live room: tabs of gifts shown as pages of tiles, a count, a receiver,
 * the balance and the send button. Server results fill one map per tab, keyed 0, 1, 2 and so on;
 * ShowPage cuts the current page out of the map and builds new tiles, each with its own copy of
 * the gift. Pictures are asked for per tile and matched by address when they arrive. Sending reads
 * the selected tile, the count field and the receiver list. Hover tips are separate popup windows
 * placed in screen coordinates, and the shop's own window follows a placeholder control in the
 * room's window.
 */
#include "GiftStoreWnd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <climits>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "util/Log.h"
#include "util/StringEncoding.h"
#include "WebHost.h"

using namespace DuiLib;

namespace {

const char kPictureTag[] = "get_gift_icon_from_giftstorewnd";
// Shared by the tips, which are created with size 0 and get their place and size before they are
// shown.
const DWORD kTipStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

template <size_t N>
void CopyText(wchar_t (&field)[N], const std::wstring& text) {
  // Cut to fit; the field always ends with its terminator.
  const size_t n = std::min(text.size(), N - 1);
  // With a field of 4 characters, "Roses" is stored as "Ros".
  std::copy(text.begin(), text.begin() + n, field);
  field[n] = L'\0';
}

int TextWidth(CPaintManagerUI* pm, const std::wstring& text, int font, UINT style) {
  return CRenderEngine::GetTextSize(nullptr, pm, text.c_str(), font, style).cx;
}

RECT ToScreen(HWND h, RECT rc) {
  POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
  ClientToScreen(h, &tl);
  ClientToScreen(h, &br);
  return RECT{tl.x, tl.y, br.x, br.y};
}

IOrboMainFrame* MainFrame() { return CLiveRoomCore::Instance().MainFrame(); }

}  // namespace

// --- tips -----------------------------------------------------------------------

std::wstring CGiftInfoTipDlg::MoneyText(float value) {
  // Two decimals, then the trailing zeros go: 1.50 becomes "1.5", 2.00 becomes "2" and 100.00
  // becomes "100", as the point stops the loop before the zeros of the whole part. The largest
  // float has 39 digits before the point, so the buffer holds any finite value.
  char buf[64];
  snprintf(buf, sizeof(buf), "%.2f", static_cast<double>(value));
  std::string text = buf;
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return Util::StringEncoding::utf8ToUnicode(text);
}

void CGiftInfoTipDlg::InitWindow() {
  // A control that the skin lacks stays null, and Fill tests for that before each use.
  m_name = m_PaintManager.FindControl(L"giftName");
  m_price = m_PaintManager.FindControl(L"giftPrice");
  m_value = m_PaintManager.FindControl(L"giftValue");
  m_masterGet = m_PaintManager.FindControl(L"masterGet");
  m_award = m_PaintManager.FindControl(L"award");
  m_awardInfo = m_PaintManager.FindControl(L"awardInfo");
  m_lotteryInfo = m_PaintManager.FindControl(L"drawLotteryInfo");
  m_lotteryLabel = m_PaintManager.FindControl(L"drawLotteryLable");
}

void CGiftInfoTipDlg::Fill(const RespGiftInfo& gift) {
  if (m_name) m_name->SetText(gift.giftName);
  if (m_price && m_value) {
    m_price->SetText((std::to_wstring(gift.giftPrice) + L"晶币").c_str());
    // The value is a hundredth of the price: a price of 150 shows as "150晶币" and "1.5RMB".
    m_value->SetText((MoneyText(static_cast<float>(gift.giftPrice) / 100.0f) + L"RMB").c_str());
  }
  if (gift.isLottery != 0) {
    if (m_awardInfo) m_awardInfo->SetVisible(true);
    if (m_award) m_award->SetText((std::to_wstring(gift.luckyAward) + L"倍奖金").c_str());
  } else if (m_awardInfo) {
    m_awardInfo->SetVisible(false);
  }
  // With a ratio of 0 or less the text from the skin stays as it is.
  if (m_masterGet && gift.incomeRatio > 0)
    m_masterGet->SetText(
        (MoneyText(static_cast<float>(gift.incomeRatio) * static_cast<float>(gift.giftPrice)) +
         L"晶豆")
            .c_str());
  if (gift.tips[0] != L'\0') {
    if (m_lotteryInfo) m_lotteryInfo->SetVisible(true);
    if (m_lotteryLabel) m_lotteryLabel->SetText(gift.tips);
  } else if (m_lotteryInfo) {
    m_lotteryInfo->SetVisible(false);
  }
}

void CSendGiftTipDlg::InitWindow() { m_container = m_PaintManager.FindControl(L"vBkContainer"); }

void CSendGiftTipDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    // The tip closes itself after 1.5 seconds. The timer hangs on the container control, so a skin
    // without vBkContainer gives a tip that stays open.
    if (m_container) m_PaintManager.SetTimer(m_container, kCloseTimer, 1500);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_TIMER && msg.pSender == m_container && m_container &&
      msg.wParam == kCloseTimer) {
    // Stopped first, because Close merely posts the closing message and the timer could fire again
    // before that is handled.
    m_PaintManager.KillTimer(m_container, kCloseTimer);
    Close();
    return;
  }
  WindowImplBase::Notify(msg);
}

CSendRunwayTipDlg::CSendRunwayTipDlg(int price)
    : m_text(L"赠送价值" + std::to_wstring(price) + L"晶币的礼物就可以送TA上跑道啦！~") {}

void CSendRunwayTipDlg::InitWindow() {
  if (CControlUI* tip = m_PaintManager.FindControl(L"runwayTip")) tip->SetText(m_text.c_str());
}

// --- tiles ------------------------------------------------------------------------

CGiftOptionItem::CGiftOptionItem(HWND store, CPaintManagerUI* pm) : m_store(store) {
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"Gifts\\GiftOptionItem.xml", nullptr, nullptr, pm);
  // A skin whose root is not an option is thrown away. The tile then has no root, and ShowPage
  // leaves it out.
  m_root = root ? static_cast<COptionUI*>(root->GetInterface(L"Option")) : nullptr;
  if (!m_root) {
    delete root;
    return;
  }
  // The tag and the handlers below point to this tile, so the control has to leave the list before
  // the tile is deleted; ShowPage and the store's destructor keep that order.
  m_root->SetTag(reinterpret_cast<UINT_PTR>(this));
  m_root->Subscribe(L"EventFocusIn", MakeDelegate(this, &CGiftOptionItem::OnFocusIn));
  m_root->Subscribe(L"EventFocusOut", MakeDelegate(this, &CGiftOptionItem::OnFocusOut));
  // Those events follow the keyboard focus here; the pointer brings the
  // same tip on enter and takes it away on leave.
  m_root->OnEvent += MakeDelegate(this, &CGiftOptionItem::OnRootEvent);
}

CGiftOptionItem::~CGiftOptionItem() {
  // The root belongs to the tile layout, which deletes it.
  if (m_tip && IsWindow(m_tip->GetHWND())) DestroyWindow(m_tip->GetHWND());
}

void CGiftOptionItem::SetGift(const RespGiftInfo& gift) {
  // The first gift stays for the tile's life, and a second call changes nothing. The tile owns a
  // copy, so a changed count has to be written to it as well as to the tab's map.
  if (!m_gift) m_gift.reset(new RespGiftInfo(gift));
}

bool CGiftOptionItem::OnRootEvent(void* param) {
  TEventUI* event = static_cast<TEventUI*>(param);
  if (!event) return true;
  if (event->Type == UIEVENT_MOUSEENTER)
    OnFocusIn(param);
  else if (event->Type == UIEVENT_MOUSELEAVE)
    OnFocusOut(param);
  return true;
}

bool CGiftOptionItem::OnFocusIn(void* param) {
  TEventUI* event = static_cast<TEventUI*>(param);
  // Events bubbling from other controls are ignored, and a tile without a gift has no tip.
  if (!event || event->pSender != m_root || !m_root || !m_gift) return true;
  // The tip is created at the first hover and then kept. If Create fails, the object stays without
  // a window and later hovers end at the IsWindow test, so creation is tried once per tile.
  if (!m_tip) {
    m_tip.reset(new CGiftInfoTipDlg);
    if (!m_tip->Create(m_store, L"", kTipStyle, 0, 0, 0, 0, 0)) return true;
    m_tip->Fill(*m_gift);
  } else if (!IsWindow(m_tip->GetHWND())) {
    return true;
  }
  PlaceInfoTip();
  return true;
}

bool CGiftOptionItem::OnFocusOut(void*) {
  // Hidden and not destroyed, so that the next hover can show the same window again.
  if (m_tip && IsWindow(m_tip->GetHWND())) m_tip->ShowWindow(false, true);
  return true;
}

RECT CGiftOptionItem::InfoTipRect(const RECT& tile, const RespGiftInfo& gift) {
  // The basic tip is 120 by 74. An income adds 46 to the width and 20 to the height, or 40 with a
  // lucky award, and a tip text adds 20 more. With all three, over a tile from 100 to 180 with its
  // top at 200, a = 60 and b = 46 give left 57, top 40, right 223 and bottom 174. Extra height
  // grows upwards, so the lower edge stays at the tile's top minus 26.
  int a = 0, b = 0;
  if (gift.incomeRatio > 0) {
    a = gift.luckyAward > 0 ? 40 : 20;
    if (gift.tips[0] != L'\0') a += 20;
    b = 46;
  }
  const int left = (tile.left + tile.right) / 2 - (b + 120) / 2;
  const int top = tile.top - a - 100;
  return RECT{left, top, left + 120 + b, top + 74 + a};
}

RECT CGiftOptionItem::InfoTipScreenRect(const RECT& tile, const RespGiftInfo& gift,
                                        const RECT& work) {
  RECT rc = InfoTipRect(tile, gift);
  // Its lower edge ends 6 pixels above the tile.
  rc.top += 20;
  rc.bottom += 20;
  if (work.right <= work.left || work.bottom <= work.top) return rc;  // no screen known
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  // Moves the tip and keeps its size. For a tile from 50 to 130 on a work area that starts at 0, a
  // tip of height 74 would begin at -30, so it goes to 136, just below the tile.
  auto moveTo = [&](int left, int top) { rc = RECT{left, top, left + width, top + height}; };
  // No room above: below the tile, as far from it, so the tip never covers
  // the tile the pointer is on (it would take the hover and hide itself).
  if (rc.top < work.top) moveTo(rc.left, tile.bottom + 6);
  // Neither above nor below (a screen lower than tile and tip): clamped.
  if (rc.bottom > work.bottom) moveTo(rc.left, work.bottom - height);
  // Top and left are tested after bottom and right, so a tip larger than the work area keeps its
  // upper left corner in view.
  if (rc.top < work.top) moveTo(rc.left, work.top);
  if (rc.right > work.right) moveTo(work.right - width, rc.top);
  if (rc.left < work.left) moveTo(work.left, rc.top);
  return rc;
}

void CGiftOptionItem::PlaceInfoTip() {
  // Stays empty if both queries fail, and InfoTipScreenRect then leaves the tip where it is
  // without clamping.
  RECT work{0, 0, 0, 0};
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in first. The monitor is the one nearest to
  // the store, so the tip stays on the store's screen; the fallback knows the primary screen only.
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromWindow(m_store, MONITOR_DEFAULTTONEAREST), &info))
    work = info.rcWork;
  else
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const RECT rc = InfoTipScreenRect(ToScreen(m_store, m_root->GetPos()), *m_gift, work);
  MoveWindow(m_tip->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
  // A tip never takes the focus from the store.
  m_tip->ShowWindow(true, false);
}

// --- the store ------------------------------------------------------------------------

CGiftStoreWnd::CGiftStoreWnd(CLiveRoomWnd* room) : m_room(room) {
  m_requestPicture = [](ReqTaskContext* tag, const std::wstring& url) {
    return CLiveRoomCore::Instance().GetGiftPicture(tag, url);
  };
}

CGiftStoreWnd::~CGiftStoreWnd() {
  // The room's skin may be gone or rebuilt by now. Looking the control up by name and comparing
  // pointers avoids touching a deleted placeholder.
  if (m_roomPm && m_placeholder && m_roomPm->FindControl(L"GiftStore") == m_placeholder)
    m_placeholder->OnSize -= MakeDelegate(this, &CGiftStoreWnd::OnPlaceholderSized);
  if (m_runwayTip && IsWindow(m_runwayTip->GetHWND())) DestroyWindow(m_runwayTip->GetHWND());
  m_runwayTip.reset();
  if (IsWindow(m_choiceTip.GetHWND())) DestroyWindow(m_choiceTip.GetHWND());
  if (m_receiverCombo) m_receiverCombo->RemoveAll();
  // The controls leave the list before the tiles are freed, since their event handlers point into
  // the tiles. The window goes last, as its paint manager holds the controls used here.
  if (m_list) m_list->RemoveAll();
  m_tiles.clear();
  if (IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

LRESULT CGiftStoreWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  LONG style = GetWindowLongW(m_hWnd, GWL_STYLE);
  style &= ~(WS_CAPTION | WS_MAXIMIZEBOX);
  SetWindowLongW(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  m_PaintManager.Init(m_hWnd);
  m_PaintManager.AddPreMessageFilter(this);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"Gifts/GiftStoreWnd.xml", nullptr, this, &m_PaintManager);
  if (!root) {
    LR_LOG(3) << " | gift store skin failed: " << builder.GetLastErrorMessage().str();
    // Returning -1 from WM_CREATE makes Windows destroy the window, so creating the store fails as
    // a whole.
    return -1;
  }
  // FindControl searches the attached tree, so Init has to come after this.
  m_PaintManager.AttachDialog(root);
  m_PaintManager.AddNotifier(this);
  Init();
  return 0;
}

void CGiftStoreWnd::Init() {
  // Controls the skin lacks stay null, which is why the code below and the other methods test each
  // pointer before use.
  auto find = [this](const wchar_t* name) { return m_PaintManager.FindControl(name); };
  m_runwayBtn = find(L"sendRunway_btn");
  m_rechargeBtn = find(L"recharge_btn");
  m_storeBtn = find(L"store_btn");
  // The order has to match the tab constants such as kActivity and kWarehouse, because they index
  // m_tabOptions and m_tabs alike.
  const wchar_t* const tabs[kTabCount] = {L"common_opt",  L"lucky_opt",     L"activity_opt",
                                          L"special_opt", L"exclusive_opt", L"warehouse_opt"};
  for (int i = 0; i < kTabCount; ++i) m_tabOptions[i] = find(tabs[i]);
  m_activityCtl = find(L"activityCtl");
  m_specialCtl = find(L"specialCtl");
  m_exclusiveCtl = find(L"exclusiveCtl");
  m_warehouseCtl = find(L"warehouseCtl");
  m_balanceLabel = static_cast<CLabelUI*>(find(L"balanceLabel"));
  m_balanceText = static_cast<CLabelUI*>(find(L"balanceText"));
  m_loginBtn = find(L"LoginBtn");
  m_loginTip = find(L"LoginTipLabel");
  CControlUI* c = find(L"combo_user_list");
  m_receiverCombo = c ? static_cast<CComboUI*>(c->GetInterface(L"Combo")) : nullptr;
  c = find(L"combo_number_list");
  m_countCombo = c ? static_cast<CComboUI*>(c->GetInterface(L"Combo")) : nullptr;
  m_countEdit = find(L"number_edit");
  m_sendBtn = find(L"sendgift_btn");
  m_leftBtn = find(L"left_btn");
  m_rightBtn = find(L"right_btn");
  m_balanceCtrl = find(L"balance_ctrl");
  c = find(L"GiftList");
  m_list = c ? static_cast<CTileLayoutUI*>(c->GetInterface(L"TileLayout")) : nullptr;
  if (m_runwayBtn) {
    m_runwayBtn->Subscribe(L"EventFocusIn", MakeDelegate(this, &CGiftStoreWnd::ShowRunwayTip));
    m_runwayBtn->Subscribe(L"EventFocusOut", MakeDelegate(this, &CGiftStoreWnd::HideRunwayTip));
    m_runwayBtn->OnEvent += MakeDelegate(this, &CGiftStoreWnd::OnRunwayButtonEvent);
  }
  if (m_countCombo) AddCountPresets();
  if (m_countEdit) {
    m_countEdit->SetText(L"1");
    if (m_countCombo) m_countCombo->SelectItem(-1);
  }
  if (!m_room) {
    LR_LOG(3) << " | liveroomwnd don't init.";
    return;
  }
  if (m_receiverCombo) {
    const auto& info = m_room->RoomInfo().roomInfo;
    // m_receivers and the combo's entries run in parallel: entry i of one belongs to entry i of
    // the other, and OnSendGift finds the user id by the selected index. Both have to change
    // together. The room's master is the first receiver.
    m_receivers.push_back({info.nickName, info.masterId});
    m_receiverCombo->Add(MakeReceiverItem(info.nickName));
    m_receiverCombo->SelectItem(0);
  }
}

bool CGiftStoreWnd::OnRunwayButtonEvent(void* param) {
  TEventUI* event = static_cast<TEventUI*>(param);
  if (!event) return true;
  // Mouse events reuse the focus handlers, so the runway tip follows the pointer as well as the
  // keyboard focus.
  if (event->Type == UIEVENT_MOUSEENTER)
    ShowRunwayTip(param);
  else if (event->Type == UIEVENT_MOUSELEAVE)
    HideRunwayTip(param);
  return true;
}

CListLabelElementUI* CGiftStoreWnd::MakeReceiverItem(const std::wstring& name) {
  // The nick is plain text: never part of an attribute list.
  CListLabelElementUI* item = new CListLabelElementUI;
  item->SetText(name.c_str());
  return item;
}

void CGiftStoreWnd::AddCountPresets() {
  // The order has to match entries 4 to 8 of the table in SetCountPreset, which goes by the index
  // of the chosen entry and not by its text or user data.
  struct Phrase {
    const wchar_t* text;
    const wchar_t* number;
    bool border;
  } const phrases[] = {{L"  99    爱你久久", L"99", true},
                       {L"  333     亲亲你", L"333", false},
                       {L"  521     我爱你", L"521", true},
                       {L"  999   天长地久", L"999", false},
                       {L"  1314 一生一世", L"1314", true}};
  // List elements, so that choosing one selects it like the skin's own
  // entries (index 4 to 8).
  for (const Phrase& p : phrases) {
    CListLabelElementUI* label = new CListLabelElementUI;
    label->SetText(p.text);
    label->SetUserData(p.number);
    label->SetAttribute(L"textcolor", L"#FFD11696");
    if (p.border) {
      label->SetAttribute(L"bordersize", L"1");
      label->SetAttribute(L"bordercolor", L"#FFD9E0E5");
    }
    m_countCombo->Add(label);
    m_phrases.push_back(label);
  }
}

void CGiftStoreWnd::SetCountPreset(int index) {
  // Entries 0 to 3 are those of the skin and 4 to 8 come from AddCountPresets. Index 7, for
  // example, writes "999".
  static const wchar_t* const counts[] = {L"1",   L"5",   L"10",  L"11",  L"99",
                                          L"333", L"521", L"999", L"1314"};
  if (index < 0 || index >= 9 || !m_countEdit) return;
  m_countEdit->SetText(counts[index]);
}

bool CGiftStoreWnd::TabVisible(CControlUI* option) const {
  // The option and the container around it are hidden and shown separately, so a tab counts as
  // visible when both are.
  if (!option || !option->IsVisible()) return false;
  CControlUI* parent = option->GetParent();
  return !parent || parent->IsVisible();
}

int CGiftStoreWnd::LastPage() const {
  const int n = static_cast<int>(m_tabs[m_tab].size());
  // Subtracting 1 first keeps a full page from adding an empty one: kTilesPerPage gifts end on
  // page 0, and one more gift opens page 1.
  return n > 0 ? (n - 1) / kTilesPerPage : 0;
}

void CGiftStoreWnd::SelectTab(int tab) {
  // Another tab may have fewer pages, so the old page number cannot be carried over.
  m_page = 0;
  m_tab = tab;
  ShowPage();
}

void CGiftStoreWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) return;
  CControlUI* sender = msg.pSender;
  if (msg.sType == DUI_MSGTYPE_ITEMSELECT && sender && sender == m_countCombo) {
    const int sel = m_countCombo->GetCurSel();
    // No entry is selected, so the count field keeps its value.
    if (sel < 0) return;
    SetCountPreset(sel);
    // The combo reports changes of its selection. Clearing it lets the same preset be chosen twice
    // in a row, for instance after the count was edited by hand.
    m_countCombo->SelectItem(-1);
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK || !sender) {
    WindowImplBase::Notify(msg);
    return;
  }
  IOrboMainFrame* mf = MainFrame();
  if (sender == m_rechargeBtn && m_rechargeBtn) {
    if (mf && mf->IsLoggedIn())
      mf->OpenPaymentPage();
    else
      CLiveRoomCore::Instance().ShowLogin(LOGIN_REASON_LIVEROOM);
  } else if (sender == m_storeBtn && m_storeBtn) {
    if (mf) mf->OpenUrl((GetWebHost() + L"/mall/mall_home.action").c_str(), true);
  } else if (sender == m_sendBtn && m_sendBtn) {
    OnSendGift();
  } else if (sender == m_loginBtn && m_loginBtn) {
    CLiveRoomCore::Instance().ShowLogin(LOGIN_REASON_LIVEROOM);
  } else if (sender == m_leftBtn && m_leftBtn) {
    const int last = LastPage();
    // Pages wrap around: left from page 0 goes to the last one, and right from the last one goes
    // to page 0. A page number past the end, left over from a longer list, also goes to the last
    // page.
    if (m_page > 0 && last > 0 && m_page <= last)
      --m_page;
    else
      m_page = last;
    ShowPage();
  } else if (sender == m_rightBtn && m_rightBtn) {
    m_page = m_page < LastPage() ? m_page + 1 : 0;
    ShowPage();
  } else {
    for (int i = 0; i < kTabCount; ++i) {
      if (sender != m_tabOptions[i] || !m_tabOptions[i]) continue;
      if (i == kWarehouse && !(mf && mf->IsLoggedIn())) {
        // Read before the login, so that Alive can afterwards tell whether the room and this store
        // are still the same ones. Until that test has passed, no member may be used.
        const uintptr_t mark = m_room ? m_room->Mark() : 0;
        CLiveRoomCore::Instance().ShowLogin(LOGIN_REASON_LIVEROOM);
        // A login completed in there enters the room again: this store may
        // be dropped by then.
        if (!CLiveRoomCore::Instance().Alive(m_room, mark, static_cast<IGiftStoreSlot*>(this)))
          return;
        // The tab then opens empty, whether or not the login was completed.
        m_tabs[kWarehouse].clear();
      }
      SelectTab(i);
      return;
    }
  }
}

void CGiftStoreWnd::ShowPage() {
  if (!m_list) return;
  // The handlers of the old controls point into m_tiles, so the list is emptied before the tiles
  // are freed.
  m_list->RemoveAll();
  m_tiles.clear();
  const auto& map = m_tabs[m_tab];
  // A page has the same number of tiles however few gifts are left; slots without a gift are shown
  // disabled.
  for (int i = 0; i < kTilesPerPage; ++i) {
    std::unique_ptr<CGiftOptionItem> item(new CGiftOptionItem(m_hWnd, &m_PaintManager));
    COptionUI* root = item->Root();
    if (!root) continue;
    // The keys of a tab's map run without gaps from 0, so page 2 starts at key 2 * kTilesPerPage.
    auto it = map.find(m_page * kTilesPerPage + i);
    if (it != map.end()) {
      const RespGiftInfo& gift = *it->second;
      item->SetGift(gift);
      root->SetName(gift.giftName);
      root->SetEnabled(true);
      if (m_tab == kWarehouse) {
        // The count ends 39 pixels from the tile's left edge.
        const std::wstring number = std::to_wstring(gift.number);
        root->SetText(number.c_str());
        const int w = TextWidth(&m_PaintManager, number, 1, root->GetTextStyle());
        // A count 14 pixels wide gets a left padding of 25, so it ends at 39 whatever its number
        // of digits.
        root->SetAttribute(L"textpadding", (std::to_wstring(39 - w) + L",27,0,0").c_str());
      }
      if (m_requestPicture) {
        ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext(kPictureTag));
        // The returned number is not kept, because OnGiftIconReady finds the tile by the picture's
        // address.
        m_requestPicture(tag, gift.giftSmallIcon);
      }
    } else {
      root->SetEnabled(false);
    }
    // The first tile starts selected even when it is empty; OnSendGift skips a selected tile
    // without a gift.
    if (i == 0) root->Selected(true);
    m_list->Add(root);
    // The layout holds the control and m_tiles holds the object behind it, and both last until the
    // next ShowPage.
    m_tiles.push_back(std::move(item));
  }
}

void CGiftStoreWnd::OnGiftIconReady(const std::wstring& path, const std::wstring& url) {
  // The warehouse draws the picture at 32 by 32, the other tabs at 40 by 40 with a margin of 2.
  const wchar_t* format = m_tab == kWarehouse ? L"' dest='0,0,32,32'" : L"' dest='2,2,42,42'";
  for (auto& item : m_tiles) {
    const RespGiftInfo* gift = item->Gift();
    // An answer for a page that has been left matches no tile and is dropped, unless a tile now in
    // view uses the same address.
    if (!gift || !item->Root() || wcscasecmp(gift->giftSmallIcon, url.c_str()) != 0) continue;
    item->Root()->SetBkImage((L"file='" + path + format).c_str());
  }
}

void CGiftStoreWnd::OnGiftListResult(const RespGiftInfo* records, int count) {
  m_page = 0;
  // The warehouse is left out, as its gifts come separately through OnMyGiftsResult and AddMyGift.
  for (int t = kCommon; t <= kExclusive; ++t) m_tabs[t].clear();
  for (int i = 0; records && i < count; ++i) {
    const RespGiftInfo& r = records[i];
    int tab = -1;
    // The display type is tested first, so a record with display type 2 and gift type 0 goes to
    // the exclusive tab and not to the common one. Records of other types are left out.
    if (r.displayType == 2)
      tab = kExclusive;
    else if (r.giftType == 0)
      tab = kCommon;
    else if (r.giftType == 1)
      tab = kLucky;
    else if (r.giftType == 1702)
      tab = kActivity;
    else if (r.giftType == 1502)
      tab = kSpecial;
    if (tab < 0) continue;
    auto& map = m_tabs[tab];
    // The map's size before the insert is the next free key, which keeps the keys without gaps and
    // in the server's order.
    map[static_cast<int32_t>(map.size())].reset(new RespGiftInfo(r));
  }
  struct {
    int tab;
    CControlUI* container;
  } const optional[] = {
      {kActivity, m_activityCtl}, {kSpecial, m_specialCtl}, {kExclusive, m_exclusiveCtl}};
  for (const auto& o : optional) {
    if (!m_tabs[o.tab].empty() && m_tabOptions[o.tab] && o.container) {
      m_tabOptions[o.tab]->SetVisible(true);
      o.container->SetVisible(true);
    }
  }
  // The tabs have to be shown before the balance part below, because its widths depend on how many
  // of them are visible.
  if (m_tabOptions[kWarehouse] && m_warehouseCtl) {
    m_tabOptions[kWarehouse]->SetVisible(true);
    m_warehouseCtl->SetVisible(true);
  }
  if (m_room) {
    IOrboMainFrame* mf = MainFrame();
    const RespMyInfo* me = mf ? mf->GetUserInfo() : nullptr;
    if (me) {
      // Shown first, so that the balance at hand is written at once.
      if (m_balanceLabel) m_balanceLabel->SetVisible(true);
      if (m_balanceText) m_balanceText->SetVisible(true);
      if (m_loginBtn) m_loginBtn->SetVisible(false);
      if (m_loginTip) m_loginTip->SetVisible(false);
      // Writes the balance known from the user data right away and then asks for a current one.
      ShowBalance(static_cast<int64_t>(me->jinbi));
      m_room->RequestMyBalance();
    } else {
      // This equals 148 less 34 for each visible optional tab. With activity, special and
      // warehouse visible it is 114 - 34 - 34 = 46.
      int w = TabVisible(m_tabOptions[kActivity]) ? 114 : 148;
      for (int t : {kSpecial, kExclusive, kWarehouse})
        if (TabVisible(m_tabOptions[t])) w -= 34;
      if (m_balanceCtrl) m_balanceCtrl->SetFixedWidth(w);
      if (m_balanceLabel) m_balanceLabel->SetVisible(false);
      if (m_balanceText) m_balanceText->SetVisible(false);
      if (m_loginBtn) m_loginBtn->SetVisible(true);
      if (m_loginTip) m_loginTip->SetVisible(true);
    }
  }
  // A new list starts on the common tab again, and its option is marked to match, since no click
  // does it here.
  m_tab = kCommon;
  if (COptionUI* common =
          m_tabOptions[kCommon]
              ? static_cast<COptionUI*>(m_tabOptions[kCommon]->GetInterface(L"Option"))
              : nullptr)
    common->Selected(true, false);
  ShowPage();
}

void CGiftStoreWnd::OnMyGiftsResult(const RespGiftInfo* records, int count) {
  auto& map = m_tabs[kWarehouse];
  // Gifts with a count of 0 are left out and take no key: counts of 3, 0 and 5 give the keys 0 and
  // 1. Just the map changes here, so the new list appears with the next ShowPage.
  map.clear();
  for (int i = 0; records && i < count; ++i)
    if (records[i].number != 0)
      map[static_cast<int32_t>(map.size())].reset(new RespGiftInfo(records[i]));
}

void CGiftStoreWnd::SetGiftNumber(int number, int giftId) {
  // The count lives twice, in the map and in the tile's own copy. The map serves later pages; the
  // copy is what OnSendGift compares with the wanted count. Other tabs show no count, so their
  // tiles are left alone.
  for (auto& entry : m_tabs[kWarehouse])
    if (entry.second->giftId == giftId) entry.second->number = number;
  if (m_tab != kWarehouse) return;
  for (auto& item : m_tiles) {
    RespGiftInfo* gift = item->Gift();
    if (!gift || gift->giftId != giftId || !item->Root()) continue;
    gift->number = number;
    item->Root()->SetText(std::to_wstring(number).c_str());
  }
}

void CGiftStoreWnd::AddMyGift(const GiftItemInfo& g) {
  auto& map = m_tabs[kWarehouse];
  for (auto& entry : map) {
    if (entry.second->giftId == g.giftId) {
      // The count is replaced, not added to: with 3 in stock and a message that says 5, the result
      // is 5.
      entry.second->number = g.number;
      return;
    }
  }
  std::unique_ptr<RespGiftInfo> r(new RespGiftInfo());
  r->giftId = g.giftId;
  CopyText(r->giftName, g.giftName);
  r->giftPrice = g.price;
  r->giftType = g.giftType;
  r->displayType = g.displayType;
  CopyText(r->giftSmallIcon, g.smallPic);
  CopyText(r->giftBigIcon, g.bigPic);
  CopyText(r->giftClientPic, g.clientPic);
  r->luckyMaster = g.income;
  r->luckyAward = g.maxMultiple;
  r->isLottery = g.isLottery;
  r->incomeRatio = g.incomeRatio;
  CopyText(r->tips, g.tips);
  r->inWeekStar = g.inWeekStar;
  r->number = g.number;
  // A new gift goes to the end, under the next free key.
  map[static_cast<int32_t>(map.size())] = std::move(r);
}

void CGiftStoreWnd::ShowBalance(int64_t balance) {
  // Hidden while nobody is logged in, so a balance that arrives then is ignored.
  if (!m_balanceText || !m_balanceText->IsVisible()) return;
  const std::wstring text = std::to_wstring(balance);
  m_balanceText->SetText(text.c_str());
  int w = TextWidth(&m_PaintManager, text, m_balanceText->GetFont(), m_balanceText->GetTextStyle());
  int total = 184;
  // A number up to 49 wide keeps its own width, a wider one gets 63 and a larger total. With two
  // optional tabs visible, a width of 30 leaves 184 - 68 - 30 = 86 for balance_ctrl, and a width
  // of 60 leaves 200 - 68 - 63 = 69. With all four tabs and a width of 49 the sum is -1, hence the
  // lower limit of 0.
  if (w > 49) {
    total = 200;
    w = 63;
  }
  for (int t : {kActivity, kSpecial, kExclusive, kWarehouse})
    if (TabVisible(m_tabOptions[t])) total -= 34;
  if (m_balanceCtrl) m_balanceCtrl->SetFixedWidth(std::max(total - w, 0));
  m_balanceText->SetFixedWidth(w);
}

void CGiftStoreWnd::AddReceiver(const std::wstring& name, int64_t userId) {
  if (!m_receiverCombo) return;
  // Receivers are told apart by id: two viewers may share a nick.
  const int sel = m_receiverCombo->GetCurSel();
  // Already the chosen receiver: the entry stays where it is, with the name it had.
  if (sel >= 0 && sel < static_cast<int>(m_receivers.size()) && m_receivers[sel].userId == userId)
    return;
  for (size_t i = 0; i < m_receivers.size(); ++i) {
    if (m_receivers[i].userId != userId) continue;
    // Known: moved to the end, under the name it has now.
    m_receivers.erase(m_receivers.begin() + i);
    m_receiverCombo->RemoveAt(static_cast<int>(i));
    m_receivers.push_back({name, userId});
    m_receiverCombo->Add(MakeReceiverItem(name));
    m_receiverCombo->SelectItem(m_receiverCombo->GetCount() - 1);
    return;
  }
  if (m_receiverCombo->GetCount() >= kMaxReceivers && !m_receivers.empty()) {
    // When the list is full, the entry at the front makes room, and that may be the room's master.
    m_receivers.erase(m_receivers.begin());
    m_receiverCombo->RemoveAt(0);
  }
  m_receivers.push_back({name, userId});
  m_receiverCombo->Add(MakeReceiverItem(name));
  m_receiverCombo->SelectItem(m_receiverCombo->GetCount() - 1);
}

int CGiftStoreWnd::OnSendGift() {
  // Returns -1 without a room or a login and 0 in the other cases, so 0 does not mean that a gift
  // was sent.
  if (!m_room) {
    LR_LOG(3) << " | 房间没有初始化成功！";
    return -1;
  }
  IOrboMainFrame* mf = MainFrame();
  if (!mf || !mf->IsLoggedIn()) {
    CLiveRoomCore::Instance().ShowLogin(LOGIN_REASON_LIVEROOM);
    return -1;
  }
  CLiveRoomCore& core = CLiveRoomCore::Instance();
  IOrboReqMethod* method = core.ReqMethod();
  auto* net = core.Network();
  if (!method || !net) return 0;
  const char* sid = net->GetSid();
  // Copied into a string, with an empty one in place of null, so that the requests below have text
  // to pass on.
  const std::string usid = sid ? sid : "";
  ReqTaskContext ctx = MakeReqTaskContext("Send_Gift");
  // Digits at the start count and the rest is ignored: "12a" gives 12, text without digits gives
  // 0. The wide type lets 3000000000 be cut to INT_MAX instead of wrapping to a negative number.
  long long parsed = m_countEdit ? std::wcstoll(m_countEdit->GetText().GetData(), nullptr, 10) : 0;
  const int count =
      static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, parsed)));
  const int sel = m_receiverCombo ? m_receiverCombo->GetCurSel() : -1;
  // With no receiver selected, or none in the list, the id is 0.
  const int64_t receiver =
      sel >= 0 && sel < static_cast<int>(m_receivers.size()) ? m_receivers[sel].userId : 0;
  for (auto& item : m_tiles) {
    const RespGiftInfo* gift = item->Gift();
    // The first selected tile that holds a gift decides, and the loop ends there.
    if (!item->Root() || !item->Root()->IsSelected() || !gift) continue;
    if (m_tab != kWarehouse) {
      method->SendGift(usid.c_str(), count, gift->giftId, receiver, m_room->GetRoomId(), false,
                       &ctx);
    } else if (count > gift->number) {
      if (!CLiveRoomCore::IsBoxOpen(L"送礼失败"))
        core.ShowBox(m_hWnd, 2, L"送礼失败", L"对不起，您的库存不足", nullptr, L"确定", nullptr);
    } else {
      method->SendGift(usid.c_str(), count, gift->giftId, receiver, m_room->GetRoomId(), true,
                       &ctx);
    }
    return 0;
  }
  ShowGiftChoiceTip();
  return 0;
}

void CGiftStoreWnd::ShowGiftChoiceTip() {
  // One tip at a time: further clicks do nothing while it is open. It closes itself, and the same
  // object then creates a new window.
  if (IsWindow(m_choiceTip.GetHWND()) || !m_sendBtn) return;
  if (!m_choiceTip.Create(m_hWnd, L"", kTipStyle, 0, 0, 0, 0, 0)) return;
  const RECT b = m_sendBtn->GetPos();
  const int m = (b.left + b.right) / 2;
  // The tip is 140 wide and centred over the button. For a button from 400 to 480 with its top at
  // 300 it runs from 370 to 510 and from 257 to 304, in the store's coordinates.
  const RECT rc = ToScreen(m_hWnd, RECT{m - 70, b.top - 47, m + 70, b.top});
  MoveWindow(m_choiceTip.GetHWND(), rc.left, rc.top + 4, 140, 47, FALSE);
  m_choiceTip.ShowWindow(true, false);
}

bool CGiftStoreWnd::ShowRunwayTip(void* param) {
  TEventUI* event = static_cast<TEventUI*>(param);
  if (!event || event->pSender != m_runwayBtn || !m_runwayBtn) return true;
  if (!m_runwayTip) {
    // The price is read from the room at the first hover and is part of the tip's text from then
    // on. Without a room it is 0.
    m_runwayTip.reset(new CSendRunwayTipDlg(m_room ? m_room->RoomInfo().confInfo.track : 0));
    if (!m_runwayTip->Create(m_hWnd, L"", kTipStyle, 0, 0, 0, 0, 0)) return true;
  } else if (!IsWindow(m_runwayTip->GetHWND())) {
    return true;
  }
  const RECT b = m_runwayBtn->GetPos();
  const int m = (b.left + b.right) / 2;
  const RECT rc = ToScreen(m_hWnd, RECT{m - 152, b.top - 47, m + 152, b.top});
  MoveWindow(m_runwayTip->GetHWND(), rc.left, rc.top + 4, 304, 47, FALSE);
  m_runwayTip->ShowWindow(true, false);
  return true;
}

bool CGiftStoreWnd::HideRunwayTip(void*) {
  if (m_runwayTip && IsWindow(m_runwayTip->GetHWND())) m_runwayTip->ShowWindow(false, true);
  return true;
}

void CGiftStoreWnd::FollowPlaceholder(CPaintManagerUI* roomPm) {
  m_roomPm = roomPm;
  m_placeholder = roomPm ? roomPm->FindControl(L"GiftStore") : nullptr;
  if (!m_placeholder) return;
  m_placeholder->OnSize += MakeDelegate(this, &CGiftStoreWnd::OnPlaceholderSized);
  // Called once at once, since OnSize reports only later layouts and the placeholder may already
  // have its place.
  MoveOntoPlaceholder();
}

bool CGiftStoreWnd::OnPlaceholderSized(void*) {
  MoveOntoPlaceholder();
  return true;
}

void CGiftStoreWnd::MoveOntoPlaceholder() {
  if (!m_placeholder || !IsWindow(m_hWnd)) return;
  const RECT rc = m_placeholder->GetPos();
  // Before the room's first layout the placeholder has no area. The store then keeps its current
  // place instead of shrinking to nothing.
  if (rc.right <= rc.left || rc.bottom <= rc.top) return;
  ::MoveWindow(m_hWnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}
