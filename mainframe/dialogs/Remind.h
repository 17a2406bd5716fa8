// The forced-offline notice and the followed-host reminders.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "UIlib.h"

namespace mainframe {

// Every dialog of the plug-in: CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS.
const UINT kDialogClassStyle = 0x80B;

// "This login was ended elsewhere": a modal notice over the hall window.
class COfflineTipsWnd : public DuiLib::CShadowWndBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"OfflineTipsWnd"; }
  UINT GetClassStyle() const override { return kDialogClassStyle; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"OfflineTipsWnd\\OfflineTipsWnd.xml"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  DuiLib::CControlUI* m_close = nullptr;
  DuiLib::CControlUI* m_ok = nullptr;
  DuiLib::CControlUI* m_relogin = nullptr;
};

// 1 when the user asked to log in again, else 0 (also when owner is no window).
int ShowOfflineTips(HWND owner);

enum RemindKind { REMIND_CLOSED = 0, REMIND_MANAGE = 1, REMIND_ENTER = 2 };

class CRemindManager;

class CRemindWindow : public DuiLib::CShadowWndBase {
 public:
  explicit CRemindWindow(CRemindManager* manager) : m_manager(manager) {}
  const wchar_t* GetWindowClassName() const override { return L"RemindWindow"; }
  UINT GetClassStyle() const override { return kDialogClassStyle; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnFinalMessage(HWND hWnd) override;
  void SetRemindInfo(const std::wstring& picture, const std::wstring& hostName, int64_t roomId,
                     int64_t hostId);
  int64_t RoomId() const { return m_roomId; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"RemindWindow\\RemindWindow.xml"; }
  // Escape and Enter leave a reminder alone.
  LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }

 private:
  int64_t m_roomId = 0;
  int64_t m_hostId = 0;
  DuiLib::CControlUI* m_closeBtn = nullptr;
  DuiLib::CControlUI* m_picture = nullptr;
  DuiLib::CControlUI* m_remind = nullptr;
  DuiLib::CControlUI* m_mgrBtn = nullptr;
  DuiLib::CControlUI* m_enterBtn = nullptr;
  CRemindManager* m_manager;
};

class CRemindManager {
 public:
  CRemindManager();
  ~CRemindManager();
  CRemindManager(const CRemindManager&) = delete;
  CRemindManager& operator=(const CRemindManager&) = delete;

  void SetOwner(HWND owner) { m_owner = owner; }
  void SetCurrentRoom(int64_t roomId) { m_currentRoom = roomId; }
  int64_t CurrentRoom() const { return m_currentRoom; }
  void ShowRemind(const std::wstring& pictureUrl, const std::wstring& hostName, int64_t roomId,
                  int64_t hostId);
  void OnRemindClosed(int kind, int64_t roomId, int64_t hostId);
  void CloseAll();
  // The reminder window of a room, when it is open.
  HWND WindowOf(int64_t roomId) const;

 private:
  struct Entry {
    int64_t roomId;
    CRemindWindow* window;
    HWND hwnd;  // checked before the window pointer is used
  };
  void ReportRead(int64_t hostId);

  HWND m_owner = nullptr;
  std::map<int64_t, Entry> m_table;
  std::wstring m_pictureFolder;
  int64_t m_currentRoom = 0;
};

}  // namespace mainframe
