// The history button's drop-down: the rooms viewed most recently as a time
// line under day headers (today, yesterday, earlier), newest first.
#pragma once

#include <windows.h>

#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "stores/History.h"
#include "UIlib.h"

namespace mainframe {

struct HistoryRow {
  bool header = false;
  std::wstring text;
  ViewHistoryEntry entry;
};

// At most 9 rows, never ending in a header; one "没有观看记录" row when
// there is nothing. `now` is the present time (local calendar days).
std::vector<HistoryRow> BuildHistoryRows(const std::list<ViewHistoryEntry>& entries, time_t now);

class IHistoryElementCtrl {
 public:
  virtual std::wstring GetUrl() = 0;
  virtual std::wstring GetRoomId() = 0;

 protected:
  ~IHistoryElementCtrl() = default;
};

class CHistoryListUI : public DuiLib::CListUI {
 public:
  const wchar_t* GetClass() const override { return L"CHistoryListUI"; }
  SIZE EstimateSize(SIZE available) override;
};

class CHistoryListElementUI : public DuiLib::CListElementUI, public IHistoryElementCtrl {
 public:
  const wchar_t* GetClass() const override { return L"CHistoryListElementUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetRow(const ViewHistoryEntry& entry, bool header);
  bool IsHeader() const { return m_header; }
  bool IsHot() const { return m_hot; }
  std::wstring GetUrl() override { return m_entry.url; }
  std::wstring GetRoomId() override { return m_entry.roomid; }
  void DoEvent(DuiLib::TEventUI& event) override;
  SIZE EstimateSize(SIZE available) override;
  void DrawItemText(HDC hDC, const RECT& rcItem) override;

 private:
  ViewHistoryEntry m_entry;
  bool m_header = false;
  bool m_hot = false;
};

class CHistoryPage : public DuiLib::WindowImplBase {
 public:
  explicit CHistoryPage(HWND owner) : m_owner(owner) {}
  const wchar_t* GetWindowClassName() const override { return L"CHistoryPage"; }
  void LoadHistory();
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::CControlUI* CreateControl(const wchar_t* className) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"History\\history.xml"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  LRESULT OnCreatePage();
  HWND m_owner;
  CHistoryListUI* m_list = nullptr;
  DuiLib::CControlUI* m_more = nullptr;
};

}  // namespace mainframe
