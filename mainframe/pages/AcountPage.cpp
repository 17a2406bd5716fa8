/*
 * Supplies the base of the personal-centre pages and routes finished pictures back to them. A page
 * registers itself as a sink and calls RequestPagePicture, which hands the sink's address to the
 * resource manager as user data. The completion brings that address back to the relay, which looks
 * it up among the registered sinks before using it. A page destroyed in the meantime is therefore
 * never called, provided it unregistered first.
 */
#include "pages/AcountPage.h"

#include <set>

#include "IAppCore.h"
#include "core/MainWndCore.h"
#include "pages/TileLayout.h"
#include "rc/IRcMgr.h"

namespace mainframe {

namespace {

// Built on first use, so it does not depend on the order in which globals are constructed. There
// is no lock: registration and completions must share one thread.
std::set<IPagePictureSink*>& Sinks() {
  static std::set<IPagePictureSink*> sinks;
  return sinks;
}

// One object outlives every page, so the resource manager's completions
// always have somewhere to land; it passes them on only to live pages.
class PictureRelay {
 public:
  void OnReady(boost::shared_ptr<RcMgr::RcInfo> info, void* user) {
    // Cast back to exactly the type that was passed as user data; a page has several bases, so its
    // own address may differ from its sink's.
    auto* sink = static_cast<IPagePictureSink*>(user);
    if (!info || !Sinks().count(sink)) return;
    if (info->getState() != RcMgr::RC_STATE_READY) return;
    sink->OnPictureReady(info->getUrl(), info->getLocalPath());
  }
};

PictureRelay g_relay;

}  // namespace

LRESULT CAcountPageBase::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const LRESULT r = DuiLib::WindowImplBase::OnCreate(uMsg, wParam, lParam, handled);
  if (r != 0) return r;
  LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
  style &= ~(WS_CAPTION | WS_MAXIMIZEBOX);
  ::SetWindowLongW(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  return 0;
}

// Names match case-sensitively, and null means the class is not one of ours. The caller takes over
// the new control.
DuiLib::CControlUI* CAcountPageBase::CreateControl(const wchar_t* className) {
  if (!className) return nullptr;
  if (wcscmp(className, L"TileLayoutEx") == 0) return new CTileLayoutExUI;
  if (OffersList2d() && wcscmp(className, L"List2dCtrl") == 0) return new CList2dCtrl;
  return nullptr;
}

void RegisterPictureSink(IPagePictureSink* sink) { Sinks().insert(sink); }
void UnregisterPictureSink(IPagePictureSink* sink) { Sinks().erase(sink); }

PagePictureRequest RequestPagePicture(IPagePictureSink* sink, const std::wstring& url) {
  IAPP_interface::IAppCore* core = CMainWndCore::Instance().AppCore();
  void* found = nullptr;
  // The manager is checked before the address, so an empty address without a manager reports
  // PICTURE_NO_MANAGER.
  if (!core || core->QueryComponent(L"call_orborccore", &found) != 0 || !found)
    return PICTURE_NO_MANAGER;
  if (url.empty()) return PICTURE_NO_URL;
  RcMgr::RcCompletion completion;
  completion += std::make_pair(&g_relay, &PictureRelay::OnReady);
  static_cast<RcMgr::IRcMgr*>(found)->RequestResource(url, RcMgr::RC_KIND_PICTURE, completion, sink,
                                                      1, 1);
  return PICTURE_REQUESTED;
}

const char* PagePictureProblem(PagePictureRequest request) {
  switch (request) {
    case PICTURE_NO_MANAGER:
      return " | pIRcMgr is null.";
    case PICTURE_NO_URL:
      return " | user_avatar_2 is null.";
    default:
      return nullptr;
  }
}

}  // namespace mainframe
