// The hall window's activities page: one large picture button per platform
// activity (the shipped default picture until the activity's own arrives);
// a click opens the activity's page in the default browser.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pages/AcountPage.h"
#include "OrboReqRecords.h"
#include "UIlib.h"

namespace mainframe {

class CTileLayoutExUI;

class CActivitiesPage : public CAcountPageBase, public IPagePictureSink {
 public:
  CActivitiesPage();
  ~CActivitiesPage() override;
  const wchar_t* GetWindowClassName() const override { return L"CActivitiesPage"; }

  // The page keeps its own copy of the records while its buttons show them.
  void ShowActivities(int count, const RespActivityInfo* records);
  void GetPic(const RespActivityInfo& record);
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnPictureReady(const std::wstring& url, const std::wstring& file) override;

  CTileLayoutExUI* List() const { return m_list; }
  // The shipped picture every button shows first.
  static std::wstring DefaultPicture();

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"Acount/activity.xml"; }
  void InitWindow() override;

 private:
  DuiLib::CControlUI* m_noActLayout = nullptr;
  DuiLib::CControlUI* m_actLayout = nullptr;
  DuiLib::CControlUI* m_actWnd = nullptr;
  CTileLayoutExUI* m_list = nullptr;
  std::vector<RespActivityInfo> m_records;
};

}  // namespace mainframe
