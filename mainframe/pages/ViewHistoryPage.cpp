/*
 * Shows the stored view history as at most 20 picture tiles and handles the clicks on them.
 * Refresh rebuilds the tiles from CHistory and stores each tile's address in the tags of its
 * picture and delete button, which TileOf turns back into a tile when Notify gets a click. A
 * picture click sends the room id to the owner window, and a delete click removes the room from
 * the store and its tile from the list. InitWindow has to find the list first, or Refresh returns
 * false.
 */
#include "pages/ViewHistoryPage.h"

#include <cstdlib>
#include <list>

#include "pages/AttentionPage.h"
#include "stores/History.h"
#include "windows/MainWindow.h"
#include "pages/TileLayout.h"
#include "util/StringEncoding.h"

namespace mainframe {

namespace {
const int kMaxTiles = 20;
}

CHistoryItemEntry::CHistoryItemEntry(DuiLib::CPaintManagerUI* manager) {
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(L"Acount/vhitem.xml", nullptr, nullptr, manager);
  if (!root) return;
  Add(root);
  // The parts are found by child position, so reordering controls in vhitem.xml means changing
  // these paths too.
  m_picture = ChildPath(root, {0, 0, 0});
  m_name = ChildPath(root, {0, 1, 0});
  m_delete = ChildPath(root, {1, 0});
  if (auto* label =
          m_name ? static_cast<DuiLib::CLabelUI*>(m_name->GetInterface(L"Label")) : nullptr) {
    // DT_SINGLELINE has to go, because it would keep a long room name from wrapping.
    label->SetTextStyle((label->GetTextStyle() & ~DT_SINGLELINE) | DT_WORDBREAK);
  }
  if (m_delete) m_delete->SetVisible(false);
}

void CHistoryItemEntry::SetPicture(const std::wstring& path) {
  // An empty path leaves the picture from the skin in place.
  if (m_picture && !path.empty()) m_picture->SetBkImage(path.c_str());
}

void CHistoryItemEntry::SetName(const std::wstring& text) {
  if (m_name) m_name->SetText(text.c_str());
}

void CViewHistoryPage::InitWindow() {
  m_noHistory = Find(L"nohistorylayout");
  m_history = Find(L"historylayout");
  m_manager = Find(L"managerbtn");
  m_finish = Find(L"finishbtn");
  DuiLib::CControlUI* list = Find(L"historylist");
  m_list = list ? static_cast<CTileLayoutExUI*>(list->GetInterface(L"TileLayoutEx")) : nullptr;
  // The same size as Refresh gives each tile.
  if (m_list) m_list->SetItemSize(SIZE{216, 176});
}

bool CViewHistoryPage::Refresh() {
  // Leaves manage mode, since new tiles start with their delete button hidden.
  if (m_manager) m_manager->SetVisible(true);
  if (m_finish) m_finish->SetVisible(false);
  if (!m_list) return false;
  m_list->RemoveAll();
  std::list<ViewHistoryEntry> entries;
  CHistory().Load(entries);
  if (m_noHistory) m_noHistory->SetVisible(entries.empty());
  if (m_history) m_history->SetVisible(!entries.empty());
  int shown = 0;
  for (const ViewHistoryEntry& entry : entries) {
    // Lets the counts 0 to 19 through, which makes 20 tiles.
    if (shown++ >= kMaxTiles) break;
    auto* tile = new CHistoryItemEntry(&m_PaintManager);
    if (tile->DeleteButton()) tile->DeleteButton()->SetTag(reinterpret_cast<UINT_PTR>(tile));
    if (tile->Picture()) tile->Picture()->SetTag(reinterpret_cast<UINT_PTR>(tile));
    tile->SetRoomId(entry.roomid);
    tile->SetName(entry.roomname);
    tile->SetPicture(entry.roomimage);
    tile->SetFixedWidth(216);
    tile->SetFixedHeight(176);
    m_list->SetChildPadding(12);
    m_list->Add(tile);
  }
  ::SetFocus(m_hWnd);
  return true;
}

CHistoryItemEntry* CViewHistoryPage::TileOf(DuiLib::CControlUI* sender) {
  auto* tile = reinterpret_cast<DuiLib::CControlUI*>(sender ? sender->GetTag() : 0);
  // The tag is looked up in the list before it is used as a tile, so one that names a removed tile
  // gives null.
  if (!tile || !m_list || m_list->GetItemIndex(tile) < 0) return nullptr;
  return static_cast<CHistoryItemEntry*>(tile);
}

void CViewHistoryPage::ShowDeleteButtons(bool show) {
  if (!m_list) return;
  for (int i = 0; i < m_list->GetCount(); ++i) {
    // The cast relies on Refresh putting nothing but CHistoryItemEntry tiles in the list.
    auto* tile = static_cast<CHistoryItemEntry*>(m_list->GetItemAt(i));
    if (tile->DeleteButton()) tile->DeleteButton()->SetVisible(show);
  }
}

void CViewHistoryPage::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"managerbtn") {
    if (m_manager) m_manager->SetVisible(false);
    if (m_finish) m_finish->SetVisible(true);
    ShowDeleteButtons(true);
  } else if (name == L"finishbtn") {
    if (m_manager) m_manager->SetVisible(true);
    if (m_finish) m_finish->SetVisible(false);
    ShowDeleteButtons(false);
  } else if (name == L"masterface") {
    CHistoryItemEntry* tile = TileOf(msg.pSender);
    if (!tile) return;
    const std::string digits = Util::StringEncoding::unicodeToMbcs(tile->GetRoomId());
    // Room ids are 64-bit: the whole id goes to the hall window.
    const long long roomId = std::strtoll(digits.c_str(), nullptr, 10);
    ::SendMessageW(m_owner, WM_MAIN_VIEWHISTORY, 1, static_cast<LPARAM>(roomId));
  } else if (name == L"delhistory_btn") {
    CHistoryItemEntry* tile = TileOf(msg.pSender);
    if (!tile) return;
    // The room id is read from the tile, so the store entry must go before the tile does.
    CHistory().Remove(tile->GetRoomId());
    m_list->Remove(tile);
  }
}

}  // namespace mainframe
