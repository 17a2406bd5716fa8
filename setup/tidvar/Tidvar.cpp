/*
 * Removes an installation: program folder, shortcuts, registry entries and, unless told to keep
 * it, user data. Run is the whole sequence. It reads the install path from the registry, has
 * ValidateInstallPath confirm that this is the uninstaller's own folder, ends the client, and only
 * then deletes. Each step goes out through SendMsg, to the window if one is set and otherwise to
 * the log. At the end it asks the server for the address the finish page opens and reports the
 * uninstall with the channel read at the start.
 */
#include "Tidvar.h"

#include <json/json.h>
#include <limits.h>
#include <shlobj.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <memory>
#include <vector>

#include "StatReport.h"
#include "basetool/CmdLine.h"
#include "basetool/CodePage.h"
#include "basetool/HttpRequest.h"
#include "basetool/LogFile.h"
#include "basetool/Misc.h"
#include "zavo/Curl.h"

using basetool::CMisc;
using basetool::kUninstallKey;
using basetool::LOG_ERROR;
using basetool::LOG_INFO;

const wchar_t kTidvarInvalidPath[] = L"卸载路径无效";
const wchar_t kTidvarNeedsRights[] = L"卸载需要管理员权限";

namespace {

std::string Canonical(const std::string& native) {
  // realpath resolves every link and needs the path to exist, so an empty result means missing or
  // unreachable. IsSameOrParent and the comparison of folders rely on that.
  char resolved[PATH_MAX];
  return realpath(native.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Whether a is b or one of b's parents.
bool IsSameOrParent(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b || a == "/") return true;
  // The slash check keeps names that merely begin alike apart: "/opt" is a parent of "/opt/zavo",
  // but "/opt/za" is not, since a "v" follows it there.
  return b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/';
}

void DeleteValue(HKEY root, const wchar_t* path, const wchar_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, value);
  RegCloseKey(key);
}

}  // namespace

TidvarCommand ParseTidvarCommand(const wchar_t* commandLine) {
  TidvarCommand c;
  std::wstring lower = commandLine ? commandLine : L"";
  for (wchar_t& ch : lower) ch = static_cast<wchar_t>(towlower(ch));
  c.silent = lower.find(L"tidvar_silence") != std::wstring::npos;
  // Stricter than the test for silent: the word must be the first argument itself. Elsewhere on
  // the line it still makes the run silent, but the user data is deleted.
  c.keepUserData = basetool::CCmdLine(commandLine).GetFirstArg() == L"tidvar_silence";
  return c;
}

CTidvar::CTidvar(bool keepUserData) : m_keepUserData(keepUserData) {}

void CTidvar::Init() {
  BT_LOG(LOG_INFO) << "CTidvar::Init"
                   << " "
                   << "准备卸载"
                   << "\r\n";
}

void CTidvar::SendMsg(const std::wstring& text, int percent) {
  // Called for each step, with or without a window, and on the thread that runs the removal.
  if (onStep) onStep(text, percent);
  if (m_hwnd) {
    // Sent: the text stays valid for the call.
    SendMessageW(m_hwnd, WM_REMOVE_STEP, reinterpret_cast<WPARAM>(text.c_str()), percent);
    if (stepPauseMs) Sleep(stepPauseMs);
  } else {
    BT_LOG(LOG_INFO) << "CTidvar::SendMsg"
                     << " msg = " << text << " percent = " << percent << "\r\n";
  }
}

bool CTidvar::ValidateInstallPath(const std::wstring& installPath, const std::wstring& selfPath,
                                  std::wstring* reason) {
  *reason = kTidvarInvalidPath;
  if (installPath.empty()) return false;
  // Trailing slashes have to go before lstat: with one at the end, the system follows a link and
  // reports the folder behind it.
  std::string install = win32::ToNativePath(installPath);
  while (install.size() > 1 && install.back() == '/') install.pop_back();
  struct stat st;
  // The folder named must be a folder itself, not a link to one.
  if (lstat(install.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string canonical = Canonical(install);
  // The uninstaller must lie directly in the folder to be deleted, so a wrong registry value
  // cannot send the deletion elsewhere.
  const std::string self = Canonical(win32::ToNativePath(CMisc::GetFolderOfPath(selfPath)));
  if (canonical.empty() || canonical != self) return false;
  std::string client =
      win32::ResolveSystemFile(CMisc::AppendPath(installPath, L"Zavo.exe").c_str(), false);
  // The client must be there as a regular file, as a sign that this folder really holds the
  // installation.
  if (client.empty() || lstat(client.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Never a root, home, machine or system folder, nor a parent of one.
  std::vector<std::string> guarded = {
      "/",    "/bin",     "/boot",    "/dev",       "/etc",           "/home", "/lib", "/lib64",
      "/opt", "/proc",    "/root",    "/run",       "/sbin",          "/srv",  "/sys", "/tmp",
      "/usr", "/usr/bin", "/usr/lib", "/usr/local", "/usr/local/bin", "/var"};
  for (const std::string& f : win32::UserFolders()) guarded.push_back(f);
  guarded.push_back(win32::MachineFolder());
  for (int csidl : {CSIDL_DESKTOP, CSIDL_PERSONAL, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA,
                    CSIDL_COMMON_APPDATA, CSIDL_PROGRAM_FILES, CSIDL_WINDOWS, CSIDL_SYSTEM,
                    CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY}) {
    std::wstring f = win32::KnownFolderPath(csidl);
    if (!f.empty()) guarded.push_back(win32::ToNativePath(f));
  }
  for (const std::string& g : guarded) {
    // canonical has its links resolved, so each guarded folder needs the same before the two are
    // compared; one that does not exist is compared as written. A folder below a guarded one is
    // still allowed: "/opt/Zavo" passes, "/opt" does not.
    std::string gc = Canonical(g);
    if (IsSameOrParent(canonical, gc.empty() ? g : gc)) return false;
  }
  // Removing the folder needs write access to it and to its parent.
  const std::string parent = canonical.substr(0, canonical.rfind('/'));
  // Removing an entry takes write and search rights on the folder holding it. The parent counts
  // because the install folder is itself an entry there; for "/zavo" the cut leaves nothing, and
  // "/" is checked instead.
  if (access(canonical.c_str(), W_OK | X_OK) != 0 ||
      access(parent.empty() ? "/" : parent.c_str(), W_OK | X_OK) != 0) {
    *reason = kTidvarNeedsRights;
    return false;
  }
  reason->clear();
  return true;
}

std::wstring CTidvar::GetChannel() {
  std::wstring path = CMisc::AppendPath(CMisc::GetSpecialFolder(CSIDL_COMMON_APPDATA),
                                        L"Zavo/orbo/Config/ZavoConfig.ini");
  wchar_t channel[1024] = {0};
  // A missing file or key gives the empty default, so the channel may be empty.
  GetPrivateProfileStringW(L"Config", L"ChannelID", L"", channel, 1024, path.c_str());
  BT_LOG(LOG_INFO) << "CTidvar::GetChannel"
                   << " path = " << path << " channel = " << channel << "\r\n";
  return channel;
}

bool CTidvar::RequestParam() {
  basetool::CHttpRequest request;
  std::string reply;
  if (!request.SetUrl(basetool::ApiHost() + L"/c/spread.action") || !request.Get(&reply) ||
      reply.empty()) {
    BT_LOG(LOG_ERROR) << "CTidvar::RequestParam"
                      << " http response is empty"
                      << "\r\n";
    return false;
  }
  Json::Value root;
  if (!basetool::ParseJsonObject(reply, &root)) {
    BT_LOG(LOG_ERROR) << "CTidvar::RequestParam"
                      << " http response parse fail"
                      << "\r\n";
    return false;
  }
  // A value of another type reads as empty; asString would throw on an object or array.
  auto text = [](const Json::Value& v) { return v.isString() ? v.asString() : std::string(); };
  const std::string code = text(root["code"]);
  BT_LOG(LOG_INFO) << "CTidvar::RequestParam"
                   << " http response code:" << code << " msg:" << text(root["msg"]) << "\r\n";
  // The code must arrive as the string "000000"; a number 0 reads as empty and is refused.
  if (code != "000000" || !root["obj"].isObject()) return false;
  // The reply is UTF-8 and is read as such.
  const std::string url = text(root["obj"]["unload_finish"]);
  // The address goes to the shell: only a web address, never a path or a
  // program, which would run as the uninstaller's user.
  m_finishUrl = zavo::curl::IsHttpUrl(url) ? basetool::Utf8ToUnicode(url) : std::wstring();
  BT_LOG(LOG_INFO) << "CTidvar::RequestParam"
                   << " url = " << m_finishUrl << "\r\n";
  return !m_finishUrl.empty();
}

bool CTidvar::DeleteShortcuts() {
  return DeleteShortcutsIn(CMisc::GetSpecialFolder(CSIDL_DESKTOP),
                           CMisc::GetSpecialFolder(CSIDL_COMMON_PROGRAMS));
}

bool CTidvar::DeleteShortcutsIn(const std::wstring& desktop, const std::wstring& programs) {
  // A folder that cannot be found is skipped: its names joined to nothing
  // would name files in the current folder.
  std::vector<std::wstring> files;
  if (!desktop.empty()) {
    files.push_back(CMisc::AppendPath(desktop, L"Zavo互动娱乐.lnk"));
    files.push_back(CMisc::AppendPath(desktop, L"Zavo秀场.lnk"));
  }
  const std::wstring folder =
      programs.empty() ? std::wstring() : CMisc::AppendPath(programs, L"Zavo互动娱乐");
  // Through a linked folder these names would reach files somewhere else. DeleteFolder below
  // refuses the link too, since it is not a folder itself.
  if (!folder.empty() && CMisc::NoLinkBelow(programs, folder)) {
    files.push_back(CMisc::AppendPath(folder, L"Zavo互动娱乐.lnk"));
    files.push_back(CMisc::AppendPath(folder, L"卸载Zavo互动娱乐.lnk"));
  }
  // Shortcuts the user has already removed are no error, so the result of unlink is not looked at.
  for (const std::wstring& f : files) ::unlink(win32::ToNativePath(f).c_str());
  if (!folder.empty()) {
    struct stat st;
    // Checked first because DeleteFolder logs an error for a path that does not exist.
    if (lstat(win32::ToNativePath(folder).c_str(), &st) == 0) CMisc::DeleteFolder(folder);
  }
  return true;
}

bool CTidvar::DeleteDataFolder(const std::wstring& base, const std::wstring& folder,
                               const std::function<bool(const std::wstring&)>& filter) {
  struct stat st;
  // A data folder that was never made is simply skipped, without an entry in the log.
  if (stat(win32::ToNativePath(folder).c_str(), &st) != 0) return false;
  if (!CMisc::NoLinkBelow(base, folder)) {
    BT_LOG(LOG_ERROR) << "CTidvar::DeleteDataFolder"
                      << " 路径含有链接，不删除 " << folder << "\r\n";
    return false;
  }
  return CMisc::DeleteFolder(folder, filter);
}

// False comes only from the two checks at the start, when nothing has been touched yet. After them
// no failure stops the run: what cannot be removed is left and the next step follows.
bool CTidvar::Run() {
  const char* self = "CTidvar::Tidvar";
  // 1. The installation the registry names must exist.
  SendMsg(L"正在校验", 0);
  const std::wstring install =
      CMisc::ReadUninstallString(L"InstallPath", 259);  // 518 bytes, as the value is read
  struct stat st;
  if (install.empty() || stat(win32::ToNativePath(install).c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    SendMsg(L"注册表数据无效", 0);
    BT_LOG(LOG_ERROR) << self << " "
                      << "注册表指向的安装目录不存在"
                      << "\r\n";
    return false;
  }
  // 2. It must be the folder this uninstaller runs from, and removable.
  std::wstring reason;
  const std::wstring selfPath = m_selfPath.empty() ? CMisc::GetModulePath() : m_selfPath;
  if (!ValidateInstallPath(install, selfPath, &reason)) {
    BT_LOG(LOG_ERROR) << self << " "
                      << "卸载路径检查：注册表指向路径与卸载程序所在路径不匹配"
                      << " " << reason << "\r\n";
    SendMsg(reason, 0);
    return false;
  }
  // Read first: removing the user data below takes the file that holds the channel.
  const std::wstring channel = GetChannel();
  // 4. The installation's client, every instance of it (a "Zavo" elsewhere stays).
  SendMsg(L"开始卸载", 10);
  // Resolved and ended before the folder is deleted, because afterwards there would be no file
  // left to resolve.
  std::string client =
      win32::ResolveSystemFile(CMisc::AppendPath(install, L"Zavo.exe").c_str(), false);
  char resolved[PATH_MAX];
  if (!client.empty() && realpath(client.c_str(), resolved))
    CMisc::TerminateProcessesByPath(win32::FromNativePath(resolved), 0);
  SendMsg(L"正在删除文件", 20);
  CMisc::DeleteFolder(install);
  SendMsg(L"正在删除快捷方式", 80);
  DeleteShortcuts();
  SendMsg(L"正在删除注册表数据", 90);
  // RegDeleteKeyW does not remove a key that has subkeys, so the tree below goes first. With the
  // key gone, a second run finds no install path and stops at its first check.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey);
  // Other programs keep their values in these two keys, so just the named value is removed from
  // each.
  DeleteValue(
      HKEY_CURRENT_USER,
      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION",
      L"Zavo.exe");
  DeleteValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Zavo");
  SendMsg(L"正在删除用户数据", 94);
  if (!m_keepUserData) {
    const std::wstring machine = CMisc::GetSpecialFolder(CSIDL_COMMON_APPDATA);
    // The folder also holds the log that OpenMachineLog opened. Its name goes away here, but later
    // lines can still be written through the open descriptor.
    DeleteDataFolder(machine, CMisc::AppendPath(machine, L"Zavo/orbo"));
    // The chat logs live in the local data folder.
    const std::wstring local = CMisc::GetSpecialFolder(CSIDL_LOCAL_APPDATA);
    DeleteDataFolder(local, CMisc::AppendPath(local, L"Zavo/orbo/log"),
                     [](const std::wstring& path) {
                       // True keeps the entry, so only names starting with the nine characters
                       // "chatroom_" are deleted: "chatroom_1.txt" goes and "app.log" stays.
                       std::wstring name = CMisc::GetUrlFileName(path);
                       return name.compare(0, 9, L"chatroom_") != 0;
                     });
  }
  BT_LOG(LOG_INFO) << self << " 请求导量参数 "
                   << "\r\n";
  // Needed before the step with 100, since the finish button it brings up reads the address stored
  // here. A failure only leaves the address unset.
  RequestParam();
  SendPvReport(basetool::UnicodeToUtf8(channel).c_str(), PV_UNINSTALL_SUCCESS, 0, 0, nullptr);
  // Must remain the last step sent: the window can be closed from here on, and closing it waits
  // for this thread.
  SendMsg(L"卸载完成", 100);
  BT_LOG(LOG_INFO) << self << " channel = " << channel << "\r\n";
  return true;
}
