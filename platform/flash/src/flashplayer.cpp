/*
 * Acts as a Flash control for its host: it keeps the settings and calls it is given, answers movie
 * calls from scripts registered by file name, and draws a picture, a plain block or a video stream
 * in the movie's place. LoadMovie only queues its events; a thread timer runs Pump, which adds
 * what the stream, the picture fetch and the play time have brought and hands everything to the
 * handler through Deliver. Calls that a stream player can carry out go to it first, the rest to
 * the script. The process-wide tables share g_lock, while a player's own members have no lock and
 * belong to the thread that pumps it.
 */
#include "flash/FlashPlayer.h"

#include <sys/stat.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <mutex>

#include <UIlib.h>

#include "flash/StreamModule.h"
#include "moviepicture.h"
#include "win32/display.h"
#include "win32/module.h"

namespace flash {

namespace {

// How often the thread timer delivers due events (and takes the stream's
// newest frame: 50 a second at most).
const UINT kPumpInterval_ms = 20;
// The frame size of a stream whose movie has not been drawn yet.
const int kUnshownWidth = 640, kUnshownHeight = 360;

// A record's share of memory, counted by length so that the sum kept
// beside a list stays exact while its elements move.
size_t RecordBytes(const TFlashCall& r) {
  return sizeof r + (r.op.size() + r.value.size()) * sizeof(wchar_t);
}
size_t RecordBytes(const TFlashEvent& r) {
  return sizeof r + (r.kind.size() + r.value.size()) * sizeof(wchar_t);
}

// Appends a record; a list full by count or by bytes (its sum kept in
// bytes) drops its older half (or more, until the bytes fit), so only
// recent records stay.
template <typename T>
void AddRecord(std::vector<T>& list, size_t& bytes, T item) {
  // Counts the oldest records to remove. Both loops subtract the size of each record they pass, so
  // the sum already fits the list once the single erase below has run.
  size_t drop = 0;
  if (list.size() >= CFlashPlayer::kMaxRecords)
    for (; drop < CFlashPlayer::kMaxRecords / 2; ++drop) bytes -= RecordBytes(list[drop]);
  const size_t add = RecordBytes(item);
  // Goes on from where the count limit stopped and trims to half the byte limit, so a full list is
  // not trimmed again at every append. A record bigger than that half empties the list and is
  // still added.
  if (bytes + add > CFlashPlayer::kMaxRecordBytes)
    for (const size_t target = CFlashPlayer::kMaxRecordBytes / 2;
         drop < list.size() && bytes + add > target; ++drop)
      bytes -= RecordBytes(list[drop]);
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
  bytes += add;
  list.push_back(std::move(item));
}

std::mutex g_lock;
// Keyed by the movie's file name without its folder, in lower case.
std::map<std::wstring, TMovieScript> g_scripts;  // guarded by g_lock
// A timer callback gets only its id; this map leads from there to the player.
std::map<UINT_PTR, CFlashPlayer*> g_timers;      // guarded by g_lock
bool g_failNextCreation = false;                 // guarded by g_lock
long g_reportedVersion = kFlashVersion;          // guarded by g_lock
std::vector<CFlashPlayer*> g_players;            // guarded by g_lock
StreamFactory g_streamFactory;                   // guarded by g_lock

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// One pass from left to right, so text is unescaped exactly once: an escaped ampersand followed by
// "lt;" becomes an ampersand and "lt;", not a less-than sign. An ampersand that starts none of the
// listed entities is copied as it is.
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

// The stream module, loaded once and only for a thread whose windows are
// on a display: headless runs never load libmpv.
std::unique_ptr<IStreamPlayer> LoadStreamModule() {
  // This test comes before the static below, so a call from a headless thread does not settle the
  // outcome for the process. The first call with a display does: if the module or its entry point
  // is not found then, null is kept and later calls do not try again.
  if (!win32::display::ThreadBackend()) return nullptr;
  static CreateStreamFn create = [] {
    // Beside this library (the program folder).
    HMODULE lib =
        win32::LoadSiblingModule(reinterpret_cast<const void*>(&LivePlayers), "zavo_mpv.so");
    return lib ? reinterpret_cast<CreateStreamFn>(GetProcAddress(lib, "ZavoStreamCreate"))
               : nullptr;
  }();
  return std::unique_ptr<IStreamPlayer>(create ? create() : nullptr);
}

// The lock is released before Pump, because handlers run inside it and may create or destroy
// players, which takes the same non-recursive mutex.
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

// Folder and case are ignored: a script set for "Car.SWF" also serves "/gifts/car.swf" and a web
// address ending in "/car.swf". LoadMovie copies the script, so a change here reaches a player
// only at its next load.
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
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Every argument is sent as a string element, and both the name and the arguments are escaped, so
// ParseInvoke gives back the same texts.
std::wstring BuildInvoke(const std::wstring& name, const std::vector<std::wstring>& args) {
  std::wstring out = L"<invoke name=\"" + EscapeXml(name) + L"\" returntype=\"xml\"><arguments>";
  for (const auto& a : args) out += L"<string>" + EscapeXml(a) + L"</string>";
  out += L"</arguments></invoke>";
  return out;
}

// Searches for fixed pieces of text rather than parsing XML in general. The name ends at the next
// double quote, which works because quotes inside it are escaped. A request without an arguments
// element is valid and gives an empty list. On false, name and args may already have been changed.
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
      // 11 is the length of the opening arguments tag.
      size_t pos = a + 11;
      while (pos < end) {
        size_t lt = request.find(L'<', pos);
        if (lt == std::wstring::npos || lt >= end) break;
        size_t gt = request.find(L'>', lt);
        if (gt == std::wstring::npos) return false;
        std::wstring tag = request.substr(lt + 1, gt - lt - 1);
        // An element without content is passed on by its tag name, so a true element becomes the
        // text "true".
        if (!tag.empty() && tag.back() == L'/') {  // <true/>, <false/>, <null/>
          tag.pop_back();
          args->push_back(tag);
          pos = gt + 1;
          continue;
        }
        // The content runs to the first matching end tag and is taken as text; elements nested in
        // it are not split into arguments of their own.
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
  // Holds for one creation only: CreatePlayer clears the flag when it returns null.
  std::lock_guard<std::mutex> lock(g_lock);
  g_failNextCreation = true;
}

void SetReportedVersion(int major) {
  std::lock_guard<std::mutex> lock(g_lock);
  // The major version sits in bits 16 to 23, so 8 becomes 0x80000; Draw reads it back from there.
  // Zero or less restores the default. Players copy the value when they are made, so existing ones
  // keep theirs.
  g_reportedVersion = major > 0 ? (static_cast<long>(major & 0xFF) << 16) : kFlashVersion;
}

void SetFetchMoviePictures(bool on) { picture::SetEnabled(on); }

void SetMoviePictureTimeout(long total_ms) { picture::SetTimeout(total_ms); }

// Read when a player first needs a stream; players that have already tried keep what they got. An
// empty factory means the stream module is used.
void SetStreamFactory(StreamFactory factory) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_streamFactory = std::move(factory);
}

// Returns a copy of the list, but the pointers are not owned: each is valid only as long as its
// player's owner keeps it.
std::vector<CFlashPlayer*> LivePlayers() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_players;
}

std::unique_ptr<CFlashPlayer> CreatePlayer() {
  {
    // The inner block gives the lock back before the constructor runs, since that locks the same
    // mutex.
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
  // The id is known only after SetTimer returns, so the map entry follows it. Without a timer the
  // player still works, but its events wait until someone calls Pump directly.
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
  // The map entry goes before the timer does, so a callback that still comes finds no player.
  // m_alive is released with the members, which is how a Deliver further up the stack learns that
  // the player is gone.
  if (m_timer) {
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_timers.erase(m_timer);
    }
    KillTimer(nullptr, m_timer);
  }
  m_stream.reset();
  if (m_frame) cairo_surface_destroy(m_frame);
  if (m_picture) cairo_surface_destroy(m_picture);
}

// Hands the result back unchanged, so a method can log a call and return its outcome in one
// statement. Refused calls are logged too.
HRESULT CFlashPlayer::Record(const std::wstring& op, const std::wstring& value, HRESULT result) {
  AddRecord(m_calls, m_callBytes, TFlashCall{op, value, result});
  return result;
}

long CFlashPlayer::FlashVersion() {
  Record(L"FlashVersion", L"", S_OK);
  return m_version;
}

HRESULT CFlashPlayer::PutWMode(const wchar_t* mode) {
  // Null is refused and the earlier mode stays in force; Scale and AllowScriptAccess treat null
  // the same way.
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

// The checks come before any change to the player, so a refused load leaves the earlier movie in
// place. Handlers are not called from here: the events are queued and reach them at a later Pump.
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
  // The load is accepted from here on. The old picture and any fetch still running are let go
  // first, so neither can show up as the new movie's picture.
  if (m_picture) cairo_surface_destroy(m_picture);
  m_picture = nullptr;
  m_pictureFetch.reset();
  m_pictureOnly = false;
  m_completeAwaitsPicture = false;
  const bool web = lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0;
  if (web && (picture::Enabled() || win32::display::ThreadBackend())) {
    m_pictureOnly = true;
    // Only where the real control would have fetched the movie; the
    // picture comes through Pump() once it is here.
    const std::string address = picture::AddressBeside(DuiLib::WideToUtf8(path));
    if (!address.empty()) {
      m_pictureFetch = picture::Fetch(address);
      // The entry may be settled already. Then the fetch is cleared at once and the load is
      // completed below without waiting.
      TakePicture();
    }
  }
  if (!scriptName.empty() && !web) {
    // The gift's picture lies beside its movie under the movie's name.
    std::string picture = DuiLib::WideToUtf8(path);
    std::replace(picture.begin(), picture.end(), '\\', '/');
    const size_t dot = picture.rfind('.');
    // The dot must belong to the file name and have something before it: "/a/car.swf" passes,
    // "/a/.swf" and "/a.b/car" do not. Without any slash rfind gives npos, and adding 1 wraps to
    // 0, so "car.swf" passes too.
    if (dot != std::string::npos && dot > picture.rfind('/') + 1) {
      picture = picture.substr(0, dot) + ".png";
      // Bounded like a fetched one: the cached file came from the platform.
      m_picture = picture::DecodePngFile(picture);
    }
  }
  m_movie = url;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_scripts.find(Lower(scriptName));
    // A movie without a registered script gets an empty one, so answers of the movie before it do
    // not linger.
    m_script = it != g_scripts.end() ? it->second : TMovieScript();
  }
  m_loaded = true;
  m_playing = false;
  m_ended = false;
  // A load runs through loading, interactive and complete.
  m_queue.push_back(TPending{L"ReadyState", en_ReadyLoading, L"", L""});
  m_queue.push_back(TPending{L"Progress", 100, L"", L""});
  m_queue.push_back(TPending{L"ReadyState", en_ReadyInteractive, L"", L""});
  // While a picture is being fetched the complete state is held back; Pump adds it once the fetch
  // has settled, whether or not it brought a picture.
  if (m_pictureFetch)
    m_completeAwaitsPicture = true;
  else
    m_queue.push_back(TPending{L"ReadyState", en_ReadyComplete, L"", L""});
  return Record(L"LoadMovie", url, S_OK);
}

void CFlashPlayer::StartPlay() {
  m_playing = true;
  m_ended = false;
  m_playStart_ms = win32::GetClock()->NowMs();
}

// A call needs a loaded movie and a readable request. The stream is asked first, and only calls it
// does not take reach the script. The answer is left untouched when the call fails here, but a
// call the stream took gets the undefined answer even if its result is an error.
HRESULT CFlashPlayer::CallFunction(const wchar_t* request, std::wstring* answer) {
  const std::wstring text = request ? request : L"";
  std::wstring name;
  std::vector<std::wstring> args;
  if (!m_loaded) return Record(L"CallFunction", text, E_FAIL);
  if (!ParseInvoke(text, &name, &args)) return Record(L"CallFunction", text, E_FAIL);
  HRESULT streamed = S_OK;
  if (StreamCall(name, args, &streamed)) {
    if (answer) *answer = L"<undefined/>";
    return Record(L"CallFunction", text, streamed);
  }
  std::wstring reply = L"<undefined/>";
  // A function without a scripted answer returns undefined, unless the script is strict; then it
  // fails, except for the restart function, which needs no answer to be known.
  auto it = m_script.answers.find(name);
  if (it != m_script.answers.end())
    reply = it->second;
  else if (m_script.strict && name != m_script.restartFunction)
    return Record(L"CallFunction", text, E_FAIL);
  if (!m_script.restartFunction.empty() && name == m_script.restartFunction) StartPlay();
  if (answer) *answer = reply;
  return Record(L"CallFunction", text, S_OK);
}

bool CFlashPlayer::Deliver(const TPending& event) {
  // The handler may destroy this player. The weak pointer shows that afterwards, so no member is
  // touched once the handler has returned, and on false the caller must not touch any either.
  std::weak_ptr<int> alive = m_alive;
  DuiLib::CFlashEventHandler* handler = m_handler;
  if (event.kind == L"ReadyState") {
    m_readyState = event.number;
    AddRecord(m_events, m_eventBytes, TFlashEvent{event.kind, std::to_wstring(event.number)});
    // Playing starts before the handler hears of it, so a restart called from the handler counts
    // from its own time. A movie already playing keeps its start time.
    if (event.number == en_ReadyComplete && m_loaded && !m_playing) StartPlay();
    if (handler) handler->OnReadyStateChange(event.number);
  } else if (event.kind == L"Progress") {
    AddRecord(m_events, m_eventBytes, TFlashEvent{event.kind, std::to_wstring(event.number)});
    if (handler) handler->OnProgress(event.number);
  } else if (event.kind == L"FSCommand") {
    AddRecord(m_events, m_eventBytes, TFlashEvent{event.kind, event.text + L" " + event.text2});
    if (handler) handler->FSCommand(event.text.c_str(), event.text2.c_str());
  } else {
    AddRecord(m_events, m_eventBytes, TFlashEvent{event.kind, event.text});
    if (handler) handler->FlashCall(event.text.c_str());
  }
  return !alive.expired();
}

// Delivers in a fixed order: queued events, then the stream's, then a held-back complete state,
// then the end of play. Returns how many were delivered, including one whose handler destroyed the
// player.
int CFlashPlayer::Pump() {
  int delivered = 0;
  // Take what is due first: handlers may load or call again meanwhile.
  std::vector<TPending> due;
  // Events queued by a handler during this run land in the emptied m_queue and wait for the next
  // Pump. The list is local, so the texts passed to a handler outlive even the player.
  due.swap(m_queue);
  if (m_stream) PumpStream(&due);
  if (m_pictureFetch) {
    TakePicture();
    if (m_picture && m_redraw) m_redraw();
  }
  if (m_completeAwaitsPicture && !m_pictureFetch) {
    m_completeAwaitsPicture = false;
    due.push_back(TPending{L"ReadyState", en_ReadyComplete, L"", L""});
  }
  // The end comes at the first Pump at or after start plus play time: started at 10000 with 3000
  // ms, it is due from 13000 on. A play time of 0 never ends by itself, and with a stream player
  // the stream's own events decide instead.
  if (m_playing && !m_stream && !m_ended && m_script.playTime_ms > 0 &&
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

// Takes the fetched picture once it is there; a failed fetch leaves the
// stand-in's block.
void CFlashPlayer::TakePicture() {
  if (!m_pictureFetch || m_pictureFetch->state() == picture::CEntry::kPending) return;
  // Takes a reference of its own, so the picture stays valid after the fetch entry is released
  // below; LoadMovie or the destructor gives it back.
  if (cairo_surface_t* image = m_pictureFetch->image()) m_picture = cairo_surface_reference(image);
  m_pictureFetch.reset();
}

// The Fire methods deliver at once, past the queue. The player may be gone when they return.
void CFlashPlayer::FireReadyStateChange(long state) {
  Deliver(TPending{L"ReadyState", state, L"", L""});
}

void CFlashPlayer::FireProgress(long percent) { Deliver(TPending{L"Progress", percent, L"", L""}); }

void CFlashPlayer::FireFSCommand(const wchar_t* command, const wchar_t* args) {
  Deliver(TPending{L"FSCommand", 0, command ? command : L"", args ? args : L""});
}

void CFlashPlayer::FireFlashCall(const wchar_t* request) {
  Deliver(TPending{L"FlashCall", 0, request ? request : L"", L""});
}

// ----------------------------------------------------------------- stream --

IStreamPlayer* CFlashPlayer::Stream() {
  // One attempt per player: if it gave no stream player, later calls get null straight away and
  // "play" is left to the script.
  if (m_stream || m_streamTried) return m_stream.get();
  m_streamTried = true;
  StreamFactory factory;
  {
    // The factory is copied under the lock and called outside it, so it may use functions here
    // that take the lock.
    std::lock_guard<std::mutex> lock(g_lock);
    factory = g_streamFactory;
  }
  m_stream = factory ? factory() : LoadStreamModule();
  // The movie now shows a stream's picture instead of its placeholder,
  // whether or not what it was asked to play is ever played: its place is
  // drawn again.
  if (m_stream && m_redraw) m_redraw();
  return m_stream.get();
}

double CFlashPlayer::StreamTime() const {
  return m_stream && m_streaming ? m_stream->TimePos() : -1;
}

// The player movie's calls, played by the stream player where there is
// one; false leaves the call to the movie's script.
bool CFlashPlayer::StreamCall(const std::wstring& name, const std::vector<std::wstring>& args,
                              HRESULT* result) {
  *result = S_OK;
  if (name == L"play" || name == L"playVideo") {
    IStreamPlayer* stream = Stream();
    if (!stream) return false;
    // Without an argument the address is empty, which the check below refuses. A refused address
    // still counts as handled, so the script is not asked, and whatever was streaming before goes
    // on.
    const std::string url = args.empty() ? std::string() : DuiLib::WideToUtf8(args[0]);
    // Only a network address of the player's schemes is handed on.
    if (!IsAllowedStreamAddress(url) || !stream->Play(url)) {
      *result = E_INVALIDARG;
      return true;
    }
    m_streaming = true;
    if (m_redraw) m_redraw();
    return true;
  }
  // Only the play calls create a stream player; before that, stop, mute and volume belong to the
  // script.
  if (!m_stream) return false;
  if (name == L"stop") {
    m_stream->Stop();
    m_streaming = false;
    DropFrame();
  } else if (name == L"setmute" || name == L"unsetmute") {
    m_stream->SetMute(name == L"setmute");
  } else if (name == L"setvolume") {
    if (args.empty()) {
      *result = E_INVALIDARG;
      return true;
    }
    // Text that is not a number counts as 0. The range is not checked here; the libmpv player
    // limits it to 0 to 100.
    m_stream->SetVolume(static_cast<int>(std::wcstol(args[0].c_str(), nullptr, 10)));
  } else {
    return false;
  }
  return true;
}

// Only the flag is cleared. The surface stays for reuse, and Draw shows black until a new frame is
// in.
void CFlashPlayer::DropFrame() {
  if (!m_hasFrame) return;
  m_hasFrame = false;
  if (m_redraw) m_redraw();
}

// What the stream did becomes the movie's calls; a new frame is drawn into
// the movie's picture at the size it was last shown.
void CFlashPlayer::PumpStream(std::vector<TPending>* due) {
  // Calls are appended to the list Pump is about to deliver, so they go out in this same run. An
  // empty call is skipped: that covers an end without a scripted end call and buffering that is
  // over.
  for (const TStreamEvent& e : m_stream->TakeEvents()) {
    std::wstring call;
    switch (e.kind) {
      case TStreamEvent::kStarted:
        call = BuildInvoke(L"FlashPlayOK", {});
        break;
      case TStreamEvent::kEnded:
        m_streaming = false;
        call = m_script.endCall;
        break;
      case TStreamEvent::kFailed:
        m_streaming = false;
        call = BuildInvoke(L"FlashPlayFailed", {});
        break;
      case TStreamEvent::kBuffering:
        if (e.value > 0) call = BuildInvoke(L"FlashPlayPaused", {});
        break;
      case TStreamEvent::kTime: {
        wchar_t seconds[32];
        std::swprintf(seconds, 32, L"%.1f", e.value);
        // Written out here because BuildInvoke would send a string element and this call carries a
        // number, with one decimal: 12.34 goes out as 12.3.
        call = L"<invoke name=\"FlashPlayTime\" returntype=\"xml\"><arguments><number>" +
               std::wstring(seconds) + L"</number></arguments></invoke>";
        break;
      }
    }
    if (!call.empty()) due->push_back(TPending{L"FlashCall", 0, call, L""});
    if (e.kind == TStreamEvent::kEnded || e.kind == TStreamEvent::kFailed) DropFrame();
  }
  if (!m_streaming) return;
  // Frames are taken even while the movie is not shown (the player shows
  // it once the stream plays), so the stream never waits for a drawing.
  const int w = m_drawW > 0 ? m_drawW : kUnshownWidth, h = m_drawH > 0 ? m_drawH : kUnshownHeight;
  bool force = false;
  if (!m_frame || cairo_image_surface_get_width(m_frame) != w ||
      cairo_image_surface_get_height(m_frame) != h) {
    if (m_frame) cairo_surface_destroy(m_frame);
    // RGB24 uses four bytes per pixel with one unused, which on a little-endian machine is the B,
    // G, R, unused order RenderFrame writes.
    m_frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // A new surface is blank. If a frame was already showing, it is drawn again at the new size
    // even when no newer one is due; otherwise the first frame is waited for.
    force = m_hasFrame;
  }
  if (cairo_surface_status(m_frame) != CAIRO_STATUS_SUCCESS) return;
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards;
  // without them it may work from outdated contents.
  cairo_surface_flush(m_frame);
  if (m_stream->RenderFrame(w, h, cairo_image_surface_get_stride(m_frame),
                            cairo_image_surface_get_data(m_frame), force)) {
    cairo_surface_mark_dirty(m_frame);
    m_hasFrame = true;
    if (m_redraw) m_redraw();
  }
}

// ---------------------------------------------------------------- drawing --

namespace {

// The stand-in movie draws an opaque block in the middle half of its area
// and a half-transparent frame around it; the rest stays empty.
RECT InnerRect(const RECT& b) {
  // For a 640 x 360 area at 0,0 the block runs from 160,90 to 480,270, and the frame's outer edge
  // below from 80,45 to 560,315.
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
  const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  // Remembered for PumpStream, which renders the next frames at this size.
  m_drawW = w;
  m_drawH = h;
  // Once a stream player exists, this branch draws for the rest of the player's life: black when
  // there is no frame, and neither background, picture nor block.
  if (m_stream) {
    // The stream's picture, letterboxed by the player on black.
    cairo_save(cr);
    cairo_rectangle(cr, bounds.left, bounds.top, w, h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (m_hasFrame && m_frame) {
      const int fw = cairo_image_surface_get_width(m_frame),
                fh = cairo_image_surface_get_height(m_frame);
      cairo_translate(cr, bounds.left, bounds.top);
      // After a resize the frame keeps its old size until the next Pump, so it is stretched
      // meanwhile: 640 x 360 shown in 1280 x 720 is scaled by 2.
      if (fw != w || fh != h)
        cairo_scale(cr, static_cast<double>(w) / fw, static_cast<double>(h) / fh);
      cairo_set_source_surface(cr, m_frame, 0, 0);
      cairo_paint(cr);
    }
    cairo_restore(cr);
    return S_OK;
  }
  if (!IsTransparent() && m_background >= 0) {
    // The colour is 0xRRGGBB, red in the highest byte: 0xFF8000 gives full red, about half green
    // and no blue. A negative value means no background.
    const long c = m_background;
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         (c & 0xFF) / 255.0);
    cairo_rectangle(cr, bounds.left, bounds.top, bounds.right - bounds.left,
                    bounds.bottom - bounds.top);
    cairo_fill(cr);
  }
  if (!m_loaded || !DrawsMovie()) return S_OK;
  const RECT o = OuterRect(bounds), i = InnerRect(bounds);
  if (m_picture) {
    // The gift's picture, as large as fits the movie's area, centred.
    const double pw = cairo_image_surface_get_width(m_picture),
                 ph = cairo_image_surface_get_height(m_picture);
    const double aw = o.right - o.left, ah = o.bottom - o.top;
    // The smaller ratio keeps the whole picture inside. A 100 x 100 picture in a 480 x 270 area
    // gets 2.7, becomes 270 x 270 and starts 105 from the left edge.
    const double scale = std::min(aw / pw, ah / ph);
    cairo_save(cr);
    cairo_rectangle(cr, o.left, o.top, aw, ah);
    cairo_clip(cr);
    cairo_translate(cr, o.left + (aw - pw * scale) / 2, o.top + (ah - ph * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, m_picture, 0, 0);
    // The filter belongs to the source pattern, so it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
  } else {
    // With the even-odd rule the inner rectangle cuts a hole into the outer one, so the blue
    // covers only the frame and does not lie under the block.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, 0.2, 0.4, 1.0, 0.5);
    cairo_rectangle(cr, o.left, o.top, o.right - o.left, o.bottom - o.top);
    cairo_rectangle(cr, i.left, i.top, i.right - i.left, i.bottom - i.top);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1.0, 0.5, 0.0, 1.0);
    cairo_rectangle(cr, i.left, i.top, i.right - i.left, i.bottom - i.top);
    cairo_fill(cr);
  }
  if (((m_version >> 16) & 0xFF) == 8 && scope.width() > 0) {
    // Version 8 keeps no alpha: what it drew over counts as opaque.
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    // The bounds may reach beyond the surface, so the loops are limited to its pixels; a movie
    // wholly outside gives empty ranges.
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

bool CFlashPlayer::DrawsMovie() const {
  // A finished effect leaves the screen: its window stays transparent.
  if (m_ended && IsTransparent()) return false;
  // A web movie whose picture is wanted shows nothing and takes no hits until the picture is
  // there, and stays that way if the fetch fails. Other movies have the block to fall back on.
  return m_picture || !m_pictureOnly;
}

// The whole outer rectangle counts, including the half-transparent frame. Left and top edges
// belong to it, right and bottom do not: in a 640 x 360 area, x from 80 to 559 and y from 45 to
// 314 hit.
bool CFlashPlayer::HitTest(const RECT& bounds, POINT pt) const {
  if (!m_loaded || !DrawsMovie()) return false;
  const RECT o = OuterRect(bounds);
  return pt.x >= o.left && pt.x < o.right && pt.y >= o.top && pt.y < o.bottom;
}

}  // namespace flash
