/*
 * Keeps a browser control's page state and carries calls both ways between the client and the
 * page. Client navigations and page moves meet in Go, which asks the event listener, records the
 * attempt, then hands the load to the engine or queues it for CompletePending. With an engine, the
 * Engine* callbacks report what happened and update the shown address; without one, stored
 * documents and registered functions answer instead. Calls from the page funnel through Dispatch,
 * which compares origins before the client's object is invoked. Script calls, document text and
 * the outcome of cookie writes depend on a document having been shown first.
 */
#include "web/PageHost.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <mutex>

namespace web {

// Must stay in lower case: PutCookie lowers the cookie's name before comparing it with this
// prefix.
const wchar_t kTokenCookiePrefix[] = L"ppinf";

namespace {

// Guards g_defaultWebHost. The getter returns a copy made under the lock, so no caller holds a
// reference into the shared string.
std::mutex g_defaultLock;
std::wstring g_defaultWebHost;

// The text a record keeps: the page got the whole text, the record only
// says what was called (a chat frame's body may be 256 KiB).
std::wstring Recorded(const std::wstring& text) {
  // The ellipsis counts towards the limit: a text of 1024 characters is kept whole, while one of
  // 1025 becomes its first 1023 characters plus the ellipsis.
  if (text.size() <= CPageHost::kMaxRecordedTextChars) return text;
  return text.substr(0, CPageHost::kMaxRecordedTextChars - 1) + L'…';
}

// Counts capacity rather than length, because the limit is about memory held. It is an estimate: a
// short string stored inside the object is counted here and again in sizeof.
size_t TextBytes(const std::wstring& s) { return s.capacity() * sizeof(wchar_t); }
// Each record type needs its own overload, declared above Record, whose template body picks one by
// the item's type. A new text field in a record has to be added to its overload, or the byte limit
// undercounts it.
size_t RecordBytes(const TNavigation& r) { return sizeof r + TextBytes(r.url); }
size_t RecordBytes(const TScriptCall& r) {
  // sizeof covers just the vector object, so its block of string objects is added here and the
  // characters of each argument in the loop below.
  size_t n = sizeof r + TextBytes(r.function) + r.args.capacity() * sizeof(std::wstring);
  for (const std::wstring& a : r.args) n += TextBytes(a);
  return n;
}
size_t RecordBytes(const TScriptRun& r) {
  return sizeof r + TextBytes(r.code) + TextBytes(r.language);
}
size_t RecordBytes(const TCookieWrite& r) {
  return sizeof r + TextBytes(r.pageUrl) + TextBytes(r.text);
}
size_t RecordBytes(const TExternalCall& r) {
  return sizeof r + TextBytes(r.pageUrl) + TextBytes(r.name);
}
size_t RecordBytes(const std::wstring& r) { return sizeof r + TextBytes(r); }
size_t RecordBytes(const TKeyPress& r) { return sizeof r; }

// Appends a record; a list full by count or by bytes drops its older half
// (or more, until the bytes fit), so a page fed for hours (a room's chat
// view gets a call per line) keeps only recent records.
template <typename T>
void Record(std::vector<T>& list, T item) {
  // At 512 entries the oldest 256 go, so 257 remain after the append. Dropping half at once avoids
  // shifting the whole list on every later append.
  if (list.size() >= CPageHost::kMaxRecords)
    list.erase(list.begin(),
               list.begin() + static_cast<std::ptrdiff_t>(CPageHost::kMaxRecords / 2));
  // The new item is counted before it is added, so the limit applies to the list as it will be.
  size_t bytes = RecordBytes(item);
  for (const T& r : list) bytes += RecordBytes(r);
  if (bytes > CPageHost::kMaxRecordBytes) {
    // Drops from the oldest end until the total, new item included, is at most 512 KiB. An item
    // larger than that by itself empties the list and is still appended, so the latest record is
    // never lost.
    size_t drop = 0;
    const size_t target = CPageHost::kMaxRecordBytes / 2;
    while (drop < list.size() && bytes > target) bytes -= RecordBytes(list[drop++]);
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  list.push_back(std::move(item));
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::wstring Trim(const std::wstring& s) {
  // Strips spaces and tabs only. A text of nothing else gives an empty string, which PutCookie
  // then rejects when it is the name.
  size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return std::wstring();
  size_t e = s.find_last_not_of(L" \t");
  return s.substr(b, e - b + 1);
}

// A text as a script string literal.
std::wstring ScriptString(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    // Quotes and backslashes would end or alter the literal, so they get a backslash: a"b becomes
    // "a\"b".
    if (c == L'"' || c == L'\\') {
      out += L'\\';
      out += c;
    } else if (c < 0x20 || c == L'<' || c == 0x2028 || c == 0x2029) {
      // Holds the six characters of the escape and the terminator; the characters that reach this
      // branch all fit in four hex digits.
      wchar_t buf[8];
      swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + L"\"";
}

}  // namespace

void SetDefaultWebHost(const std::wstring& origin) {
  std::lock_guard<std::mutex> lock(g_defaultLock);
  // Reaches only page hosts made afterwards, since the constructor copies the default.
  g_defaultWebHost = origin;
}

std::wstring GetDefaultWebHost() {
  std::lock_guard<std::mutex> lock(g_defaultLock);
  return g_defaultWebHost;
}

std::wstring OriginOf(const std::wstring& url) {
  const size_t sep = url.find(L"://");
  if (sep == std::wstring::npos || sep == 0) return std::wstring();
  const std::wstring scheme = Lower(url.substr(0, sep));
  for (wchar_t c : scheme)
    if (!std::iswalnum(c) && c != L'+' && c != L'-' && c != L'.') return std::wstring();
  size_t end = url.find_first_of(L"/?#\\", sep + 3);
  std::wstring authority =
      url.substr(sep + 3, end == std::wstring::npos ? std::wstring::npos : end - sep - 3);
  // "user:password@host" names the host after the last '@'.
  const size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) authority.erase(0, at + 1);
  authority = Lower(authority);
  std::wstring host = authority, port;
  const size_t colon = authority.rfind(L':');
  // A ']' after the last colon means that the colon is inside a bracketed IPv6 address: "[::1]"
  // has no port, while "[::1]:8080" splits into host and port.
  if (colon != std::wstring::npos && authority.find(L']', colon) == std::wstring::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    for (wchar_t c : port)
      if (!std::iswdigit(c)) return std::wstring();
  }
  if (host.empty()) return std::wstring();
  if (port.empty()) {
    if (scheme == L"https")
      port = L"443";
    else if (scheme == L"http")
      port = L"80";
  }
  return scheme + L"://" + host + (port.empty() ? L"" : L":" + port);
}

bool IsSameOrigin(const std::wstring& url, const std::wstring& origin) {
  const std::wstring a = OriginOf(url), b = OriginOf(origin);
  // Two addresses without an origin are not the same origin. An unset web host therefore matches
  // no page, and the bridge stays closed.
  return !a.empty() && a == b;
}

bool IsBrowserAddress(const std::wstring& url) {
  const std::wstring origin = OriginOf(url);
  // OriginOf has already lowered the scheme and rejected an empty host, so comparing the prefix is
  // enough. An empty origin matches neither prefix.
  return origin.compare(0, 7, L"http://") == 0 || origin.compare(0, 8, L"https://") == 0;
}

const VARIANT* Argument(const DISPPARAMS* params, UINT index) {
  if (!params || !params->rgvarg || index >= params->cArgs) return nullptr;
  // Undoes the reversal made in Dispatch: with three arguments, index 0 reads rgvarg[2]. The
  // pointer is into the caller's array and is valid only during the call.
  return &params->rgvarg[params->cArgs - 1 - index];
}

bool FindDispatchId(const DispatchName* table, size_t count, const wchar_t* name, DISPID* id) {
  if (!name) return false;
  for (size_t i = 0; i < count; ++i) {
    if (wcscmp(table[i].name, name) == 0) {
      *id = table[i].id;
      // The first match wins if a name stands in the table twice. On failure the id is left
      // untouched.
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------------------ CVar --

CVar::CVar(const wchar_t* text) {
  VariantInit(&m_v);
  m_v.vt = VT_BSTR;
  // Null text becomes an empty string, and the BSTR allocated here is freed by the destructor.
  m_v.bstrVal = SysAllocString(text ? text : L"");
}

CVar::CVar(int value) {
  VariantInit(&m_v);
  m_v.vt = VT_I4;
  m_v.lVal = value;
}

CVar::CVar(double value) {
  VariantInit(&m_v);
  m_v.vt = VT_R8;
  m_v.dblVal = value;
}

CVar::CVar(const CVar& other) {
  // VariantCopy clears its target first, so the target must be a valid VARIANT before the copy;
  // random bytes could be taken for a string to free.
  VariantInit(&m_v);
  VariantCopy(&m_v, &other.m_v);
}

CVar& CVar::operator=(const CVar& other) {
  // Without this test, self-assignment would clear the very value about to be copied.
  if (this != &other) {
    VariantClear(&m_v);
    VariantCopy(&m_v, &other.m_v);
  }
  return *this;
}

// ------------------------------------------------------------- page host --

CPageHost::CPageHost(IPageEvents* events) : m_events(events), m_webHost(GetDefaultWebHost()) {
  // The engine gets this object as its sink, so it is created after the members that its callbacks
  // use. m_engine is also declared last, which means it is destroyed first, while those members
  // still exist.
  m_engine.reset(CreateEngineView(this));
}

CPageHost::~CPageHost() = default;

void CPageHost::PlacementChanged() {
  if (m_engine) m_engine->UpdatePlacement();
}

HRESULT CPageHost::Navigate(const std::wstring& url) { return Go(url, en_NavClient); }

HRESULT CPageHost::PageNavigate(const std::wstring& url) { return Go(url, en_NavPage); }

HRESULT CPageHost::Go(const std::wstring& url, NavigationKind kind) {
  // The result tells a refused address from a cancelled one: an address the engine may not load
  // gives E_ACCESSDENIED without asking the listener, while a cancel by the listener gives S_OK.
  // Both are recorded as cancelled.
  if (url.empty()) return E_INVALIDARG;
  // A real engine loads web pages only (no files of the machine, no data:
  // documents, no script addresses from outside).
  if (m_engine && !IsLoadableAddress(url)) {
    TNavigation refused;
    refused.url = url;
    refused.kind = kind;
    refused.cancelled = true;
    Record(m_navigations, refused);
    return E_ACCESSDENIED;
  }
  TNavigation nav;
  nav.url = url;
  nav.kind = kind;
  bool cancel = false;
  // A refresh is not announced, so the listener cannot cancel it; it still gets a record.
  if (m_events && kind != en_NavRefresh) m_events->OnBeforeNavigate(url, &cancel);
  nav.cancelled = cancel;
  Record(m_navigations, nav);
  if (cancel) return S_OK;
  // Load only starts here. The address and document state change later, in EngineCommitted, so
  // GetLocationURL may still give the old page after this returns.
  if (m_engine) {
    if (kind == en_NavRefresh)
      m_engine->Reload();
    else
      m_engine->Load(url);
    return S_OK;
  }
  // With automatic completion off, loads gather here in order, and CompletePending shows each in
  // turn.
  m_pending.emplace_back(url, kind);
  if (m_autoComplete) CompletePending();
  return S_OK;
}

HRESULT CPageHost::Refresh() {
  // Before a first page there is no address to reload.
  if (m_url.empty()) return E_FAIL;
  return Go(m_url, en_NavRefresh);
}

void CPageHost::CompletePending() {
  // A load started from inside an event completes after that event returns,
  // as a real browser would, so handlers are never re-entered.
  if (m_completing) return;
  m_completing = true;
  while (!m_pending.empty()) {
    // The address is copied and the entry removed before any event fires, because a handler may
    // navigate and append to m_pending, which can move its elements. If A's completion handler
    // navigates to B, the nested CompletePending returns at once and this loop shows B next.
    const std::wstring url = m_pending.front().first;
    m_pending.erase(m_pending.begin());
    // Address, text and document flag are set before the events, so a handler can already call
    // functions or read the document.
    m_url = url;
    auto it = m_content.find(url);
    m_html = it != m_content.end() ? it->second : m_defaultContent;
    m_hasDocument = true;
    if (m_events) {
      m_events->OnNavigateComplete(url);
      m_events->OnDocumentComplete(url);
    }
  }
  m_completing = false;
}

HRESULT CPageHost::CallFunction(const std::wstring& name, const std::vector<std::wstring>& args,
                                VARIANT* result) {
  TScriptCall call;
  call.function = name;
  call.args.reserve(args.size());
  // Only the record is shortened; the page function receives the full arguments.
  for (const std::wstring& a : args) call.args.push_back(Recorded(a));
  if (!m_hasDocument) {
    call.result = E_FAIL;
  } else if (m_engine) {
    std::wstring answer;
    // Passing null when the caller wants no result spares the wait for an answer.
    call.result = m_engine->CallFunction(name, args, result ? &answer : nullptr);
    if (result && SUCCEEDED(call.result)) {
      // The old content is released first, so the caller must pass an initialized VARIANT, and it
      // owns the new string. On failure the VARIANT is left as it was.
      VariantClear(result);
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(answer.c_str());
    }
  } else {
    auto it = m_functions.find(name);
    if (it == m_functions.end()) {
      call.result = DISP_E_UNKNOWNNAME;
    } else {
      std::wstring answer;
      call.result = it->second(args, &answer);
      if (result && SUCCEEDED(call.result)) {
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(answer.c_str());
      }
    }
  }
  const HRESULT hr = call.result;
  // Recorded after the call, so the result is known. Calls made from inside the page function are
  // therefore listed before this one.
  Record(m_scriptCalls, std::move(call));
  return hr;
}

HRESULT CPageHost::ExecScript(const std::wstring& code, const std::wstring& language) {
  // Recorded before the document check, so a script that fails for lack of a page is listed too.
  // Without an engine the code is recorded but not run.
  Record(m_scriptRuns, TScriptRun{Recorded(code), language});
  if (!m_hasDocument) return E_FAIL;
  if (m_engine) m_engine->RunScript(code);
  return S_OK;
}

HRESULT CPageHost::PutCookie(const std::wstring& text) {
  TCookieWrite write;
  write.pageUrl = m_url;
  write.text = text;
  // Only the part before the first semicolon is examined and kept in the jar: "a=1; path=/" stores
  // a with the value 1. The attributes go to the engine with the full text.
  const std::wstring pair = text.substr(0, text.find(L';'));
  const size_t eq = pair.find(L'=');
  const std::wstring name = Trim(pair.substr(0, eq));
  // A text without '=' is taken as a name with an empty value.
  const std::wstring value = eq == std::wstring::npos ? std::wstring() : Trim(pair.substr(eq + 1));
  const std::wstring origin = OriginOf(m_url);
  bool allowed = m_hasDocument && !name.empty() && !origin.empty();
  // The name is lowered, so a different letter case does not get round the token rule below.
  const bool carriesToken =
      Lower(name).compare(0, wcslen(kTokenCookiePrefix), kTokenCookiePrefix) == 0;
  // An empty value carries no token, so clearing such a cookie needs just a page with an origin.
  if (allowed && carriesToken && !value.empty()) {
    // The login token goes only to our own host, and only over https.
    allowed = origin.compare(0, 8, L"https://") == 0 && IsSameOrigin(m_url, m_webHost);
  }
  write.accepted = allowed;
  Record(m_cookieWrites, write);
  if (!allowed) return E_ACCESSDENIED;
  m_cookies[origin][name] = value;
  // The text goes in as an escaped literal, so quotes in a cookie cannot turn into script.
  if (m_engine) m_engine->RunScript(L"document.cookie = " + ScriptString(text) + L";");
  return S_OK;
}

std::wstring CPageHost::GetCookie() const {
  // The engine's own cookies are read, not the jar, since the page and its server may have changed
  // them. Failure looks the same as having no cookies.
  if (m_engine) {
    std::wstring cookie;
    if (!m_hasDocument || FAILED(m_engine->Evaluate(L"document.cookie", &cookie)))
      return std::wstring();
    return cookie;
  }
  auto it = m_cookies.find(OriginOf(m_url));
  if (it == m_cookies.end()) return std::wstring();
  std::wstring out;
  // The map sorts by name, so the order is alphabetical and not the order of writing: b=2 then a=1
  // gives "a=1; b=2".
  for (const auto& kv : it->second) {
    if (!out.empty()) out += L"; ";
    out += kv.first + L"=" + kv.second;
  }
  return out;
}

HRESULT CPageHost::GetOuterHTML(std::wstring* html) const {
  if (!html) return E_POINTER;
  if (!m_hasDocument) return E_FAIL;
  if (m_engine)
    return m_engine->Evaluate(L"document.documentElement ? document.documentElement.outerHTML : ''",
                              html);
  *html = m_html;
  return S_OK;
}

bool CPageHost::PageOpenNewWindow(const std::wstring& url) {
  // The window is allowed unless the listener sets cancel, and only allowed ones are recorded.
  // Nothing opens here; EngineNewWindow does the loading.
  bool cancel = false;
  if (m_events) m_events->OnNewWindow(url, &cancel);
  if (!cancel) Record(m_openedWindows, url);
  return !cancel;
}

bool CPageHost::PressKey(UINT vk) {
  MSG msg{};
  msg.message = WM_KEYDOWN;
  msg.wParam = vk;
  const bool taken = m_events && m_events->OnTranslateAccelerator(msg);
  Record(m_keys, TKeyPress{vk, taken});
  // The key is recorded first, then the reload, which adds its own navigation record.
  if (!taken && vk == VK_F5) Refresh();
  return taken;
}

bool CPageHost::RightClick(POINT pt) {
  const bool suppressed = m_events && m_events->OnShowContextMenu(pt);
  if (!suppressed) m_menusShown++;
  return !suppressed;
}

bool CPageHost::IsTrustedPage() const { return m_hasDocument && IsSameOrigin(m_url, m_webHost); }

HRESULT CPageHost::CallExternal(const std::wstring& name, const std::vector<CVar>& args,
                                VARIANT* result) {
  return CallExternalWithIid(name, IID_NULL, args, result);
}

HRESULT CPageHost::CallExternalWithIid(const std::wstring& name, REFIID iid,
                                       const std::vector<CVar>& args, VARIANT* result) {
  // Without a separate frame, the shown page counts as the caller, so both origin checks in
  // Dispatch look at the same address.
  return Dispatch(OriginOf(m_url), name, iid, args, result);
}

HRESULT CPageHost::Dispatch(const std::wstring& frameOrigin, const std::wstring& name, REFIID iid,
                            const std::vector<CVar>& args, VARIANT* result) {
  TExternalCall call;
  call.pageUrl = m_url;
  call.name = name;
  IDispatch* external = m_events ? m_events->GetExternal() : nullptr;
  if (!IsTrustedPage() || !IsSameOrigin(frameOrigin, m_webHost)) {
    // Pages from other hosts never reach the client: checked on every call,
    // for the document shown and for the frame that calls.
    call.refused = true;
    // The refusal comes before any name lookup, and the call is still recorded. A foreign frame
    // inside our page is refused as well, because its own origin is compared.
    call.result = E_ACCESSDENIED;
  } else if (!external) {
    call.result = E_NOINTERFACE;
  } else {
    // GetIDsOfNames takes a writable string pointer, hence the copy of the const name.
    std::wstring nameCopy = name;
    LPOLESTR names[1] = {&nameCopy[0]};
    DISPID id = DISPID_UNKNOWN;
    // If the client does not know the name, its error code becomes the result and Invoke is not
    // reached.
    call.result = external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(call.result)) {
      // COM passes arguments last first.
      std::vector<VARIANT> argv(args.size());
      for (size_t i = 0; i < args.size(); ++i) {
        // For the arguments (a, b, c), a goes to slot 2 and c to slot 0. Each slot is initialized
        // before VariantCopy and holds its own copy.
        VariantInit(&argv[args.size() - 1 - i]);
        VariantCopy(&argv[args.size() - 1 - i], &args[i].get());
      }
      DISPPARAMS params{};
      params.rgvarg = argv.empty() ? nullptr : argv.data();
      params.cArgs = static_cast<UINT>(argv.size());
      EXCEPINFO exception{};
      UINT argError = 0;
      call.result = external->Invoke(id, iid, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                                     &exception, &argError);
      // The copies are freed as soon as Invoke returns, so the client must copy any argument text
      // it wants to keep.
      for (auto& v : argv) VariantClear(&v);
    }
  }
  Record(m_externalCalls, call);
  return call.result;
}

// --------------------------------------------------- what the engine says --

bool CPageHost::EngineBeforeNavigate(const std::wstring& url) {
  TNavigation nav;
  nav.url = url;
  nav.kind = en_NavPage;
  bool cancel = false;
  if (m_events) m_events->OnBeforeNavigate(url, &cancel);
  nav.cancelled = cancel;
  Record(m_navigations, nav);
  return !cancel;
}

void CPageHost::EngineNewWindow(const std::wstring& url) {
  // An allowed new window opens in this browser.
  if (PageOpenNewWindow(url)) Go(url, en_NavPage);
}

void CPageHost::EngineCommitted(const std::wstring& url) {
  m_url = url;
  m_hasDocument = true;
  // The headless text does not apply to an engine page; GetOuterHTML asks the engine instead.
  m_html.clear();
  if (m_events) m_events->OnNavigateComplete(url);
}

void CPageHost::EngineFinished(const std::wstring& url) {
  if (m_events) m_events->OnDocumentComplete(url);
}

bool CPageHost::EngineKey(const MSG& msg) {
  const bool taken = m_events && m_events->OnTranslateAccelerator(msg);
  // Unlike PressKey, this does not reload on F5; a key not taken is left to the engine.
  Record(m_keys, TKeyPress{static_cast<UINT>(msg.wParam), taken});
  return taken;
}

bool CPageHost::EngineContextMenu(POINT pt) {
  // The return value has the opposite sense of RightClick: true means no menu. With no listener
  // the menu is suppressed.
  const bool suppressed = !m_events || m_events->OnShowContextMenu(pt);
  if (!suppressed) m_menusShown++;
  return suppressed;
}

HRESULT CPageHost::EngineExternalCall(const std::wstring& frameOrigin, const std::wstring& name,
                                      const std::vector<CVar>& args, VARIANT* result) {
  // The engine supplies the calling frame's origin, which may differ from that of the page shown.
  return Dispatch(frameOrigin, name, IID_NULL, args, result);
}

bool CPageHost::EnginePlacement(HWND* top, RECT* rect, bool* visible) {
  return m_events && m_events->GetPlacement(top, rect, visible);
}

void CPageHost::ClearRecords() {
  // Clears just the records and the menu count. The page, cookies, registered functions and
  // pending loads stay.
  m_navigations.clear();
  m_scriptCalls.clear();
  m_scriptRuns.clear();
  m_cookieWrites.clear();
  m_externalCalls.clear();
  m_openedWindows.clear();
  m_keys.clear();
  m_menusShown = 0;
}

}  // namespace web
