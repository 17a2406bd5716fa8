// The main-window plug-in's central object: started and stopped by the
// plug-in exports, registered as "core_OrboMainFrame", subscribed to the
// application core's events at level 4. It owns the hall window, its tray
// icon, the two periodic request threads, the channel id and the medal
// picture list, and fetches the avatar and medal pictures.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <windows.h>
#include <shellapi.h>

#include <boost/shared_ptr.hpp>

#include "IAppCore.h"
#include "IOrboMainFrame.h"
#include "ResHelper.h"

class IOrboReqMethod;
class IOrboLiveRoom;
namespace IAPP_interface {
class INetwork;
}
namespace RcMgr {
class RcInfo;
}

namespace mainframe {

class CMainWindow;
// Forward declarations are enough for the shared_ptr members below, since a shared_ptr takes its
// deleter where the thread object is made.
class COnlineUsersThread;
class CHeartbeatThread;

// pictureUrl is the key GetMedalPicturePath searches by; localPath stays empty until
// OnMedalPictureReady stores the downloaded file's path.
struct MedalPictureEntry {
  int32_t medalId = 0;
  std::wstring pictureUrl;
  std::wstring localPath;
};

// added becomes true only when the shell accepts the icon, and both the tip and the removal depend
// on it. data is kept because later shell calls must name the same window and id.
struct MainTrayIcon {
  HWND owner = nullptr;
  bool added = false;
  NOTIFYICONDATAW data{};
};

// Passed to RequestResource as the kind of picture wanted.
enum MainFrameResourceKind { kAvatarResource = 7, kMedalResource = 1 };

// The tray icon's callback message: 1947 is WM_USER (1024) plus 923, within the range a window
// class may use for its own messages.
const UINT WM_MAIN_TRAY = 1947;

class CMainWndCore : public IAPP_interface::IEventHandler, public IOrboMainFrame {
 public:
  static CMainWndCore& Instance();

  int Init(IAPP_interface::IAppCore* core);
  void Uninit();

  // IEventHandler
  int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override;

  // IOrboMainFrame
  bool ShowMainWindow() override;
  void Reserved1() override {}
  void Reserved2() override {}
  HWND GetHWND() override;
  SIZE GetClientSize() override;
  RECT GetSizeBox() override;
  RECT GetCaptionRect() override;
  void ShowCurRoomInfo(DuiLib::CDuiString roomTitle, DuiLib::CDuiString shareLink) override;
  void ResetTitleToHall() override;
  void AddViewHistory(int64_t roomId, DuiLib::CDuiString roomName, DuiLib::CDuiString url,
                      DuiLib::CDuiString roomImage, DuiLib::CDuiString anchorName,
                      bool live) override;
  void SetViewerCount(unsigned count) override;
  void LeaveRoomShowHall() override;
  int ShowMessageBox(HWND parent, int type, const wchar_t* caption, const wchar_t* text,
                     const wchar_t* text2, const wchar_t* okText, const wchar_t* cancelText,
                     int timeoutMs) override;
  bool OpenUrl(const wchar_t* url, bool viaLoginRedirect) override;
  bool OpenPaymentPage() override;
  bool WriteSetting(std::wstring section, std::wstring key, std::wstring value) override;
  bool ReadSetting(std::wstring section, std::wstring key, std::wstring* value) override;
  bool IsLoggedIn() override;
  bool ShowLoginWindow(int reason) override;
  void Logout() override;
  int64_t GetUserId() override;
  const RespMyInfo* GetUserInfo() override;
  void OpenSettingDialog() override;
  std::wstring GetChannelId() override;
  std::wstring GetMedalPicturePath(const std::wstring& pictureUrl) override;

  // For the plug-in's own windows and threads.
  IOrboMainFrame* Frame() { return this; }
  IAPP_interface::IAppCore* AppCore() const { return m_core; }
  CMainWindow* MainWindow() const { return m_mainWnd.load(); }
  // True from the network-lost event until the recovery event or the next reply to the request for
  // the user's own record.
  bool IsNetworkLost() const { return m_networkLost; }
  // Components looked up at each use; null when absent. Any thread.
  IOrboReqMethod* ReqMethod() const;
  IAPP_interface::INetwork* Network() const;
  IOrboLiveRoom* LiveRoom() const;

  void GetAvatar(const std::wstring& url);
  // tagBlock must come from NewMedalTag or be null, and the caller must not use it afterwards.
  void GetMedalPicture(const std::wstring& url, void* tagBlock);
  // For comparing or testing only: the pointer does not keep the thread alive.
  const void* HeartbeatThread() const { return m_heartbeat.get(); }
  bool HasOnlineUsersThread() const { return static_cast<bool>(m_onlineUsers); }
  bool IsTrayIconAdded() const { return m_tray && m_tray->added; }

 private:
  CMainWndCore();
  ~CMainWndCore();

  bool OnCreateMainWnd();
  void AddTrayIcon();
  void SetTrayTip();
  void OnCommandResult(uintptr_t task, void* payload, uintptr_t p3, void* context);
  void OnCommandError(uintptr_t task, void* context);
  void OnNotifyCall(boost::shared_ptr<RcMgr::RcInfo> info, void* user);
  void OnMedalPictureReady(boost::shared_ptr<RcMgr::RcInfo> info, void* user);
  void StartHeartbeat();

  CResHelper m_res;
  // Only the destructor empties this list, so its entries outlive a logout.
  std::list<MedalPictureEntry> m_medals;
  void* m_cookie = nullptr;
  IAPP_interface::IAppCore* m_core = nullptr;
  // Releasing the last reference to either thread object stops its loop and waits for it, so a
  // reset can block for as long as one request takes.
  std::shared_ptr<COnlineUsersThread> m_onlineUsers;
  std::shared_ptr<CHeartbeatThread> m_heartbeat;
  // Atomic because the heartbeat thread reads it as well. Load it once per method and test that
  // copy for null, since Uninit can clear it between two loads.
  std::atomic<CMainWindow*> m_mainWnd{nullptr};
  // Null until ShowMainWindow has a window to own the icon.
  std::unique_ptr<MainTrayIcon> m_tray;
  bool m_networkLost = false;
  std::wstring m_channelId;
};

}  // namespace mainframe
