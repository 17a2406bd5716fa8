// What the personal-centre pages share: the child-page window base (skin
// built at creation, no caption) and picture requests to the resource
// manager whose completions only reach pages that still exist.
#pragma once

#include <windows.h>

#include <string>

#include "UIlib.h"

namespace mainframe {

class CAcountPageBase : public DuiLib::WindowImplBase {
 public:
  UINT GetClassStyle() const override { return CS_DBLCLKS; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  // "TileLayoutEx" for every page; "List2dCtrl" where a page offers it.
  DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
  virtual bool OffersList2d() const { return false; }
  // A page is a part of the hall window: Escape does not close it.
  LRESULT ResponseDefaultKeyEvent(WPARAM) override { return FALSE; }
  DuiLib::CControlUI* Find(const wchar_t* name) { return m_PaintManager.FindControl(name); }
};

// Receives the pictures a page asked for (UI thread).
class IPagePictureSink {
 public:
  virtual void OnPictureReady(const std::wstring& url, const std::wstring& file) = 0;

 protected:
  ~IPagePictureSink() = default;
};

// A sink takes completions from its registration until it is unregistered;
// completions for a sink no longer registered are dropped.
void RegisterPictureSink(IPagePictureSink* sink);
void UnregisterPictureSink(IPagePictureSink* sink);

enum PagePictureRequest { PICTURE_REQUESTED, PICTURE_NO_MANAGER, PICTURE_NO_URL };
// Asks "call_orborccore" for the picture (kind 7).
PagePictureRequest RequestPagePicture(IPagePictureSink* sink, const std::wstring& url);
// The log text for a picture that was not asked for; null when it was.
const char* PagePictureProblem(PagePictureRequest request);

}  // namespace mainframe
