// The uninstaller's worker: checks that the installation is real and is the
// one it runs from, ends the client, removes the program folder, shortcuts,
// registry entries and (unless kept) the user data, asks for the finish page
// and reports the removal.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#define WM_REMOVE_ACTIVATE 0x0408  // a second uninstaller asks the first to show itself
#define WM_REMOVE_STEP 0x4400      // wParam: const wchar_t* step text (sent), lParam: percent
#define WM_REMOVE_START 0x5400     // posted by the window itself after "button_ok"

// How the command line selects the run: "tidvar_silence" anywhere (case
// ignored) runs without windows; the user data stay only when argv[1] is
// exactly "tidvar_silence".
struct TidvarCommand {
  bool silent = false;
  bool keepUserData = false;
};
TidvarCommand ParseTidvarCommand(const wchar_t* commandLine);

class CTidvar {
 public:
  explicit CTidvar(bool keepUserData = false);

  void SetWindow(HWND hwnd) { m_hwnd = hwnd; }
  void Init();
  bool Run();
  // With a window: sends WM_REMOVE_STEP, then pauses 100 ms; else logs.
  void SendMsg(const std::wstring& text, int percent);
  std::wstring GetChannel();
  bool RequestParam();
  bool DeleteShortcuts();
  // The shortcuts in these folders; an empty folder (not found) is skipped.
  static bool DeleteShortcutsIn(const std::wstring& desktop, const std::wstring& programs);
  // Removes folder, below base, unless a link lies on the way (which would
  // move the removal elsewhere). True when it was removed.
  static bool DeleteDataFolder(const std::wstring& base, const std::wstring& folder,
                               const std::function<bool(const std::wstring&)>& filter = nullptr);
  const std::wstring& FinishUrl() const { return m_finishUrl; }

  // The installation folder is acceptable for removal: it exists, is no
  // link, is the folder of selfPath (canonical, not a prefix), holds the
  // client, and is no root, home, machine or system folder. Else the text
  // to show in *reason.
  static bool ValidateInstallPath(const std::wstring& installPath, const std::wstring& selfPath,
                                  std::wstring* reason);

  // Tests: the uninstaller's own path, and every step report.
  void SetSelfPathForTest(const std::wstring& path) { m_selfPath = path; }
  std::function<void(const std::wstring& text, int percent)> onStep;
  DWORD stepPauseMs = 100;

 private:
  HWND m_hwnd = nullptr;
  bool m_keepUserData;
  std::wstring m_finishUrl;
  std::wstring m_selfPath;
};

extern const wchar_t kTidvarInvalidPath[];  // "卸载路径无效"
extern const wchar_t kTidvarNeedsRights[];  // "卸载需要管理员权限"
