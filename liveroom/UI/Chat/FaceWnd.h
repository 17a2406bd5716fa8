// The two pickers the chat input opens: emoticons (the code text goes into
// the input) and fly-screen kinds (the input is sent as a paid fly-screen
// line). Both are owned pop-ups that report to their owner by a posted
// message, close when they lose the focus and delete themselves.
#pragma once

#include <windows.h>

#include <string>

#include "UIlib.h"

// lParam: a heap std::wstring holding the emoticon code; the receiver takes
// it with TakeFaceCode (a copy never delivered is freed by the queue).
#define WM_FACE_SELECTED 0x4402
// lParam: the fly-screen kind (111, 112 or 113).
#define WM_FLY_SCREEN_KIND 0x4403

// The emoticon codes in table order; the picture of "[name]" is
// "ChatRoomWnd\face\name.gif".
extern const wchar_t* const kFaceCodes[27];

// Takes the code posted with WM_FACE_SELECTED and frees its copy.
std::wstring TakeFaceCode(LPARAM lParam);

// Fly-screen kind of a picker button's name, 0 for any other name.
int FlyScreenKindOf(const std::wstring& buttonName);

HWND ShowFaceWnd(HWND owner);
HWND ShowSendFlyScreenWnd(HWND owner);

class CChatPickerBase : public DuiLib::WindowImplBase {
 public:
  explicit CChatPickerBase(HWND owner) : m_hOwner(owner) {}
  HWND Open(const wchar_t* title, int rightGap, int bottomGap);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
  void OnFinalMessage(HWND hWnd) override;

  HWND m_hOwner;
};

class CFaceWnd : public CChatPickerBase {
 public:
  using CChatPickerBase::CChatPickerBase;

 protected:
  const wchar_t* GetWindowClassName() const override { return L"FaceWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"ChatRoomWnd/FaceWnd.xml"; }
  void OnClick(DuiLib::TNotifyUI& msg) override;
};

class CSendFlyScreenWnd : public CChatPickerBase {
 public:
  using CChatPickerBase::CChatPickerBase;

 protected:
  const wchar_t* GetWindowClassName() const override { return L"SendFlyScreenWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"ChatRoomWnd/SendFlyScreenWnd.xml"; }
  void OnClick(DuiLib::TNotifyUI& msg) override;
};
