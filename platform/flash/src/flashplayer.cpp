#include "flash/FlashPlayer.h"

#include <sys/stat.h>
#include <wingdi.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

#include <UIlib.h>

namespace flash {

namespace {

// How often the thread timer delivers due events.
const UINT kPumpInterval_ms = 20;

std::mutex g_lock;
std::map<std::wstring, TMovieScript> g_scripts;  // guarded by g_lock
std::map<UINT_PTR, CFlashPlayer*> g_timers;      // guarded by g_lock
bool g_failNextCreation = false;                 // guarded by g_lock
long g_reportedVersion = kFlashVersion;          // guarded by g_lock
std::vector<CFlashPlayer*> g_players;            // guarded by g_lock

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Unescape(const std::wstring& s) {
  static const std::pair<const wchar_t*, wchar_t> kEntities[] = {
      {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}, {L"&amp;", L'&'}};
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == L'&') {
      for (const auto& e : kEntities) {
        size_t n = wcslen(e.first);
        if (s.compare(i, n, e.first) == 0) {
          out += e.second;
          i += n;
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

void CALLBACK PumpTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CFlashPlayer* player = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_timers.find(id);
    if (it != g_timers.end()) player = it->second;
  }
  if (player) player->Pump();
}

}  // namespace

void SetMovieScript(const std::wstring& fileName, const TMovieScript& script) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_scripts[Lower(BaseName(fileName))] = script;
}

void ClearMovieScripts() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_scripts.clear();
}

std::wstring EscapeXml(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring BuildInvoke(const std::wstring& name, const std::vector<std::wstring>& args) {
  std::wstring out = L"<invoke name=\"" + EscapeXml(name) + L"\" returntype=\"xml\"><arguments>";
  for (const auto& a : args) out += L"<string>" + EscapeXml(a) + L"</string>";
  out += L"</arguments></invoke>";
  return out;
}

bool ParseInvoke(const std::wstring& request, std::wstring* name, std::vector<std::wstring>* args) {
  const std::wstring head = L"<invoke name=\"";
  size_t p = request.find(head);
  if (p == std::wstring::npos) return false;
  p += head.size();
  size_t q = request.find(L'"', p);
  if (q == std::wstring::npos || request.find(L"</invoke>", q) == std::wstring::npos) return false;
  if (name) *name = Unescape(request.substr(p, q - p));
  if (args) {
    args->clear();
    size_t a = request.find(L"<arguments>", q);
    size_t end = request.find(L"</arguments>", q);
    if (a != std::wstring::npos && end != std::wstring::npos && a < end) {
      size_t pos = a + 11;
      while (pos < end) {
        size_t lt = request.find(L'<', pos);
        if (lt == std::wstring::npos || lt >= end) break;
        size_t gt = request.find(L'>', lt);
        if (gt == std::wstring::npos) return false;
        std::wstring tag = request.substr(lt + 1, gt - lt - 1);
        if (!tag.empty() && tag.back() == L'/') {  // <true/>, <false/>, <null/>
          tag.pop_back();
          args->push_back(tag);
          pos = gt + 1;
          continue;
        }
        std::wstring close = L"</" + tag + L">";
        size_t c = request.find(close, gt);
        if (c == std::wstring::npos) return false;
        args->push_back(Unescape(request.substr(gt + 1, c - gt - 1)));
        pos = c + close.size();
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- player --

void FailNextPlayerCreation() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_failNextCreation = true;
}

void SetReportedVersion(int major) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_reportedVersion = major > 0 ? (static_cast<long>(major & 0xFF) << 16) : kFlashVersion;
}

std::vector<CFlashPlayer*> LivePlayers() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_players;
}

std::unique_ptr<CFlashPlayer> CreatePlayer() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_failNextCreation) {
      g_failNextCreation = false;
      return nullptr;
    }
  }
  return std::unique_ptr<CFlashPlayer>(new CFlashPlayer);
}

CFlashPlayer::CFlashPlayer() : m_alive(std::make_shared<int>(0)) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    m_version = g_reportedVersion;
    g_players.push_back(this);
  }
  m_timer = SetTimer(nullptr, 0, kPumpInterval_ms, PumpTimer);
  if (m_timer) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_timers[m_timer] = this;
  }
}

CFlashPlayer::~CFlashPlayer() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_players.erase(std::remove(g_players.begin(), g_players.end(), this), g_players.end());
  }
  if (m_timer) {
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_timers.erase(m_timer);
    }
    KillTimer(nullptr, m_timer);
  }
}

HRESULT CFlashPlayer::Record(const std::wstring& op, const std::wstring& value, HRESULT result) {
  m_calls.push_back(TFlashCall{op, value, result});
  return result;
}

long CFlashPlayer::FlashVersion() {
  Record(L"FlashVersion", L"", S_OK);
  return m_version;
}

HRESULT CFlashPlayer::PutWMode(const wchar_t* mode) {
  if (!mode) return Record(L"WMode", L"", E_INVALIDARG);
  m_wmode = mode;
  return Record(L"WMode", mode, S_OK);
}

HRESULT CFlashPlayer::PutScale(const wchar_t* scale) {
  if (!scale) return Record(L"Scale", L"", E_INVALIDARG);
  m_scale = scale;
  return Record(L"Scale", scale, S_OK);
}

HRESULT CFlashPlayer::PutBackgroundColor(long rgb) {
  m_background = rgb;
  return Record(L"BackgroundColor", std::to_wstring(rgb), S_OK);
}

HRESULT CFlashPlayer::PutEmbedMovie(bool embed) {
  m_embed = embed;
  return Record(L"EmbedMovie", embed ? L"true" : L"false", S_OK);
}

HRESULT CFlashPlayer::PutAllowScriptAccess(const wchar_t* access) {
  if (!access) return Record(L"AllowScriptAccess", L"", E_INVALIDARG);
  m_scriptAccess = access;
  return Record(L"AllowScriptAccess", access, S_OK);
}

HRESULT CFlashPlayer::PutMenu(bool on) {
  m_menu = on;
  return Record(L"Menu", on ? L"true" : L"false", S_OK);
}

HRESULT CFlashPlayer::DisableLocalSecurity() {
  m_localSecurity = false;
  return Record(L"DisableLocalSecurity", L"", S_OK);
}

bool CFlashPlayer::IsTransparent() const { return Lower(m_wmode) == L"transparent"; }

HRESULT CFlashPlayer::LoadMovie(int layer, const wchar_t* url) {
  std::wstring path = url ? url : L"";
  if (layer < 0 || path.empty()) return Record(L"LoadMovie", path, E_INVALIDARG);
  const std::wstring lower = Lower(path);
  std::wstring scriptName;
  if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0) {
    // The address's file name, without query or fragment.
    std::wstring address = path.substr(0, path.find_first_of(L"?#"));
    const size_t host = address.find(L'/', lower[4] == L's' ? 8 : 7);
    if (host == std::wstring::npos || host + 1 >= address.size())
      return Record(L"LoadMovie", url, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    scriptName = BaseName(address);
  } else {
    if (lower.substr(0, 7) == L"file://") path.erase(0, 7);
    std::string file = DuiLib::WideToUtf8(path);
    std::replace(file.begin(), file.end(), '\\', '/');
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return Record(L"LoadMovie", url, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    scriptName = BaseName(path);
  }
  m_movie = url;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_scripts.find(Lower(scriptName));
    m_script = it != g_scripts.end() ? it->second : TMovieScript();
  }
  m_loaded = true;
  m_playing = false;
  m_ended = false;
  // A load runs through loading, interactive and complete.
  m_queue.push_back(TPending{L"ReadyState", en_ReadyLoading, L"", L""});
  m_queue.push_back(TPending{L"Progress", 100, L"", L""});
  m_queue.push_back(TPending{L"ReadyState", en_ReadyInteractive, L"", L""});
  m_queue.push_back(TPending{L"ReadyState", en_ReadyComplete, L"", L""});
  return Record(L"LoadMovie", url, S_OK);
}

void CFlashPlayer::StartPlay() {
  m_playing = true;
  m_ended = false;
  m_playStart_ms = win32::GetClock()->NowMs();
}

HRESULT CFlashPlayer::CallFunction(const wchar_t* request, std::wstring* answer) {
  const std::wstring text = request ? request : L"";
  std::wstring name;
  std::vector<std::wstring> args;
  if (!m_loaded) return Record(L"CallFunction", text, E_FAIL);
  if (!ParseInvoke(text, &name, &args)) return Record(L"CallFunction", text, E_FAIL);
  std::wstring reply = L"<undefined/>";
  auto it = m_script.answers.find(name);
  if (it != m_script.answers.end()) reply = it->second;
  else if (m_script.strict && name != m_script.restartFunction) return Record(L"CallFunction", text, E_FAIL);
  if (!m_script.restartFunction.empty() && name == m_script.restartFunction) StartPlay();
  if (answer) *answer = reply;
  return Record(L"CallFunction", text, S_OK);
}

bool CFlashPlayer::Deliver(const TPending& event) {
  std::weak_ptr<int> alive = m_alive;
  DuiLib::CFlashEventHandler* handler = m_handler;
  if (event.kind == L"ReadyState") {
    m_readyState = event.number;
    m_events.push_back(TFlashEvent{event.kind, std::to_wstring(event.number)});
    if (event.number == en_ReadyComplete && m_loaded && !m_playing) StartPlay();
    if (handler) handler->OnReadyStateChange(event.number);
  } else if (event.kind == L"Progress") {
    m_events.push_back(TFlashEvent{event.kind, std::to_wstring(event.number)});
    if (handler) handler->OnProgress(event.number);
  } else if (event.kind == L"FSCommand") {
    m_events.push_back(TFlashEvent{event.kind, event.text + L" " + event.text2});
    if (handler) handler->FSCommand(event.text.c_str(), event.text2.c_str());
  } else {
    m_events.push_back(TFlashEvent{event.kind, event.text});
    if (handler) handler->FlashCall(event.text.c_str());
  }
  return !alive.expired();
}

int CFlashPlayer::Pump() {
  int delivered = 0;
  // Take what is due first: handlers may load or call again meanwhile.
  std::vector<TPending> due;
  due.swap(m_queue);
  if (m_playing && !m_ended && m_script.playTime_ms > 0 &&
      win32::GetClock()->NowMs() >= m_playStart_ms + m_script.playTime_ms) {
    m_ended = true;
    m_playing = false;
    due.push_back(TPending{L"FlashCall", 0, m_script.endCall, L""});
  }
  for (const auto& e : due) {
    ++delivered;
    if (!Deliver(e)) return delivered;
  }
  return delivered;
}

void CFlashPlayer::FireReadyStateChange(long state) { Deliver(TPending{L"ReadyState", state, L"", L""}); }

void CFlashPlayer::FireProgress(long percent) { Deliver(TPending{L"Progress", percent, L"", L""}); }

void CFlashPlayer::FireFSCommand(const wchar_t* command, const wchar_t* args) {
  Deliver(TPending{L"FSCommand", 0, command ? command : L"", args ? args : L""});
}

void CFlashPlayer::FireFlashCall(const wchar_t* request) {
  Deliver(TPending{L"FlashCall", 0, request ? request : L"", L""});
}

// ---------------------------------------------------------------- drawing --

namespace {

// The stand-in movie draws an opaque block in the middle half of its area
// and a half-transparent frame around it; the rest stays empty.
RECT InnerRect(const RECT& b) {
  const int w = b.right - b.left, h = b.bottom - b.top;
  return RECT{b.left + w / 4, b.top + h / 4, b.right - w / 4, b.bottom - h / 4};
}

RECT OuterRect(const RECT& b) {
  const int w = b.right - b.left, h = b.bottom - b.top;
  return RECT{b.left + w / 8, b.top + h / 8, b.right - w / 8, b.bottom - h / 8};
}

}  // namespace

HRESULT CFlashPlayer::Draw(HDC hdc, const RECT& bounds) {
  if (!hdc || bounds.right <= bounds.left || bounds.bottom <= bounds.top) return E_INVALIDARG;
  gdi::CDrawScope scope(hdc);
  cairo_t* cr = scope.cr();
  if (!cr) return E_INVALIDARG;
  if (!IsTransparent() && m_background >= 0) {
    const long c = m_background;
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
    cairo_rectangle(cr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
    cairo_fill(cr);
  }
  if (!m_loaded) return S_OK;
  const RECT o = OuterRect(bounds), i = InnerRect(bounds);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgba(cr, 0.2, 0.4, 1.0, 0.5);
  cairo_rectangle(cr, o.left, o.top, o.right - o.left, o.bottom - o.top);
  cairo_rectangle(cr, i.left, i.top, i.right - i.left, i.bottom - i.top);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1.0, 0.5, 0.0, 1.0);
  cairo_rectangle(cr, i.left, i.top, i.right - i.left, i.bottom - i.top);
  cairo_fill(cr);
  if (((m_version >> 16) & 0xFF) == 8 && scope.width() > 0) {
    // Version 8 keeps no alpha: what it drew over counts as opaque.
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    const int x0 = std::max<int>(bounds.left, 0), x1 = std::min<int>(bounds.right, scope.width());
    const int y0 = std::max<int>(bounds.top, 0), y1 = std::min<int>(bounds.bottom, scope.height());
    for (int y = y0; data && y < y1; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = x0; x < x1; ++x) row[x] |= 0xFF000000u;
    }
    cairo_surface_mark_dirty(target);
  }
  return S_OK;
}

bool CFlashPlayer::HitTest(const RECT& bounds, POINT pt) const {
  if (!m_loaded) return false;
  const RECT o = OuterRect(bounds);
  return pt.x >= o.left && pt.x < o.right && pt.y >= o.top && pt.y < o.bottom;
}

}  // namespace flash
