// The personal centre's viewing-history page: the last viewed rooms as
// picture tiles, newest first; a picture enters its room through the hall
// window, and a manage mode deletes entries from the history file.
#pragma once

#include <windows.h>

#include <string>

#include "pages/AcountPage.h"
#include "UIlib.h"

namespace mainframe {

class CTileLayoutExUI;

// One room, from "Acount/vhitem.xml".
class CHistoryItemEntry : public DuiLib::CContainerUI {
 public:
  explicit CHistoryItemEntry(DuiLib::CPaintManagerUI* manager);
  const wchar_t* GetClass() const override { return L"CHistoryItemEntry"; }

  void SetRoomId(const std::wstring& id) { m_roomId = id; }
  const std::wstring& GetRoomId() const { return m_roomId; }
  void SetPicture(const std::wstring& path);
  void SetName(const std::wstring& text);
  DuiLib::CControlUI* Picture() const { return m_picture; }
  DuiLib::CControlUI* Name() const { return m_name; }
  DuiLib::CControlUI* DeleteButton() const { return m_delete; }

 private:
  DuiLib::CControlUI* m_picture = nullptr;
  DuiLib::CControlUI* m_name = nullptr;
  DuiLib::CControlUI* m_delete = nullptr;
  std::wstring m_roomId;
};

class CViewHistoryPage : public CAcountPageBase {
 public:
  explicit CViewHistoryPage(HWND owner) : m_owner(owner) {}
  const wchar_t* GetWindowClassName() const override { return L"CViewHistoryPage"; }

  bool Refresh();
  void Notify(DuiLib::TNotifyUI& msg) override;
  CTileLayoutExUI* List() const { return m_list; }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"Acount/history.xml"; }
  void InitWindow() override;
  bool OffersList2d() const override { return true; }

 private:
  CHistoryItemEntry* TileOf(DuiLib::CControlUI* sender);
  void ShowDeleteButtons(bool show);

  DuiLib::CControlUI* m_noHistory = nullptr;
  DuiLib::CControlUI* m_history = nullptr;
  DuiLib::CControlUI* m_manager = nullptr;
  DuiLib::CControlUI* m_finish = nullptr;
  CTileLayoutExUI* m_list = nullptr;
  HWND m_owner;
};

}  // namespace mainframe
