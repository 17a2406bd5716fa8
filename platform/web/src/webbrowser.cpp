/*
 * Embeds a web page in a DuiLib control by passing work between the control, a page host and an
 * optional client handler. DoInit creates the host, so the methods that drive a page fail with
 * E_FAIL until then. Commands go down to the host; its events come back through the On... methods
 * and are forwarded to the handler if one is set. Position and visibility are not pushed: the host
 * is told that something changed and asks for the placement through GetPlacement.
 */
#include "UIWebBrowser.h"

#include <algorithm>
#include <cstring>

namespace DuiLib {

HRESULT STDMETHODCALLTYPE CWebBrowserEventHandler::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *object = nullptr;
  // The out pointer is cleared first, so a caller that ignores the result does not use a stale
  // interface.
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CWebBrowserEventHandler::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

CWebBrowserUI::CWebBrowserUI() = default;

CWebBrowserUI::~CWebBrowserUI() = default;

void* CWebBrowserUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"WebBrowser") == 0) return this;
  return CControlUI::GetInterface(name);
}

void CWebBrowserUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (wcscmp(name, L"homepage") == 0)
    SetHomePage(value);
  else if (wcscmp(name, L"autonavi") == 0)
    m_bAutoNavigate = UiParseBool(value);
  else
    CControlUI::SetAttribute(name, value);
}

void CWebBrowserUI::DoInit() {
  CControlUI::DoInit();
  // Attributes must be applied before this point for the home page to load by itself:
  // CreateBrowser reads the address and the flag once.
  CreateBrowser();
}

void CWebBrowserUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  // Layout can run before DoInit, when there is no host yet; the base class has stored the
  // rectangle by now, so the host reads the new one.
  if (m_host) m_host->PlacementChanged();
}

void CWebBrowserUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  if (m_host) m_host->PlacementChanged();
}

void CWebBrowserUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  if (m_host) m_host->PlacementChanged();
}

bool CWebBrowserUI::GetPlacement(HWND* top, RECT* rect, bool* visible) {
  return GetViewPlacement(top, rect, visible);
}

// Returns false, with the outputs untouched, when there is no live window. True means only that
// the rectangle is usable; a hidden or minimised control still gives true, with *visible false.
bool CWebBrowserUI::GetViewPlacement(HWND* top, RECT* rect, bool* visible) {
  CPaintManagerUI* manager = GetManager();
  HWND hwnd = manager ? manager->GetPaintWindow() : nullptr;
  if (!hwnd || !::IsWindow(hwnd)) return false;
  HWND root = ::GetAncestor(hwnd, GA_ROOT);
  if (!root) root = hwnd;
  // The control's rectangle in the top-level window's coordinates (the
  // desktop window shows the whole window rectangle).
  const RECT pos = GetPos();
  POINT origin{pos.left, pos.top};
  ::ClientToScreen(hwnd, &origin);
  RECT frame{};
  ::GetWindowRect(root, &frame);
  // For example, a control at client x 10, a client area starting at screen x 108 and a frame at
  // 100 give 118 - 100 = 18.
  rect->left = origin.x - frame.left;
  rect->top = origin.y - frame.top;
  rect->right = rect->left + (pos.right - pos.left);
  rect->bottom = rect->top + (pos.bottom - pos.top);
  // The desktop gives presses over the view to the page, so a page reaching
  // the window's edge would hide the size border there: the view stops
  // short of it (a maximised window has none).
  if (!::IsZoomed(root)) {
    // The control may sit in a child window with its own manager, so the size box is taken from
    // the manager that paints the root. If none does, the rectangle stays unclipped.
    for (CPaintManagerUI* m : CPaintManagerUI::GetAllManagers()) {
      if (m->GetPaintWindow() != root) continue;
      const RECT box = m->GetSizeBox();
      const LONG w = frame.right - frame.left, h = frame.bottom - frame.top;
      rect->left = std::max<LONG>(rect->left, box.left);
      rect->top = std::max<LONG>(rect->top, box.top);
      // The outer max keeps the rectangle from turning inside out. With width 400, box.right 4 and
      // left 398, the right edge is cut to 396 and raised back to 398: the width is zero, so the
      // view counts as not visible.
      rect->right = std::max<LONG>(rect->left, std::min<LONG>(rect->right, w - box.right));
      rect->bottom = std::max<LONG>(rect->top, std::min<LONG>(rect->bottom, h - box.bottom));
      break;
    }
  }
  *top = root;
  *visible = IsVisible() && ::IsWindowVisible(hwnd) && !::IsIconic(root) &&
             rect->right > rect->left && rect->bottom > rect->top;
  return true;
}

bool CWebBrowserUI::CreateBrowser() {
  if (m_host) return false;
  m_host.reset(new web::CPageHost(this));
  // The flags are set before the first navigation, so the home page already loads under them.
  AskHostFlags();
  if (m_bAutoNavigate && !m_sHomePage.IsEmpty()) GoHome();
  return true;
}

void CWebBrowserUI::AskHostFlags() {
  if (!m_host) return;
  // Zeroed so that without a handler, or with one that fills in nothing, the host gets flags of 0.
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof(info);
  if (m_pHandler) m_pHandler->GetHostInfo(&info);
  m_host->SetHostFlags(info.dwFlags);
}

// Only stores the address; a page already shown stays.
void CWebBrowserUI::SetHomePage(const wchar_t* url) { m_sHomePage = url; }

// Acts only on a change from off to on, so repeating the call does not load the page again. The
// autonavi attribute sets the field directly and never loads.
void CWebBrowserUI::SetAutoNavigation(bool on) {
  const bool wasOn = m_bAutoNavigate;
  m_bAutoNavigate = on;
  // A browser that already exists and shows nothing yet loads its home page.
  if (on && !wasOn && m_host && m_host->GetLocationURL().empty() && m_host->Navigations().empty() &&
      !m_sHomePage.IsEmpty())
    GoHome();
}

void CWebBrowserUI::SetWebBrowserEventHandler(CWebBrowserEventHandler* handler) {
  m_pHandler = handler;
  // Asked again because the flags depend on the handler; a null handler puts them back to 0.
  AskHostFlags();
}

HRESULT CWebBrowserUI::Navigate2(const wchar_t* url) {
  if (!m_host) return E_FAIL;
  if (!url || !*url) return E_INVALIDARG;
  return m_host->Navigate(url);
}

HRESULT CWebBrowserUI::Refresh() { return m_host ? m_host->Refresh() : E_FAIL; }

// With no home page set, Navigate2 refuses the empty address with E_INVALIDARG.
HRESULT CWebBrowserUI::GoHome() { return Navigate2(m_sHomePage); }

CDuiString CWebBrowserUI::GetLocationURL() const {
  return m_host ? CDuiString(m_host->GetLocationURL()) : CDuiString();
}

HRESULT CWebBrowserUI::CallJScriptValues(const wchar_t* function,
                                         const std::vector<CDuiString>& args, VARIANT* result) {
  if (!m_host) return E_FAIL;
  if (!function || !*function) return E_INVALIDARG;
  std::vector<std::wstring> values;
  values.reserve(args.size());
  for (const auto& a : args) values.push_back(a.str());
  return m_host->CallFunction(function, values, result);
}

HRESULT CWebBrowserUI::ExecScript(const wchar_t* code, const wchar_t* language) {
  if (!m_host) return E_FAIL;
  if (!code) return E_INVALIDARG;
  return m_host->ExecScript(code, language ? language : L"javascript");
}

HRESULT CWebBrowserUI::PutCookie(const wchar_t* text) {
  if (!m_host) return E_FAIL;
  if (!text) return E_INVALIDARG;
  return m_host->PutCookie(text);
}

HRESULT CWebBrowserUI::GetOuterHTML(CDuiString* html) const {
  if (!html) return E_POINTER;
  if (!m_host) return E_FAIL;
  std::wstring text;
  HRESULT hr = m_host->GetOuterHTML(&text);
  // On failure the caller's string keeps its old content.
  if (SUCCEEDED(hr)) *html = text;
  return hr;
}

// ---------------------------------------------------- events of the host --

void CWebBrowserUI::OnBeforeNavigate(const std::wstring& url, bool* cancel) {
  // Without a handler *cancel keeps the value the host gave it.
  if (m_pHandler) m_pHandler->BeforeNavigate2(this, url.c_str(), cancel);
}

void CWebBrowserUI::OnNavigateComplete(const std::wstring& url) {
  if (m_pHandler) m_pHandler->NavigateComplete2(this, url.c_str());
}

void CWebBrowserUI::OnDocumentComplete(const std::wstring& url) {
  if (m_pHandler) m_pHandler->DocumentComplete(this, url.c_str());
}

void CWebBrowserUI::OnNewWindow(const std::wstring& url, bool* cancel) {
  if (m_pHandler) m_pHandler->NewWindow3(this, url.c_str(), cancel);
}

bool CWebBrowserUI::OnTranslateAccelerator(const MSG& msg) {
  // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE is also a success code
  // but means the key was not taken.
  return m_pHandler && m_pHandler->TranslateAccelerator(&msg) == S_OK;
}

bool CWebBrowserUI::OnShowContextMenu(POINT pt) {
  // Without a handler the kit's default applies: no menu.
  return !m_pHandler || m_pHandler->ShowContextMenu(0, pt) == S_OK;
}

IDispatch* CWebBrowserUI::GetExternal() {
  if (!m_pHandler) return nullptr;
  IDispatch* external = nullptr;
  if (m_pHandler->GetExternal(&external) != S_OK) return nullptr;
  return external;
}

}  // namespace DuiLib

namespace DuiLib {

// Skins name the control "WebBrowser". Every file that includes the header
// calls this, so a window using the control links this library and the tag
// is registered before any skin is built.
bool CWebBrowserUI::RegisterTag() {
  // The local static runs the registration once, however many files call this and whichever
  // initialiser comes first.
  static const bool registered = [] {
    CDialogBuilder::RegisterControlClass(L"WebBrowser",
                                         []() -> CControlUI* { return new CWebBrowserUI; });
    return true;
  }();
  return registered;
}

}  // namespace DuiLib

namespace {
const bool g_registered = DuiLib::CWebBrowserUI::RegisterTag();
}  // namespace
