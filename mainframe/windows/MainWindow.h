// The main (hall) window "MainOrboWindow": a frameless skinned window with
// the title bar, the page tabs and the content area (hall, mall and ranking
// pages in browsers; the live room's window over it while a room is
// hosted). It keeps the user record, the login state and the reason a login
// was asked, and routes its controls' notifications, its messages and the
// tray icon.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pages/HistoryPage.h"
#include "windows/Menu.h"
#include "OrboReqRecords.h"
#include "dialogs/Remind.h"
#include "UIWebBrowser.h"
#include "UIlib.h"
#include "windows/WindowBase.h"

namespace mainframe {

class CMainWindow;
class CSettingDlg;
class CFeedbackDlg;
class CAcountNavigatePage;
class CActivitiesPage;

enum HallPageDispId { DISPID_SHOW_NOTICE = 1000, DISPID_INTO_ROOM = 1001 };

// The hall, mall and ranking pages' `window.external` and cookie.
class CHallBrowserEventHandler : public DuiLib::CWebBrowserEventHandler {
 public:
  CHallBrowserEventHandler(CMainWindow* window, DuiLib::CWebBrowserUI* hallBrowser)
      : m_window(window), m_browser(hallBrowser) {}
  ~CHallBrowserEventHandler() override;

  void SetHallCookieText(const std::string& token);
  void SetHallCookie();
  void ClearHallCookie();
  // Logout: the cookie text goes too, so the old token is not set again.
  void ForgetCookieText() { m_cookieText.clear(); }
  const std::wstring& CookieText() const { return m_cookieText; }
  void Detach() {
    m_window = nullptr;
    m_browser = nullptr;
  }
  void SetBrowser(DuiLib::CWebBrowserUI* hallBrowser) { m_browser = hallBrowser; }

  void NavigateComplete2(DuiLib::CWebBrowserUI* browser, const wchar_t* url) override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override;
  HRESULT ShowContextMenu(DWORD, POINT) override { return S_OK; }
  HRESULT GetExternal(IDispatch** dispatch) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  DuiLib::CDuiString m_notice;
  DuiLib::CDuiString m_roomName;
  CMainWindow* m_window;
  DuiLib::CWebBrowserUI* m_browser;
  std::wstring m_cookieText;
};

// Custom messages of the main window.
enum MainWindowMessage : UINT {
  WM_MAIN_FOLLOW_ENTER = 1171,
  WM_MAIN_REGISTER = 5324,
  WM_MAIN_PAYMENT = 5325,
  WM_MAIN_RESERVED = 5326,
  WM_MAIN_HISTORY = 8025,
  WM_MAIN_VIEWHISTORY = 8026,
  WM_MAIN_REMIND = 8028,
  WM_MAIN_SHOW_LOGIN = 8029,
};

// Menu commands of the system and tray menus.
enum MainMenuCommand : UINT {
  CMD_SETTING = 34768,
  CMD_FEEDBACK = 34769,
  CMD_CHECK_UPDATE = 34770,
  CMD_RESERVED = 34771,
  CMD_ABOUT = 34772,
  CMD_TRAY_OPEN = 34868,
  CMD_TRAY_SETTING = 34869,
  CMD_TRAY_EXIT = 34870,
};

class CMainWindow : public CWindowBase {
 public:
  explicit CMainWindow(const std::wstring& channelId);
  ~CMainWindow() override;

  const wchar_t* GetWindowClassName() const override { return L"MainOrboWindow"; }
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT MessageHook(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // User state.
  void SetUserInfo(const RespMyInfo& record);
  const RespMyInfo* GetUserRecord() const { return m_user.get(); }
  void SetMyMedals(const RespMedalInfo* records, int n);
  size_t OwnedMedalCount() const { return m_ownedMedals.size(); }
  void SetAvatar(const std::wstring& file);
  void OnAvatarUnavailable();
  void SetOnlineCount(int n);
  void SetLoggedInUi(bool on);
  void SetNickname(const wchar_t* text);
  void ActOnLoginReason();
  void OpenSettingDialog(int tab);
  void OnUpdateMyselfInfo();
  // False when the address could not be sent (no login, refused).
  bool ChangeAvatarUrl(const std::wstring& address);
  void RefreshCurrentPage();
  void Logout();
  void ForceOffline();
  // Followed hosts gone live (heartbeat reply); entries without a host are skipped.
  void ShowReminds(const RespRemindInfo* records, int n);
  CRemindManager& RemindManager() { return m_remind; }
  // The history drop-down, made on first use; null before.
  CHistoryPage* HistoryDropDown() const { return m_historyPage.get(); }
  void ShowHistoryDropDown();
  CMenuManager& MenuManager() { return m_menu; }
  // The personal centre (made on first use) and the activities page; null before.
  CAcountNavigatePage* NavigationPage() const { return m_navigation.get(); }
  CActivitiesPage* ActivitiesPage() const { return m_activities.get(); }
  void OnKeepHeartbeat();  // heartbeat thread
  bool IsLoggedInFlag() const { return m_loggedIn; }
  void SetLoggedInFlag(bool on) { m_loggedIn = on; }
  int GetLoginReason() const { return m_loginReason; }
  void SetLoginReason(int reason) { m_loginReason = reason; }
  bool IsInRoom() const { return m_inRoom; }
  // Leaves the open room (the live room is told before the hall shows).
  void ExitRoom();
  int CurrentPage() const { return m_currentPage; }
  const std::wstring& AvatarPath() const { return m_avatarPath; }
  void SetHallCookieText(const std::string& token);
  CHallBrowserEventHandler* HallHandler() const { return m_handler; }
  DuiLib::CWebBrowserUI* HallBrowser() const { return m_hall; }
  DuiLib::CWebBrowserUI* MallBrowser() const { return m_mall; }
  DuiLib::CWebBrowserUI* RankBrowser() const { return m_rank; }

  // Title bar and rooms.
  void ResetTitleToHall();
  void ShowCurRoomInfo(const DuiLib::CDuiString& title, const DuiLib::CDuiString& link);
  void SetViewerCount(unsigned n);
  void EnterRoom(int64_t roomId, const DuiLib::CDuiString& name);
  void ShowHall(bool leaveRoom, bool selectHall);
  void BackToRoom();
  void AddViewHistory(int64_t roomId, const DuiLib::CDuiString& roomName,
                      const DuiLib::CDuiString& url, const DuiLib::CDuiString& roomImage,
                      const DuiLib::CDuiString& anchorName, bool live);
  int MeasureText(const wchar_t* text);
  void CloseOrHide();
  void ShowFromTray();
  void CopyShareLink();

  // The dialogs: results of their requests reach the open one.
  void NotifyUpdateInfoResult(int code, const std::wstring& message);
  void NotifyHiddenResult(int code, const std::wstring& message);
  void NotifyAvatarResult(int code);
  void NotifyFeedbackResult(int code);
  void OpenFeedbackDialog();
  void ShowNoticeDialog(const wchar_t* address);
  CSettingDlg* SettingDialog() const { return m_settingDlg; }
  CFeedbackDlg* FeedbackDialog() const { return m_feedbackDlg; }

  // Replaces the settings dialog (tab) for tests; the dialog by default.
  static void SetSettingDialogOpener(std::function<void(CMainWindow*, int)> opener);

 private:
  DuiLib::CControlUI* C(const wchar_t* name) const { return m_pm.FindControl(name); }
  void InitWindow();
  DuiLib::CWebBrowserUI* AddBrowser(const wchar_t* path, bool visible);
  void HidePage(int index);
  void ShowActivitiesPage(bool show);
  void ShowPersonalCentre(bool show, int index);
  RECT ChildPageRect() const;
  void PlaceChildPage(HWND page);
  void NetworkErrorBox();
  void OpenLoginWindow();
  bool OnTabClick(DuiLib::TNotifyUI& msg);
  bool OnTitleButtonClick(DuiLib::TNotifyUI& msg);
  bool OnAccountButtonClick(DuiLib::TNotifyUI& msg);
  bool OnServiceButtonClick(DuiLib::TNotifyUI& msg);
  void OnSize();
  void OnTrayNotify(LPARAM lParam);
  void OnMenuCommand(UINT id);
  void DealTrayMenuMsg(UINT id);
  void StartUpdater(const wchar_t* parameter, bool fromProgramFolder);
  void NotifyClick(const wchar_t* name, WPARAM wParam, LPARAM lParam, bool async);
  void RunSettingDialog(int tab);
  void CloseSettingDialog(UINT code);

  int m_currentPage = 0;
  DuiLib::CWebBrowserUI* m_hall = nullptr;
  DuiLib::CWebBrowserUI* m_mall = nullptr;
  DuiLib::CWebBrowserUI* m_rank = nullptr;
  CHallBrowserEventHandler* m_handler = nullptr;
  std::unique_ptr<RespMyInfo> m_user;
  std::map<int, RespMedalInfo> m_ownedMedals;
  std::atomic<bool> m_loggedIn{false};
  int m_loginReason = 0;
  bool m_inRoom = false;
  std::wstring m_avatarPath;
  int m_onlineCount = 0;
  bool m_offlineNoticeOpen = false;
  CMenuManager m_menu;
  CRemindManager m_remind;
  std::unique_ptr<CHistoryPage> m_historyPage;
  CSettingDlg* m_settingDlg = nullptr;    // while its modal run lasts
  CFeedbackDlg* m_feedbackDlg = nullptr;  // while its modal run lasts
  std::unique_ptr<CAcountNavigatePage> m_navigation;
  std::unique_ptr<CActivitiesPage> m_activities;
};

}  // namespace mainframe
