// The sign-in calendar (eight days of the month around today, the days
// signed in, the reward tasks reached, the consecutive days) and the notice
// of a sign-in award announced in the room.
#pragma once

#include "LiveRoomCore.h"

#include <windows.h>

#include <string>

#include "UI/Room/LiveRoomSlots.h"
#include "OrboReqRecords.h"
#include "UIlib.h"

namespace signin {

// The strip's days for a month of `last` days around `today`: the first day
// shown (days first .. first + 7).
int FirstDayShown(int today, int last);
// Reads "year-month-day" (any single non-digit separators, time after the
// day ignored); false unless it is a real date.
bool ReadDate(const std::string& text, int& year, int& month, int& day);
int DaysInMonth(int year, int month);

}  // namespace signin

class CSignInWnd : public DuiLib::CShadowWndBase, public ISignInSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::CShadowWndBase)
 public:
  static constexpr DWORD kPastColor = 0xFF000000;
  static constexpr DWORD kTodayColor = 0xFFFF3068;
  static constexpr DWORD kFutureColor = 0xFFA6A5A5;

  // `kept` may be null; it is copied, so the room may drop it later.
  explicit CSignInWnd(const RespSigninInfo* kept);
  // Deleting the object destroys its window.
  ~CSignInWnd() override;

  HWND GetHWND() override { return CWindowWnd::GetHWND(); }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\SignInWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"SignInWnd\\SignInWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"SignInWnd"; }
  void InitWindow() override;

 private:
  void Fill();

  bool m_hasState = false;
  RespSigninInfo m_state;
};

class CSignInResWnd : public DuiLib::WindowImplBase, public ISignInResSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::WindowImplBase)
 public:
  CSignInResWnd() = default;
  // Deleting the object destroys its window.
  ~CSignInResWnd() override;

  HWND GetHWND() override { return CWindowWnd::GetHWND(); }
  void SetSignInResult(const std::wstring& name, const std::wstring& coin,
                       const std::wstring& place) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\SignInWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"SignInWnd\\SignInResWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"SignInResWnd"; }
  void InitWindow() override;

 private:
  DuiLib::CLabelUI* m_name = nullptr;
  DuiLib::CLabelUI* m_coin = nullptr;
  DuiLib::CLabelUI* m_rank = nullptr;
};
