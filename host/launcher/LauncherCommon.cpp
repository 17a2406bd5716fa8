/*
 * Keeps the program to one running instance through a named mutex and decides whether a start
 * needs a relaunch with administrator rights. The decision asks its questions through a table of
 * function pointers, so the same rule runs with the real system checks or with one of them
 * replaced, as the relaunch entry point does.
 */
#include "LauncherCommon.h"

SingletonMutex CreateSingletonMutex(const wchar_t* name) {
  SingletonMutex result;
  // Default security: the lock belongs to this user only; no object is
  // opened to every user.
  result.mutex = CreateMutexW(nullptr, FALSE, name);
  // An existing mutex still yields a valid handle, so only the last error tells the two cases
  // apart, and it must be read before another call changes it.
  if (result.mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
    result.firstInstance = false;
  return result;
}

void ReleaseSingletonMutex(SingletonMutex& singleton) {
  if (singleton.mutex == nullptr) return;
  ReleaseMutex(singleton.mutex);
  // The name disappears with its last handle, so closing is what lets a later start become the
  // first instance.
  CloseHandle(singleton.mutex);
  singleton.mutex = nullptr;
}

bool ClaimSingleInstance(const wchar_t* lockName, const wchar_t* windowTitle, UINT activateMsg,
                         SingletonMutex* claimed) {
  *claimed = CreateSingletonMutex(lockName);
  if (claimed->firstInstance) return true;
  HWND other = FindWindowW(nullptr, windowTitle);
  if (IsWindow(other)) PostMessageW(other, activateMsg, 0, 0);
  ReleaseSingletonMutex(*claimed);
  return false;
}

bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

bool IsUacEnabled() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version) || version.dwMajorVersion < 6) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  // A missing value, a wrong type and 0 all count as switched off.
  const bool on = RegQueryValueExW(key, L"EnableLUA", nullptr, &type,
                                   reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
                  type == REG_DWORD && value != 0;
  RegCloseKey(key);
  return on;
}

namespace {

bool ShellRelaunchElevated(DWORD* error) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = path;
  info.lpParameters = GetCommandLineW();
  info.nShow = SW_SHOW;
  if (!ShellExecuteExW(&info)) {
    *error = GetLastError();
    return false;
  }
  // The mask asked for the process handle, which this side must close; closing it does not end the
  // new process.
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  return true;
}

// No elevation on this system: whatever the policy says, the process goes on
// with the rights it has.
bool NeverRequiresElevation() { return false; }

}  // namespace

ElevationChecks DefaultElevationChecks() {
  return ElevationChecks{&IsUserAdmin, &IsUacEnabled, &ShellRelaunchElevated};
}

int DecideElevation(const ElevationChecks& checks) {
  if (checks.isUserAdmin() || !checks.isUacEnabled()) return ELEVATION_CONTINUE;
  DWORD error = 0;
  if (checks.relaunchElevated(&error)) return ELEVATION_RELAUNCHED;
  // A refused prompt or a missing program file is reported as cancelled; any other error, such as
  // access denied, lets the process go on with its present rights.
  if (error == ERROR_CANCELLED || error == ERROR_FILE_NOT_FOUND) return ELEVATION_CANCELLED;
  return ELEVATION_CONTINUE;
}

int RelaunchElevatedIfNeeded() {
  ElevationChecks checks = DefaultElevationChecks();
  // With this check always false, the decision returns before the relaunch step, whatever the
  // administrator check says.
  checks.isUacEnabled = &NeverRequiresElevation;
  return DecideElevation(checks);
}
