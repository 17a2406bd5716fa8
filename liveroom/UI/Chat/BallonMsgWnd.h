// A small top-most tip beside the bottom-right corner of another window: one
// line of text for three seconds, never taking the focus. The chat input
// shows its error messages with it.
#pragma once

#include <windows.h>

#include <string>

#include "UIlib.h"

// Posted to the anchor whenever a balloon closes (it may come twice for one
// balloon: time-out and the loss of focus while closing).
#define WM_BALLOON_CLOSED 0x4400
// Sent to a balloon: close now.
#define WM_BALLOON_CLOSE 0x4401
#define BALLOON_TIMER_ID 1301
#define BALLOON_SHOW_MS 3000

// Shows a balloon with the text next to the anchor; null (and no balloon)
// for an empty text. The balloon deletes itself with its window.
HWND ShowBalloonMsg(const std::wstring& text, HWND anchor);

class CBallonMsgWnd : public DuiLib::WindowImplBase {
 public:
  CBallonMsgWnd(const std::wstring& text, HWND anchor) : m_text(text), m_hAnchor(anchor) {}
  void FitToText();

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"ChatRoomWnd/BallonMsgWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"BallonMsgWnd"; }
  void InitWindow() override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM) override { return FALSE; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  void PlaceByAnchor();
  void CloseBalloon();

  std::wstring m_text;
  HWND m_hAnchor;
  DuiLib::CLabelUI* m_pLabel = nullptr;
};
