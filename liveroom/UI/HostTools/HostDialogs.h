// The host's modal dialogs behind the operations menu: the room notice,
// moving the viewers to another room (with its help tip) and closing the
// public chat. The bar under the player creates each one, runs it modally,
// hands it its request's result and deletes it after the loop.
#pragma once

#include "LiveRoomCore.h"

#include <cstdint>
#include <string>

#include "UIlib.h"

class CHostDialogBase : public DuiLib::CShadowWndBase {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::CShadowWndBase)
 public:
  const wchar_t* GetWindowClassName() const override = 0;
  // Ends the modal loop (the room is left); the object stays for its owner.
  void CloseDialog() {
    if (IsWindow(GetHWND())) Close(IDCANCEL);
  }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  int Box(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
          const wchar_t* text2 = nullptr);
  // Which replies close the dialog once their box is answered.
  enum class CloseOn { en_success, en_any_reply };
  // Shows a request's reply over the dialog (the server's message with a
  // failure), then closes the dialog as `close` says. Nothing when the
  // dialog's window is gone.
  void ShowReply(int code, const wchar_t* caption, const wchar_t* success, const wchar_t* failure,
                 const std::wstring& message, CloseOn close);
  DuiLib::CControlUI* Find(const wchar_t* name) { return m_PaintManager.FindControl(name); }
  bool HitTest(DuiLib::CControlUI* control, LPARAM lParam) const;
};

class CAlterNoticeDlg : public CHostDialogBase {
 public:
  static constexpr int kMaxNotice = 40;
  CAlterNoticeDlg(int64_t roomId, const std::wstring& text) : m_roomId(roomId), m_notice(text) {}
  const wchar_t* GetWindowClassName() const override { return L"UISetNoticeDlg"; }
  void OnSubmitResult(int code, const std::wstring& message);
  const std::wstring& StoredLink() const { return m_link; }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"UnderPlayerArea\\SetNoticeDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnTextChanged();
  void Submit();
  std::wstring Content();

  DuiLib::CRichEditUI* m_content = nullptr;
  DuiLib::CEditUI* m_url = nullptr;
  DuiLib::CControlUI* m_submit = nullptr;
  DuiLib::CControlUI* m_error = nullptr;
  int64_t m_roomId;
  std::wstring m_notice;
  std::wstring m_link;
  bool m_touched = false;
};

class CMoveViewerDlg : public CHostDialogBase {
 public:
  explicit CMoveViewerDlg(int64_t roomId) : m_roomId(roomId) {}
  const wchar_t* GetWindowClassName() const override { return L"UIMoveViewerDlg"; }
  void OnTransferResult(int code, const std::wstring& message);
  // White space removed: empty or non-digits show the error label and fail.
  bool Validate();

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"UnderPlayerArea\\MoveViewerDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  std::wstring Stripped() const;
  void Submit();
  void ShowTip();

  DuiLib::CRichEditUI* m_content = nullptr;
  DuiLib::CControlUI* m_submit = nullptr;
  DuiLib::CControlUI* m_error = nullptr;
  bool m_touched = false;
  int64_t m_roomId;
};

class CCloseCommChatDlg : public CHostDialogBase {
 public:
  explicit CCloseCommChatDlg(int64_t roomId) : m_roomId(roomId) {}
  const wchar_t* GetWindowClassName() const override { return L"UICloseCommChatDlg"; }
  void OnCloseResult(int code, const std::wstring& message);
  void CloseCommChating();

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"UnderPlayerArea\\CloseCommChatDlg.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  int64_t m_roomId;
};

class CViewSurfingTipDlg : public CHostDialogBase {
 public:
  static constexpr UINT kCloseTimer = 1005;
  const wchar_t* GetWindowClassName() const override { return L"UIViewSurfingTipDlg"; }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"UnderPlayerArea\\ViewSurfingTipDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
};
