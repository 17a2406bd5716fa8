// The room's games: a small list of up to three games and the pop-up that
// shows the chosen game's page. The room window owns both; each tells the
// room when its window is finally gone, and the room forgets and deletes it.
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <string>

#include "UI/Room/LiveRoomSlots.h"
#include "UIWebBrowser.h"
#include "UIlib.h"

#define GAME_NAVIGATE_TIMER 20684

class CGameListWnd : public DuiLib::CShadowWndBase, public IGameListSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::CShadowWndBase)
 public:
  explicit CGameListWnd(CLiveRoomWnd* room) : m_room(room) {}
  ~CGameListWnd() override;
  void Show(bool show) override;
  // Fills the buttons from the room's game records.
  void Fill();
  const wchar_t* GetWindowClassName() const override { return L"GameListWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\Game"; }
  DuiLib::CDuiString GetSkinFile() override { return L"Game\\GameListWnd.xml"; }
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  DuiLib::CControlUI* m_buttons[3] = {};
  DuiLib::CControlUI* m_labels[3] = {};
  CLiveRoomWnd* m_room;
  bool m_deleting = false;
};

class CGameBroswerWnd : public DuiLib::CShadowWndBase,
                        public DuiLib::CWebBrowserEventHandler,
                        public IGameBrowserSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::CShadowWndBase)
 public:
  explicit CGameBroswerWnd(CLiveRoomWnd* room) : m_room(room) {}
  ~CGameBroswerWnd() override;
  void SetUrl(const std::wstring& url) override;
  void Show(bool show) override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override;
  DuiLib::CWebBrowserUI* Browser() const { return m_web; }
  const wchar_t* GetWindowClassName() const override { return L"GameBroswerWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\Game"; }
  DuiLib::CDuiString GetSkinFile() override { return L"Game\\GameBroswerWnd.xml"; }
  void InitWindow() override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  DuiLib::CContainerUI* m_content = nullptr;
  DuiLib::CWebBrowserUI* m_web = nullptr;
  std::wstring m_url;
  CLiveRoomWnd* m_room;
  bool m_deleting = false;
};
