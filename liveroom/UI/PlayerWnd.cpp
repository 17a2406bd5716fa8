/*
 * Shows the room's stream in a Flash movie to viewers, and leads the host through choosing
 * devices, setting the room type and broadcasting. The room window calls SetUserInfo and the
 * Notify... methods, which send window messages to the matching handlers. The live core reports
 * through OnLiveState, which posts a copy of the text that OnOrboLive handles later; the movie
 * reports through FlashCall. The handlers switch named panels and keep m_nLiveState, where 1 is
 * live, 2 is interrupted and 0 is not live. Message boxes run their own loop, in which the window
 * may be retired, so code that goes on after one asks Dropped() first.
 */
#include "UI/PlayerWnd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "INetwork.h"
#include "IOrboLiveRoom.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

#define PLAYER_LOG(level) ORBO_LOG_SRC(level, "ORBOMAINFRAME", "UI\\PlayerWnd")

namespace {

// The hint doubles as a marker: Notify and StartBroadcast compare the edit's text with it to tell
// an untouched field from a typed password. Setting and comparing must use this same constant.
const wchar_t kPasswordHint[] = L"输入4-10位密码，仅支持数字和字母";

// For text in the multibyte code page; the offline address is UTF-8 and takes another conversion.
// Null becomes an empty string.
std::wstring Wide(const char* text) {
  return Util::StringEncoding::mbcsToUnicode(text ? text : "");
}

// Gives the host's explanation for a stop code. Null for any other code means that
// inlNotifyLiveStop shows no box but still ends the broadcast.
const wchar_t* StopReason(int code) {
  switch (code) {
    case 1:
      return L"您的直播异常关闭，请重试";
    case 2:
      return L"您已关闭直播";
    case 3:
      return L"您的直播已被管理员关闭";
    case 4:
      return L"您已被管理员禁播";
    case 5:
      return L"您的余额不足，请重试";
    case 6:
      return L"您的直播推流超时，请重试";
    case 7:
      return L"您已被下麦";
    case 8:
      return L"您的房间被关闭";
    case 9:
      return L"您的帐号或IP已被封";
    default:
      return nullptr;
  }
}

}  // namespace

// Splits the seconds into hours, minutes and seconds, each with at least two digits: 3725 gives
// "01:02:05". Hours are not wrapped at 24, so 360000 gives "100:00:00".
std::wstring FormatLiveTime(int seconds) {
  wchar_t buf[64];
  std::swprintf(buf, 64, L"%.2d:%.2d:%.2d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return buf;
}

// Accepts 4 to 10 characters, plain ASCII letters and digits only: "ab12" passes, "ab1" is too
// short, and full-width digits fail because the ranges are compared directly.
bool IsValidRoomPassword(const std::wstring& password) {
  if (password.size() < 4 || password.size() > 10) return false;
  for (wchar_t c : password) {
    const bool ok =
        (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!ok) return false;
  }
  return true;
}

CPlayerWnd::CPlayerWnd() = default;

CPlayerWnd::~CPlayerWnd() {
  // The core stops reporting first; a report racing with it finds no
  // window to post to.
  if (m_pLiveCore) m_pLiveCore->Detach();
  m_hNotify.store(nullptr);
  // Destroyed here, while the object is still a CPlayerWnd, so that its own OnDestroy still runs
  // and stops the timer.
  if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
}

// The casts do not check the type, so the skin must give these names to controls of exactly these
// kinds. A missing control leaves a null pointer, which the users of these members test.
void CPlayerWnd::InitWindow() {
  m_pFlash = static_cast<CFlashUI*>(m_PaintManager.FindControl(L"flashUI"));
  m_pPasswordEdit = static_cast<CRichEditUI*>(m_PaintManager.FindControl(L"RT_PasswordEdit"));
  m_pPwdRect = static_cast<CContainerUI*>(m_PaintManager.FindControl(L"PWD_RECT"));
  m_pLiveTimer = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"live_timer"));
  m_pFailedCode = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"failed_code"));
  m_pMasterHead = m_PaintManager.FindControl(L"master_head");
  m_pAudioCombo = static_cast<CComboUI*>(m_PaintManager.FindControl(L"audio_combo"));
  m_pVideoCombo = static_cast<CComboUI*>(m_PaintManager.FindControl(L"video_combo"));
  if (m_pFlash) m_pFlash->SetFlashEventHandler(this);
  // Set before Attach: the core may report from then on, and OnLiveState drops a report while this
  // handle is null.
  m_hNotify.store(GetHWND());
  m_pLiveCore = CLiveRoomCore::Instance().Query<IOrboLiveCore>(L"core_OrboLiveCore");
  if (m_pLiveCore) m_pLiveCore->Attach(this, GetHWND());
}

LRESULT CPlayerWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Cleared first, so that reports arriving during the destruction are dropped and not posted to a
  // window that is going.
  m_hNotify.store(nullptr);
  KillTimer(GetHWND(), LIVE_TIMER_ID);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// A name the skin does not have is ignored. Panels are independent of each other, so a caller has
// to hide the old one as well as show the new one.
void CPlayerWnd::Show(const wchar_t* name, bool show) {
  if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetVisible(show);
}

int CPlayerWnd::ShowBox(const wchar_t* caption, const wchar_t* text, const wchar_t* text2,
                        const wchar_t* ok, const wchar_t* cancel) {
  return CLiveRoomCore::Instance().ShowBox(GetParent(GetHWND()), 2, caption, text, text2, ok,
                                           cancel);
}

// Asks the core whether this player was given up while a box was open. The cast matters: with
// several bases the IPlayerSlot address can differ from `this`, and the core compares slot
// pointers.
bool CPlayerWnd::Dropped() const {
  return CLiveRoomCore::Instance().IsRetired(static_cast<const IPlayerSlot*>(this));
}

void CPlayerWnd::ShowMessage(const wchar_t* caption, const wchar_t* text, const wchar_t* text2,
                             const wchar_t* ok, const wchar_t* cancel) {
  ShowBox(caption, text, text2, ok, cancel);
}

// ---- calls from the room window

void CPlayerWnd::SetUserInfo(const std::wstring& hostIcon, const std::string& sid, int64_t roomId,
                             bool isHost, const std::wstring& offline) {
  // The three fields are stored and the session is set before the start message, because StartPlay
  // reads the room, the role and the offline address at once.
  m_nRoomId = roomId;
  m_bOwnRoom = isHost;
  m_strOffline = offline;
  // The tag comes back with the finished picture; SetPicture uses it to pick the control.
  CLiveRoomCore::Instance().GetAvaterPicture(
      new ReqTaskContext(MakeReqTaskContext("master_head_pic")), hostIcon);
  if (!m_pLiveCore) {
    PLAYER_LOG(3) << " | pLiveCore is null.";
    return;
  }
  m_pLiveCore->SetSessionId(sid.c_str());
  // SendMessageW returns only after StartPlay has run, so the first panel is already chosen when
  // the caller goes on.
  SendMessageW(GetHWND(), WM_CALL_STARTPLAY_MSG, 0, 0);
}

void CPlayerWnd::NotifyLiveSuccess() {
  // The flag goes first, since the handler runs inside the send. FlashCall uses it to ignore a
  // playback failure when nothing should be playing.
  m_bPlaying = true;
  SendMessageW(GetHWND(), WM_CALL_LIVESUCC_MSG, 0, 0);
}

void CPlayerWnd::NotifyLiveBreak() {
  m_bPlaying = false;
  SendMessageW(GetHWND(), WM_CALL_LIVEBREAK_MSG, 0, 0);
}

void CPlayerWnd::NotifyLiveFail() {
  m_bPlaying = false;
  SendMessageW(GetHWND(), WM_CALL_LIVEFAIL_MSG, 0, 0);
}

void CPlayerWnd::NotifyLiveStop(int code) {
  m_bPlaying = false;
  // The code survives the trip through WPARAM with its sign: -1 is cast back to -1, which
  // inlNotifyLiveStop needs for its test against 0.
  if (IsWindow(GetHWND()))
    SendMessageW(GetHWND(), WM_CALL_LIVESTOP_MSG, static_cast<WPARAM>(code), 0);
}

void CPlayerWnd::NotifyOfflineVideo(const std::string& utf8Address) {
  if (!IsWindow(GetHWND())) return;  // nobody would free the copy
  const size_t n = utf8Address.size();
  // One more than the length, for the closing zero. The WM_CALL_OFFLINE_MSG handler releases it
  // with delete[], so it has to come from new[].
  char* copy = new char[n + 1];
  if (n) std::memcpy(copy, utf8Address.data(), n);
  copy[n] = 0;
  SendMessageW(GetHWND(), WM_CALL_OFFLINE_MSG, 0, reinterpret_cast<LPARAM>(copy));
}

// ---- messages

LRESULT CPlayerWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Assumed handled; the cases that finish return directly. Whatever leaves the switch, such as
  // another timer's WM_TIMER, resets the flag and goes to the base class.
  bHandled = TRUE;
  switch (uMsg) {
    case WM_TIMER:
      if (wParam == LIVE_TIMER_ID) {
        OnLiveTimer();
        return 0;
      }
      break;
    case WM_CALL_SETMUTE_MSG: {
      // A missing movie and a failed call are treated alike: only a log entry, with no movie
      // created just to mute it.
      flash::CFlashPlayer* f = m_pFlash ? m_pFlash->GetFlash() : nullptr;
      const std::wstring req = flash::BuildInvoke(wParam ? L"setmute" : L"unsetmute", {});
      if (!f || FAILED(f->CallFunction(req.c_str(), nullptr))) {
        PLAYER_LOG(3) << " | set mute error.";
      }
      return 0;
    }
    case WM_CALL_CLOSEMIC_MSG:
      if (m_pLiveCore) m_pLiveCore->CloseMicroPhone(wParam != 0);
      return 0;
    case WM_CALL_LIVESTOP_MSG:
      inlNotifyLiveStop(static_cast<int>(wParam));
      return 0;
    case WM_CALL_LIVEFAIL_MSG:
      inlNotifyLiveFail();
      return 0;
    case WM_CALL_LIVEBREAK_MSG:
      inlNotifyLiveBreak();
      return 0;
    case WM_CALL_LIVESUCC_MSG:
      inlNotifyLiveSuccess();
      return 0;
    case WM_CALL_RECOMMEND_MSG: {
      // The records belong to this handler and are released with free, so the sender has to
      // allocate them with malloc. ShowRecommendRooms only borrows them.
      auto* records = reinterpret_cast<RespHotRoomInfo*>(lParam);
      ShowRecommendRooms(static_cast<int>(wParam), records);
      std::free(records);
      return 0;
    }
    case WM_CALL_STARTPLAY_MSG:
      StartPlay();
      return 0;
    case WM_CALL_OFFLINE_MSG: {
      char* text = reinterpret_cast<char*>(lParam);
      PlayOfflineVideo(text);
      delete[] text;
      return 0;
    }
    case WM_CALL_PICTURE_MSG:
      // Both strings stay the sender's and are not released here, unlike the payloads of the
      // offline and live state messages.
      SetPicture(reinterpret_cast<const wchar_t*>(wParam), reinterpret_cast<const char*>(lParam));
      return 0;
    case WM_LIVESTATE: {
      // The payload is the copy made by OnLiveState. OnOrboLive may show a box during which this
      // window is retired, so afterwards only the local pointer is used.
      char* text = reinterpret_cast<char*>(lParam);
      OnOrboLive(static_cast<int>(wParam), text);
      delete[] text;
      return 0;
    }
    default:
      break;
  }
  bHandled = FALSE;
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CPlayerWnd::OnLiveState(int code, const char* text) {
  // Read once into a local, so that the test and the post use the same handle even if OnDestroy
  // clears the member in between.
  const HWND h = m_hNotify.load();
  if (!h) return;
  // The text is copied because the message is handled after this call has returned. Null travels
  // as an empty string, so the receiver always gets a buffer to release.
  const size_t n = text ? std::strlen(text) : 0;
  char* copy = new char[n + 1];
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  // The copy is freed by the receiver, or by the deleter when the message
  // cannot be delivered (a failed post has already run it).
  win32::PostMessageWithPayload(h, WM_LIVESTATE, static_cast<WPARAM>(code),
                                reinterpret_cast<LPARAM>(copy), [copy] { delete[] copy; });
}

// ---- the movie

bool CPlayerWnd::EnsureMovie() {
  if (!m_pFlash) return false;
  if (!m_pFlash->GetFlash() && !m_pFlash->CreateFlash()) return false;
  flash::CFlashPlayer* f = m_pFlash->GetFlash();
  if (!f) return false;
  // The pointer of the last loaded object is remembered, so a new Flash object gets the movie and
  // its settings again, while repeated calls on the same one do not restart the movie.
  if (f != m_pLoadedFlash) {
    m_pLoadedFlash = f;
    const std::wstring movie = CPaintManagerUI::GetInstancePath().str() + L"OrboPlayer.swf";
    f->LoadMovie(0, movie.c_str());
    f->DisableLocalSecurity();
    f->PutAllowScriptAccess(L"always");
    f->PutMenu(false);
  }
  return true;
}

// Calls only a movie that already exists. Callers that may come first use EnsureMovie before it.
bool CPlayerWnd::CallMovie(const std::wstring& request) {
  flash::CFlashPlayer* f = m_pFlash ? m_pFlash->GetFlash() : nullptr;
  return f && SUCCEEDED(f->CallFunction(request.c_str(), nullptr));
}

// May load the movie just to stop it; what counts for the callers is whether the movie answered.
bool CPlayerWnd::StopMovie() { return EnsureMovie() && CallMovie(flash::BuildInvoke(L"stop", {})); }

// The request is the movie's own text, and the event is recognised by its name anywhere in it.
// S_OK is returned in each case, also for events not known here.
HRESULT CPlayerWnd::FlashCall(const wchar_t* request) {
  const std::wstring r = request ? request : L"";
  if (r.find(L"FlashPlayFailed") != std::wstring::npos) {
    // A failure reported after a stop or break is expected, and reacting to it would start the
    // stream again.
    if (!m_bPlaying) return S_OK;
    Show(L"viewing", false);
    Show(L"loading", true);
    Show(L"nolive", false);
    Show(L"reconnecting", false);
    if (!m_pLiveCore) return S_OK;
    // The state is asked for again, because the live may have ended since playback began. While it
    // is still 1 a fresh address is requested; otherwise the offline video takes over if there is
    // one.
    m_nLiveState = m_pLiveCore->QueryLiveState(m_nRoomId, false);
    if (m_nLiveState == 1) {
      Show(L"loading", true);
      m_pLiveCore->GetPlayUrl(m_nRoomId);
    } else if (!m_strOffline.empty()) {
      Show(L"loading", true);
      m_pLiveCore->GetOfflinePlayAddr(m_strOffline.c_str());
    }
  } else if (r.find(L"FlashPlayRequest") != std::wstring::npos) {
    // The address comes back as a LIVESTATE_PLAY_URL report, and OnOrboLive hands it to the movie.
    if (m_pLiveCore) m_pLiveCore->GetPlayUrl(m_nRoomId);
  } else if (r.find(L"FlashPlayOK") != std::wstring::npos) {
    Show(L"viewing", true);
    Show(L"loading", false);
    Show(L"nolive", false);
    Show(L"reconnecting", false);
  } else if (r.find(L"FlashPlayPaused") != std::wstring::npos) {
    PLAYER_LOG(7) << " | FlashPlayPaused";
  }
  return S_OK;
}

// ---- watching

void CPlayerWnd::RequestRecommendRooms() {
  if (IOrboReqMethod* m = CLiveRoomCore::Instance().ReqMethod()) {
    ReqTaskContext ctx = MakeReqTaskContext("recommend_hot_living_room");
    m->RecommendHotLivingRoom(&ctx);
  }
}

// Chooses the first panel. The host gets the start page; a viewer gets the live stream in state 1,
// the reconnecting panel in state 2, else the offline video, and with no such address the
// recommended rooms.
void CPlayerWnd::StartPlay() {
  if (m_bOwnRoom) {
    Show(L"start", true);
    return;
  }
  if (!m_pLiveCore) return;
  m_nLiveState = m_pLiveCore->QueryLiveState(m_nRoomId, false);
  if (m_nLiveState == 1) {
    Show(L"loading", true);
    m_bPlaying = true;
    m_pLiveCore->GetPlayUrl(m_nRoomId);
  } else if (m_nLiveState == 2) {
    // Nothing is requested yet; inlNotifyLiveSuccess asks for the address once the host is back.
    Show(L"reconnecting", true);
  } else if (!m_strOffline.empty()) {
    Show(L"loading", true);
    m_bPlaying = true;
    m_pLiveCore->GetOfflinePlayAddr(m_strOffline.c_str());
  } else {
    RequestRecommendRooms();
    Show(L"nolive", true);
  }
}

void CPlayerWnd::OnOrboLive(int code, const char* text) {
  PLAYER_LOG(7) << " | OnOrboLive " << code;
  switch (code) {
    case LIVESTATE_PLAY_FAILED:
      ShowBox(L"播放提示", Wide(text).c_str(), nullptr, L"确定", nullptr);
      // The box runs a message loop in which the room may be closed, so no control may be touched
      // before this check.
      if (Dropped()) return;
      Show(L"loading", false);
      Show(L"reconnecting", true);
      break;
    case LIVESTATE_PLAY_URL:
      if (!EnsureMovie()) return;
      // The address is escaped: an "&" in it would break the request.
      if (!CallMovie(flash::BuildInvoke(L"play", {Wide(text)}))) {
        PLAYER_LOG(7) << " | 拉流URL, 执行play 异常处理。";
      }
      break;
    case LIVESTATE_OFFLINE_COUNT: {
      if (!EnsureMovie()) return;
      // The text holds the number of offline addresses. Null, "0" or text that is no number counts
      // as none, and nothing is played.
      if (std::atoi(text ? text : "0") < 1 || !m_pLiveCore) return;
      wchar_t addr[LIVECORE_ADDR_CHARS] = {};
      // Only the first address is used. The buffer starts zeroed and its last character is set to
      // zero afterwards, so the string ends even if the core fills it completely.
      m_pLiveCore->GetOfflineAddr(0, addr);
      addr[LIVECORE_ADDR_CHARS - 1] = 0;
      if (!CallMovie(flash::BuildInvoke(L"playVideo", {addr}))) {
        PLAYER_LOG(7) << " | playVideo failed";
      }
      break;
    }
    case LIVESTATE_LIVE_FAILED: {
      // The core stops before the failure page appears, so the page's retry button starts from a
      // stopped live.
      if (m_pLiveCore) m_pLiveCore->StopLive(true);
      Show(L"living", false);
      Show(L"start", false);
      // A failure of the device step (no encoder) replaces its page.
      Show(L"selecte_dev", false);
      if (m_pFailedCode) m_pFailedCode->SetText((L"失败原因：" + Wide(text)).c_str());
      Show(L"live_failed", true);
      break;
    }
    // After a payment the balance is asked for again, and only with both the request service and
    // the network present.
    case LIVESTATE_PAY_OK: {
      CLiveRoomCore& core = CLiveRoomCore::Instance();
      IOrboReqMethod* m = core.ReqMethod();
      if (m && core.Network()) {
        ReqTaskContext ctx = MakeReqTaskContext("get_my_balance");
        m->GetMyBalance(core.Sid().c_str(), &ctx);
      }
      break;
    }
    default:
      break;
  }
}

void CPlayerWnd::inlNotifyLiveSuccess() {
  if (m_bOwnRoom) {
    // Each successful start counts from zero. SetTimer with the same id replaces a running timer,
    // so a second success does not make the clock run twice as fast.
    m_nLiveSeconds = 0;
    SetTimer(GetHWND(), LIVE_TIMER_ID, 1000, nullptr);
    PostMessageW(GetParent(GetHWND()), WM_USER_BALANCE_REFRESH, 0, 0);
    return;
  }
  Show(L"viewing", false);
  Show(L"loading", true);
  Show(L"nolive", false);
  Show(L"reconnecting", false);
  // For a viewer the stream is loading and not yet visible; the viewing panel returns when the
  // movie reports FlashPlayOK.
  if (m_pLiveCore) m_pLiveCore->GetPlayUrl(m_nRoomId);
  m_nLiveState = 1;
}

// A broken or failed stream: the host pushes again; a viewer sees the
// reconnecting panel, and the state tells the two apart afterwards.
void CPlayerWnd::ShowStreamLost(int liveState) {
  if (m_bOwnRoom) {
    if (m_pLiveCore) m_pLiveCore->RePushStream();
    return;
  }
  // If the movie cannot be stopped, the panels and m_nLiveState stay as they were.
  if (!StopMovie()) return;
  Show(L"viewing", false);
  Show(L"loading", false);
  Show(L"nolive", false);
  Show(L"reconnecting", true);
  m_nLiveState = liveState;
}

// State 2, the value for which StartPlay shows the reconnecting panel.
void CPlayerWnd::inlNotifyLiveBreak() { ShowStreamLost(2); }

// State 0, no longer live, which PlayOfflineVideo requires before it plays anything.
void CPlayerWnd::inlNotifyLiveFail() { ShowStreamLost(0); }

void CPlayerWnd::inlNotifyLiveStop(int code) {
  if (m_bOwnRoom) {
    // Code 2 is the host's own stop, so there is nothing to explain or to tear down here.
    if (code == 2) return;
    if (const wchar_t* reason = StopReason(code))
      ShowBox(L"直播提示", L"您的直播已被关闭！", reason, L"确定", nullptr);
    // Dropped with its room meanwhile: the room's teardown stopped the live.
    if (Dropped()) return;
    // A negative code passes false, zero or more passes true.
    if (m_pLiveCore) m_pLiveCore->StopLive(code >= 0);
    KillTimer(GetHWND(), LIVE_TIMER_ID);
    if (m_pLiveTimer) m_pLiveTimer->SetText(L"等待直播");
    Show(L"living", false);
    Show(L"start", true);
    return;
  }
  // Code 0 leaves a viewer's picture and panels alone. For other codes the movie is stopped before
  // a replacement is chosen.
  if (code == 0) return;
  if (!StopMovie()) return;
  // A known offline address fills the gap after the live; without one the viewer is offered other
  // rooms.
  if (!m_strOffline.empty()) {
    Show(L"loading", true);
    if (m_pLiveCore) m_pLiveCore->GetOfflinePlayAddr(m_strOffline.c_str());
  } else {
    RequestRecommendRooms();
    Show(L"viewing", false);
    Show(L"loading", false);
    Show(L"nolive", true);
    Show(L"reconnecting", false);
  }
  m_nLiveState = 0;
}

// Applies to viewers only, and only while the room is not live: the state is asked for again, so
// an address that arrives after the live has begun does not replace the stream.
void CPlayerWnd::PlayOfflineVideo(const char* utf8Address) {
  if (m_bOwnRoom || !m_pLiveCore) return;
  m_nLiveState = m_pLiveCore->QueryLiveState(m_nRoomId, false);
  if (m_nLiveState != 0) return;
  // Kept and not just played once, because StartPlay, FlashCall and inlNotifyLiveStop fall back on
  // it later.
  m_strOffline = Util::StringEncoding::utf8ToUnicode(utf8Address ? utf8Address : "");
  Show(L"loading", true);
  Show(L"reconnecting", false);
  Show(L"nolive", false);
  Show(L"viewing", false);
  m_pLiveCore->GetOfflinePlayAddr(m_strOffline.c_str());
}

void CPlayerWnd::ShowRecommendRooms(int count, const RespHotRoomInfo* records) {
  if (count <= 0 || !records) return;
  // The page has two places, numbered from 1, while the records start at 0. With one record only
  // the first place is filled; records beyond the second are ignored.
  for (int n = 1; n <= 2 && n <= count; ++n) {
    const RespHotRoomInfo& r = records[n - 1];
    // The number is part of the tag, so that SetPicture can put each picture in its own place
    // whatever the order of arrival.
    CLiveRoomCore::Instance().GetAvaterPicture(
        new ReqTaskContext(
            MakeReqTaskContext(n == 1 ? "get_recommend_1_pic" : "get_recommend_2_pic")),
        r.picUrl);
    auto find = [&](const wchar_t* base) {
      return m_PaintManager.FindControl((std::wstring(base) + std::to_wstring(n)).c_str());
    };
    const std::wstring id = std::to_wstring(static_cast<long long>(r.roomId));
    // The room id is kept as decimal text on the picture, and below on the name too, since both
    // can be clicked; Notify turns it back into a number.
    if (CControlUI* c = find(L"recommend_pic_")) c->SetUserData(id.c_str());
    if (CControlUI* c = find(L"recommend_name_")) {
      c->SetUserData(id.c_str());
      c->SetText(r.nickName);
    }
    if (CControlUI* c = find(L"recommend_level_")) {
      wchar_t img[128];
      std::swprintf(img, 128, L"file='PlayerWnd/artist/%d.png' source='0,0,24,20'", r.masterLevel);
      c->SetBkImage(img);
    }
    if (CControlUI* c = find(L"recommend_user_")) c->SetText(std::to_wstring(r.userCount).c_str());
    if (CControlUI* c = find(L"recommend_addr_")) {
      c->SetText(r.address);
      // Twelve pixels for each character and twelve more: an address of 5 characters gets 72.
      c->SetFixedWidth(12 * static_cast<int>(std::wcslen(r.address)) + 12);
    }
  }
}

// Sorts a finished picture by the tag of its request. An unknown tag or a missing control is
// ignored.
void CPlayerWnd::SetPicture(const wchar_t* path, const char* tag) {
  if (!path || !tag) return;
  CControlUI* target = nullptr;
  if (std::strcmp(tag, "master_head_pic") == 0)
    target = m_pMasterHead;
  else if (std::strcmp(tag, "get_recommend_1_pic") == 0)
    target = m_PaintManager.FindControl(L"recommend_pic_1");
  else if (std::strcmp(tag, "get_recommend_2_pic") == 0)
    target = m_PaintManager.FindControl(L"recommend_pic_2");
  if (target) target->SetBkImage(path);
}

// ---- the host's wizard

void CPlayerWnd::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return WindowImplBase::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_SETFOCUS && msg.pSender == m_pPasswordEdit) {
    // Only the hint is cleared. A password already typed stays when the field gets the focus
    // again.
    if (m_pPasswordEdit->GetText() == kPasswordHint) {
      m_pPasswordEdit->SetPasswordMode(true);
      m_pPasswordEdit->SetPasswordChar(L'*');
      m_pPasswordEdit->SetText(L"");
    }
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK) return WindowImplBase::Notify(msg);
  const std::wstring name = msg.pSender->GetName().str();
  if (name == L"RT_PublicBtn" || name == L"RT_PriceBtn") {
    if (m_pPwdRect) m_pPwdRect->SetVisible(false);
    // Type 0 is the public room and 1 the priced one; 2, set below, is the one that needs a
    // password.
    m_nRoomType = name == L"RT_PublicBtn" ? 0 : 1;
    return;
  }
  if (name == L"RT_PasswordBtn") {
    if (m_pPwdRect) m_pPwdRect->SetVisible(true);
    if (m_pPasswordEdit) {
      // The mask is turned off first, or the hint would appear as asterisks. It comes back with
      // the first focus.
      m_pPasswordEdit->SetPasswordMode(false);
      m_pPasswordEdit->SetText(kPasswordHint);
    }
    m_nRoomType = 2;
    return;
  }
  // The wizard's buttons are told apart by their user data, so several buttons can share one
  // action. The recommended rooms use the same field for a room id, and are found by name instead.
  const std::wstring data = msg.pSender->GetUserData().str();
  if (data == L"relive") {
    OpenDevicePage();
  } else if (data == L"LiveNext_1") {
    DevicesChosen();
  } else if (data == L"LiveNext_2") {
    StartBroadcast();
  } else if (data == L"reenter") {
    if (auto* room = CLiveRoomCore::Instance().Query<IOrboLiveRoom>(L"core_OrboLiveRoom"))
      room->ChangeLiveRoom(m_nRoomId);
  } else if (name.rfind(L"recommend_pic_", 0) == 0 || name.rfind(L"recommend_name_", 0) == 0) {
    const std::wstring id = msg.pSender->GetUserData().str();
    // A place that ShowRecommendRooms has not filled has no id, and clicking it does nothing.
    if (id.empty()) return;
    const long long roomId = std::wcstoll(id.c_str(), nullptr, 10);
    if (auto* room = CLiveRoomCore::Instance().Query<IOrboLiveRoom>(L"core_OrboLiveRoom"))
      room->ChangeLiveRoom(roomId);
  }
}

void CPlayerWnd::OpenDevicePage() {
  std::wstring savedAudio, savedVideo;
  if (IOrboMainFrame* mf = CLiveRoomCore::Instance().MainFrame()) {
    mf->ReadSetting(L"Player", L"audio_dev", &savedAudio);
    mf->ReadSetting(L"Player", L"video_dev", &savedVideo);
  }
  if (!m_pLiveCore) return;
  // Fills one list and selects the saved device. With three devices and the saved name at index 2,
  // entry 2 is chosen; if the saved device is gone, entry 0 is, and an empty list gets no
  // selection.
  auto fill = [](CComboUI* combo, int count, const std::wstring& saved, auto getName) {
    if (!combo) return;
    combo->RemoveAll();
    int selected = -1;
    for (int i = 0; i < count; ++i) {
      wchar_t name[LIVECORE_NAME_CHARS] = {};
      getName(i, name);
      // Ends the name even if the core has filled the whole buffer.
      name[LIVECORE_NAME_CHARS - 1] = 0;
      auto* item = new CListLabelElementUI();
      item->SetText(name);
      combo->Add(item);
      if (saved == name) selected = i;
    }
    if (count > 0) combo->SelectItem(selected >= 0 ? selected : 0);
  };
  IOrboLiveCore* core = m_pLiveCore;
  fill(m_pAudioCombo, core->GetAudioDevCount(), savedAudio,
       [core](int i, wchar_t* n) { core->GetAudioDevName(i, n); });
  fill(m_pVideoCombo, core->GetCameraCount(), savedVideo,
       [core](int i, wchar_t* n) { core->GetCameraName(i, n); });
  // A broadcast needs both a microphone and a camera, so the next button stays disabled while
  // either list has no text.
  const bool ready = m_pAudioCombo && m_pVideoCombo && !m_pAudioCombo->GetText().IsEmpty() &&
                     !m_pVideoCombo->GetText().IsEmpty();
  if (CControlUI* next = m_PaintManager.FindControl(L"LiveNext_1")) next->SetEnabled(ready);
  Show(L"start", false);
  Show(L"live_failed", false);
  Show(L"selecte_dev", true);
}

// Saves the devices, gives them to the core and lets the room's state pick the next page. State 1
// leaves the device page open after a message, state 2 offers to resume the last live, and any
// other goes on to the room type.
void CPlayerWnd::DevicesChosen() {
  if (!m_pLiveCore || !m_pAudioCombo || !m_pVideoCombo) return;
  IOrboMainFrame* mf = CLiveRoomCore::Instance().MainFrame();
  const std::wstring audio = m_pAudioCombo->GetText().str();
  const std::wstring video = m_pVideoCombo->GetText().str();
  if (mf) mf->WriteSetting(L"Player", L"audio_dev", audio);
  // Name and index are passed together and must come from the same list entry, so the lists must
  // not be refilled between the reading and these calls.
  m_pLiveCore->SetAudioDev(audio.c_str(), m_pAudioCombo->GetCurSel(), 44100, 2, 96);
  if (mf) mf->WriteSetting(L"Player", L"video_dev", video);
  m_pLiveCore->SetCamera(video.c_str(), m_pVideoCombo->GetCurSel(), 480, 360, 15, 300);
  const int state = m_pLiveCore->QueryLiveState(m_nRoomId, true);
  if (state == 1) {
    ShowBox(L"直播提示", L"您的帐号正在直播中！", nullptr, L"确定", nullptr);
  } else if (state == 2) {
    // The living page is put up before the question, so agreeing needs no further switch; refusing
    // takes it down again and returns to the start page.
    Show(L"selecte_dev", false);
    Show(L"living", true);
    const int answer = ShowBox(L"提示", L"直播信息", L"您上次直播未正常结束，是否继续上次直播？",
                               L"确定", L"取消");
    // The box's loop may have outlived the core's attachment or the window.
    if (Dropped() || !m_pLiveCore || !IsWindow(GetHWND())) return;
    // 1 is the confirming button. Any other answer, closing the box included, gives up the
    // interrupted live.
    if (answer == 1) {
      m_pLiveCore->ContinueLive(m_nRoomId);
    } else {
      m_pLiveCore->ContinueLiveCancel();
      Show(L"living", false);
      Show(L"start", true);
    }
  } else {
    Show(L"selecte_dev", false);
    Show(L"set_roomtype", true);
  }
}

void CPlayerWnd::StartBroadcast() {
  std::wstring password;
  // The untouched hint counts as no password, so it never reaches the core and fails the check
  // below for type 2.
  if (m_pPasswordEdit && m_pPasswordEdit->GetText() != kPasswordHint)
    password = m_pPasswordEdit->GetText().str();
  // Only type 2 is checked. A refusal leaves the room type page open for another try.
  if (m_nRoomType == 2 && !IsValidRoomPassword(password)) {
    ShowBox(L"操作失败", L"您输入的密码不规范！", L"仅支持4到10位的英文或数字密码", L"确定",
            nullptr);
    return;
  }
  if (m_pLiveCore) m_pLiveCore->StartLive(m_nRoomId, m_nRoomType, password.c_str());
  // The page changes at once, without waiting for the core; if the start fails, the
  // LIVESTATE_LIVE_FAILED report replaces it with the failure page.
  Show(L"set_roomtype", false);
  Show(L"living", true);
}

// Counts timer ticks and not clock time, from the zero set in inlNotifyLiveSuccess. The result is
// drawn into the host's preview by the core.
void CPlayerWnd::OnLiveTimer() {
  ++m_nLiveSeconds;
  if (m_pLiveCore) m_pLiveCore->SetPreviewText(FormatLiveTime(m_nLiveSeconds).c_str());
}
