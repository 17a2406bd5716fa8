/*
 * Turns one user-detail record into control states of two windows: controls are looked up by name
 * in the loaded skin, so the window must be created before it is filled. Small shared helpers set
 * the number, badges, levels and medals. The card also counts badges and medals as it goes, and
 * that count picks the row of each medal and then the window size. The avatar is set separately
 * through SetAvatar. A click on the card goes back to the list model, until DetachModel clears
 * that pointer.
 */
#include "UserCardWnd.h"

#include <cwchar>
#include <ctime>

#include "IOrboMainFrame.h"
#include "LiveRoomCore.h"
#include "UserListLogic.h"

using namespace DuiLib;

namespace {

const wchar_t kDefaultFace[] = L"UserListWnd\\defaultface.png";
// A medal goes into the second row from this count of badges and medals on.
const int kSecondRowFrom = 7;

CControlUI* Find(CPaintManagerUI& pm, const wchar_t* name) { return pm.FindControl(name); }

void SetPicture(CControlUI* c, const wchar_t* folder, int value) {
  wchar_t buf[64];
  swprintf(buf, 64, L"UserListWnd\\%ls\\%d.png", folder, value);
  c->SetBkImage(buf);
  c->SetVisible(true);
}

// The rules both windows share; each skips a missing control.
void SetRoomNumber(CPaintManagerUI& pm, int64_t masterNo) {
  if (CControlUI* c = Find(pm, L"prenum_lab")) c->SetText(std::to_wstring(masterNo).c_str());
}

// The index is the picture's file name, so 0 loads other\0.png and 1 loads other\1.png; a negative
// index hides the badge.
void SetVip(CPaintManagerUI& pm, int index) {
  CControlUI* c = Find(pm, L"vip_ctl");
  if (!c) return;
  if (index >= 0)
    SetPicture(c, L"other", index);
  else
    c->SetVisible(false);
}

// Pictures are used for levels 1 to 35 inclusive. Callers pass 0 to hide the control.
void SetLevel(CPaintManagerUI& pm, const wchar_t* name, const wchar_t* folder, int level) {
  CControlUI* c = Find(pm, name);
  if (!c) return;
  if (level >= 1 && level <= 35)
    SetPicture(c, folder, level);
  else
    c->SetVisible(false);
}

// Shows or hides a badge; true when shown.
bool SetShown(CPaintManagerUI& pm, const wchar_t* name, bool show) {
  // The result is what was asked for, even if the skin lacks the control, so the card's count
  // depends on the record alone.
  if (CControlUI* c = Find(pm, name)) c->SetVisible(show);
  return show;
}

// Returns a new item that belongs to nobody until the caller adds it to a row, or null when the
// item's XML cannot be built.
CControlUI* MakeMedalItem(CPaintManagerUI& pm, const std::wstring& picture,
                          const RespMedalInfo& m) {
  CDialogBuilder builder;
  CControlUI* item = builder.Create(L"UserListWnd/MedalItem.xml", nullptr, nullptr, &pm);
  if (!item) return nullptr;
  item->SetBkImage(picture.c_str());
  wchar_t tip[1024];
  // %ls means a wide string in every C runtime, while plain %s in a wide format does not.
  swprintf(tip, 1024, L"%ls：%ls", m.medalName, m.desc);
  item->SetToolTip(tip);
  return item;
}

// Without a main frame the path is empty, and both Fill methods skip a medal whose path is empty.
std::wstring MedalPicture(const RespMedalInfo& m) {
  IOrboMainFrame* mf = CLiveRoomCore::Instance().MainFrame();
  return mf ? mf->GetMedalPicturePath(m.clientPic) : std::wstring();
}

}  // namespace

namespace usercard {

std::wstring BirthdayText(const std::wstring& birthday) {
  int year = 0, month = 0, day = 0;
  // The widths split digits that have no separators: "19900215" reads as 1990, 2, 15 and gives
  // 1990年02月15日. "1990" yields only one field and "19901301" has month 13, so both take the
  // fallback.
  const int read = std::swscanf(birthday.c_str(), L"%4d%2d%2d", &year, &month, &day);
  if (read != 3 || year <= 0 || month < 1 || month > 12 || day < 1 || day > 31) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    year = local.tm_year + 1900;
    month = 1;
    day = 1;
  }
  wchar_t buf[64];
  swprintf(buf, 64, L"%d年%02d月%02d日", year, month, day);
  return buf;
}

std::wstring SexText(int sex) {
  if (sex == 0) return L"女";
  if (sex == 1) return L"男";
  return L"";
}

}  // namespace usercard

// --- card --------------------------------------------------------------------

CUserCardWnd::~CUserCardWnd() = default;

// Held for the whole message, so a room left from inside a handler is not torn down while this
// window's code is still on the stack.
LRESULT CUserCardWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;
  return CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
}

// Escape only hides the card; the window stays for the next Fill.
LRESULT CUserCardWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam == VK_ESCAPE) {
    ShowWindow(false, false);
    return TRUE;
  }
  return FALSE;
}

void CUserCardWnd::InitWindow() {}

int CUserCardWnd::Fill(const RespUserTabInfo& r, int x, int y) {
  // One card serves user after user, so whatever the medal rows still hold from the last fill is
  // hidden before new items are added.
  for (const wchar_t* row : {L"horizontal1", L"horizontal2"}) {
    auto* box = dynamic_cast<CContainerUI*>(Find(m_PaintManager, row));
    if (!box) continue;
    for (int i = 0; i < box->GetCount(); ++i) box->GetItemAt(i)->SetVisible(false);
  }
  m_userId = r.masterId;
  SetAvatar(L"");
  if (CControlUI* name = Find(m_PaintManager, L"name_btn")) name->SetText(r.masterNick);
  SetRoomNumber(m_PaintManager, r.masterNo);
  int n = 0;
  // Bit 32 wins over bit 16: an identity of 48 shows picture 0 and counts once.
  if (r.identity & 32) {
    SetVip(m_PaintManager, 0);
    ++n;
  } else if (r.identity & 16) {
    SetVip(m_PaintManager, 1);
    ++n;
  } else {
    SetVip(m_PaintManager, -1);
  }
  n += SetShown(m_PaintManager, L"patrol_ctl", (r.identity & 8) != 0);
  n += SetShown(m_PaintManager, L"proxy_ctl", (r.identity & 4) != 0);
  n += SetShown(m_PaintManager, L"roommgr_ctl", r.isManager);
  // Hidden first, because the card may still show the last user's level and the next step runs
  // only with bit 2 set.
  SetLevel(m_PaintManager, L"artistlev_ctl", L"artist", 0);
  if (r.identity & 2) {
    SetLevel(m_PaintManager, L"artistlev_ctl", L"artist", r.masterLevel);
    ++n;
  }
  SetLevel(m_PaintManager, L"wealthlev_ctl", L"wealth", r.fanLevel);
  // Counted whatever the level, so the count is at least 1.
  ++n;
  if (CLiveRoomCore::Instance().MainFrame()) {
    auto* first = dynamic_cast<CContainerUI*>(Find(m_PaintManager, L"horizontal1"));
    auto* second = dynamic_cast<CContainerUI*>(Find(m_PaintManager, L"horizontal2"));
    for (const RespMedalInfo& m : r.medalList) {
      const std::wstring picture = MedalPicture(m);
      if (picture.empty()) continue;
      // Counted before the row is chosen. With three badges, medals 4, 5 and 6 go into the first
      // row and the next, number 7, opens the second.
      ++n;
      CContainerUI* row = n < kSecondRowFrom ? first : second;
      if (!row) continue;
      if (CControlUI* item = MakeMedalItem(m_PaintManager, picture, m)) row->Add(item);
    }
  }
  // A count of 5 gives 181 x 101, 6 gives 190 x 101 and 7 gives 190 x 125. The extra height starts
  // with the first medal of the second row, so this limit and kSecondRowFrom must change together.
  const int width = n < 6 ? 181 : 190;
  const int height = n > 6 ? 125 : 101;
  // Beside the user's row, but inside the main window: a card by a row at
  // the window's edge would reach off it.
  POINT at{x, y};
  // The owner may itself be a child window, so its top-level ancestor supplies the bounds. These
  // are screen coordinates, and x and y must be too. With no owner the card stays at the given
  // point.
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (HWND main = owner ? ::GetAncestor(owner, GA_ROOT) : nullptr) {
    RECT bounds{};
    ::GetWindowRect(main, &bounds);
    at = UiPlaceInside(at, SIZE{width, height}, bounds);
  }
  // Placed and shown without the focus, also when filled again while shown:
  // it comes while the pointer rests on the list, and the keys a person is
  // giving the list must stay there.
  ::SetWindowPos(m_hWnd, nullptr, at.x, at.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(true, false);
  return n;
}

// An empty path falls back to the default face here, while the detail window passes its path on
// unchanged.
void CUserCardWnd::SetAvatar(const std::wstring& path) {
  if (CControlUI* face = Find(m_PaintManager, L"userface_ctl"))
    face->SetBkImage(path.empty() ? kDefaultFace : path.c_str());
}

void CUserCardWnd::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name != L"name_btn" && name != L"userface_btn") return;
  // Model and user are copied before the call, which may open a dialog and run other messages. The
  // window is tested afterwards because it may be gone by then. A detached model leaves only the
  // hiding.
  CUserListLogic* model = m_model;
  const int64_t user = m_userId;
  if (model) model->DealMenuUserInfo(user);
  if (::IsWindow(m_hWnd)) ShowWindow(false, false);
}

// --- detail window -----------------------------------------------------------

CUserInfoWnd::~CUserInfoWnd() = default;

// Meant for one fill per window: ShowUserInfoWnd creates a new one for each record, so medals are
// only added here and old ones are never cleared. There is a single medal row and no count, as the
// size does not depend on it.
void CUserInfoWnd::Fill(const RespUserTabInfo& r) {
  if (CControlUI* name = Find(m_PaintManager, L"name_lab")) name->SetText(r.masterNick);
  SetRoomNumber(m_PaintManager, r.masterNo);
  if (r.identity & 32)
    SetVip(m_PaintManager, 0);
  else if (r.identity & 16)
    SetVip(m_PaintManager, 1);
  SetShown(m_PaintManager, L"patrol_ctl", (r.identity & 8) != 0);
  SetShown(m_PaintManager, L"proxy_ctl", (r.identity & 4) != 0);
  SetShown(m_PaintManager, L"roommgr_ctl", r.isManager);
  // Level 0 hides the control, so it appears only when bit 2 is set and the level has a picture.
  SetLevel(m_PaintManager, L"artistlev_ctl", L"artist", 0);
  if (r.identity & 2) SetLevel(m_PaintManager, L"artistlev_ctl", L"artist", r.masterLevel);
  SetLevel(m_PaintManager, L"wealthlev_ctl", L"wealth", r.fanLevel);
  if (auto* row = dynamic_cast<CContainerUI*>(Find(m_PaintManager, L"horizontal"))) {
    for (const RespMedalInfo& m : r.medalList) {
      const std::wstring picture = MedalPicture(m);
      if (picture.empty()) continue;
      if (CControlUI* item = MakeMedalItem(m_PaintManager, picture, m)) row->Add(item);
    }
  }
  if (CControlUI* c = Find(m_PaintManager, L"sex_lab"))
    c->SetText(usercard::SexText(r.sex).c_str());
  if (CControlUI* c = Find(m_PaintManager, L"birthday_lab"))
    c->SetText(usercard::BirthdayText(r.birthday).c_str());
  if (CControlUI* c = Find(m_PaintManager, L"add_lab")) c->SetText(r.address);
  if (CControlUI* c = Find(m_PaintManager, L"constellation_lab"))
    c->SetText(CUserListLogic::ConstellationName(r.constellation).c_str());
}

void CUserInfoWnd::SetAvatar(const std::wstring& path) {
  if (CControlUI* face = Find(m_PaintManager, L"userface_ctl")) face->SetBkImage(path.c_str());
}
