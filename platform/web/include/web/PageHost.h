// The page host: what stands behind the kit's web-browser control. It keeps
// the page shown (address, document text, cookies), records everything the
// client does to it, and lets tests play the page's side: its navigations,
// new windows, keys, context menus and `window.external` calls.
//
// The bridge rule lives here and only here: `window.external` calls are
// served only while the page shown comes from the configured web host, and a
// cookie holding the login token is set only on https pages of that host.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "web/Engine.h"

namespace web {

// The web host whose pages may use the bridge, as "scheme://host[:port]".
// New page hosts take the process default; a host can be given its own.
void SetDefaultWebHost(const std::wstring& origin);
std::wstring GetDefaultWebHost();

// "scheme://host:port" in lower case with the scheme's default port made
// explicit, or empty when the address has no such parts.
std::wstring OriginOf(const std::wstring& url);
bool IsSameOrigin(const std::wstring& url, const std::wstring& origin);
// Whether an address may go to the system browser: http:// or https:// with
// a host. Pages and servers name addresses; a file, a program or another
// scheme is never handed on.
bool IsBrowserAddress(const std::wstring& url);
// Cookies whose name starts with this prefix carry the login token.
extern const wchar_t kTokenCookiePrefix[];

// The index-th argument of a dispatch call in call order (COM stores them
// last first), or null.
const VARIANT* Argument(const DISPPARAMS* params, UINT index);

// A name a page may call on `window.external`, and its dispatch id.
struct DispatchName {
  const wchar_t* name;
  DISPID id;
};
// The id of `name` in a bridge's table of names (exact, case-sensitive
// match); false when the name is null or not in the table.
bool FindDispatchId(const DispatchName* table, size_t count, const wchar_t* name, DISPID* id);
template <size_t N>
bool FindDispatchId(const DispatchName (&table)[N], const wchar_t* name, DISPID* id) {
  return FindDispatchId(table, N, name, id);
}

// A VARIANT that owns its contents (strings, integers, doubles).
class CVar {
 public:
  CVar() { VariantInit(&m_v); }
  CVar(const wchar_t* text);
  CVar(const std::wstring& text) : CVar(text.c_str()) {}
  CVar(int value);
  CVar(double value);
  CVar(const CVar& other);
  CVar& operator=(const CVar& other);
  ~CVar() { VariantClear(&m_v); }
  VARIANT& get() { return m_v; }
  const VARIANT& get() const { return m_v; }

 private:
  VARIANT m_v;
};

// What the client's browser control hears from the host.
class IPageEvents {
 public:
  virtual ~IPageEvents() = default;
  virtual void OnBeforeNavigate(const std::wstring& url, bool* cancel) = 0;
  virtual void OnNavigateComplete(const std::wstring& url) = 0;
  virtual void OnDocumentComplete(const std::wstring& url) = 0;
  virtual void OnNewWindow(const std::wstring& url, bool* cancel) = 0;
  // true: the client took the key.
  virtual bool OnTranslateAccelerator(const MSG& msg) = 0;
  // true: the client suppressed the menu.
  virtual bool OnShowContextMenu(POINT pt) = 0;
  // The page's `window.external`, or null.
  virtual IDispatch* GetExternal() = 0;
  // Where a page shown on a desktop goes: the top-level window, the
  // rectangle in that window's coordinates, and whether it shows.
  virtual bool GetPlacement(HWND* /*top*/, RECT* /*rect*/, bool* /*visible*/) { return false; }
};

enum NavigationKind { en_NavClient = 1, en_NavPage = 2, en_NavRefresh = 3 };

struct TNavigation {
  std::wstring url;
  NavigationKind kind = en_NavClient;
  bool cancelled = false;
};
struct TScriptCall {
  std::wstring function;
  std::vector<std::wstring> args;  // passed as values, never as script text
  HRESULT result = S_OK;
};
struct TScriptRun {
  std::wstring code;
  std::wstring language;
};
struct TCookieWrite {
  std::wstring pageUrl;
  std::wstring text;
  bool accepted = false;
};
struct TExternalCall {
  std::wstring pageUrl;
  std::wstring name;
  HRESULT result = S_OK;
  bool refused = false;  // the page was not ours
};
struct TKeyPress {
  UINT vk = 0;
  bool takenByClient = false;
};

// On the thread that shows its windows on a desktop the page host shows its
// pages in a real engine (web/Engine.h) and the page's side comes from it;
// headless it plays the page itself, as below.
class CPageHost : private IEngineSink {
 public:
  explicit CPageHost(IPageEvents* events);
  ~CPageHost() override;
  CPageHost(const CPageHost&) = delete;
  CPageHost& operator=(const CPageHost&) = delete;

  void SetWebHost(const std::wstring& origin) { m_webHost = origin; }
  const std::wstring& GetWebHost() const { return m_webHost; }
  void SetHostFlags(DWORD flags) { m_hostFlags = flags; }
  DWORD GetHostFlags() const { return m_hostFlags; }

  // ---- the client's side
  HRESULT Navigate(const std::wstring& url);
  HRESULT Refresh();
  const std::wstring& GetLocationURL() const { return m_url; }
  bool HasDocument() const { return m_hasDocument; }
  // Calls a page function with string arguments.
  HRESULT CallFunction(const std::wstring& name, const std::vector<std::wstring>& args,
                       VARIANT* result);
  HRESULT ExecScript(const std::wstring& code, const std::wstring& language);
  // "name=value[; attributes]"; see the bridge rule above.
  HRESULT PutCookie(const std::wstring& text);
  // "name=value; name2=value2" of the page's host.
  std::wstring GetCookie() const;
  HRESULT GetOuterHTML(std::wstring* html) const;

  // ---- the page's side (tests)
  // Documents by address; others get the default document.
  void SetPageContent(const std::wstring& url, const std::wstring& html) { m_content[url] = html; }
  void SetDefaultContent(const std::wstring& html) { m_defaultContent = html; }
  typedef std::function<HRESULT(const std::vector<std::wstring>& args, std::wstring* result)>
      ScriptFunction;
  void SetScriptFunction(const std::wstring& name, ScriptFunction fn) {
    m_functions[name] = std::move(fn);
  }
  // Off: loads stay pending until CompletePending (tests of in-between states).
  void SetAutoComplete(bool on) { m_autoComplete = on; }
  void CompletePending();
  // A link or script of the page moves to another address.
  HRESULT PageNavigate(const std::wstring& url);
  // The page opens a window; true when the client let it open.
  bool PageOpenNewWindow(const std::wstring& url);
  // A key pressed in the page; true when the client took it. An F5 that the
  // client leaves to the page reloads it.
  bool PressKey(UINT vk);
  // A right click in the page; true when a menu was shown.
  bool RightClick(POINT pt);
  // `window.external.name(args...)` from the page.
  HRESULT CallExternal(const std::wstring& name, const std::vector<CVar>& args,
                       VARIANT* result = nullptr);
  // The same with a chosen interface id (normally IID_NULL).
  HRESULT CallExternalWithIid(const std::wstring& name, REFIID iid, const std::vector<CVar>& args,
                              VARIANT* result = nullptr);
  bool IsTrustedPage() const;
  // True when a real engine shows the pages.
  bool HasEngine() const { return m_engine != nullptr; }
  // The messages the engine's page sent its `window.external` calls in.
  uint64_t EngineBridgeMessages() const { return m_engine ? m_engine->BridgeMessages() : 0; }
  // The control moved, changed size or was shown or hidden.
  void PlacementChanged();

  // ---- records: the most recent ones only; a list that reaches
  // kMaxRecords, or kMaxRecordBytes of memory, drops its older half. A
  // recorded text (script argument or code) keeps its first
  // kMaxRecordedTextChars characters.
  static constexpr size_t kMaxRecords = 512;
  static constexpr size_t kMaxRecordBytes = 1u << 20;
  static constexpr size_t kMaxRecordedTextChars = 1024;
  const std::vector<TNavigation>& Navigations() const { return m_navigations; }
  const std::vector<TScriptCall>& ScriptCalls() const { return m_scriptCalls; }
  const std::vector<TScriptRun>& ScriptRuns() const { return m_scriptRuns; }
  const std::vector<TCookieWrite>& CookieWrites() const { return m_cookieWrites; }
  const std::vector<TExternalCall>& ExternalCalls() const { return m_externalCalls; }
  const std::vector<std::wstring>& OpenedWindows() const { return m_openedWindows; }
  const std::vector<TKeyPress>& Keys() const { return m_keys; }
  int ContextMenusShown() const { return m_menusShown; }
  void ClearRecords();

 private:
  HRESULT Go(const std::wstring& url, NavigationKind kind);
  HRESULT Dispatch(const std::wstring& frameOrigin, const std::wstring& name, REFIID iid,
                   const std::vector<CVar>& args, VARIANT* result);

  // IEngineSink
  bool EngineBeforeNavigate(const std::wstring& url) override;
  void EngineNewWindow(const std::wstring& url) override;
  void EngineCommitted(const std::wstring& url) override;
  void EngineFinished(const std::wstring& url) override;
  bool EngineKey(const MSG& msg) override;
  bool EngineContextMenu(POINT pt) override;
  HRESULT EngineExternalCall(const std::wstring& frameOrigin, const std::wstring& name,
                             const std::vector<CVar>& args, VARIANT* result) override;
  bool EnginePlacement(HWND* top, RECT* rect, bool* visible) override;
  std::wstring EngineWebHost() const override { return m_webHost; }

  IPageEvents* m_events;
  std::wstring m_webHost;
  DWORD m_hostFlags = 0;
  std::wstring m_url;
  std::wstring m_html;
  bool m_hasDocument = false;
  bool m_autoComplete = true;
  bool m_completing = false;
  std::vector<std::pair<std::wstring, NavigationKind>> m_pending;
  std::map<std::wstring, std::wstring> m_content;
  std::wstring m_defaultContent = L"<html><head></head><body></body></html>";
  std::map<std::wstring, ScriptFunction> m_functions;
  // Cookie jar: origin -> name -> value.
  std::map<std::wstring, std::map<std::wstring, std::wstring>> m_cookies;

  std::vector<TNavigation> m_navigations;
  std::vector<TScriptCall> m_scriptCalls;
  std::vector<TScriptRun> m_scriptRuns;
  std::vector<TCookieWrite> m_cookieWrites;
  std::vector<TExternalCall> m_externalCalls;
  std::vector<std::wstring> m_openedWindows;
  std::vector<TKeyPress> m_keys;
  int m_menusShown = 0;
  std::unique_ptr<IEngineView> m_engine;
};

}  // namespace web
