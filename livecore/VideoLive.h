// The broadcast core: settles a broadcast with the platform and drives the
// encoder; one process-wide instance behind "core_OrboLiveCore".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <wingdi.h>

#include "IAppCore.h"
#include "IOrboLiveCore.h"
#include "TaskThread.h"
#include "util/Thread.h"

namespace Json {
class Value;
}

class ObEncoder;
struct ObEncoderEntry;

class CVideoLive : public IOrboLiveCore {
 public:
  // The plug-in's instance, made on first use; destroyed (with Detach's
  // steps) when the plug-in is unloaded or the process ends.
  static CVideoLive& Instance();

  CVideoLive();
  ~CVideoLive();
  CVideoLive(const CVideoLive&) = delete;
  CVideoLive& operator=(const CVideoLive&) = delete;

  int Init(IAPP_interface::IAppCore* core);
  int Uninit();

  // IOrboLiveCore
  void Attach(IOrboLiveObserver* observer, HWND previewWnd) override;
  void Detach() override;
  bool SetSessionId(const char* szId) override;
  int QueryLiveState(int64_t roomId, bool bOwner) override;
  bool GetPlayUrl(int64_t roomId) override;
  bool GetOfflinePlayAddr(const wchar_t* szPlayUrl) override;
  bool GetOfflineAddr(int nIndex, wchar_t* szAddr) override;
  bool CloseMicroPhone(bool bClose) override;
  int GetAudioDevCount() override;
  bool GetAudioDevName(int nIndex, wchar_t* szName) override;
  bool SetAudioDev(const wchar_t* pDevSpec, int nDevIndex, int nSample, int nChannel,
                   int bitrate) override;
  int GetCameraCount() override;
  bool GetCameraName(int nIndex, wchar_t* szName) override;
  bool SetCamera(const wchar_t* pDevSpec, int nDevIndex, int width, int height, int framerate,
                 int bitrate) override;
  bool StartLive(int64_t roomId, int roomType, const wchar_t* password) override;
  bool StopLive(bool bAsync) override;
  bool ContinueLive(int64_t roomId) override;
  bool ContinueLiveCancel() override;
  bool RePushStream() override;
  bool SetPreviewText(const wchar_t* szText) override;

  // Encoder callbacks (user pointer: the core).
  static void OnObEncoder(void* data, void* user);
  static void DrawPreview(void* frame, void* user);

  // The offline id of a page address: the Base64 text between the last "/"
  // and ".html" after it, padded with "=" and decoded.
  static std::string OfflineIdOf(const wchar_t* playUrl);

  // The reason reported (code 4, UTF-8 here, local code page on the wire)
  // when a device list is asked for and the encoder library cannot be loaded.
  static const char kNoEncoderText[];

  // For tests: the values a request would use or has read.
  int64_t LiveIdForTest();
  std::string PushUrlForTest();
  bool LiveForTest();

 private:
  // Where a request runs: on the task thread (cut short by Detach), or on
  // the caller's thread (bounded, since it holds the UI thread).
  enum CallKind { ON_TASK, ON_CALLER };

  void ResetState();
  void Report(int code, const std::string& text);

  // Tasks, each under the core lock.
  void DoStartLive();
  void DoStopLive(int64_t liveId);
  void DoGetPlayUrl();
  void ProcessOffline(std::string offlineId);

  // Server calls.
  bool Fetch(const char* name, const std::string& url, std::string* body, CallKind kind);
  bool GetOrdersInfo(bool bOwner, CallKind kind);
  bool SetRoomType(int roomType, const std::string& password);
  void GetPlayRtmp();
  bool GetPushRtmp();
  void DistributeStream();
  bool CloseLive(int64_t liveId, CallKind kind);
  // errorText := the fixed prefix and the request's code text, logged and
  // reported with failCode.
  void FailServer(const char* name, const char* codeText, int failCode);
  // errorText := the server's own message ("msg") of a refused request; logged.
  void SetRefusal(const char* name, const Json::Value& root);
  // One request with a JSON reply into *root. False, with failCode reported,
  // when there is no readable reply (FailServer with codeText) or the server
  // refused it (SetRefusal).
  bool Call(const char* name, const std::string& url, CallKind kind, const char* codeText,
            int failCode, Json::Value* root);

  // Preview surfaces, under m_previewLock.
  void PreparePreview(int width, int height);
  void ReleasePreview();
  // The encoder, created (and its library loaded) on first need: a viewer
  // never loads it. nullptr when the library cannot be loaded. Under m_lock.
  ObEncoder* Encoder();
  // The library's operations for a device list; reports why when it cannot
  // be loaded.
  const ObEncoderEntry* DeviceLib();
  // Stops the push of an encoder that exists. Under m_lock.
  void StopPush();
  void Draw(const void* frame);

  Util::Mutex m_lock;  // the core lock: every locked operation and every task

  std::atomic<bool> m_attached{false};
  std::atomic<bool> m_stopping{false};
  bool m_live = false;
  bool m_skipSetRoomType = false;
  int64_t m_roomId = 0;
  int m_roomType = 0;
  int64_t m_liveId = 0;
  std::string m_password;
  std::string m_sessionId;
  std::string m_pushUrl, m_pushKey, m_hid;
  std::string m_streamName;
  int m_liveStatus = 0, m_breaking = 0, m_cdnType = 0;
  int64_t m_cId = 0;
  std::string m_ckey;
  std::string m_errorText;
  std::wstring m_cameraSpec, m_audioSpec;
  int m_width = 0, m_height = 0, m_frameRate = 0, m_videoBitrate = 0;
  int m_sampleRate = 0, m_channels = 0, m_audioBitrate = 0;

  // Read by the UI thread and the capture thread without the core lock:
  // guarded by their own lock and handed out as copies.
  std::mutex m_dataLock;
  std::wstring m_previewText;
  std::vector<std::string> m_videoDevices, m_audioDevices, m_offlineAddresses;

  ObEncoder* m_encoder = nullptr;
  const ObEncoderEntry* m_encoderLib = nullptr;  // set with m_encoder
  std::atomic<IOrboLiveObserver*> m_observer{nullptr};

  std::mutex m_previewLock;  // the surfaces below against the capture thread
  HWND m_previewWnd = nullptr;
  BITMAPINFO m_bmi{};
  HDC m_windowDC = nullptr;
  HDC m_memoryDC = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_previousBitmap = nullptr;
  int m_previewWidth = 0, m_previewHeight = 0;

  CTaskThread m_tasks;
  // Set by Detach so a task's request in flight ends at once.
  std::atomic<bool> m_cancelTasks{false};

  IAPP_interface::IAppCore* m_appCore = nullptr;
  void* m_cookie = nullptr;
};
