/*
 * Turns activity records into picture buttons in a tile list, or shows the empty layout when there
 * are none. ShowActivities copies the records and gives each button two things: the activity's
 * address as user data, which a click opens, and a pointer to its record as tag, which
 * OnPictureReady uses to match an arriving picture. The tags point into m_records, so the buttons
 * must leave the list before that vector changes.
 */
#include "pages/ActivitiesPage.h"

#include <limits>

#include "core/MainFrameLog.h"
#include "core/MainWndCore.h"
#include "pages/TileLayout.h"
#include "util/FilePathUtil.h"

#define ACT_LOG(level) MF_LOG(level, "ActivitiesPage")

namespace mainframe {

CActivitiesPage::CActivitiesPage() { RegisterPictureSink(this); }

CActivitiesPage::~CActivitiesPage() { UnregisterPictureSink(this); }

std::wstring CActivitiesPage::DefaultPicture() {
  return Util::FilePathUtil::GetAppBinDirectory() + L"\\Acount\\activity.png";
}

void CActivitiesPage::InitWindow() {
  m_noActLayout = Find(L"noactlayout");
  m_actLayout = Find(L"actlayout");
  m_actWnd = Find(L"actwnd");
  DuiLib::CControlUI* list = Find(L"active_list");
  // Stays null when the skin lacks the list; the other methods check for that and skip their work
  // on it.
  m_list = list ? static_cast<CTileLayoutExUI*>(list->GetInterface(L"TileLayoutEx")) : nullptr;
  if (m_list) m_list->SetItemSize(SIZE{424, 164});
  if (m_actLayout) m_actLayout->SetVisible(true);
  if (m_noActLayout) m_noActLayout->SetVisible(false);
}

void CActivitiesPage::ShowActivities(int count, const RespActivityInfo* records) {
  if (m_list) m_list->RemoveAll();
  // The buttons that pointed into the old copy are gone from the list.
  m_records.clear();
  // The count is tested for being positive before it is widened, as a negative one would turn into
  // a huge unsigned value. The copy is made only if its size in bytes fits 32 bits.
  if (records && count > 0 &&
      static_cast<uint64_t>(count) * sizeof(RespActivityInfo) <=
          std::numeric_limits<uint32_t>::max()) {
    m_records.assign(records, records + count);
  }
  if (m_actLayout) m_actLayout->SetVisible(count != 0);
  if (m_noActLayout) m_noActLayout->SetVisible(count == 0);
  if (!m_list || m_records.empty()) return;
  const std::wstring picture = DefaultPicture();
  // Iterates by reference because the tag keeps the element's address. m_records must not grow or
  // shrink while these buttons exist.
  for (RespActivityInfo& record : m_records) {
    auto* button = new DuiLib::CButtonUI;
    button->SetFixedWidth(424);
    button->SetFixedHeight(164);
    button->SetBkColor(0xFFF0F4FB);
    button->SetUserData(record.url);
    button->SetTag(reinterpret_cast<UINT_PTR>(&record));
    button->SetNormalImage(picture.c_str());
    // Added before the picture is requested, since OnPictureReady finds buttons only through the
    // list.
    m_list->Add(button);
    GetPic(record);
  }
}

void CActivitiesPage::GetPic(const RespActivityInfo& record) {
  if (const char* problem = PagePictureProblem(RequestPagePicture(this, record.clientPic))) {
    ACT_LOG(3) << "CActivitiesPage::GetPic" << problem;
  }
}

void CActivitiesPage::OnPictureReady(const std::wstring& url, const std::wstring& file) {
  if (!m_list) return;
  // Matched against the records the buttons show now, never a stale one.
  for (int i = 0; i < m_list->GetCount(); ++i) {
    auto* button = static_cast<DuiLib::CButtonUI*>(m_list->GetItemAt(i)->GetInterface(L"Button"));
    const auto* record =
        button ? reinterpret_cast<const RespActivityInfo*>(button->GetTag()) : nullptr;
    // The loop goes on after a match, so activities that share one picture address all receive the
    // file. Case is ignored.
    if (record && _wcsicmp(record->clientPic, url.c_str()) == 0)
      button->SetNormalImage(file.c_str());
  }
}

void CActivitiesPage::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString url = msg.pSender->GetUserData();
  if (!url.IsEmpty()) CMainWndCore::Instance().OpenUrl(url.GetData(), true);
}

}  // namespace mainframe
