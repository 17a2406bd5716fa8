/*
 * Helpers the setup programs share: finding, ending and starting processes, joining and splitting
 * paths, reading the uninstall key, opening the machine log and deleting folder trees. Most are
 * independent of each other and report failure as an empty string, 0, null or false. DeleteFolder
 * is the largest: it hands each entry of the tree to a callback that filters, unlinks or renames
 * it, logs the outcome, and then judges success by whether the folder is still there.
 */
#include "basetool/Misc.h"

#include <dirent.h>
#include <fcntl.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <tlhelp32.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "basetool/LogFile.h"

namespace basetool {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zavo";

namespace {

// Guards g_deleteFails. DeleteFolder calls the hook with this lock held, so a hook must not call
// SetDeleteFailureForTest itself.
std::mutex g_hookLock;
std::function<bool(const std::string&)> g_deleteFails;

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (towlower(a[i]) != towlower(b[i])) return false;
  return true;
}

bool IsSep(wchar_t c) { return c == L'/' || c == L'\\'; }

void LogDelete(const char* level, const std::wstring& path, const char* text) {
  BT_LOG(level) << "basetool::CMisc::DeleteFolder"
                << " " << path << text << "\r\n";
}

// Every folder still there after a delete, with how much it holds: entries
// made while the delete ran (a program writing there) leave their folders
// behind with no failed entry to tell of it. Links are not followed.
void LogFoldersLeft(const std::string& folder, int depth) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  size_t entries = 0;
  std::vector<std::string> below;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    ++entries;
    const std::string path = folder + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) below.push_back(path);
  }
  closedir(d);
  // The folder was closed above before going down, so the recursion keeps one folder open at a
  // time. Depth starts at 0, so levels 0 to 32 are reported and deeper ones are not.
  if (depth < 32)
    for (const std::string& b : below) LogFoldersLeft(b, depth + 1);
  // Logged after the recursion, so inner folders appear before the ones that hold them.
  BT_LOG(LOG_WARNING) << "basetool::CMisc::DeleteFolder"
                      << " " << win32::FromNativePath(folder) << " 文件夹未删除，仍有 "
                      << static_cast<unsigned long>(entries) << " 项"
                      << "\r\n";
}

}  // namespace

DWORD CMisc::FindProcess(const std::wstring& exeName) {
  if (exeName.empty()) return 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  // The toolhelp calls check this size and fail if it is not set beforehand.
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  // Stops at the first process with that name; 0 stands for none found. The name alone is
  // compared, so a program of the same name in another folder matches too, unlike in
  // FindProcessesByPath.
  for (BOOL ok = Process32FirstW(snap, &entry); ok && !found; ok = Process32NextW(snap, &entry)) {
    if (EqualNoCase(entry.szExeFile, exeName)) found = entry.th32ProcessID;
  }
  CloseHandle(snap);
  return found;
}

std::vector<DWORD> CMisc::FindProcessesByPath(const std::wstring& exePath) {
  std::vector<DWORD> found;
  if (exePath.empty()) return found;
  const std::string wanted = win32::ToNativePath(exePath);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  // The calling process is skipped, so TerminateProcessesByPath does not end its own caller.
  // Processes of other users are left out below as well.
  const DWORD self = GetCurrentProcessId();
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    DWORD pid = entry.th32ProcessID;
    std::wstring image;
    if (pid == self || !win32::GetProcessImagePath(pid, &image)) continue;
    if (win32::ToNativePath(image) == wanted && win32::IsProcessOfCurrentUser(pid))
      found.push_back(pid);
  }
  CloseHandle(snap);
  return found;
}

int CMisc::TerminateProcessesByPath(const std::wstring& exePath, UINT exitCode) {
  int ended = 0;
  for (DWORD pid : FindProcessesByPath(exePath)) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!h) continue;
    // Checked again on the open handle: the id may have been reused.
    std::wstring image;
    if (win32::GetProcessImagePath(pid, &image) &&
        win32::ToNativePath(image) == win32::ToNativePath(exePath) &&
        TerminateProcess(h, exitCode)) {
      // TerminateProcess returns before the process is gone. Waiting up to 5 seconds gives it time
      // to let go of its files; it is counted even if the wait runs out.
      WaitForSingleObject(h, 5000);
      ++ended;
    }
    CloseHandle(h);
  }
  return ended;
}

bool CMisc::RunProcess(const std::wstring& argument, const std::wstring& exePath, DWORD waitMs,
                       DWORD* exitCode) {
  std::wstring cmd;
  // Without a program path, argument is the whole command line and is used unquoted. With one,
  // both parts are quoted, so a path with spaces stays one word.
  if (exePath.empty())
    cmd = argument;
  else if (argument.empty())
    cmd = L"\"" + exePath + L"\"";
  else
    cmd = L"\"" + exePath + L"\" \"" + argument + L"\"";
  // The quotes and the space count too: a path of 500 and an argument of 500 characters make 1005,
  // which passes. 1023 is the longest accepted.
  if (cmd.empty() || cmd.size() >= 1024) return false;
  // CreateProcessW may write into the command line, so it gets a terminated copy of its own.
  std::vector<wchar_t> buffer(cmd.begin(), cmd.end());
  buffer.push_back(0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return false;
  if (waitMs != 0) WaitForSingleObject(pi.hProcess, waitMs);
  if (exitCode) {
    // The return value says only that the process started. If waitMs is 0 or runs out while it is
    // still running, exitCode receives STILL_ACTIVE.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi.hProcess, &code);
    *exitCode = code;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::wstring CMisc::GetSpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return std::wstring();
  return path;
}

std::wstring CMisc::GetModulePath() { return win32::ProgramPath(); }

std::wstring CMisc::AppendPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  // Leading separators of name are dropped so that exactly one joins the two: "a" and "/b" give
  // "a/b", and so do "a/" and "b". With an empty folder the name comes back unchanged and would be
  // relative, so callers that delete check for that first.
  std::wstring n = name;
  while (!n.empty() && IsSep(n.front())) n.erase(0, 1);
  return IsSep(folder.back()) ? folder + n : folder + L"/" + n;
}

std::wstring CMisc::GetFolderOfPath(const std::wstring& path) {
  // Trailing separators go first, so "/opt/zavo/" gives "/opt" and not "/opt/zavo". "/zavo" gives
  // "/", and a bare "zavo" gives an empty string.
  std::wstring p = path;
  while (p.size() > 1 && IsSep(p.back())) p.pop_back();
  size_t cut = p.find_last_of(L"/\\");
  if (cut == std::wstring::npos) return std::wstring();
  if (cut == 0) return p.substr(0, 1);
  return p.substr(0, cut);
}

std::wstring CMisc::GetUrlFileName(const std::wstring& url) {
  size_t slash = url.rfind(L'/');
  if (url.empty() || slash == std::wstring::npos) return std::wstring();
  // Only the last slash matters: "a/b.zip?v=2" gives "b.zip?v=2" with its query, and "a/" gives an
  // empty string.
  return url.substr(slash + 1);
}

bool CMisc::IsVistaOrLater() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  // Vista is version 6.0 and XP 5.1, so the major number is enough.
  return GetVersionExW(&info) && info.dwMajorVersion > 5;
}

const void* CMisc::LoadSkinResource(size_t* size) {
  if (size) *size = 0;
  const unsigned char* begin = zavo_skin_zip;
  const unsigned char* end = zavo_skin_zip_end;
  if (!begin || !end || end <= begin) return nullptr;
  if (size) *size = static_cast<size_t>(end - begin);
  // Points into the program's own data, so the caller must not free it.
  return begin;
}

std::wstring CMisc::NewGuidText() {
  GUID g;
  if (FAILED(CoCreateGuid(&g))) return std::wstring();
  wchar_t text[64];
  swprintf(text, 64, L"{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
           g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

void CMisc::SetDeleteFailureForTest(std::function<bool(const std::string&)> fails) {
  std::lock_guard<std::mutex> lk(g_hookLock);
  g_deleteFails = std::move(fails);
}

bool CMisc::NoLinkBelow(const std::wstring& base, const std::wstring& path) {
  return win32::NoLinkBelow(win32::ToNativePath(base), win32::ToNativePath(path));
}

std::wstring CMisc::ReadUninstallString(const wchar_t* value, size_t maxChars) {
  HKEY key = nullptr;
  if (maxChars < 1 ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return L"";
  std::vector<wchar_t> buffer(maxChars, L'\0');
  // One character less than the buffer holds, so the last one stays zero and the text is
  // terminated even if the stored value is not. With maxChars 259, a value of more than 258
  // characters, its terminator included, fails to read and gives an empty result.
  DWORD size = static_cast<DWORD>((maxChars - 1) * sizeof(wchar_t));
  DWORD type = 0;
  std::wstring result;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                       &size) == ERROR_SUCCESS &&
      type == REG_SZ)
    result = buffer.data();
  RegCloseKey(key);
  return result;
}

bool CMisc::OpenMachineLog(const wchar_t* name) {
  const std::wstring machineData = GetSpecialFolder(CSIDL_COMMON_APPDATA);
  // Handing over the machine folder as base makes Open check the Zavo/orbo part below it for
  // links.
  return CLogFile::Instance().Open(
      AppendPath(machineData, std::wstring(L"Zavo/orbo/") + name).c_str(), machineData.c_str());
}

// A filter that returns true keeps the entry. Kept entries, failed ones and mount points leave
// their folders standing, so the result is then false even though everything else was deleted.
bool CMisc::DeleteFolder(const std::wstring& path,
                         const std::function<bool(const std::wstring&)>& filter) {
  std::string native = win32::ToNativePath(path);
  struct stat st;
  if (path.empty() || lstat(native.c_str(), &st) != 0) {
    LogDelete(LOG_ERROR, path, " 文件不存在");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    LogDelete(LOG_ERROR, path, " 不是文件夹");
    return false;
  }
  // Every entry is removed relative to its open folder: a link is removed
  // as a link, and a rename never leaves the folder it was listed in.
  win32::DeleteTree(
      path.c_str(),
      [&filter](int dirFd, const char* name, const std::string& entry) -> DWORD {
        const std::wstring wide = win32::FromNativePath(entry);
        if (filter && filter(wide)) {
          LogDelete(LOG_INFO, wide, " 文件被过滤，不能删除");
          return ERROR_ACCESS_DENIED;
        }
        // The inner block lets go of the hook lock before the unlink and the logging. A failure
        // set by the hook is treated as EBUSY and takes the same path as a real one, rename
        // included.
        int err = 0;
        {
          std::lock_guard<std::mutex> lk(g_hookLock);
          if (g_deleteFails && g_deleteFails(entry)) err = EBUSY;
        }
        if (!err && unlinkat(dirFd, name, 0) != 0) err = errno;
        if (!err) {
          LogDelete(LOG_INFO, wide, " 文件删除成功");
          return ERROR_SUCCESS;
        }
        DWORD code = win32::ErrnoToWin32(err);
        BT_LOG(LOG_WARNING) << "basetool::CMisc::DeleteFolder"
                            << " " << wide << " 文件删除失败,错误码："
                            << static_cast<unsigned long>(code) << "\r\n";
        // An entry that cannot be removed is moved aside to free its name: "a.dll" becomes
        // "a.dll.error.{...}", with a new GUID so that names do not clash. The original error is
        // still returned, because the entry is still in the folder.
        std::wstring guid = NewGuidText();
        if (!guid.empty()) {
          std::string renamed = std::string(name) + ".error." + win32::FromWide(guid);
          if (renameat(dirFd, name, dirFd, renamed.c_str()) == 0)
            LogDelete(LOG_INFO, wide, (" 已改名为 " + renamed).c_str());
        }
        return code;
      },
      // Another file system mounted inside stays, and so do
      // the folders holding it.
      [](const std::string& mountPoint) {
        BT_LOG(LOG_WARNING) << "basetool::CMisc::DeleteFolder"
                            << " " << win32::FromNativePath(mountPoint)
                            << " 是挂载点，不进入，不删除"
                            << "\r\n";
      });
  bool gone = lstat(native.c_str(), &st) != 0;
  if (!gone) LogFoldersLeft(native, 0);
  return gone;
}

}  // namespace basetool
