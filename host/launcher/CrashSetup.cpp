/*
 * Collects machine and program facts as text and hands them to the crash reporting library. The
 * upload address, version and report folder are gathered first because the install record carries
 * them, while the processor and memory properties are attached only once installation has
 * succeeded. A helper that cannot read its fact returns an empty string or a plain default, so a
 * missing fact does not by itself stop the installation.
 */
#include "CrashSetup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "StatReport.h"
#include "WebHost.h"
#include "crash/CrashReport.h"
#include "util/FilePathUtil.h"
#include "util/UtilVersion.h"

std::wstring GetCrashUploadUrl() {
  return GetWebHost() + L"/c/crashServlet?uuid=" + GetNetbiosMacText();
}

std::wstring GetExeVersionText() {
  Util::UtilVersion version;
  if (!version.Read(nullptr)) return std::wstring();
  return version.GetVersionString(-1).substr(0, 260);
}

std::wstring GetNetbiosMacText() {
  LANA_ENUM lanas{};
  NCB ncb{};
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
  ncb.ncb_length = sizeof(lanas);
  if (Netbios(&ncb) != NRC_GOODRET || lanas.length == 0) return std::wstring();

  // NetBIOS wants an adapter reset before other commands use it; the block is cleared for each
  // command so no field from the previous one carries over.
  ncb = NCB{};
  ncb.ncb_command = NCBRESET;
  ncb.ncb_lana_num = lanas.lana[0];
  Netbios(&ncb);

  ADAPTER_STATUS status{};
  ncb = NCB{};
  ncb.ncb_command = NCBASTAT;
  ncb.ncb_lana_num = lanas.lana[0];
  // The call name is a fixed-width field padded with blanks, and a leading asterisk asks for the
  // local adapter's own status.
  std::memset(ncb.ncb_callname, ' ', NCBNAMSZ);
  ncb.ncb_callname[0] = '*';
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&status);
  ncb.ncb_length = sizeof(status);
  if (Netbios(&ncb) != NRC_GOODRET) return std::wstring();
  char text[16] = {};
  // Six bytes give twelve hex digits without separators, so 00 1A 2B 3C 4D 5E becomes 001A2B3C4D5E
  // and fits with its terminator.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", status.adapter_address[0],
                status.adapter_address[1], status.adapter_address[2], status.adapter_address[3],
                status.adapter_address[4], status.adapter_address[5]);
  return std::wstring(text, text + std::strlen(text));
}

std::wstring GetCrashReportFolder() {
  wchar_t common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)))
    return std::wstring();
  std::wstring folder = common;
  if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L"/";
  folder += L"Duduzazi";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder;
}

std::wstring GetCpuNameText() {
  std::wstring result;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    wchar_t value[2048 / sizeof(wchar_t)] = {};
    // One character is held back so the zeroed buffer still ends the text when the registry value
    // was stored without a terminator.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type,
                         reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      result = value;
    }
    RegCloseKey(key);
  }
  // Nothing writes that value here: the system's own description is read.
  if (result.empty()) result = win32::ProcessorName();
  return result;
}

std::wstring GetTotalMemoryText() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return L"0M";
  // Whole mebibytes, rounded down: 8589934592 bytes give 8192M.
  return std::to_wstring(status.ullTotalPhys / 1048576ull) + L"M";
}

void InstallCrashReport(bool& installed) {
  installed = false;
  const std::wstring url = GetCrashUploadUrl();
  const std::wstring version = GetExeVersionText();
  const std::wstring folder = GetCrashReportFolder();
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);

  // The record holds plain pointers into the strings above, so those are named locals that stay
  // alive across the install call.
  CrashInstallInfo info{};
  info.cb = CRASH_INSTALL_INFO_SIZE;
  info.appName = L"Zavo互动娱乐";
  info.appVersion = version.c_str();
  info.uploadUrl = url.c_str();
  info.transportPriorities[0] = 3;
  info.flags = 0x411FFF;
  info.minidumpType = 0;
  info.reportFolder = folder.c_str();
  info.restartCmdLine = exe;
  if (crash_rpt_install(&info) != CRASH_OK) return;
  installed = true;
  crash_rpt_add_screenshot(26, 10);
  crash_rpt_add_property(L"CPU", GetCpuNameText().c_str());
  crash_rpt_add_property(L"Memory", GetTotalMemoryText().c_str());
}

void UninstallCrashReport() { crash_rpt_uninstall(); }
