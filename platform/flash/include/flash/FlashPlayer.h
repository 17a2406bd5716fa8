// The Flash player stand-in: a movie object with the control's properties,
// LoadMovie, CallFunction and the control's events. A "movie" is any
// existing file; what it does (how long it plays, its end call, its answers)
// comes from a movie script registered for its file name, or the defaults.
//
// Events are delivered on the thread that made the player, from Pump(),
// which a thread timer on the process clock runs by itself inside message
// loops; tests may call Pump() after moving a manual clock.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace DuiLib {

// Receives the movie's events; FlashCall is the sixth operation.
class CFlashEventHandler {
 public:
  virtual ~CFlashEventHandler() = default;
  virtual ULONG AddRef() { return 1; }
  virtual ULONG Release() { return 1; }
  virtual HRESULT OnReadyStateChange(long newState) { return S_OK; }
  virtual HRESULT OnProgress(long percentDone) { return S_OK; }
  virtual HRESULT FSCommand(const wchar_t* command, const wchar_t* args) { return S_OK; }
  virtual HRESULT FlashCall(const wchar_t* request) { return S_OK; }
};

}  // namespace DuiLib

namespace flash {

class IStreamPlayer;
namespace picture {
class CEntry;
}

enum ReadyState {
  en_ReadyLoading = 0,
  en_ReadyUninitialized = 1,
  en_ReadyLoaded = 2,
  en_ReadyInteractive = 3,
  en_ReadyComplete = 4,
};

// The version the stand-in reports (major version in bits 16 to 23).
const long kFlashVersion = 0x000B0200;

// What a movie does.
struct TMovieScript {
  // Play time from the load's completion, or from the last call of
  // restartFunction; 0 plays for ever.
  uint64_t playTime_ms = 3000;
  // The request the movie sends through FlashCall when its time is up.
  std::wstring endCall =
      L"<invoke name=\"FlashEnd\" returntype=\"xml\"><arguments></arguments></invoke>";
  std::wstring restartFunction = L"start";
  // Answers of the movie's functions; unknown ones answer "<undefined/>"
  // unless strict, when they fail.
  std::map<std::wstring, std::wstring> answers;
  bool strict = false;
};

// Scripts by file name (without folder, compared without letter case).
void SetMovieScript(const std::wstring& fileName, const TMovieScript& script);
void ClearMovieScripts();

// Escapes text for Flash's XML (&, <, >, " and ').
std::wstring EscapeXml(const std::wstring& text);
// "<invoke name="NAME" returntype="xml"><arguments><string>ARG</string>...
// </arguments></invoke>" with the name and every argument escaped.
std::wstring BuildInvoke(const std::wstring& name, const std::vector<std::wstring>& args);
// Reads an invoke request: its name and its string/number arguments
// (unescaped). False when it is not one.
bool ParseInvoke(const std::wstring& request, std::wstring* name, std::vector<std::wstring>* args);

// One call made on the player, as recorded.
struct TFlashCall {
  std::wstring op;     // "WMode", "LoadMovie", "CallFunction", ...
  std::wstring value;  // the value or request
  HRESULT result = S_OK;
};

// One event delivered to the handler, as recorded.
struct TFlashEvent {
  std::wstring kind;  // "ReadyState", "Progress", "FSCommand", "FlashCall"
  std::wstring value;
};

class CFlashPlayer {
 public:
  CFlashPlayer();
  ~CFlashPlayer();
  CFlashPlayer(const CFlashPlayer&) = delete;
  CFlashPlayer& operator=(const CFlashPlayer&) = delete;

  void SetEventHandler(DuiLib::CFlashEventHandler* handler) { m_handler = handler; }
  // Called when the movie has a new picture to show (its host invalidates
  // the area it draws in).
  void SetRedraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }

  // Properties.
  long FlashVersion();
  HRESULT PutWMode(const wchar_t* mode);
  std::wstring GetWMode() const { return m_wmode; }
  HRESULT PutScale(const wchar_t* scale);
  std::wstring GetScale() const { return m_scale; }
  HRESULT PutBackgroundColor(long rgb);
  long GetBackgroundColor() const { return m_background; }
  HRESULT PutEmbedMovie(bool embed);
  bool GetEmbedMovie() const { return m_embed; }
  HRESULT PutAllowScriptAccess(const wchar_t* access);
  std::wstring GetAllowScriptAccess() const { return m_scriptAccess; }
  HRESULT PutMenu(bool on);
  bool GetMenu() const { return m_menu; }
  HRESULT DisableLocalSecurity();
  bool IsTransparent() const;

  // Loads an existing file (a path or a file:// address), or accepts an
  // http:// or https:// address without fetching the movie (the real
  // control fetches gift movies itself); its script is chosen by the
  // address's file name. The gift's picture beside the movie (NAME.png) is
  // drawn in place of the stand-in's block: read at once for a file, and
  // for a web address fetched in the background where the real control
  // would have fetched the movie (a thread whose windows are on a display),
  // then handed over by Pump(); such a load completes once the picture is
  // here or given up on.
  HRESULT LoadMovie(int layer, const wchar_t* url);
  const std::wstring& GetMovie() const { return m_movie; }
  // Whether the gift's picture of the movie is still on its way.
  bool AwaitsPicture() const { return m_pictureFetch != nullptr; }
  long ReadyState() const { return m_readyState; }
  bool IsPlaying() const { return m_playing; }
  // Calls a function of the movie; answer gets its XML answer.
  HRESULT CallFunction(const wchar_t* request, std::wstring* answer);

  // Windowless drawing into bounds on any DC of the GDI library or the kit.
  // A transparent movie that has finished draws nothing, nor does a movie
  // whose fetched picture is not (yet) here.
  HRESULT Draw(HDC hdc, const RECT& bounds);
  // Whether the movie draws at pt (bounds as given to Draw).
  bool HitTest(const RECT& bounds, POINT pt) const;

  // Delivers due events; returns how many were delivered.
  int Pump();

  // Tests: the movie's own events.
  void FireReadyStateChange(long state);
  void FireProgress(long percent);
  void FireFSCommand(const wchar_t* command, const wchar_t* args);
  void FireFlashCall(const wchar_t* request);

  // Whether a stream plays (on a display, where "play" and "playVideo"
  // reach the stream module), and its playback time in seconds (negative
  // when none plays).
  bool IsStreaming() const { return m_streaming; }
  // Whether the movie draws a stream's picture (black before the first frame
  // and after a stop) rather than the stand-in's.
  bool ShowsStream() const { return m_stream != nullptr; }
  double StreamTime() const;

  // Records of the calls made and the events delivered: the most recent
  // ones only. A list that reaches kMaxRecords, or kMaxRecordBytes of
  // memory, drops its older half (a playing stream reports its time every
  // second for as long as a person stays in the room).
  static constexpr size_t kMaxRecords = 512;
  static constexpr size_t kMaxRecordBytes = 1u << 20;
  const std::vector<TFlashCall>& Calls() const { return m_calls; }
  const std::vector<TFlashEvent>& Events() const { return m_events; }

 private:
  // Whether the movie's picture (or the stand-in's block) is drawn now.
  bool DrawsMovie() const;
  struct TPending {
    std::wstring kind;
    long number = 0;
    std::wstring text, text2;
  };
  HRESULT Record(const std::wstring& op, const std::wstring& value, HRESULT result);
  bool Deliver(const TPending& event);  // false when the player died inside
  void StartPlay();
  // The stream player when one can play here (made on first use), or null.
  IStreamPlayer* Stream();
  bool StreamCall(const std::wstring& name, const std::vector<std::wstring>& args, HRESULT* result);
  void PumpStream(std::vector<TPending>* due);
  void DropFrame();
  void TakePicture();

  DuiLib::CFlashEventHandler* m_handler = nullptr;
  std::wstring m_wmode = L"window";
  std::wstring m_scale = L"showAll";
  long m_background = -1;
  bool m_embed = false;
  std::wstring m_scriptAccess = L"sameDomain";
  bool m_menu = true;
  bool m_localSecurity = true;

  std::wstring m_movie;
  TMovieScript m_script;
  long m_readyState = en_ReadyLoading;
  bool m_loaded = false;
  bool m_playing = false;
  bool m_ended = false;
  uint64_t m_playStart_ms = 0;
  std::vector<TPending> m_queue;

  std::vector<TFlashCall> m_calls;
  std::vector<TFlashEvent> m_events;
  size_t m_callBytes = 0, m_eventBytes = 0;  // what the records take
  UINT_PTR m_timer = 0;
  std::shared_ptr<int> m_alive;
  long m_version = kFlashVersion;

  // The gift's picture beside its movie (same name, ".png"), drawn in
  // place of the stand-in's block, since no player here shows the movie.
  cairo_surface_t* m_picture = nullptr;
  // The picture of a web address on its way; replaced by the next load, so
  // a late picture never reaches a newer movie.
  std::shared_ptr<picture::CEntry> m_pictureFetch;
  // The movie is shown by its fetched picture alone: until it is here, and
  // when it cannot be had, the movie draws nothing (a room-sized stand-in
  // block over the room would hide it from a person).
  bool m_pictureOnly = false;
  // The load's completion waits for that picture (here or given up), as
  // the real control completes once it has the movie: the play time counts
  // from there, so a picture that comes late is still shown its whole time.
  bool m_completeAwaitsPicture = false;

  std::function<void()> m_redraw;
  std::unique_ptr<IStreamPlayer> m_stream;
  bool m_streamTried = false;
  bool m_streaming = false;            // an address was handed to the stream
  cairo_surface_t* m_frame = nullptr;  // the newest frame of the stream
  bool m_hasFrame = false;
  int m_drawW = 0, m_drawH = 0;  // the size the movie was last drawn at
};

// Test switches (documented hooks, not settings a user sees).
// The next CreatePlayer() fails (returns null), once.
void FailNextPlayerCreation();
// The major version that players made from now on report: 8 or 11 (0
// restores the default). A version-8 player draws as that player did
// windowless: the movie over whatever the target holds, with the target's
// alpha left opaque, so a host recovers transparency from two passes (over
// black and over white).
void SetReportedVersion(int major);
// Whether loads of web addresses fetch the gift's picture on any thread,
// not only on one whose windows are on a display (tests: headless runs
// never fetch otherwise).
void SetFetchMoviePictures(bool on);
// The whole time a picture's fetch may take (0: the default, 10 s).
void SetMoviePictureTimeout(long total_ms);
// Makes a player; null when a test made the creation fail.
std::unique_ptr<CFlashPlayer> CreatePlayer();
// Makes the stream player for players made from now on instead of the
// stream module (null: the module again, which loads only on a thread whose
// windows are on a display). Tests play through a double with it.
using StreamFactory = std::function<std::unique_ptr<IStreamPlayer>()>;
void SetStreamFactory(StreamFactory factory);
// The players that exist now, oldest first (tests reach a player hosted
// inside another library through it).
std::vector<CFlashPlayer*> LivePlayers();

}  // namespace flash
