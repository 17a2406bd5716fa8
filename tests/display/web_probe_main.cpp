// A kit window holding a web-browser control for the web display tests. It
// loads ZAVO_PROBE_URL, serves `window.external` with "echo", "add" and
// "report", and appends what it sees (navigations, documents, bridge calls,
// cookies, the page's probeState()) as lines to the file ZAVO_PROBE_OUT.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "UIWebBrowser.h"
#include "ProbeWindow.h"
#include "UIlib.h"

using namespace DuiLib;

namespace {

std::wstring Env(const char* name) { return Utf8ToWide(ProbeEnv(name)); }

// The cast to unsigned keeps a failing, negative HRESULT at eight upper-case digits with leading
// zeros: S_OK gives 00000000 and E_ACCESSDENIED 80070005. The tests compare these strings exactly.
std::wstring Hex(HRESULT hr) {
  wchar_t buf[16];
  swprintf(buf, 16, L"%08X", static_cast<unsigned>(hr));
  return buf;
}

// A missing variant or an unlisted type becomes empty text, so a null passed as echo's last
// argument still leaves its separator at the end of the line.
std::wstring Text(const VARIANT* v) {
  if (!v) return L"";
  wchar_t buf[64];
  switch (v->vt) {
    case VT_BSTR:
      return v->bstrVal ? v->bstrVal : L"";
    case VT_I4:
      swprintf(buf, 64, L"%d", static_cast<int>(v->lVal));
      return buf;
    case VT_R8:
      swprintf(buf, 64, L"%g", v->dblVal);
      return buf;
    case VT_BOOL:
      return v->boolVal ? L"true" : L"false";
    default:
      return L"";
  }
}

// The control's name must stay the one InitWindow looks up. Below the 30-pixel caption the page
// gets 480 by 330, and the display test samples a pixel in that area.
const wchar_t kSkin[] =
    L"<Window size=\"480,360\" caption=\"0,0,0,30\">"
    L"<VerticalLayout bkcolor=\"#FF2060A0\">"
    L"<Label name=\"caption\" height=\"30\" text=\"WebProbe\" textcolor=\"#FFFFFFFF\" "
    L"bkcolor=\"#FF103050\"/>"
    L"<WebBrowser name=\"web\"/>"
    L"</VerticalLayout></Window>";

class CProbeHandler : public CWebBrowserEventHandler {
 public:
  void BeforeNavigate2(CWebBrowserUI*, const wchar_t* url, bool* cancel) override {
    Report(std::wstring(L"before:") + url);
    if (wcsstr(url, L"cancel-me")) *cancel = true;
  }
  void NavigateComplete2(CWebBrowserUI* browser, const wchar_t* url) override {
    Report(std::wstring(L"navigated:") + url);
  }
  void NewWindow3(CWebBrowserUI*, const wchar_t* url, bool*) override {
    Report(std::wstring(L"newwindow:") + url);
  }
  void DocumentComplete(CWebBrowserUI* browser, const wchar_t* url) override {
    const std::wstring address = url;
    Report(L"complete:" + address);
    web::CPageHost* host = browser->GetWebBrowser2();
    // Kept for the "messages" call, since Invoke is given no browser. Until a document completes
    // it is null and the count is reported as 0.
    m_host = host;
    // Runs for the first document only, so later pages neither set the cookie again nor repeat the
    // refused navigation.
    if (!m_firstDone) {
      m_firstDone = true;
      Report(L"putcookie:" + Hex(host->PutCookie(L"zavo_probe=1")));
      const std::wstring refuse = Env("ZAVO_PROBE_REFUSE");
      if (!refuse.empty())
        Report(L"navigate:" + refuse + L":" + Hex(browser->Navigate2(refuse.c_str())));
    }
    // Matches "other" anywhere in the address, host and query included, so test pages need names
    // chosen with this in mind.
    if (address.find(L"other") != std::wstring::npos)
      Report(L"puttoken:" + Hex(host->PutCookie(L"ppinf58285=probe-secret")));
    VARIANT state;
    VariantInit(&state);
    // The state line appears only when the call succeeds. VariantInit above makes the VariantClear
    // below valid either way, and that frees any string the page returned.
    if (SUCCEEDED(browser->CallJScript(L"probeState", std::vector<CDuiString>{}, &state)))
      Report(L"state:" + Text(&state));
    VariantClear(&state);
    // Written last for a document: the display test waits for this line before it checks the state
    // and puttoken lines.
    Report(L"cookie:" + host->GetCookie());
  }
  HRESULT TranslateAccelerator(const MSG* msg) override {
    Report(L"key:" + std::to_wstring(msg->wParam));
    return S_FALSE;
  }
  HRESULT GetExternal(IDispatch** dispatch) override {
    *dispatch = this;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    // Only the first name is looked up, and the ids given here must match the branches in Invoke.
    if (!names || !ids || count < 1) return E_INVALIDARG;
    const std::wstring name = names[0];
    if (name == L"echo")
      ids[0] = 1;
    else if (name == L"add")
      ids[0] = 2;
    else if (name == L"report")
      ids[0] = 3;
    else if (name == L"messages")
      ids[0] = 4;
    else
      return E_NOTIMPL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    std::wstring joined;
    // The index follows the order in which the page passed the arguments, so add(2, 3) is reported
    // as 2|3. Null params leave the text empty.
    for (UINT i = 0; params && i < params->cArgs; ++i) {
      if (i) joined += L"|";
      joined += Text(web::Argument(params, i));
    }
    if (id == 1) {
      Report(L"external:echo:" + joined);
      if (result) {
        result->vt = VT_BSTR;
        // Only the first argument is echoed. The new string belongs to the caller, which frees it
        // with the variant.
        result->bstrVal = SysAllocString((L"echoed:" + Text(web::Argument(params, 0))).c_str());
      }
      return S_OK;
    }
    if (id == 2) {
      Report(L"external:add:" + joined);
      const VARIANT* a = web::Argument(params, 0);
      const VARIANT* b = web::Argument(params, 1);
      // Without two whole numbers the result stays untouched, yet the call still succeeds.
      if (result && a && b && a->vt == VT_I4 && b->vt == VT_I4) {
        result->vt = VT_I4;
        result->lVal = a->lVal + b->lVal;
      }
      return S_OK;
    }
    if (id == 3) {
      Report(L"report:" + joined);
      return S_OK;
    }
    if (id == 4) {
      Report(L"messages:" + std::to_wstring(m_host ? m_host->EngineBridgeMessages() : 0));
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  bool m_firstDone = false;
  web::CPageHost* m_host = nullptr;
};

class CProbeWindow : public CProbeSkinWindow {
 public:
  CProbeWindow() : CProbeSkinWindow(kSkin, L"ZavoWebProbe") {}

 protected:
  void InitWindow() override {
    auto* web = static_cast<CWebBrowserUI*>(m_PaintManager.FindControl(L"web"));
    // Set before Navigate2 so that the first page's events reach the handler.
    web->SetWebBrowserEventHandler(&m_handler);
    Report(std::wstring(L"engine:") + (web->GetWebBrowser2()->HasEngine() ? L"webkit" : L"none"));
    web->Navigate2(Env("ZAVO_PROBE_URL").c_str());
  }

 private:
  CProbeHandler m_handler;
};

}  // namespace

int main() {
  // Must come before ShowProbe, because InitWindow already starts loading the page.
  web::SetDefaultWebHost(Env("ZAVO_PROBE_WEB_HOST"));
  CProbeWindow wnd;
  if (!ShowProbe(wnd, L"WebProbe")) return 2;
  PumpProbe();
  return 0;
}
