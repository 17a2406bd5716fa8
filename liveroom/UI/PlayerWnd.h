// The room's video area: for a viewer the Flash movie playing the host's
// stream or offline videos (with two recommended rooms when nothing plays);
// for the room's host the broadcast console (devices, room type, password,
// live timer, failure page). The only user of the broadcast core: it is the
// core's observer and turns its reports into WM_LIVESTATE for the UI thread.
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "IOrboLiveCore.h"
#include "UI/Room/LiveRoomSlots.h"
#include "UI/Room/LiveRoomWnd.h"
#include "OrboReqRecords.h"
#include "UIFlash.h"
#include "UIlib.h"

// The room window's ids for recommendations, pictures, microphone, mute and
// the balance refresh (LiveRoomWnd.h); the player's own messages:
#define WM_CALL_LIVESTOP_MSG 0x4A2
#define WM_CALL_LIVEFAIL_MSG 0x4A3
#define WM_CALL_LIVEBREAK_MSG 0x4A4
#define WM_CALL_LIVESUCC_MSG 0x4A5
#define WM_CALL_STARTPLAY_MSG 0x4A7
#define WM_CALL_OFFLINE_MSG 0x4A9
#define WM_LIVESTATE 8030
#define LIVE_TIMER_ID 7991

// "%.2d:%.2d:%.2d" of a live time; the hour field may grow past two digits.
std::wstring FormatLiveTime(int seconds);
// A room password: 4 to 10 ASCII letters or digits.
bool IsValidRoomPassword(const std::wstring& password);

class CPlayerWnd : public DuiLib::WindowImplBase,
                   public IOrboLiveObserver,
                   public DuiLib::CFlashEventHandler,
                   public IPlayerSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::WindowImplBase)
 public:
  CPlayerWnd();
  ~CPlayerWnd() override;

  // IPlayerSlot
  HWND GetHWND() override { return CWindowWnd::GetHWND(); }
  void SetUserInfo(const std::wstring& hostIcon, const std::string& sid, int64_t roomId,
                   bool isHost, const std::wstring& offline) override;
  void NotifyLiveStop(int code) override;

  void NotifyLiveSuccess() override;
  void NotifyLiveBreak() override;
  void NotifyLiveFail() override;
  void NotifyOfflineVideo(const std::string& utf8Address) override;

  // IOrboLiveObserver: any thread.
  void OnLiveState(int code, const char* text) override;
  // CFlashEventHandler
  HRESULT FlashCall(const wchar_t* request) override;

  void Notify(DuiLib::TNotifyUI& msg) override;
  void InitWindow() override;

  // Tests.
  int LiveState() const { return m_nLiveState; }
  int RoomType() const { return m_nRoomType; }
  bool Playing() const { return m_bPlaying; }

 protected:
  const wchar_t* GetWindowClassName() const override { return L"PlayerWnd"; }
  UINT GetClassStyle() const override { return 0x80B; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"PlayerWnd\\PlayerWnd.xml"; }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  virtual void OnOrboLive(int code, const char* text);

 private:
  void inlNotifyLiveStop(int code);
  void inlNotifyLiveFail();
  void ShowStreamLost(int liveState);
  void inlNotifyLiveBreak();
  void inlNotifyLiveSuccess();
  void StartPlay();
  void PlayOfflineVideo(const char* utf8Address);
  void ShowRecommendRooms(int count, const RespHotRoomInfo* records);
  void SetPicture(const wchar_t* path, const char* tag);
  bool EnsureMovie();
  bool CallMovie(const std::wstring& request);
  bool StopMovie();
  void RequestRecommendRooms();
  void OpenDevicePage();
  void DevicesChosen();
  void StartBroadcast();
  void OnLiveTimer();
  void Show(const wchar_t* name, bool show);
  void ShowMessage(const wchar_t* caption, const wchar_t* text, const wchar_t* text2,
                   const wchar_t* ok, const wchar_t* cancel);
  // Dropped by the room (left, changed or entered again) while a box of
  // this window was open: nothing more is done.
  bool Dropped() const;
  int ShowBox(const wchar_t* caption, const wchar_t* text, const wchar_t* text2, const wchar_t* ok,
              const wchar_t* cancel);

  DuiLib::CFlashUI* m_pFlash = nullptr;
  DuiLib::CRichEditUI* m_pPasswordEdit = nullptr;
  DuiLib::CContainerUI* m_pPwdRect = nullptr;
  DuiLib::CLabelUI* m_pLiveTimer = nullptr;
  DuiLib::CLabelUI* m_pFailedCode = nullptr;
  DuiLib::CControlUI* m_pMasterHead = nullptr;
  DuiLib::CComboUI* m_pAudioCombo = nullptr;
  DuiLib::CComboUI* m_pVideoCombo = nullptr;

  bool m_bOwnRoom = false;
  bool m_bPlaying = false;
  int m_nLiveState = 0;
  int m_nRoomType = 0;
  int m_nLiveSeconds = 0;
  int64_t m_nRoomId = 0;
  std::wstring m_strOffline;
  IOrboLiveCore* m_pLiveCore = nullptr;
  // The movie object the movie was loaded into (a new object loads again).
  flash::CFlashPlayer* m_pLoadedFlash = nullptr;
  // The window for the core's threads; cleared when the window goes.
  std::atomic<HWND> m_hNotify{nullptr};
};
