// The broadcast core's contract: the component "core_OrboLiveCore" and the
// observer that receives its reports. The player window is its only user.
//
// Threads: the observer may be called on the core's task thread, on the
// thread that called the core, and on the encoder's capture threads; the
// text is only valid during the call and the receiver copies what it keeps.
#pragma once

#include <win32/types.h>

#include <cstdint>

// Report codes given to IOrboLiveObserver::OnLiveState.
enum LiveStateCode {
  LIVESTATE_PLAY_FAILED = 1,    // viewer: orders info, play address or offline videos failed
  LIVESTATE_PLAY_URL = 2,       // viewer: the RTMP play address
  LIVESTATE_OFFLINE_COUNT = 3,  // viewer: the number of offline addresses, decimal ("0" included)
  LIVESTATE_LIVE_FAILED = 4,    // host: a server step or a capture device failed
  LIVESTATE_PAY_OK = 5,         // host: a room type other than 0 was accepted ("pay_ok")
};

// Buffer sizes (in characters, terminator included) the name and address
// getters write into.
const int LIVECORE_ADDR_CHARS = 1024;
const int LIVECORE_NAME_CHARS = 512;

class IOrboLiveObserver {
 public:
  // text: 8-bit in the local code page.
  virtual void OnLiveState(int code, const char* text) = 0;

 protected:
  ~IOrboLiveObserver() = default;
};

// The operations in slot order. No virtual destructor: the plug-in owns the
// one instance. "Attached" operations do nothing (false, 0) before Attach.
class IOrboLiveCore {
 public:
  // Stores the observer on every call; the first call also starts the task
  // thread and the encoder, with previewWnd as the preview target.
  virtual void Attach(IOrboLiveObserver* observer, HWND previewWnd) = 0;
  // Stops a running broadcast, the encoder and the task thread.
  virtual void Detach() = 0;
  virtual bool SetSessionId(const char* szId) = 0;
  // Blocking: -1 failed (reported), 0 not live, 1 live, 2 interrupted.
  virtual int QueryLiveState(int64_t roomId, bool bOwner) = 0;
  // Play address, reported later as LIVESTATE_PLAY_URL.
  virtual bool GetPlayUrl(int64_t roomId) = 0;
  // Offline videos of a page address, counted later as LIVESTATE_OFFLINE_COUNT.
  virtual bool GetOfflinePlayAddr(const wchar_t* szPlayUrl) = 0;
  // szAddr: LIVECORE_ADDR_CHARS characters.
  virtual bool GetOfflineAddr(int nIndex, wchar_t* szAddr) = 0;
  virtual bool CloseMicroPhone(bool bClose) = 0;
  virtual int GetAudioDevCount() = 0;
  // szName: LIVECORE_NAME_CHARS characters.
  virtual bool GetAudioDevName(int nIndex, wchar_t* szName) = 0;
  // bitrate in kbit/s.
  virtual bool SetAudioDev(const wchar_t* pDevSpec, int nDevIndex, int nSample, int nChannel,
                           int bitrate) = 0;
  virtual int GetCameraCount() = 0;
  // szName: LIVECORE_NAME_CHARS characters.
  virtual bool GetCameraName(int nIndex, wchar_t* szName) = 0;
  // bitrate in kbit/s; also prepares the preview surfaces for width x height.
  virtual bool SetCamera(const wchar_t* pDevSpec, int nDevIndex, int width, int height,
                         int framerate, int bitrate) = 0;
  virtual bool StartLive(int64_t roomId, int roomType, const wchar_t* password) = 0;
  // True only when a broadcast was live.
  virtual bool StopLive(bool bAsync) = 0;
  virtual bool ContinueLive(int64_t roomId) = 0;
  virtual bool ContinueLiveCancel() = 0;
  virtual bool RePushStream() = 0;
  virtual bool SetPreviewText(const wchar_t* szText) = 0;

 protected:
  ~IOrboLiveCore() = default;
};
