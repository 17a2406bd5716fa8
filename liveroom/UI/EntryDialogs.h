// The modal dialogs that admit the user to a paid room (price, pay, enter)
// or a password room. Both send the room-entry request and close with
// ENTRY_RESULT_ENTERED, ENTRY_RESULT_CLOSED or ENTRY_RESULT_TIMEOUT.
#pragma once

#include "LiveRoomCore.h"

#include <cstdint>
#include <string>

#include "UI/Room/LiveRoomSlots.h"
#include "UIlib.h"

enum { ENTRY_RESULT_CLOSED = 2 };

class CEntryDialogBase : public DuiLib::CShadowWndBase, public IEntryDialogSlot {
  LR_ROOM_WINDOW_MESSAGES(DuiLib::CShadowWndBase)
 public:
  CEntryDialogBase(int64_t roomId, int roomType) : m_roomId(roomId), m_roomType(roomType) {}
  int DoModal(HWND owner) override;
  void OnEnterResult(int code, const std::wstring& message) override;
  void CloseDialog(int result) override;
  // Tests: a request is out.
  bool Pending() const { return m_pending; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  void Notify(DuiLib::TNotifyUI& msg) override;
  // Sends the entry request; false (and the "调用接口失败" box) when it
  // cannot be sent.
  bool SendEnter(const std::string& utf8Password, bool needSid);
  int Box(const wchar_t* text);
  virtual void OnEnterClicked() = 0;
  // Codes other than 0, -1 and the dialog's own "stay" code close it.
  virtual bool HandleStay(int code) = 0;
  virtual void OnTimeout() {}
  void SetEnterEnabled(bool enabled);

  int64_t m_roomId;
  int m_roomType;
  bool m_pending = false;
};

class CChargeRoomRemindDlg : public CEntryDialogBase {
 public:
  CChargeRoomRemindDlg(int64_t roomId, int roomType, int price)
      : CEntryDialogBase(roomId, roomType), m_price(price) {}

 protected:
  const wchar_t* GetWindowClassName() const override { return L"UIChargeRoomRemindDlg"; }
  DuiLib::CDuiString GetSkinFile() override { return L"LiveRoomWnd\\ChargeRoomRemindDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnEnterClicked() override;
  bool HandleStay(int code) override;
  void OnTimeout() override;

 private:
  int m_price;
};

class CRoomPswInputDlg : public CEntryDialogBase {
 public:
  CRoomPswInputDlg(int64_t roomId, int roomType) : CEntryDialogBase(roomId, roomType) {}

 protected:
  const wchar_t* GetWindowClassName() const override { return L"UIPswInputDlg"; }
  DuiLib::CDuiString GetSkinFile() override { return L"LiveRoomWnd\\PswInputDlg.xml"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnEnterClicked() override;
  bool HandleStay(int code) override;
};
