/*
 * Shows the hosts the user follows or, when there are none, recommended hosts, as tiles in one
 * shared list. Reload clears the list and asks for the followed hosts;
 * OnResponseAttentionMasterResult builds their tiles or, for an empty answer, asks for
 * recommendations, which OnRecommendMastersResult shows. A tile's tag points at its record in one
 * of the page's two vectors, and the tags of its inner buttons point at the tile, so a click leads
 * from button to tile to record. Tiles must therefore leave the list before their vector is
 * replaced.
 */
#include "pages/AttentionPage.h"

#include <cstring>
#include <limits>

#include "INetwork.h"
#include "IOrboReqCore.h"
#include "core/MainFrameLog.h"
#include "windows/MainWindow.h"
#include "core/MainWndCore.h"
#include "pages/TileLayout.h"

#define ATT_LOG(level) MF_LOG(level, "AttentionPage")

namespace mainframe {

namespace {

// Both states are 53 by 16 cuts from one strip: 0 to 53 is the first cell, and 159 to 212 the
// fourth, as 3 * 53 = 159.
const wchar_t kLiveOn[] = L"file='Acount/livetip.png' source='0,0,53,16'";
const wchar_t kLiveOff[] = L"file='Acount/livetip.png' source='159,0,212,16'";

// A missing network component and a null sid both come back as an empty string, so callers need
// only one test.
std::string Sid() {
  IAPP_interface::INetwork* network = CMainWndCore::Instance().Network();
  const char* sid = network ? network->GetSid() : nullptr;
  return sid ? sid : "";
}

// Builds a tile skin into the tile; false when it does not build.
DuiLib::CControlUI* BuildTile(DuiLib::CContainerUI* tile, const wchar_t* skin,
                              DuiLib::CPaintManagerUI* manager) {
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(skin, nullptr, nullptr, manager);
  if (!root) return nullptr;
  // The tile owns the root from here on; the returned pointer serves only to look up its children.
  tile->Add(root);
  return root;
}

void SetTextAndTip(DuiLib::CControlUI* label, const wchar_t* text) {
  if (!label) return;
  label->SetText(text);
  label->SetToolTip(text);
}

}  // namespace

// Null for a null parent or one that is not a container, which lets ChildPath run on past a
// missing step.
DuiLib::CControlUI* ChildAt(DuiLib::CControlUI* parent, int index) {
  if (!parent) return nullptr;
  auto* container = static_cast<DuiLib::IContainerUI*>(parent->GetInterface(L"IContainer"));
  return container ? container->GetItemAt(index) : nullptr;
}

// Follows child positions downwards from the root. {0, 0, 4, 2} takes the first child, its first
// child, that one's fifth child and finally the third child of that. One missing step makes the
// result null, and an empty path returns the root itself.
DuiLib::CControlUI* ChildPath(DuiLib::CControlUI* root, std::initializer_list<int> path) {
  DuiLib::CControlUI* at = root;
  for (int i : path) at = ChildAt(at, i);
  return at;
}

// Null records, a count below 1 and a total size beyond 32 bits all give an empty vector, which
// the callers treat as an empty answer. The count is widened before multiplying so that the
// product cannot wrap.
std::vector<RespMasterInfo> CopyMasterRecords(int count, const RespMasterInfo* records) {
  std::vector<RespMasterInfo> out;
  if (!records || count < 1) return out;
  if (static_cast<uint64_t>(count) * sizeof(RespMasterInfo) > std::numeric_limits<uint32_t>::max())
    return out;
  out.assign(records, records + count);
  return out;
}

// ------------------------------------------------------------ followed tile

CAttentionItemCtrl::CAttentionItemCtrl(DuiLib::CPaintManagerUI* manager) {
  DuiLib::CControlUI* root = BuildTile(this, L"Acount/attitem.xml", manager);
  if (!root) return;  // the tile stays empty
  // These positions mirror the nesting in attitem.xml. An element inserted there ahead of one of
  // these shifts its position, and the lookup then finds another control or null.
  m_avatar = ChildPath(root, {0, 0, 0, 0});
  m_overlay = ChildPath(root, {0, 0, 0, 1});
  m_name = ChildPath(root, {0, 0, 1, 0});
  m_live = ChildPath(root, {0, 0, 4, 0, 0});
  m_countIcon = ChildPath(root, {0, 0, 4, 2});
  m_count = ChildPath(root, {0, 0, 4, 4});
  m_delete = ChildPath(root, {1, 0});
}

// The cast to IAttentionItem has to happen before the pointer becomes void*, because callers cast
// the void* straight back to IAttentionItem and the base may lie at an offset within the tile.
void* CAttentionItemCtrl::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"IAttentionItem") == 0) return static_cast<IAttentionItem*>(this);
  return DuiLib::CContainerUI::GetInterface(name);
}

void CAttentionItemCtrl::SetCountText(const wchar_t* text) {
  if (!m_count) return;
  const std::wstring label = std::wstring(text ? text : L"") + L"人";
  m_count->SetText(label.c_str());
  if (DuiLib::CPaintManagerUI* pm = m_count->GetManager()) {
    auto* asLabel = static_cast<DuiLib::CLabelUI*>(m_count->GetInterface(L"Label"));
    const int font = asLabel ? asLabel->GetFont() : -1;
    // The label is as wide as its text in its own font plus one pixel. If "1200人" measures 40, the
    // width becomes 41, so the text is not cut off.
    m_count->SetFixedWidth(pm->GetTextSize(label.c_str(), font, DT_SINGLELINE | DT_CALCRECT).cx +
                           1);
  }
}

void CAttentionItemCtrl::SetCountIcon(bool live) {
  if (m_countIcon)
    m_countIcon->SetBkImage(live ? L"file='Acount/eye.png'" : L"file='Acount/attnum.png'");
}

void CAttentionItemCtrl::SetLiveState(bool live) {
  if (m_live) m_live->SetBkImage(live ? kLiveOn : kLiveOff);
}

void CAttentionItemCtrl::SetAvatar(const wchar_t* path) {
  if (m_avatar) m_avatar->SetBkImage(path);
}

void CAttentionItemCtrl::SetName(const wchar_t* text) { SetTextAndTip(m_name, text); }

// Whoever builds a tile must call this. A button whose tag is 0 makes TileOf return null, and
// clicks on it then do nothing.
void CAttentionItemCtrl::SetInnerTags(DuiLib::CControlUI* tile) {
  if (m_overlay) m_overlay->SetTag(reinterpret_cast<UINT_PTR>(tile));
  if (m_delete) m_delete->SetTag(reinterpret_cast<UINT_PTR>(tile));
}

// --------------------------------------------------------- recommended tile

CRecommendAttentionItemCtrl::CRecommendAttentionItemCtrl(DuiLib::CPaintManagerUI* manager) {
  DuiLib::CControlUI* root = BuildTile(this, L"Acount/atttj.xml", manager);
  if (!root) return;
  // As with the followed tile, the positions depend on the element order in the skin, here
  // atttj.xml.
  m_live = ChildPath(root, {0, 0, 0});
  m_avatar = ChildPath(root, {0, 0, 1});
  m_overlay = ChildPath(root, {0, 0, 2});
  m_name = ChildPath(root, {0, 1, 0});
  m_follow = ChildPath(root, {0, 3, 0});
}

void* CRecommendAttentionItemCtrl::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"IAttentionItem") == 0) return static_cast<IAttentionItem*>(this);
  return DuiLib::CContainerUI::GetInterface(name);
}

void CRecommendAttentionItemCtrl::SetLiveState(bool live) {
  if (m_live) m_live->SetBkImage(live ? kLiveOn : kLiveOff);
}

void CRecommendAttentionItemCtrl::SetAvatar(const wchar_t* path) {
  if (m_avatar) m_avatar->SetBkImage(path);
}

void CRecommendAttentionItemCtrl::SetName(const wchar_t* text) { SetTextAndTip(m_name, text); }

void CRecommendAttentionItemCtrl::SetInnerTags(DuiLib::CControlUI* tile) {
  if (m_overlay) m_overlay->SetTag(reinterpret_cast<UINT_PTR>(tile));
  if (m_follow) m_follow->SetTag(reinterpret_cast<UINT_PTR>(tile));
}

void CRecommendAttentionItemCtrl::SetFollowed(bool followed) {
  // The state is kept even when the skin has no follow button.
  m_followed = followed;
  if (m_follow) m_follow->SetText(followed ? L"已关注" : L"关注TA");
}

// -------------------------------------------------------------------- page

CAttentionPage::CAttentionPage() { RegisterPictureSink(this); }

CAttentionPage::~CAttentionPage() { UnregisterPictureSink(this); }

void CAttentionPage::InitWindow() {
  m_noAttention = Find(L"noattention");
  m_hasAttention = Find(L"hasattention");
  m_attLayout = Find(L"attlayout");
  DuiLib::CControlUI* list = Find(L"attention_list");
  m_list = list ? static_cast<CTileLayoutExUI*>(list->GetInterface(L"TileLayoutEx")) : nullptr;
  m_manager = Find(L"managerbtn");
  m_nextGroup = Find(L"nextgroup");
  m_finish = Find(L"finishbtn");
  m_tip = Find(L"attentiontip");
  // Managing makes sense only with followed tiles, so the button stays hidden until an answer
  // brings some.
  if (m_manager) m_manager->SetVisible(false);
}

// Starts from a blank page: the buttons and the tip are hidden, and later steps show those that
// fit the new content. The follow marks are dropped along with the tiles.
void CAttentionPage::Reload() {
  for (DuiLib::CControlUI* c : {m_manager, m_finish, m_nextGroup, m_tip}) {
    if (c) c->SetVisible(false);
  }
  ClearList();
  GetAttentionList();
}

// The record vectors are left alone; each is replaced when its next answer arrives.
void CAttentionPage::ClearList() {
  m_followed.clear();
  if (m_list) m_list->RemoveAll();
}

void CAttentionPage::GetAttentionList() {
  // Null until InitWindow has found the layout, so no request goes out for a page whose skin is
  // not there yet.
  if (!m_attLayout) return;
  const std::string sid = Sid();
  if (sid.empty()) {
    ATT_LOG(3) << "CAttentionPage::GetAttentionList"
               << " | sid is null.";
    return;
  }
  if (IOrboReqMethod* method = CMainWndCore::Instance().ReqMethod()) {
    ReqTaskContext context = MakeReqTaskContext("get_attention_masters");
    method->GetFollowMasters(sid.c_str(), 1, 10000, &context);
  }
}

void CAttentionPage::GetRecommendMasters() {
  if (IOrboReqMethod* method = CMainWndCore::Instance().ReqMethod()) {
    ReqTaskContext context = MakeReqTaskContext("get_recommend_masters");
    method->RecommendMasters(12, &context);
  }
}

// True only when the request call returns 0. A missing sid or request component gives false, and
// callers leave the tile as it is in that case.
bool CAttentionPage::SendAttention2Remote(int64_t hostId, bool remove) {
  const std::string sid = Sid();
  if (sid.empty()) {
    ATT_LOG(3) << "CAttentionPage::SendAttention2Remote"
               << " | sid is null.";
    return false;
  }
  IOrboReqMethod* method = CMainWndCore::Instance().ReqMethod();
  if (!method) return false;
  ReqTaskContext context = MakeReqTaskContext("send attention to remote");
  const int r = remove ? method->DeleteFollowMaster(sid.c_str(), hostId, &context)
                       : method->AddFollowMaster(sid.c_str(), hostId, &context);
  return r == 0;
}

void CAttentionPage::OnResponseAttentionMasterResult(int count, const RespMasterInfo* records) {
  if (!m_list) return;
  m_list->RemoveAll();
  // The old tiles are gone from the list before their records go.
  m_followRecords = CopyMasterRecords(count, records);
  m_list->SetItemSize(SIZE{216, 176});
  m_list->SetAttribute(L"childpadding", L"4");
  // Reached for a count of zero as well as for records that could not be copied. Recommendations
  // are then requested, and their answer reuses the list just emptied.
  if (m_followRecords.empty()) {
    ATT_LOG(7) << "CAttentionPage::OnResponseAttentionMasterResult"
               << " | 我关注的主播为0，去获取推荐主播。";
    if (m_attLayout) GetRecommendMasters();
    return;
  }
  if (m_manager) m_manager->SetVisible(true);
  if (m_finish) m_finish->SetVisible(false);
  if (m_noAttention) m_noAttention->SetVisible(false);
  if (m_hasAttention) m_hasAttention->SetVisible(true);
  // By reference, because each tag keeps the address of the vector's element; the vector must keep
  // its size while the tiles exist.
  for (RespMasterInfo& record : m_followRecords) {
    auto* tile = new CAttentionItemCtrl(&m_PaintManager);
    // A live host shows the number of viewers and an offline one the number of fans. SetCountIcon
    // gets the same flag, so the icon matches the number.
    tile->SetCountText(record.isLive ? record.userCount : record.masterFanNum);
    tile->SetCountIcon(record.isLive);
    tile->SetLiveState(record.isLive);
    tile->SetName(record.nickname);
    tile->SetTag(reinterpret_cast<UINT_PTR>(&record));
    tile->SetInnerTags(tile);
    tile->SetFixedWidth(216);
    tile->SetFixedHeight(176);
    m_list->Add(tile);
    // Requested after the tile is in the list, as OnPictureReady searches only there.
    GetAvatar(record);
  }
  ::SetFocus(m_hWnd);
}

// Replaces whatever the list showed. An empty answer leaves the list empty and the surrounding
// layouts as they were.
void CAttentionPage::OnRecommendMastersResult(int count, const RespMasterInfo* records) {
  if (!m_list) return;
  m_list->RemoveAll();
  m_recommendRecords = CopyMasterRecords(count, records);
  m_list->SetItemSize(SIZE{204, 164});
  m_list->SetAttribute(L"childpadding", L"16");
  if (!m_recommendRecords.empty()) {
    for (DuiLib::CControlUI* c : {m_noAttention, m_tip, m_nextGroup}) {
      if (c) c->SetVisible(true);
    }
    if (m_hasAttention) m_hasAttention->SetVisible(false);
    for (RespMasterInfo& record : m_recommendRecords) {
      auto* tile = new CRecommendAttentionItemCtrl(&m_PaintManager);
      tile->SetLiveState(record.isLive);
      tile->SetName(record.nickname);
      tile->SetTag(reinterpret_cast<UINT_PTR>(&record));
      tile->SetInnerTags(tile);
      // A host followed from an earlier group is marked again when it turns up in a new one, until
      // ClearList drops the marks.
      tile->SetFollowed(m_followed.count(record.masterId) != 0);
      tile->SetFixedWidth(204);
      tile->SetFixedHeight(164);
      m_list->SetChildPadding(16);
      m_list->Add(tile);
      GetAvatar(record);
    }
  }
  ::SetFocus(m_hWnd);
}

void CAttentionPage::GetAvatar(const RespMasterInfo& record) {
  if (const char* problem = PagePictureProblem(RequestPagePicture(this, record.userImg))) {
    ATT_LOG(3) << "CAttentionPage::GetAvatar" << problem;
  }
}

void CAttentionPage::OnPictureReady(const std::wstring& url, const std::wstring& file) {
  if (!m_list) return;
  // Only tiles in the list now, with the records they show now: a picture
  // asked for by an earlier list finds no tile or the same address again.
  for (int i = 0; i < m_list->GetCount(); ++i) {
    // Both tile kinds answer to this interface, so one loop serves the followed and the
    // recommended list.
    auto* item =
        static_cast<IAttentionItem*>(m_list->GetItemAt(i)->GetInterface(L"IAttentionItem"));
    const RespMasterInfo* record = item ? item->GetRecord() : nullptr;
    // No break after a match: tiles with the same picture address all get the file.
    if (record && _wcsicmp(record->userImg, url.c_str()) == 0) item->SetAvatar(file.c_str());
  }
}

// With tiles in the list this only swaps the two buttons and shows or hides the delete buttons.
// With an empty list either mode asks for recommendations instead, which is what happens after the
// last followed host has been deleted.
void CAttentionPage::SwapViewMode(bool manage) {
  if (m_list && m_list->GetCount() > 0) {
    if (m_manager) m_manager->SetVisible(!manage);
    if (m_finish) m_finish->SetVisible(manage);
    for (int i = 0; i < m_list->GetCount(); ++i) {
      // Recommended tiles fail this cast and are passed over, as they have no delete button to
      // show.
      auto* tile = dynamic_cast<CAttentionItemCtrl*>(m_list->GetItemAt(i));
      if (tile && tile->DeleteButton()) tile->DeleteButton()->SetVisible(manage);
    }
    return;
  }
  if (m_list)
    ATT_LOG(7) << "CAttentionPage::SwapViewMode"
               << " | 关注主播为0，开始获取推荐主播。";
  else
    ATT_LOG(7) << "CAttentionPage::SwapViewMode"
               << " | m_listAttention_ 为null，开始获取推荐主播。";
  if (m_attLayout) GetRecommendMasters();
}

// Resolves the tile behind a clicked inner button. The tag is only compared with the list's items
// until the tile is found among them, so a pointer to a tile that has left the list is not
// dereferenced.
IAttentionItem* CAttentionPage::TileOf(DuiLib::CControlUI* sender) {
  auto* tile = reinterpret_cast<DuiLib::CControlUI*>(sender ? sender->GetTag() : 0);
  if (!tile || !m_list || m_list->GetItemIndex(tile) < 0) return nullptr;
  return static_cast<IAttentionItem*>(tile->GetInterface(L"IAttentionItem"));
}

void CAttentionPage::EnterRoomOf(const RespMasterInfo* record) {
  if (!record) return;
  // The hall is two levels up: this page's parent is the navigation page, whose parent is the
  // hall. Without both, nothing is sent.
  HWND navigation = ::GetParent(m_hWnd);
  HWND hall = navigation ? ::GetParent(navigation) : nullptr;
  // Sent, not posted: a reload before a posted message ran would free the
  // record it points at.
  if (hall) ::SendMessageW(hall, WM_MAIN_FOLLOW_ENTER, 0, reinterpret_cast<LPARAM>(record));
}

void CAttentionPage::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"managerbtn") {
    ATT_LOG(7) << "CAttentionPage::Notify"
               << " | 开始管理列表。";
    SwapViewMode(true);
  } else if (name == L"finishbtn") {
    ATT_LOG(7) << "CAttentionPage::Notify"
               << " | 管理完成列表。";
    SwapViewMode(false);
  } else if (name == L"nextgroup") {
    ATT_LOG(7) << "CAttentionPage::Notify"
               << " | 换一批推荐主播，开始推荐主播。";
    if (m_attLayout) GetRecommendMasters();
  } else if (name == L"masterhoverfront_att") {
    // A followed host's room can be entered whether or not the host is live.
    if (IAttentionItem* tile = TileOf(msg.pSender)) EnterRoomOf(tile->GetRecord());
  } else if (name == L"masterhoverfront_tj") {
    IAttentionItem* tile = TileOf(msg.pSender);
    const RespMasterInfo* record = tile ? tile->GetRecord() : nullptr;
    // A recommended host's room opens only when the record carries a stream address.
    if (record && record->liveUrl[0] != L'\0') EnterRoomOf(record);
  } else if (name == L"recommend_btn") {
    IAttentionItem* tile = TileOf(msg.pSender);
    const RespMasterInfo* record = tile ? tile->GetRecord() : nullptr;
    if (!record) return;
    // The state before the click picks the request: false sends an add, true sends a delete.
    const bool followed = tile->IsFollowed();
    const int64_t hostId = record->masterId;
    if (!m_followed.count(hostId))
      m_followed[hostId] = record->nickname;
    else if (followed)
      m_followed.erase(hostId);
    if (SendAttention2Remote(hostId, followed)) tile->SetFollowed(!followed);
  } else if (name == L"delattention_btn") {
    // The raw tag is used below only after TileOf has confirmed that it points at a tile in the
    // list.
    auto* tile = reinterpret_cast<DuiLib::CControlUI*>(msg.pSender->GetTag());
    IAttentionItem* item = TileOf(msg.pSender);
    const RespMasterInfo* record = item ? item->GetRecord() : nullptr;
    if (!record) return;
    if (!SendAttention2Remote(record->masterId, true)) return;
    // The record stays in m_followRecords, because erasing it would shift the elements that the
    // other tiles' tags point at. Do not use tile, item or msg.pSender after this, as the delete
    // button goes together with its tile.
    m_list->Remove(tile);
    // Removing the last tile acts like a click on the finish button: Notify calls
    // SwapViewMode(false), which finds the list empty and asks for recommendations.
    if (m_list->GetCount() == 0 && m_finish) m_PaintManager.SendNotify(m_finish, DUI_MSGTYPE_CLICK);
  }
}

}  // namespace mainframe
