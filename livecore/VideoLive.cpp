/*
 * Carries out the operations of the broadcast core and the queued tasks behind them. Starting a
 * broadcast or asking for a play address records the arguments in members under m_lock and posts a
 * task; true then means queued, and the outcome arrives through the observer. The task takes the
 * same lock and keeps it through its requests, so other operations on that lock wait for it.
 * Device names, offline addresses and the preview text are under m_dataLock instead, so reading
 * them does not wait for a request. Attach has to come first, and Detach ends the broadcast, the
 * encoder and the worker.
 */
#include "VideoLive.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include "EncoderLib.h"
#include "LiveLog.h"
#include "util/Security.h"
#include "util/StringEncoding.h"

using Util::StringEncoding;

namespace {

// Copies text (UTF-8) into a caller's buffer of `chars` characters, cut to
// chars - 1 and terminated.
void copyOut(const std::string& utf8, wchar_t* out, size_t chars) {
  std::wstring w = StringEncoding::utf8ToUnicode(utf8);
  // With chars 4, "abcdef" becomes "abc" and the terminator. chars must be at least 1, or the
  // subtraction wraps.
  if (w.size() > chars - 1) w.resize(chars - 1);
  std::wmemcpy(out, w.c_str(), w.size() + 1);
}

bool copyAt(std::mutex& lock, const std::vector<std::string>& list, int index, wchar_t* out,
            size_t chars) {
  if (!out || index < 0) return false;
  std::string item;
  {
    std::lock_guard<std::mutex> lk(lock);
    if (static_cast<size_t>(index) >= list.size()) return false;
    // Copied under the lock and converted after it, so the lock is held only briefly.
    item = list[static_cast<size_t>(index)];
  }
  copyOut(item, out, chars);
  return true;
}

// Keeps a fresh device list for the name queries; gives its length.
int keepList(std::mutex& lock, std::vector<std::string>& kept, std::vector<std::string> fresh) {
  std::lock_guard<std::mutex> lk(lock);
  // The old list leaves in the by-value parameter and is freed after the lock is released.
  kept.swap(fresh);
  return static_cast<int>(kept.size());
}

}  // namespace

const char CVideoLive::kNoEncoderText[] = "直播编码组件无法加载，请重新安装客户端";

CVideoLive& CVideoLive::Instance() {
  static CVideoLive instance;
  return instance;
}

CVideoLive::CVideoLive() {}

CVideoLive::~CVideoLive() { Detach(); }

int CVideoLive::Init(IAPP_interface::IAppCore* core) {
  LC_LOG(7, "Init") << "启动程序 Init()";
  m_appCore = core;
  // The cookie keeps a repeated Init from registering twice; Uninit clears it.
  if (!m_cookie && core)
    m_cookie = core->RegisterComponent(L"core_OrboLiveCore", static_cast<IOrboLiveCore*>(this));
  return 0;
}

int CVideoLive::Uninit() {
  LC_LOG(7, "Uninit") << "退出程序 Uninit()";
  // The library may stay mapped after unloading (so its destructor would not
  // run then): no broadcast, encoder or task thread outlives the plug-in.
  Detach();
  // The application core drops the registration when it unloads the plug-in;
  // a later load registers again.
  m_cookie = nullptr;
  return 0;
}

// Forgets the last broadcast or playback, with m_lock held by the caller. The session id, the
// capture sizes and rates, the device lists and the offline addresses survive. The live id goes to
// 0, so whoever still needs it must take it first.
void CVideoLive::ResetState() {
  m_stopping = false;
  m_live = false;
  m_skipSetRoomType = false;
  m_roomId = 0;
  m_roomType = 0;
  m_liveId = 0;
  m_password.clear();
  m_pushUrl.clear();
  m_errorText.clear();
  m_cameraSpec.clear();
  m_audioSpec.clear();
  m_ckey.clear();
  m_pushKey.clear();
  m_hid.clear();
  m_streamName.clear();
  m_liveStatus = m_breaking = m_cdnType = 0;
  m_cId = 0;
  std::lock_guard<std::mutex> lk(m_dataLock);
  m_previewText.clear();
}

void CVideoLive::Report(int code, const std::string& text) {
  // A task cut short by Detach reports nothing.
  if (m_cancelTasks && m_tasks.IsTaskThread()) return;
  // Read once, so the null test and the call use the same pointer even if Attach replaces it
  // meanwhile.
  IOrboLiveObserver* observer = m_observer.load();
  if (observer) observer->OnLiveState(code, text.c_str());
}

// ---- operations ------------------------------------------------------------

void CVideoLive::Attach(IOrboLiveObserver* observer, HWND previewWnd) {
  Util::Lock lock(m_lock);
  // A second Attach changes the observer only; the preview window and the worker stay as they are.
  m_observer = observer;
  if (m_attached) return;
  {
    std::lock_guard<std::mutex> lk(m_previewLock);
    m_previewWnd = previewWnd;
  }
  // Cleared before the worker starts, so its first request does not begin cancelled.
  m_cancelTasks = false;
  m_tasks.Start();
  m_attached = true;
}

// Creates the encoder on first use and returns the same one until Detach. The callers hold m_lock.
// m_encoder and m_encoderLib are set and cleared together, so code that finds the first may use
// the second.
ObEncoder* CVideoLive::Encoder() {
  if (m_encoder) return m_encoder;
  const ObEncoderEntry* lib = LiveEncoder::Entry();
  if (!lib) return nullptr;
  m_encoder = lib->create();
  m_encoderLib = lib;
  (m_encoder->*lib->setVideoCaptureErrorCallBack)(&CVideoLive::OnObEncoder, this);
  (m_encoder->*lib->setAudioCaptureErrorCallBack)(&CVideoLive::OnObEncoder, this);
  (m_encoder->*lib->setVideoFrameCallBack)(&CVideoLive::DrawPreview, this);
  return m_encoder;
}

void CVideoLive::StopPush() {
  if (m_encoder) (m_encoder->*m_encoderLib->stopPush)();
}

void CVideoLive::Detach() {
  // A task's request in flight ends now instead of at its time-out.
  m_cancelTasks = true;
  // A running task holds this lock through its request, so the cancel flag has to be set before
  // waiting here, or the wait would last as long as the request.
  m_lock.lock();
  if (!m_attached) {
    m_lock.unlock();
    m_cancelTasks = false;
    return;
  }
  if (m_live) {
    StopPush();
    m_live = false;
    // ON_CALLER ignores the cancel flag set above, so the platform is still told, within that
    // kind's time limit.
    CloseLive(m_liveId, ON_CALLER);
  }
  m_attached = false;
  if (m_encoder) m_encoderLib->destroy(m_encoder);  // stops capture: no frame is drawn after this
  m_encoder = nullptr;
  m_encoderLib = nullptr;
  ReleasePreview();
  // Released before Stop, which joins the worker: a task waiting for this lock could otherwise
  // never finish. Once it gets the lock it finds m_attached false and returns.
  m_lock.unlock();
  m_tasks.Stop();
  m_cancelTasks = false;
}

bool CVideoLive::SetSessionId(const char* szId) {
  Util::Lock lock(m_lock);
  m_sessionId = szId ? szId : "";
  return true;
}

// Gives -1 when the request fails, 0 when detached or when the status is not 1, 2 when it is 1
// with a non-zero breaking value, and 1 otherwise. It runs the request on the caller's thread.
int CVideoLive::QueryLiveState(int64_t roomId, bool bOwner) {
  Util::Lock lock(m_lock);
  if (!m_attached) return 0;
  m_roomId = roomId;
  if (!GetOrdersInfo(bOwner, ON_CALLER)) return -1;
  if (m_liveStatus != 1) return 0;
  if (m_breaking != 0) return 2;
  return 1;
}

bool CVideoLive::GetPlayUrl(int64_t roomId) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  ResetState();
  m_roomId = roomId;
  m_tasks.Post(new Functor0<CVideoLive>(this, &CVideoLive::DoGetPlayUrl));
  return true;
}

// Takes the text between the last "/" and ".html", pads it to a multiple of four and decodes it:
// "/v/MTI.html" gives "MTI", then "MTI=", then "12".
std::string CVideoLive::OfflineIdOf(const wchar_t* playUrl) {
  std::wstring url = playUrl ? playUrl : L"";
  size_t slash = url.rfind(L'/');
  size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  // ".html" counts only after the last "/".
  size_t html = url.find(L".html", start);
  std::wstring id = url.substr(start, (html == std::wstring::npos ? url.size() : html) - start);
  std::string text = StringEncoding::unicodeToMbcs(id);
  while (text.size() % 4 != 0) text += '=';
  return Util::USecurityTools::base64decode(text);
}

bool CVideoLive::GetOfflinePlayAddr(const wchar_t* szPlayUrl) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  ResetState();
  {
    std::lock_guard<std::mutex> lk(m_dataLock);
    // ProcessOffline appends to this list, so it is emptied here; an index query made before the
    // task ends finds no address of the previous video.
    m_offlineAddresses.clear();
  }
  // The id is decoded before posting, so the caller's string need not outlive this call.
  m_tasks.Post(new Functor1<CVideoLive, std::string>(this, &CVideoLive::ProcessOffline,
                                                     OfflineIdOf(szPlayUrl)));
  return true;
}

bool CVideoLive::GetOfflineAddr(int nIndex, wchar_t* szAddr) {
  return copyAt(m_dataLock, m_offlineAddresses, nIndex, szAddr, LIVECORE_ADDR_CHARS);
}

bool CVideoLive::CloseMicroPhone(bool bClose) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  // Does not create an encoder: before one exists the call changes nothing and still returns true.
  if (m_encoder) (m_encoder->*m_encoderLib->closeMicroPhone)(bClose);
  return true;
}

const ObEncoderEntry* CVideoLive::DeviceLib() {
  const ObEncoderEntry* lib = LiveEncoder::Entry();
  // An empty list alone would leave the host guessing: say why, as a failed
  // broadcast step does.
  if (!lib) Report(LIVESTATE_LIVE_FAILED, StringEncoding::utf8ToMbcs(kNoEncoderText));
  return lib;
}

// Refreshes the kept list that GetAudioDevName indexes, so names are those of the latest count.
// The camera pair works the same way.
int CVideoLive::GetAudioDevCount() {
  const ObEncoderEntry* lib = DeviceLib();
  return keepList(m_dataLock, m_audioDevices,
                  lib ? lib->audioDeviceList() : std::vector<std::string>());
}

bool CVideoLive::GetAudioDevName(int nIndex, wchar_t* szName) {
  return copyAt(m_dataLock, m_audioDevices, nIndex, szName, LIVECORE_NAME_CHARS);
}

bool CVideoLive::SetAudioDev(const wchar_t* pDevSpec, int nDevIndex, int nSample, int nChannel,
                             int bitrate) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  LC_LOG(6, "SetAudioDev") << "SetAudioDev: spec=" << (pDevSpec ? pDevSpec : L"")
                           << " index=" << nDevIndex << " sample=" << nSample
                           << " channel=" << nChannel << " bitrate=" << bitrate;
  m_audioSpec = pDevSpec ? pDevSpec : L"";
  m_sampleRate = nSample;
  m_channels = nChannel;
  m_audioBitrate = bitrate;
  // The settings above are kept even when no encoder can be loaded. The bitrate is scaled for the
  // encoder, 64 becoming 64000, and the third argument is true only for nChannel 2.
  if (ObEncoder* encoder = Encoder())
    (encoder->*m_encoderLib->setAudioInfo)(nSample, bitrate * 1000, nChannel == 2, nDevIndex);
  return true;
}

int CVideoLive::GetCameraCount() {
  const ObEncoderEntry* lib = DeviceLib();
  return keepList(m_dataLock, m_videoDevices,
                  lib ? lib->videoListList() : std::vector<std::string>());
}

bool CVideoLive::GetCameraName(int nIndex, wchar_t* szName) {
  return copyAt(m_dataLock, m_videoDevices, nIndex, szName, LIVECORE_NAME_CHARS);
}

bool CVideoLive::SetCamera(const wchar_t* pDevSpec, int nDevIndex, int width, int height,
                           int framerate, int bitrate) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  m_cameraSpec = pDevSpec ? pDevSpec : L"";
  m_width = width;
  m_height = height;
  m_frameRate = framerate;
  m_videoBitrate = bitrate;
  LC_LOG(6, "SetCamera") << "SetCamera: spec=" << m_cameraSpec << " index=" << nDevIndex
                         << " width=" << width << " height=" << height << " framerate=" << framerate
                         << " bitrate=" << bitrate;
  // The surfaces take the new size before the encoder does, because Draw reads each frame with the
  // size stored here.
  PreparePreview(width, height);
  if (ObEncoder* encoder = Encoder())
    (encoder->*m_encoderLib->setVideoInfo)(width, height, framerate, bitrate * 1000, nDevIndex);
  return true;
}

bool CVideoLive::StartLive(int64_t roomId, int roomType, const wchar_t* password) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  ResetState();
  m_roomId = roomId;
  m_roomType = roomType;
  // Kept in a member because SetRoomType needs it later, on the worker.
  m_password = StringEncoding::unicodeToMbcs(password ? password : L"");
  LC_LOG(6, "StartLive") << "StartLive: roomId=" << roomId << " roomType=" << roomType;
  m_tasks.Post(new Functor0<CVideoLive>(this, &CVideoLive::DoStartLive));
  return true;
}

bool CVideoLive::StopLive(bool bAsync) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  LC_LOG(6, "StopLive") << "StopLive: m_bLive=" << m_live;
  // Set even when nothing is live: Draw paints no frame from here until ResetState clears it.
  m_stopping = true;
  if (!m_live) return false;
  if (bAsync) {
    // The stop task ends this broadcast, whatever a later start resets.
    m_tasks.Post(new Functor1<CVideoLive, int64_t>(this, &CVideoLive::DoStopLive, m_liveId));
  } else {
    // The synchronous path stops the push before the request, so the stream ends even if the
    // platform does not answer. On the asynchronous path m_live stays true until the task runs.
    StopPush();
    m_live = false;
    CloseLive(m_liveId, ON_CALLER);
  }
  return true;
}

bool CVideoLive::ContinueLive(int64_t roomId) {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  m_roomId = roomId;
  LC_LOG(6, "ContinueLive") << "ContinueLive: nLiveId=" << m_liveId << " roomId=" << roomId;
  // There is no ResetState here: the task builds the stream name from the m_liveId already known.
  // The flag makes it skip SetRoomType, which would replace that id.
  m_skipSetRoomType = true;
  m_tasks.Post(new Functor0<CVideoLive>(this, &CVideoLive::DoStartLive));
  return true;
}

bool CVideoLive::ContinueLiveCancel() {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  LC_LOG(6, "ContinueLiveCancel") << "ContinueLiveCancel: nLiveId=" << m_liveId
                                  << " roomId=" << m_roomId;
  // Must come before ResetState, which sets the live id to 0.
  CloseLive(m_liveId, ON_CALLER);
  ResetState();
  return true;
}

bool CVideoLive::RePushStream() {
  Util::Lock lock(m_lock);
  if (!m_attached) return false;
  LC_LOG(6, "RePushStream") << "RePushStream: ";
  m_skipSetRoomType = true;
  // The push stops at once, but m_live keeps its value, so GetPushRtmp can tell a refused re-push
  // from a failed start.
  StopPush();
  m_tasks.Post(new Functor0<CVideoLive>(this, &CVideoLive::DoStartLive));
  return true;
}

// ResetState clears this text, so a host sets it after StartLive, not before.
bool CVideoLive::SetPreviewText(const wchar_t* szText) {
  std::lock_guard<std::mutex> lk(m_dataLock);
  m_previewText = szText ? szText : L"";
  return true;
}

void CVideoLive::OnObEncoder(void* data, void* user) {
  CVideoLive* self = static_cast<CVideoLive*>(user);
  const char* text = data ? static_cast<const char*>(data) : "";
  LC_LOG(6, "OnObEncoder") << "OnObEncoder: pData = " << text;
  // Detach clears m_attached before it destroys the encoder, so an error raised during that
  // teardown is not passed on.
  if (!self || !self->m_attached) return;
  IOrboLiveObserver* observer = self->m_observer.load();
  if (observer) observer->OnLiveState(LIVESTATE_LIVE_FAILED, text);
}

// ---- tasks -----------------------------------------------------------------

void CVideoLive::DoStartLive() {
  Util::Lock lock(m_lock);
  if (!m_attached) return;
  // A failure before the new name is made leaves no stale one behind.
  m_streamName.clear();
  // Without the encoder library nothing could be pushed: say why, as the
  // device step does, and tell the platform nothing of a stream.
  if (!Encoder()) {
    Report(LIVESTATE_LIVE_FAILED, StringEncoding::utf8ToMbcs(kNoEncoderText));
    return;
  }
  // SetRoomType also fetches the live id the name below is built from, so it has to come first.
  if (!m_skipSetRoomType && !SetRoomType(m_roomType, m_password)) return;
  char name[128];
  // Live id 42 at second 1000 gives "42_1000"; the time lets a re-push of the same broadcast get a
  // new name. Two 64-bit numbers and the "_" fit easily in 128 characters.
  std::snprintf(name, sizeof name, "%lld_%lld", static_cast<long long>(m_liveId),
                static_cast<long long>(std::time(nullptr)));
  m_streamName = name;
  if (!GetPushRtmp()) return;
  ObEncoder* encoder = m_encoder;
  const ObEncoderEntry* lib = m_encoderLib;
  // The encoder refuses init over a push still running (a start while live).
  (encoder->*lib->stopPush)();
  (encoder->*lib->setRtmpUrl)(m_pushUrl.c_str());
  (encoder->*lib->init)();
  (encoder->*lib->startPush)();
  // Set before DistributeStream, so if that request fails the push still counts as live and a
  // later stop closes it.
  m_live = true;
  DistributeStream();
}

void CVideoLive::DoStopLive(int64_t liveId) {
  Util::Lock lock(m_lock);
  if (!m_attached) return;
  StopPush();
  // Tasks run in posting order, so a start queued after this stop sets the flag again later.
  m_live = false;
  // Not cut short by Detach: once live is cleared nobody else ends the
  // broadcast on the platform. Bounded like a caller's call instead.
  CloseLive(liveId, ON_CALLER);
}

void CVideoLive::DoGetPlayUrl() {
  Util::Lock lock(m_lock);
  if (!m_attached) return;
  // GetOrdersInfo fills in the stream name, key and ids that GetPlayRtmp puts into its address, so
  // a failure ends the task here.
  if (GetOrdersInfo(false, ON_TASK)) GetPlayRtmp();
}

int64_t CVideoLive::LiveIdForTest() {
  // Waits for a running task, so a test sees the state that task left.
  Util::Lock lock(m_lock);
  return m_liveId;
}

std::string CVideoLive::PushUrlForTest() {
  Util::Lock lock(m_lock);
  return m_pushUrl;
}

bool CVideoLive::LiveForTest() {
  Util::Lock lock(m_lock);
  return m_live;
}
