// The two pop-ups that show what the server knows about one user: the small
// card shown while the mouse rests on a row, and the modal detail window.
// Both are filled from the reply of the user-detail request.
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "OrboReqRecords.h"
#include "UIlib.h"

class CUserListLogic;

class CUserCardWnd : public DuiLib::CShadowWndBase {
 public:
  explicit CUserCardWnd(CUserListLogic* model) : m_model(model) {}
  ~CUserCardWnd() override;
  void DetachModel() { m_model = nullptr; }

  // Fills the card and shows it at (x, y); returns the badge and medal
  // count that chose its size.
  int Fill(const RespUserTabInfo& record, int x, int y);
  void SetAvatar(const std::wstring& path);
  int64_t UserId() const { return m_userId; }

  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"UserListWnd\\UserCardWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UserCardWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

 private:
  CUserListLogic* m_model;
  int64_t m_userId = 0;
};

class CUserInfoWnd : public DuiLib::CShadowWndBase {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::CShadowWndBase)
 public:
  CUserInfoWnd() = default;
  ~CUserInfoWnd() override;

  void Fill(const RespUserTabInfo& record);
  void SetAvatar(const std::wstring& path);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"UserListWnd\\UserInfoWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UserInfoWnd"; }
};

// Shared control rules of both windows.
namespace usercard {
// "%4d%2d%2d"; an invalid date gives 1 January of the current local year.
std::wstring BirthdayText(const std::wstring& birthday);
std::wstring SexText(int sex);
}  // namespace usercard
