// IOrboMainFrame: the main-window plug-in's component (OrboMainFrame),
// registered as "core_OrboMainFrame". The launcher shows the window and reads
// the user record and channel id for its report; the live room hosts its room
// window inside the main window and calls back through this interface.
// Every operation runs on the UI thread. The virtual slots keep this order;
// there is no virtual destructor (callers never delete the component).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include <ui/UIBase.h>

#include "OrboReqRecords.h"

// Why a login was asked; the main window acts on it when the user record
// arrives after the login.
enum LoginReason {
  LOGIN_REASON_NONE = 0,
  LOGIN_REASON_SETTING_FIRST_TAB = 1,   // settings dialog, first tab
  LOGIN_REASON_SETTING_AVATAR_TAB = 2,  // settings dialog, tab 3
  LOGIN_REASON_PERSONAL_CENTRE = 3,     // personal centre, follow page
  LOGIN_REASON_VIEW_HISTORY = 4,        // personal centre, viewing-history page
  LOGIN_REASON_LIVEROOM = 5,            // told back to the live room
  LOGIN_REASON_UNDERPLAYER = 6,         // the area under the room's player
  LOGIN_REASON_MALL = 7,                // mall page in the system browser
};

class IOrboMainFrame {
 public:
  virtual bool ShowMainWindow() = 0;
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual HWND GetHWND() = 0;
  virtual SIZE GetClientSize() = 0;
  virtual RECT GetSizeBox() = 0;
  virtual RECT GetCaptionRect() = 0;
  virtual void ShowCurRoomInfo(DuiLib::CDuiString roomTitle, DuiLib::CDuiString shareLink) = 0;
  virtual void ResetTitleToHall() = 0;
  virtual void AddViewHistory(int64_t roomId, DuiLib::CDuiString roomName, DuiLib::CDuiString url,
                              DuiLib::CDuiString roomImage, DuiLib::CDuiString anchorName,
                              bool live) = 0;
  virtual void SetViewerCount(unsigned count) = 0;
  virtual void LeaveRoomShowHall() = 0;
  // The modal message box; works without the main window. Returns IDOK,
  // IDCANCEL or IDCLOSE (closed or timed out).
  virtual int ShowMessageBox(HWND parent, int type, const wchar_t* caption, const wchar_t* text,
                             const wchar_t* text2, const wchar_t* okText, const wchar_t* cancelText,
                             int timeoutMs) = 0;
  virtual bool OpenUrl(const wchar_t* url, bool viaLoginRedirect) = 0;
  virtual bool OpenPaymentPage() = 0;
  virtual bool WriteSetting(std::wstring section, std::wstring key, std::wstring value) = 0;
  virtual bool ReadSetting(std::wstring section, std::wstring key, std::wstring* value) = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool ShowLoginWindow(int reason) = 0;
  virtual void Logout() = 0;
  virtual int64_t GetUserId() = 0;
  virtual const RespMyInfo* GetUserInfo() = 0;
  virtual void OpenSettingDialog() = 0;
  virtual std::wstring GetChannelId() = 0;
  virtual std::wstring GetMedalPicturePath(const std::wstring& pictureUrl) = 0;

 protected:
  ~IOrboMainFrame() = default;
};
