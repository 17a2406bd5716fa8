/*
 * Finds the folders and files the program uses and checks or creates folders. Program paths come
 * from the running executable's full path, cut after its last separator; user folders lie below
 * the application-data folder and are made when asked for. Folder results end in a separator, so a
 * file name can be appended directly, and an empty text means failure. The overloads with an out
 * parameter pass on what the returning ones give.
 */
#include "util/FilePathUtil.h"

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/module.h"

#include <cwchar>
#include <vector>

namespace Util {

namespace {

const wchar_t kProductFolder[] = L"Zavo/orbo/";
const wchar_t kLogFileName[] = L"Zavo";

// An empty path stays empty, so that a missing folder does not turn into the root "/".
std::wstring withSeparator(std::wstring path) {
  if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path += L'/';
  return path;
}

// A folder below the user's application-data folder, created when missing;
// empty when the data folder is unavailable or the folder cannot be made.
std::wstring userDataFolder(const wchar_t* leaf) {
  wchar_t base[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathW(nullptr, base, CSIDL_APPDATA, TRUE) || base[0] == L'\0')
    return std::wstring();
  // With base "/data" and leaf "Log" this gives "/data/Zavo/orbo/Log", and the next line adds the
  // last separator.
  std::wstring folder = withSeparator(base) + kProductFolder + leaf;
  folder = withSeparator(folder);
  if (!WinFile::CreateDirectoryUtil(folder)) return std::wstring();
  return folder;
}

}  // namespace

std::wstring FilePathUtil::GetExePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::wstring();
    // A path that was cut fills the whole buffer, so only a smaller count proves that the path is
    // complete. Otherwise the buffer doubles: with a MAX_PATH of 260 it grows to 520, 1040 and so
    // on up to 33280, where the search gives up.
    if (n < buf.size()) return std::wstring(buf.data(), n);
    if (buf.size() >= 32768) return std::wstring();
    buf.resize(buf.size() * 2);
  }
}

std::wstring FilePathUtil::GetAppBinDirectory() {
  std::wstring exe = GetExePath();
  size_t slash = exe.find_last_of(L"/\\");
  if (slash == std::wstring::npos) return std::wstring();
  // The separator is kept: "/opt/app/run" gives "/opt/app/".
  return exe.substr(0, slash + 1);
}

bool FilePathUtil::GetExeDirFilePath(const wchar_t* fileName, wchar_t* buffer, size_t bufferChars) {
  if (!buffer || bufferChars == 0) return false;
  buffer[0] = L'\0';
  std::wstring dir = GetAppBinDirectory();
  if (dir.empty()) return false;
  std::wstring path = dir + (fileName ? fileName : L"");
  // The extra one is the terminator. A path that does not fit leaves the buffer empty instead of
  // cut short.
  if (path.size() + 1 > bufferChars) return false;
  wmemcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

std::wstring FilePathUtil::GetExeDirFilePath(const std::wstring& fileName) {
  std::wstring dir = GetAppBinDirectory();
  return dir.empty() ? std::wstring() : dir + fileName;
}

std::wstring FilePathUtil::GetAppDataLogPath() { return userDataFolder(L"Log"); }
std::wstring FilePathUtil::GetAppLogFileName() { return kLogFileName; }
std::wstring FilePathUtil::GetAppDataConfigPath() { return userDataFolder(L"Config"); }
std::wstring FilePathUtil::GetSettingPath() { return userDataFolder(L"Setting"); }
std::wstring FilePathUtil::GetViewHistoryPath() { return userDataFolder(L"History"); }
std::wstring FilePathUtil::GetPictureCachePath() { return userDataFolder(L"PicCache"); }

void FilePathUtil::GetAppBinDirectory(std::wstring& out) { out = GetAppBinDirectory(); }
void FilePathUtil::GetExePath(std::wstring& out) { out = GetExePath(); }
void FilePathUtil::GetAppDataLogPath(std::wstring& out) { out = GetAppDataLogPath(); }
void FilePathUtil::GetAppLogFileName(std::wstring& out) { out = GetAppLogFileName(); }
void FilePathUtil::GetAppDataConfigPath(std::wstring& out) { out = GetAppDataConfigPath(); }
void FilePathUtil::GetSettingPath(std::wstring& out) { out = GetSettingPath(); }
void FilePathUtil::GetViewHistoryPath(std::wstring& out) { out = GetViewHistoryPath(); }
void FilePathUtil::GetPictureCachePath(std::wstring& out) { out = GetPictureCachePath(); }

bool WinFile::IsDirectoryExists(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool WinFile::FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WinFile::CreateDirectoryUtil(const std::wstring& path) {
  if (path.empty()) return false;
  if (IsDirectoryExists(path)) return true;
  int rc = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  // "Already exists" counts as success because another process may have made the folder since the
  // check above. The last check refuses a name that is taken by something other than a folder.
  return (rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS) && IsDirectoryExists(path);
}

}  // namespace Util
