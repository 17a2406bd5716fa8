// The settings dialog: personal information with profile editing, privacy
// (enter rooms hidden), base settings and about. It works on the hall
// window's copy of the user record and writes accepted changes back into
// it; the results of its requests come back through the hall window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "OrboReqRecords.h"
#include "UIlib.h"

namespace mainframe {

class CMainWindow;
class CChangeAvatarDlg;

enum SettingTab { TAB_PERSONAL = 0, TAB_PRIVACY = 1, TAB_BASE = 2, TAB_ABOUT = 3 };

class CSettingDlg : public DuiLib::CShadowWndBase {
 public:
  CSettingDlg(CMainWindow* hall, RespMyInfo* user, const std::wstring& avatarFile, int tab,
              const std::map<int, RespMedalInfo>& medals);
  ~CSettingDlg() override;

  const wchar_t* GetWindowClassName() const override { return L"UISettingDlg"; }
  UINT GetClassStyle() const override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnClick(DuiLib::TNotifyUI& msg) override;

  void DataInit();
  bool HasChanges();
  // Sends what changed; false when a request was refused before sending
  // (its failure has then been shown).
  bool Apply();
  void OnHiddenResult(int code, const std::wstring& message);
  void OnAvatarResult(int code);
  void OnUpdateUserInfoResult(int code, const std::wstring& message);
  void OpenChangeAvatarDlg();
  void SetEditMode(bool edit);
  // The hall window's record goes (logout) before this dialog does.
  void ForgetUserRecord() { m_user = nullptr; }

  bool IsSavingPersonalInfo() const { return m_savingPersonal; }
  bool IsSavingHidden() const { return m_savingHidden; }
  bool ClosesAfterSave() const { return m_closeAfterSave; }
  CChangeAvatarDlg* ChangeAvatarDialog() const { return m_avatarDlg.get(); }
  const std::wstring& AvatarFile() const { return m_avatarFile; }
  // The folder "update.exe" is started from (the program folder unless a
  // test names another).
  static void SetUpdaterFolderForTests(const std::wstring& folder);
  // A decorated-number picture arrived for the dialog with this serial.
  static void OnNumberPicture(uint64_t serial, const std::wstring& file);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"SettingDlg\\SettingDlg.xml"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  DuiLib::CControlUI* C(const wchar_t* name) { return m_PaintManager.FindControl(name); }
  DuiLib::CComboUI* Combo(const wchar_t* name);
  DuiLib::COptionUI* Option(const wchar_t* name);
  bool IsOptionSelected(const wchar_t* name);
  void SelectOption(const wchar_t* name, bool selected);

  void LoadProvinces();
  void FillLists();
  void FillProvinces();
  void FillPersonalInfo();
  void ShowBadges();
  void RebuildDays();
  void RebuildCities();
  void SetStarSignFromDate();
  std::wstring LocationText();
  std::wstring NicknameText();
  bool ProfileChanged();
  bool CloakingChanged();
  bool BaseChanged();
  void UpdateApply();
  bool CheckNickname();
  bool SavePersonalInfo();
  bool SaveCloakingEnterLiveRoom();
  void SaveBaseSettings();
  void CheckUpdate();

  CMainWindow* m_hall;
  RespMyInfo* m_user;
  std::wstring m_avatarFile;
  int m_tab;
  std::map<int, RespMedalInfo> m_medals;
  uint64_t m_serial;

  bool m_savingPersonal = false;
  bool m_savingHidden = false;
  bool m_closeAfterSave = false;
  bool m_initialised = false;
  bool m_snapAutoStart = false;
  bool m_snapAutoLogin = false;
  bool m_snapHideWhenClose = false;
  int m_fillYear = 0, m_fillMonth = 0, m_fillDay = 0;
  std::unique_ptr<CChangeAvatarDlg> m_avatarDlg;
  Json::Value m_provinces;
};

}  // namespace mainframe
