/*
 * Fills the settings tabs from the user record and the local settings, detects what the user
 * changed and saves it. Profile and cloaking changes go out as requests, answered later through
 * OnUpdateUserInfoResult and OnHiddenResult; the start, login and close options are stored at
 * once. m_user is both the source of the fields and the reference for most change checks, so
 * HasChanges stays true until a result handler has updated it. While code fills the lists,
 * m_initialised is false and Notify ignores their selection events.
 */
#include "dialogs/SettingDlg.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "dialogs/AvatarDlg.h"
#include "INetwork.h"
#include "IOrboReqCore.h"
#include "core/MainFrameLog.h"
#include "windows/MainWindow.h"
#include "core/MainWndCore.h"
#include "windows/MessageBox.h"
#include "stores/ProfileRules.h"
#include "dialogs/Remind.h"
#include "stores/Settings.h"
#include "stores/WebAddress.h"
#include "rc/IRcMgr.h"
#include "util/FilePathUtil.h"
#include "util/JsonRead.h"
#include "util/StringEncoding.h"

#define SETTING_LOG(level) MF_LOG(level, "SettingDlg")

namespace mainframe {

namespace {

const DWORD kDialogStyle = 0x96C80000;
const wchar_t kDefaultAvatar[] = L"SettingDlg/user_image.png";
const size_t kMaxProvincesChars = 102400;
const int kDecoratedNumberKind = 7;

// The position in this array is also the page index: InitWindow stores it as the button's tag, and
// OnClick passes that tag to the tab layout. The order must therefore match the TAB_ constants.
const wchar_t* const kTabButtons[] = {L"btnPersonalInfo", L"btnPrivacySetting", L"btnBaseSetting",
                                      L"btnAboutInfo"};
const wchar_t* const kViewLabels[] = {L"labNickName", L"labGender", L"labBirthday", L"labLocation",
                                      L"labConstellation"};
const wchar_t* const kEditGroups[] = {L"vNickName", L"vGender", L"hBirthday", L"hLocation",
                                      L"vConstellation"};
// Lists whose selection belongs to the profile; Notify re-evaluates the Apply button when one of
// them changes.
const wchar_t* const kProfileLists[] = {
    L"editGender",           L"combBirthdyYear",  L"combBirthdyMon",   L"combBirthdyDay",
    L"combLocationProvince", L"combLocationCity", L"combConstellation"};

// Identity bits of the user record.
const int kArtisan = 2, kAgent = 4, kPatrol = 8, kYellowVip = 16, kPurpleVip = 32;

// Empty unless it was set explicitly; CheckUpdate then takes the application's bin folder.
std::wstring& UpdaterFolder() {
  static std::wstring folder;
  return folder;
}

// The open dialog for picture completions, which may come after it closed.
CSettingDlg* g_openDialog = nullptr;
// Zero stands for no open dialog. g_nextSerial is incremented before use, so the first dialog gets
// 1 and no dialog starts out with 0.
uint64_t g_openSerial = 0;
uint64_t g_nextSerial = 0;

// Receives finished number pictures on behalf of the dialog. The one instance is global, so the
// pointer stored in a completion stays valid after the dialog has closed; user carries the
// dialog's serial, not an address.
class CNumberPictureSink {
 public:
  void OnReady(boost::shared_ptr<RcMgr::RcInfo> info, void* user) {
    if (!info || info->getState() != RcMgr::RC_STATE_READY) return;
    CSettingDlg::OnNumberPicture(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)),
                                 info->getLocalPath());
  }
};
CNumberPictureSink g_numberSink;

// The tag holds the item's real value. It is widened through intptr_t, so SelectedTag gets the
// same int back, negative values included.
void AddItem(DuiLib::CComboUI* combo, const std::wstring& text, int tag, bool tooltip = false,
             bool ellipsis = false) {
  auto* item = new DuiLib::CListLabelElementUI;
  item->SetText(text.c_str());
  item->SetTag(static_cast<UINT_PTR>(static_cast<intptr_t>(tag)));
  if (tooltip) item->SetToolTip(text.c_str());
  if (ellipsis) item->SetAttribute(L"endellipsis", L"true");
  combo->Add(item);
}

// Returns 0 for a missing list or no selection, which is also the tag of the second gender entry.
// Callers that must tell these apart check GetCurSel as well.
int SelectedTag(DuiLib::CComboUI* combo) {
  if (!combo || combo->GetCurSel() < 0) return 0;
  DuiLib::CControlUI* item = combo->GetItemAt(combo->GetCurSel());
  return item ? static_cast<int>(static_cast<intptr_t>(item->GetTag())) : 0;
}

// Selects the item with the tag; none when no item has it.
bool SelectByTag(DuiLib::CComboUI* combo, int tag) {
  if (!combo) return false;
  for (int i = 0; i < combo->GetCount(); ++i) {
    DuiLib::CControlUI* item = combo->GetItemAt(i);
    if (item && static_cast<int>(static_cast<intptr_t>(item->GetTag())) == tag) {
      combo->SelectItem(i);
      return true;
    }
  }
  combo->SelectItem(-1);
  return false;
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 124 means 2024.
  return local.tm_year + 1900;
}

std::wstring Json2Wide(const Json::Value& v) {
  return v.isString() ? Util::StringEncoding::utf8ToUnicode(v.asString()) : std::wstring();
}

// A missing or non-integer value reads as 0, so a damaged entry in the province file does not stop
// the others from loading.
int JsonInt(const Json::Value& v) { return v.isInt() ? v.asInt() : 0; }

}  // namespace

CSettingDlg::CSettingDlg(CMainWindow* hall, RespMyInfo* user, const std::wstring& avatarFile,
                         int tab, const std::map<int, RespMedalInfo>& medals)
    : m_hall(hall),
      m_user(user),
      m_avatarFile(avatarFile),
      m_tab(tab),
      m_medals(medals),
      m_serial(++g_nextSerial) {}

// Unregisters only itself: if another dialog has registered since, that registration stays.
CSettingDlg::~CSettingDlg() {
  if (g_openDialog == this) {
    g_openDialog = nullptr;
    g_openSerial = 0;
  }
}

UINT CSettingDlg::GetClassStyle() const { return kDialogClassStyle; }

void CSettingDlg::SetUpdaterFolderForTests(const std::wstring& folder) { UpdaterFolder() = folder; }

// Delivers a number picture that may arrive long after it was requested. The serial has to match
// the open dialog's; a picture requested by an earlier dialog is dropped, even if a new dialog
// sits at the same address.
void CSettingDlg::OnNumberPicture(uint64_t serial, const std::wstring& file) {
  CSettingDlg* dlg = g_openDialog;
  if (!dlg || serial != g_openSerial || !::IsWindow(dlg->GetHWND())) return;
  if (DuiLib::CControlUI* gif = dlg->C(L"gifAccountNo")) {
    gif->SetAttribute(L"play", L"true");
    gif->SetAttribute(L"normalgiffile", file.c_str());
  }
}

// Gives null when the control is absent from the skin or is not a combo box, so a changed skin
// file costs a field and not a crash. Callers have to test the result.
DuiLib::CComboUI* CSettingDlg::Combo(const wchar_t* name) {
  DuiLib::CControlUI* c = C(name);
  return c ? static_cast<DuiLib::CComboUI*>(c->GetInterface(L"Combo")) : nullptr;
}

DuiLib::COptionUI* CSettingDlg::Option(const wchar_t* name) {
  DuiLib::CControlUI* c = C(name);
  return c ? static_cast<DuiLib::COptionUI*>(c->GetInterface(L"Option")) : nullptr;
}

bool CSettingDlg::IsOptionSelected(const wchar_t* name) {
  DuiLib::COptionUI* o = Option(name);
  return o && o->IsSelected();
}

void CSettingDlg::SelectOption(const wchar_t* name, bool selected) {
  if (DuiLib::COptionUI* o = Option(name)) o->Selected(selected, false);
}

// ------------------------------------------------------------ set-up

void CSettingDlg::InitWindow() {
  g_openDialog = this;
  g_openSerial = m_serial;
  for (int i = 0; i < 4; ++i) {
    if (DuiLib::CControlUI* c = C(kTabButtons[i])) c->SetTag(static_cast<UINT_PTR>(i));
  }
  if (DuiLib::CControlUI* apply = C(L"btnApply")) apply->SetEnabled(false);
  // The order matters: provinces are loaded before FillProvinces uses them, and the lists are
  // filled before DataInit, which selects items by tag and would find nothing in an empty list.
  LoadProvinces();
  FillLists();
  // A tab number outside the known range opens the personal page, which also keeps the index into
  // kTabButtons valid.
  if (m_tab < TAB_PERSONAL || m_tab > TAB_ABOUT) m_tab = TAB_PERSONAL;
  if (auto* tabs = static_cast<DuiLib::CTabLayoutUI*>(C(L"tabSettingSwitch")))
    tabs->SelectItem(m_tab);
  SelectOption(kTabButtons[m_tab], true);
  if (DuiLib::CControlUI* bottom = C(L"btnsBottom")) bottom->SetVisible(m_tab != TAB_ABOUT);
  FillProvinces();
  DataInit();
  // From here on selections come from the user. Set earlier, the events raised during filling
  // would have made Notify rebuild lists and re-evaluate Apply on half-filled fields.
  m_initialised = true;
}

void CSettingDlg::LoadProvinces() {
  // Reset first, so every early return leaves no array behind; FillProvinces and RebuildCities
  // then simply leave their lists empty.
  m_provinces = Json::Value();
  const std::wstring text =
      DuiLib::CMarkup::LoadUTF8FileContent(L"SettingDlg\\provinces_info.json").str();
  if (text.empty() || text.size() > kMaxProvincesChars) return;
  Util::JsonRead::Options options;
  // Roomy enough for every text that passed the length check: a UTF-16 unit takes at most three
  // bytes in UTF-8, so 102400 characters give at most 307200 bytes against a limit of 409600.
  options.maxBytes = kMaxProvincesChars * 4;
  options.maxDepth = 8;
  Json::Value doc;
  if (Util::JsonRead::Parse(Util::StringEncoding::unicodeToUtf8(text), doc, options) !=
      Util::JsonRead::JR_OK) {
    SETTING_LOG(3) << "CSettingDlg::LoadProvinces"
                   << " | provinces file unreadable.";
    return;
  }
  if (doc.isObject() && doc["ProvinceArray"].isArray()) m_provinces = doc["ProvinceArray"];
}

// The tags are the plain values, not positions: the item for 1990 has tag 1990 and March has tag
// 3. SelectedTag thus yields numbers that go straight into the birthday and the request.
void CSettingDlg::FillLists() {
  if (DuiLib::CComboUI* gender = Combo(L"editGender")) {
    gender->RemoveAll();
    AddItem(gender, L"男", 1);
    AddItem(gender, L"女", 0);
  }
  if (DuiLib::CComboUI* years = Combo(L"combBirthdyYear")) {
    years->RemoveAll();
    const int last = CurrentYear();
    for (int y = 1900; y <= last; ++y) AddItem(years, std::to_wstring(y) + L"年", y);
  }
  if (DuiLib::CComboUI* months = Combo(L"combBirthdyMon")) {
    months->RemoveAll();
    for (int m = 1; m <= 12; ++m) AddItem(months, std::to_wstring(m) + L"月", m);
  }
  if (DuiLib::CComboUI* signs = Combo(L"combConstellation")) {
    signs->RemoveAll();
    for (int s = 1; s <= 12; ++s) AddItem(signs, profile::StarSignName(s), s);
  }
}

void CSettingDlg::FillProvinces() {
  DuiLib::CComboUI* provinces = Combo(L"combLocationProvince");
  if (!provinces) return;
  provinces->RemoveAll();
  if (!m_provinces.isArray()) return;
  for (const Json::Value& p : m_provinces) {
    if (!p.isObject()) continue;
    AddItem(provinces, Json2Wide(p["name"]), JsonInt(p["code"]), true);
  }
}

// Replaces the city list with that of the selected province and preselects its first city. The old
// cities are removed before the checks, so with no province selected the list ends up empty.
void CSettingDlg::RebuildCities() {
  DuiLib::CComboUI* provinces = Combo(L"combLocationProvince");
  DuiLib::CComboUI* cities = Combo(L"combLocationCity");
  if (!provinces || !cities) return;
  cities->RemoveAll();
  const int provinceCode = SelectedTag(provinces);
  // The selection is tested separately because SelectedTag also returns 0 for a province without a
  // usable code.
  if (provinces->GetCurSel() < 0 || !m_provinces.isArray()) return;
  for (const Json::Value& p : m_provinces) {
    if (!p.isObject() || JsonInt(p["code"]) != provinceCode || !p["citys"].isArray()) continue;
    for (const Json::Value& c : p["citys"]) {
      if (c.isObject()) AddItem(cities, Json2Wide(c["name"]), JsonInt(c["code"]), true, true);
    }
    break;
  }
  if (cities->GetCount() > 0) cities->SelectItem(0);
}

void CSettingDlg::RebuildDays() {
  DuiLib::CComboUI* days = Combo(L"combBirthdyDay");
  if (!days) return;
  // Read before RemoveAll, which would lose the selection.
  const int keep = SelectedTag(days);
  const int count = profile::DaysOfMonth(SelectedTag(Combo(L"combBirthdyYear")),
                                         SelectedTag(Combo(L"combBirthdyMon")));
  days->RemoveAll();
  for (int d = 1; d <= count; ++d) AddItem(days, std::to_wstring(d) + L"日", d);
  // A day the month no longer has becomes its last day: with no day the
  // platform would be sent a birthday like "20000200".
  if (keep > 0 && count > 0) days->SelectItem((keep < count ? keep : count) - 1);
}

// Follows a change of month or day. Picking a sign directly does not come through here, so the
// user's own choice stands until the date changes again. Without a valid sign for the date the old
// one is kept.
void CSettingDlg::SetStarSignFromDate() {
  DuiLib::CComboUI* months = Combo(L"combBirthdyMon");
  if (!months || months->GetCurSel() < 0) return;
  const int sign = profile::StarSignOf(SelectedTag(months), SelectedTag(Combo(L"combBirthdyDay")));
  if (sign > 0) SelectByTag(Combo(L"combConstellation"), sign);
}

// Joins province and city. Where the city carries the province's own code, the province name
// stands alone: codes 11 and 11 give one name, while 44 and 4401 give both names in a row. Without
// both selections the text is empty.
std::wstring CSettingDlg::LocationText() {
  DuiLib::CComboUI* provinces = Combo(L"combLocationProvince");
  DuiLib::CComboUI* cities = Combo(L"combLocationCity");
  if (!provinces || provinces->GetCurSel() < 0 || !cities || cities->GetCurSel() < 0)
    return std::wstring();
  const std::wstring province = provinces->GetItemAt(provinces->GetCurSel())->GetText().str();
  if (SelectedTag(cities) == SelectedTag(provinces)) return province;
  return province + cities->GetItemAt(cities->GetCurSel())->GetText().str();
}

std::wstring CSettingDlg::NicknameText() {
  DuiLib::CControlUI* edit = C(L"editNickName");
  return edit ? edit->GetText().str() : std::wstring();
}

// ------------------------------------------------------------ filling

void CSettingDlg::DataInit() {
  if (m_avatarFile.empty()) m_avatarFile = kDefaultAvatar;
  if (DuiLib::CControlUI* head = C(L"hUserHeadImage")) head->SetBkImage(m_avatarFile.c_str());
  if (!m_user) return;
  if (DuiLib::CControlUI* name = C(L"labUserName")) name->SetText(m_user->masterNick);

  wchar_t number[32];
  swprintf(number, 32, L"%lld", static_cast<long long>(m_user->masterNo));
  // An account number with a decoration is shown on the animated control and the plain label is
  // hidden. The digits are set right away; the picture follows through OnNumberPicture once the
  // resource is ready.
  if (m_user->masterNoIcon[0]) {
    if (DuiLib::CControlUI* gif = C(L"gifAccountNo")) {
      gif->SetText(number);
      gif->SetVisible(true);
    }
    if (DuiLib::CControlUI* mark = C(L"ctlAccountNo")) mark->SetVisible(true);
    if (DuiLib::CControlUI* label = C(L"labAccountNo")) label->SetVisible(false);
    void* found = nullptr;
    IAPP_interface::IAppCore* core = CMainWndCore::Instance().AppCore();
    auto* rc = core && core->QueryComponent(L"call_orborccore", &found) == 0
                   ? static_cast<RcMgr::IRcMgr*>(found)
                   : nullptr;
    if (rc) {
      RcMgr::RcCompletion completion;
      completion += std::make_pair(&g_numberSink, &CNumberPictureSink::OnReady);
      // The serial, not the dialog: the picture may come after it closed.
      rc->RequestResource(m_user->masterNoIcon, kDecoratedNumberKind, completion,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(m_serial)), 1, 1);
    } else {
      SETTING_LOG(3) << "CSettingDlg::DataInit"
                     << " | pIRcMgr is null.";
    }
  } else if (DuiLib::CControlUI* label = C(L"labAccountNo")) {
    label->SetText(number);
  }

  if (DuiLib::CControlUI* coins = C(L"labHapplyCurrency")) {
    wchar_t text[32];
    swprintf(text, 32, L"%ld", static_cast<long>(m_user->jinbi));
    coins->SetText(text);
  }
  ShowBadges();
  FillPersonalInfo();

  SelectOption(L"optCloaking", m_user->hidden == 1);
  // The option is enabled for these identities; for others it stays as the skin file defines it.
  if ((m_user->identity & (kPurpleVip | kPatrol)) != 0) {
    if (DuiLib::CControlUI* c = C(L"optCloaking")) c->SetEnabled(true);
  }
  // These snapshots are what BaseChanged compares with; SaveBaseSettings moves them forward after
  // storing.
  m_snapAutoStart = IsAutoRunEnabled(Util::FilePathUtil::GetExePath().c_str());
  m_snapAutoLogin = GetAutoLogin();
  m_snapHideWhenClose = GetHideWhenClose();
  SelectOption(L"optAutoStart", m_snapAutoStart);
  SelectOption(L"optAutoLogin", m_snapAutoLogin);
  SelectOption(m_snapHideWhenClose ? L"optHideWhenClose" : L"optExitWhenClose", true);
  if (DuiLib::CControlUI* version = C(L"labVersion")) {
    version->SetText((L"当前版本 : V" + GetProgramVersionText()).c_str());
  }
}

// Makes the badges visible that the identity bits, levels and medals call for. The helper
// remembers the first badge shown, whichever that is, so its left padding can be removed at the
// end and the row starts flush with the edge.
void CSettingDlg::ShowBadges() {
  DuiLib::CControlUI* first = nullptr;
  auto show = [&](DuiLib::CControlUI* c) {
    if (!c) return;
    c->SetVisible(true);
    if (!first) first = c;
  };
  const int id = m_user->identity;
  if (id & kPurpleVip)
    show(C(L"btnPurpleVip"));
  else if (id & kYellowVip)
    show(C(L"btnYellowVip"));
  if (id & kPatrol) show(C(L"ctlPatrol"));
  if (id & kAgent) show(C(L"ctlAgent"));
  // Levels 0 to 25 are still pictures and 26 to 35 animations, each with its own control: wealth
  // level 25 uses SettingDlg/wealth_level_icons/25.png on ctlWealthLevel, level 26 uses 26.gif on
  // btnWealthLevel. Values outside 0 to 35 show no badge.
  auto level = [&](int value, const wchar_t* folder, const wchar_t* still, const wchar_t* moving) {
    if (value < 0 || value > 35) return;
    wchar_t path[128];
    swprintf(path, 128, L"SettingDlg/%ls/%d.%ls", folder, value, value < 26 ? L"png" : L"gif");
    if (value < 26) {
      if (DuiLib::CControlUI* c = C(still)) {
        c->SetBkImage(path);
        show(c);
      }
    } else if (DuiLib::CControlUI* c = C(moving)) {
      if (auto* gif = static_cast<DuiLib::CButtonGifUI*>(c->GetInterface(L"ButtonGif")))
        gif->SetNormalGifFile(path);
      c->SetAttribute(L"play", L"true");
      show(c);
    }
  };
  // The glory level is shown for artisans only; the wealth level below does not depend on the
  // identity.
  if (id & kArtisan)
    level(m_user->masterLevel, L"artisan_level_icons", L"ctlGloryLevel", L"btnGloryLevel");
  level(m_user->fanLevel, L"wealth_level_icons", L"ctlWealthLevel", L"btnWealthLevel");
  const wchar_t* medals[] = {L"ctlMedal1", L"ctlMedal2", L"ctlMedal3"};
  // All three places are hidden first, so one without a medal entry or without a picture stays
  // hidden. Keys 0 to 2 of the medal map choose the place.
  for (const wchar_t* name : medals) {
    if (DuiLib::CControlUI* c = C(name)) c->SetVisible(false);
  }
  for (int i = 0; i < 3; ++i) {
    auto it = m_medals.find(i);
    if (it == m_medals.end()) continue;
    const std::wstring picture = CMainWndCore::Instance().GetMedalPicturePath(it->second.clientPic);
    DuiLib::CControlUI* c = C(medals[i]);
    if (picture.empty() || !c) continue;
    c->SetBkImage(picture.c_str());
    wchar_t tip[700];
    swprintf(tip, 700, L"%ls：%ls", it->second.medalName, it->second.desc);
    c->SetToolTip(tip);
    show(c);
  }
  if (first) {
    RECT padding = first->GetPadding();
    padding.left = 0;
    first->SetPadding(padding);
  }
}

// Writes the record into both the view labels and the edit controls. It runs at set-up and again
// after a successful save, with m_initialised false both times, so it has to rebuild the dependent
// lists itself.
void CSettingDlg::FillPersonalInfo() {
  if (!m_user) return;
  if (DuiLib::CControlUI* c = C(L"labNickName")) c->SetText(m_user->masterNick);
  if (DuiLib::CControlUI* c = C(L"editNickName")) c->SetText(m_user->masterNick);

  DuiLib::CComboUI* gender = Combo(L"editGender");
  SelectByTag(gender, m_user->sex);
  if (gender && gender->GetCurSel() >= 0) {
    if (DuiLib::CControlUI* c = C(L"labGender"))
      c->SetText(gender->GetItemAt(gender->GetCurSel())->GetText());
  }

  int year = 0, month = 0, day = 0;
  // A birthday that cannot be read is shown as 1 January of the current year.
  if (!profile::ParseBirthday(m_user->birthday, &year, &month, &day)) {
    year = CurrentYear();
    month = 1;
    day = 1;
  }
  // Year and month come first because RebuildDays takes the length of the month from these two
  // selections.
  SelectByTag(Combo(L"combBirthdyYear"), year);
  SelectByTag(Combo(L"combBirthdyMon"), month);
  RebuildDays();
  DuiLib::CComboUI* days = Combo(L"combBirthdyDay");
  const int count = days ? days->GetCount() : 0;
  // A date the month does not have (30 February) shows its last day.
  if (count > 0) SelectByTag(days, day <= count ? day : count);
  // Keeps what the lists really show, not what the record says. Otherwise a replaced date, such as
  // 30 February shown as the month's last day, would count as a change the user never made.
  m_fillYear = SelectedTag(Combo(L"combBirthdyYear"));
  m_fillMonth = SelectedTag(Combo(L"combBirthdyMon"));
  m_fillDay = SelectedTag(days);
  if (DuiLib::CControlUI* c = C(L"labBirthday")) {
    wchar_t text[64];
    swprintf(text, 64, L"%d年%02d月%02d日", year, month, m_fillDay ? m_fillDay : day);
    c->SetText(text);
  }

  SelectByTag(Combo(L"combLocationProvince"), m_user->province);
  // The city list depends on the province, so it is rebuilt before the city is chosen.
  // RebuildCities preselects the first city; the next line replaces that, or clears it when the
  // stored code is not in the list.
  RebuildCities();
  SelectByTag(Combo(L"combLocationCity"), m_user->city);
  if (DuiLib::CControlUI* c = C(L"labLocation")) {
    // Codes the province file does not know (a city the lists lack) name
    // no place there: the view shows the location the platform stored.
    std::wstring location = LocationText();
    // The length is limited to 255 characters, so the copy does not rely on a terminator in the
    // array.
    if (location.empty()) location.assign(m_user->address, wcsnlen(m_user->address, 255));
    c->SetText(location.c_str());
  }

  DuiLib::CComboUI* signs = Combo(L"combConstellation");
  SelectByTag(signs, m_user->constellation);
  if (DuiLib::CControlUI* c = C(L"labConstellation")) {
    c->SetText(signs && signs->GetCurSel() >= 0 ? signs->GetItemAt(signs->GetCurSel())->GetText()
                                                : L"");
  }
}

// Swaps the view labels and the edit groups. In both directions the nickname box is reset to the
// label's text, so after a save the label must be updated before this is called.
void CSettingDlg::SetEditMode(bool edit) {
  for (const wchar_t* name : kViewLabels) {
    if (DuiLib::CControlUI* c = C(name)) c->SetVisible(!edit);
  }
  for (const wchar_t* name : kEditGroups) {
    if (DuiLib::CControlUI* c = C(name)) c->SetVisible(edit);
  }
  DuiLib::CControlUI* label = C(L"labNickName");
  if (DuiLib::CControlUI* editor = C(L"editNickName"))
    editor->SetText(label ? label->GetText() : L"");
}

// ------------------------------------------------------------ changes

bool CSettingDlg::ProfileChanged() {
  if (!m_user) return false;
  // The birthday is compared with the values remembered at filling, the other fields with the user
  // record.
  return NicknameText() != m_user->masterNick || SelectedTag(Combo(L"editGender")) != m_user->sex ||
         SelectedTag(Combo(L"combBirthdyYear")) != m_fillYear ||
         SelectedTag(Combo(L"combBirthdyMon")) != m_fillMonth ||
         SelectedTag(Combo(L"combBirthdyDay")) != m_fillDay ||
         SelectedTag(Combo(L"combLocationProvince")) != m_user->province ||
         SelectedTag(Combo(L"combLocationCity")) != m_user->city ||
         SelectedTag(Combo(L"combConstellation")) != m_user->constellation;
}

bool CSettingDlg::CloakingChanged() {
  return m_user && (IsOptionSelected(L"optCloaking") ? 1 : 0) != m_user->hidden;
}

bool CSettingDlg::BaseChanged() {
  return IsOptionSelected(L"optAutoStart") != m_snapAutoStart ||
         IsOptionSelected(L"optAutoLogin") != m_snapAutoLogin ||
         IsOptionSelected(L"optHideWhenClose") != m_snapHideWhenClose;
}

bool CSettingDlg::HasChanges() { return ProfileChanged() || CloakingChanged() || BaseChanged(); }

void CSettingDlg::UpdateApply() {
  if (DuiLib::CControlUI* apply = C(L"btnApply")) apply->SetEnabled(HasChanges());
}

// A nickname made up of nothing but spaces counts as empty. The message box appears here, so
// callers only have to stop.
bool CSettingDlg::CheckNickname() {
  if (!profile::WithoutSpaces(NicknameText()).empty()) return true;
  ShowDuiMessageBox(m_hWnd, 2, L"错误", L"对不起，昵称不能为空", L"", L"确定", L"", 0);
  return false;
}

// Saves each changed group and returns false if a request was refused before sending. The save
// call stands before && so that a refused profile does not keep the cloaking request from going
// out.
bool CSettingDlg::Apply() {
  bool sent = true;
  if (ProfileChanged()) sent = SavePersonalInfo() && sent;
  if (CloakingChanged()) sent = SaveCloakingEnterLiveRoom() && sent;
  if (BaseChanged()) SaveBaseSettings();
  // Reached when no request is outstanding for a changed field, for example after local options
  // alone were saved. A profile change still differs from m_user here, and OnUpdateUserInfoResult
  // does this clean-up when the answer comes.
  if (!HasChanges()) {
    if (DuiLib::CControlUI* edit = C(L"btnEditPersonInfo")) {
      edit->SetVisible(true);
      edit->SetEnabled(true);
    }
    SetEditMode(false);
    if (DuiLib::CControlUI* apply = C(L"btnApply")) apply->SetEnabled(false);
  }
  return sent;
}

namespace {

// The login's session id; an empty one is logged under the asking function.
std::string SessionId(const char* where) {
  IAPP_interface::INetwork* network = CMainWndCore::Instance().Network();
  const char* sid = network ? network->GetSid() : nullptr;
  // Logged only when the network object exists but has no session id; a missing network object
  // gives an empty string silently. Callers test for the empty string in both cases.
  if (network && (!sid || !*sid)) {
    SETTING_LOG(3) << where << " | sid is null.";
  }
  return sid ? sid : "";
}

}  // namespace

bool CSettingDlg::SavePersonalInfo() {
  CMainWndCore& core = CMainWndCore::Instance();
  IOrboReqMethod* method = core.ReqMethod();
  const std::string sid = SessionId("CSettingDlg::SavePersonalInfo");
  // Starts as refused, so a missing request interface, session id or user record ends in the same
  // error path as a refusal by the core.
  int refused = 1;
  if (method && !sid.empty() && m_user) {
    std::wstring name = profile::WithoutSpaces(NicknameText());
    // An unchanged nickname is sent as an empty string.
    if (name == m_user->masterNick) name.clear();  // nickname unchanged
    char birthday[32];
    // Year, month and day are joined without separators: 1990, 3 and 5 give "19900305".
    std::snprintf(birthday, sizeof birthday, "%4d%02d%02d", SelectedTag(Combo(L"combBirthdyYear")),
                  SelectedTag(Combo(L"combBirthdyMon")), SelectedTag(Combo(L"combBirthdyDay")));
    refused = method->UpdateMyselfInfo(
        sid.c_str(), Util::StringEncoding::unicodeToUtf8(name).c_str(),
        SelectedTag(Combo(L"editGender")), birthday, SelectedTag(Combo(L"combConstellation")),
        SelectedTag(Combo(L"combLocationProvince")), SelectedTag(Combo(L"combLocationCity")),
        Util::StringEncoding::unicodeToUtf8(LocationText()).c_str(), nullptr);
  }
  if (refused != 0) {
    // Nothing was sent and no result will come: say so now.
    ShowChangeAvatarResult(m_hWnd, false, L"内部错误");
    return false;
  }
  // Tells OnClick and OnHiddenResult that a profile answer is still to come;
  // OnUpdateUserInfoResult clears it.
  m_savingPersonal = true;
  return true;
}

// Sends the cloaking choice. m_user->hidden is left alone here and updated in OnHiddenResult, so
// CloakingChanged stays true while the request is on its way.
bool CSettingDlg::SaveCloakingEnterLiveRoom() {
  CMainWndCore& core = CMainWndCore::Instance();
  IOrboReqMethod* method = core.ReqMethod();
  const std::string sid = SessionId("CSettingDlg::SaveCloakingEnterLiveRoom");
  int refused = 1;
  if (method && !sid.empty()) {
    ReqTaskContext context = MakeReqTaskContext("SaveCloakingEnterLiveRoom");
    refused =
        method->SetUserHidden(sid.c_str(), IsOptionSelected(L"optCloaking") ? 1 : 0, &context);
  }
  if (refused != 0) {
    ShowChangeAvatarResult(m_hWnd, false, L"保存隐身设置失败,内部错误");
    return false;
  }
  m_savingHidden = true;
  return true;
}

// Stores the local options at once; there is no answer to wait for, and no error is reported to
// the user.
void CSettingDlg::SaveBaseSettings() {
  const bool autoStart = IsOptionSelected(L"optAutoStart");
  const bool autoLogin = IsOptionSelected(L"optAutoLogin");
  const bool hide = IsOptionSelected(L"optHideWhenClose");
  SetAutoRun(Util::FilePathUtil::GetExePath().c_str(), autoStart);
  SetAutoLogin(autoLogin);
  // Without automatic login the kept token has no use left.
  if (!autoLogin) ClearLoginToken();
  // The setting for the closing tip is touched only when the closing behaviour really changed.
  if (hide != m_snapHideWhenClose) {
    SetHideWhenClose(hide);
    SetTipsWhenClose(false);
  }
  // With the snapshots moved forward BaseChanged turns false, which lets Apply see that nothing is
  // left to save.
  m_snapAutoStart = autoStart;
  m_snapAutoLogin = autoLogin;
  m_snapHideWhenClose = hide;
}

// ------------------------------------------------------------ results

void CSettingDlg::OnHiddenResult(int code, const std::wstring& message) {
  m_savingHidden = false;
  if (code != 0) ShowChangeAvatarResult(m_hWnd, false, L"保存隐身设置失败," + message);
  if (m_user) {
    m_user->hidden = IsOptionSelected(L"optCloaking") ? 1 : 0;
    SelectOption(L"optCloaking", m_user->hidden == 1);
    if ((m_user->identity & (kPurpleVip | kPatrol)) != 0) {
      if (DuiLib::CControlUI* c = C(L"optCloaking")) c->SetEnabled(true);
    }
  }
  if (!m_savingHidden && !HasChanges()) {
    if (DuiLib::CControlUI* apply = C(L"btnApply")) apply->SetEnabled(false);
  }
  // When both requests were sent, the answer that comes last closes the dialog. This branch covers
  // the case where the profile was saved first.
  if (m_closeAfterSave && !m_savingPersonal) {
    m_closeAfterSave = false;
    Close(1);
  }
}

void CSettingDlg::OnAvatarResult(int code) {
  // An answer that arrives after the avatar dialog was closed is dropped, since the chosen path
  // was held by that dialog.
  if (!m_avatarDlg || !::IsWindow(m_avatarDlg->GetHWND())) return;
  if (code == 0) {
    m_avatarFile = m_avatarDlg->GetChosenAvatarPath();
    if (m_avatarFile.empty()) m_avatarFile = kDefaultAvatar;
    // Takes the picture out of the paint manager's cache, so a file with the same path but new
    // content is loaded again instead of shown from memory.
    m_PaintManager.RemoveImage(m_avatarFile.c_str());
    if (DuiLib::CControlUI* head = C(L"hUserHeadImage")) head->SetBkImage(m_avatarFile.c_str());
    if (m_hall) m_hall->SetAvatar(m_avatarFile);
  }
  // Sent for failures as well as for success, so the avatar dialog learns of either outcome. The
  // last argument makes it a direct call, not a queued one.
  m_avatarDlg->GetPaintManager()->SendNotify(nullptr, kChangeAvatarResultNotify,
                                             static_cast<WPARAM>(code), 0, false);
}

// On success the values come from the controls, not from the answer: they are copied into m_user,
// the page is filled again from it and the view mode returns. On failure the record and the edits
// stay as they are and the reason is shown.
void CSettingDlg::OnUpdateUserInfoResult(int code, const std::wstring& message) {
  m_savingPersonal = false;
  bool saved = false;
  if (code == 0 && m_user) {
    // Text fields keep their terminator.
    const std::wstring nick = profile::WithoutSpaces(NicknameText());
    // wcsncpy writes no terminator when the text fills the whole count, hence the explicit zero
    // after it; the address below is handled the same way.
    std::wcsncpy(m_user->masterNick, nick.c_str(), 63);
    m_user->masterNick[63] = 0;
    m_user->sex = SelectedTag(Combo(L"editGender"));
    swprintf(m_user->birthday, 10, L"%4d%02d%02d", SelectedTag(Combo(L"combBirthdyYear")),
             SelectedTag(Combo(L"combBirthdyMon")), SelectedTag(Combo(L"combBirthdyDay")));
    m_user->constellation = SelectedTag(Combo(L"combConstellation"));
    m_user->province = SelectedTag(Combo(L"combLocationProvince"));
    m_user->city = SelectedTag(Combo(L"combLocationCity"));
    const std::wstring address = LocationText();
    std::wcsncpy(m_user->address, address.c_str(), 255);
    m_user->address[255] = 0;
    // Switched off while the lists are refilled, so Notify does not treat these selections as the
    // user's edits.
    m_initialised = false;
    FillPersonalInfo();
    m_initialised = true;
    if (m_hall) m_hall->SetNickname(m_user->masterNick);
    if (DuiLib::CControlUI* name = C(L"labUserName")) name->SetText(m_user->masterNick);
    if (DuiLib::CControlUI* edit = C(L"btnEditPersonInfo")) {
      edit->SetVisible(true);
      edit->SetEnabled(true);
    }
    SetEditMode(false);
    saved = true;
  } else if (code >= 100016 && code <= 100019) {
    // Reasons for a refused nickname, in the order of the codes from 100016 up: 100017 gives index
    // 1, the nickname already taken. The range test above keeps the index within 0 to 3.
    static const wchar_t* kReasons[] = {L"长度超出!", L"昵称已被占用,换一个吧!", L"非法字符!",
                                        L"敏感字!"};
    if (DuiLib::CControlUI* error = C(L"labNickErrorInfo")) {
      error->SetText(kReasons[code - 100016]);
      error->SetVisible(true);
    }
  } else if (code != 0) {
    ShowChangeAvatarResult(m_hWnd, false, message);
  }
  // After a save the controls agree with m_user again, so Apply goes grey, unless a cloaking
  // answer is still awaited or other edits remain.
  if (!m_savingHidden && !HasChanges()) {
    if (DuiLib::CControlUI* apply = C(L"btnApply")) apply->SetEnabled(false);
  }
  if (m_closeAfterSave && !saved) {
    // A refused profile stays open with its reason and the user's edits.
    m_closeAfterSave = false;
  } else if (m_closeAfterSave && !m_savingHidden) {
    m_closeAfterSave = false;
    Close(1);
  }
}

// The dialog is held in a member while ShowModal runs, because OnAvatarResult has to reach it
// during the modal loop. It is released as soon as the loop ends.
void CSettingDlg::OpenChangeAvatarDlg() {
  m_avatarDlg.reset(new CChangeAvatarDlg(this));
  if (!m_avatarDlg->Create(m_hWnd, L"", kDialogStyle, 0)) {
    m_avatarDlg.reset();
    return;
  }
  m_avatarDlg->CenterWindow();
  m_avatarDlg->ShowModal();
  m_avatarDlg.reset();
}

void CSettingDlg::CheckUpdate() {
  const std::wstring folder =
      UpdaterFolder().empty() ? Util::FilePathUtil::GetAppBinDirectory() : UpdaterFolder();
  const std::wstring file = folder + L"\\update.exe";
  const INT_PTR started = reinterpret_cast<INT_PTR>(
      ShellExecuteW(m_hWnd, nullptr, file.c_str(), L"update_manual", nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32. The settings close when the updater has
  // started; otherwise they stay open.
  if (started > 32) Close(1);
}

// ------------------------------------------------------------ input

LRESULT CSettingDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_CHAR && uMsg != WM_IME_CHAR)
    return CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
  auto* editor = static_cast<DuiLib::CRichEditUI*>(C(L"editNickName"));
  if (!editor || m_PaintManager.GetFocus() != editor)
    return CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
  long start = 0, end = 0;
  editor->GetSel(start, end);
  // A full nickname takes no further character unless it replaces a
  // selection; control keys (deleting) still work.
  if (wParam >= 0x20 && start == end &&
      profile::DisplayWidth(NicknameText()) >= profile::kNickWidthLimit)
    return 0;
  // The base class inserts the character first, so the notification below lets Notify see the new
  // text and, if needed, shorten it.
  const LRESULT r = CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
  m_PaintManager.SendNotify(editor, DUI_MSGTYPE_TEXTCHANGED);
  return r;
}

void CSettingDlg::Notify(DuiLib::TNotifyUI& msg) {
  DuiLib::CControlUI* sender = msg.pSender;
  const DuiLib::CDuiString name = sender ? sender->GetName() : DuiLib::CDuiString();
  if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && name == L"editNickName") {
    const std::wstring text = NicknameText();
    // Catches text that got past the check on single characters. Ctrl+V, for instance, arrives as
    // character 0x16, below 0x20, and may insert more than the limit allows.
    if (profile::DisplayWidth(text) > profile::kNickWidthLimit) {
      sender->SetText(profile::CutToWidth(text, profile::kNickWidthLimit).c_str());
    }
    UpdateApply();
    if (DuiLib::CControlUI* error = C(L"labNickErrorInfo")) error->SetVisible(false);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
    if (!m_initialised) return;
    // The days are rebuilt before the star sign is worked out below, because the sign is taken
    // from the day that is then selected. The year affects the length of the month but not the
    // sign.
    if (name == L"combBirthdyYear" || name == L"combBirthdyMon") RebuildDays();
    if (name == L"combLocationProvince") {
      RebuildCities();
      sender->SetToolTip(sender->GetText());
    }
    if (name == L"combLocationCity") sender->SetToolTip(sender->GetText());
    if (name == L"combBirthdyMon" || name == L"combBirthdyDay") SetStarSignFromDate();
    for (const wchar_t* list : kProfileLists) {
      if (name == list) {
        UpdateApply();
        break;
      }
    }
    return;
  }
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
    if (m_initialised &&
        (name == L"optCloaking" || name == L"optAutoStart" || name == L"optAutoLogin" ||
         name == L"optHideWhenClose" || name == L"optExitWhenClose")) {
      UpdateApply();
    }
    return;
  }
  CShadowWndBase::Notify(msg);
}

void CSettingDlg::OnClick(DuiLib::TNotifyUI& msg) {
  DuiLib::CControlUI* sender = msg.pSender;
  if (!sender) return;
  const DuiLib::CDuiString name = sender->GetName();
  for (int i = 0; i < 4; ++i) {
    if (name != kTabButtons[i]) continue;
    const int tab = static_cast<int>(sender->GetTag());
    if (auto* tabs = static_cast<DuiLib::CTabLayoutUI*>(C(L"tabSettingSwitch")))
      tabs->SelectItem(tab);
    if (DuiLib::CControlUI* bottom = C(L"btnsBottom")) bottom->SetVisible(tab != TAB_ABOUT);
    return;
  }
  if (name == L"closebtn" || name == L"btnCancel") {
    Close(1);
  } else if (name == L"btnEditPersonInfo") {
    // The button hides itself for the time of editing; Apply or OnUpdateUserInfoResult brings it
    // back.
    SetEditMode(true);
    sender->SetEnabled(false);
    sender->SetVisible(false);
  } else if (name == L"btnRecharge") {
    CMainWndCore::Instance().OpenPaymentPage();
  } else if (name == L"btnChangePsw") {
    CMainWndCore::Instance().OpenUrl(WebUrl(L"/l/view_masterBaseInfo.action").c_str(), true);
  } else if (name == L"btnApply") {
    if (CheckNickname()) Apply();
  } else if (name == L"btnOK") {
    if (!CheckNickname()) return;
    // A request refused before sending keeps the dialog open with its edits.
    if (!Apply()) return;
    // A profile answer can bring a refusal the user has to correct, so the dialog stays open until
    // it comes. A cloaking request alone does not hold it open.
    if (m_savingPersonal)
      m_closeAfterSave = true;
    else
      Close(1);
  } else if (name == L"btnChangeAvatar") {
    OpenChangeAvatarDlg();
  } else if (name == L"btnCheckUpdate") {
    CheckUpdate();
  } else {
    CShadowWndBase::OnClick(msg);
  }
}

}  // namespace mainframe
