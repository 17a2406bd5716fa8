/*
 * Reads and writes small per-user values in an ini file, going to the file on each access so that
 * a change is seen by the next read. Switches and text values first ask GetSettingsFilePath, which
 * makes the folder and the file when needed and gives an empty path on failure. The login token
 * travels through the same text values, encrypted and then Base64 encoded. The channel id comes
 * from a separate ini file, and the start-up entry lives in the registry.
 */
#include "stores/Settings.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwctype>
#include <vector>

#include "util/FilePathUtil.h"
#include "util/Security.h"
#include "util/StringEncoding.h"
#include "util/UtilVersion.h"

namespace mainframe {

namespace {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"Zavo";
const int kValueChars = 1023;

bool FileExists(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteSwitch(const wchar_t* key, bool on) {
  const std::wstring path = GetSettingsFilePath();
  if (path.empty()) return;
  WritePrivateProfileStringW(L"Setting", key, on ? L"1" : L"0", path.c_str());
}

// A missing key reads as 1, thus as on; whenUnavailable counts only when there is no file to ask.
// With a new file GetAutoLogin gives true, and without a file false.
bool ReadSwitch(const wchar_t* key, bool whenUnavailable) {
  const std::wstring path = GetSettingsFilePath();
  if (path.empty()) return whenUnavailable;
  return GetPrivateProfileIntW(L"Setting", key, 1, path.c_str()) == 1;
}

}  // namespace

bool CreateUnicodeMarkFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The mark makes the profile functions keep the file in UTF-16; without it they would write in
  // the system code page and lose characters outside it.
  const unsigned char mark[2] = {0xFF, 0xFE};
  DWORD written = 0;
  const BOOL ok = WriteFile(file, mark, 2, &written, nullptr);
  CloseHandle(file);
  return ok && written == 2;
}

std::wstring GetSettingsFilePath() {
  const std::wstring folder = Util::FilePathUtil::GetSettingPath();
  if (folder.empty()) return std::wstring();
  if (!Util::WinFile::IsDirectoryExists(folder) && !Util::WinFile::CreateDirectoryUtil(folder)) {
    return std::wstring();
  }
  const std::wstring path = folder + L"settings.ini";
  if (FileExists(path)) return path;
  return CreateUnicodeMarkFile(path) ? path : std::wstring();
}

void SetAutoLogin(bool on) { WriteSwitch(L"autologin", on); }
bool GetAutoLogin() { return ReadSwitch(L"autologin", false); }
void SetHideWhenClose(bool on) { WriteSwitch(L"hidewhenclose", on); }
bool GetHideWhenClose() { return ReadSwitch(L"hidewhenclose", true); }
void SetTipsWhenClose(bool on) { WriteSwitch(L"tipswhenclose", on); }
bool GetTipsWhenClose() { return ReadSwitch(L"tipswhenclose", true); }

bool WriteSettingValue(const std::wstring& section, const std::wstring& key,
                       const std::wstring& value) {
  const std::wstring path = GetSettingsFilePath();
  if (path.empty()) return false;
  return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str()) == 1;
}

bool ReadSettingValue(const std::wstring& section, const std::wstring& key, std::wstring* value) {
  const std::wstring path = GetSettingsFilePath();
  if (path.empty() || !value) return false;
  wchar_t buffer[kValueChars + 1] = {};
  const DWORD read = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer,
                                              kValueChars, path.c_str());
  *value = buffer;
  // A value too long for the buffer comes back cut to 1022 characters, the size passed less one,
  // so a count above 1020 is reported as false. The caller's value is set all the same.
  return read <= 1020;
}

void SaveLoginToken(const std::string& token) {
  DATA_BLOB in{static_cast<DWORD>(token.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  DATA_BLOB out{};
  std::wstring stored;
  // No extra entropy goes in, so LoadLoginToken must pass none either. On failure stored stays
  // empty and replaces an earlier token.
  if (CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    stored =
        Util::StringEncoding::utf8ToUnicode(Util::CUtilBase64::encode64(out.pbData, out.cbData));
    LocalFree(out.pbData);
  }
  // Never written in the clear: without protection nothing is stored.
  WriteSettingValue(L"Token", L"ppinf", stored);
}

std::string LoadLoginToken() {
  std::wstring stored;
  ReadSettingValue(L"Token", L"ppinf", &stored);
  if (stored.empty()) return std::string();
  std::string blob;
  if (Util::CUtilBase64::decode64(Util::StringEncoding::unicodeToUtf8(stored), blob) &&
      !blob.empty()) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(&blob[0])};
    DATA_BLOB out{};
    if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                           &out)) {
      // The decrypted bytes carry no terminating zero of their own, so the length is passed along;
      // they are the bytes SaveLoginToken was given, with no change of encoding.
      std::string token(reinterpret_cast<const char*>(out.pbData), out.cbData);
      LocalFree(out.pbData);
      return token;
    }
  }
  return Util::StringEncoding::unicodeToMbcs(stored);
}

// An empty value, unlike a null one, keeps the key; LoadLoginToken takes it as no token.
void ClearLoginToken() { WriteSettingValue(L"Token", L"ppinf", L""); }

std::wstring ReadChannelId() {
  const std::wstring path = Util::FilePathUtil::GetAppDataConfigPath() + L"OrboConfig.ini";
  wchar_t buffer[kValueChars + 1] = {};
  GetPrivateProfileStringW(L"Config", L"ChannelID", L"BBWQOG-5987", buffer, kValueChars,
                           path.c_str());
  return buffer;
}

bool IsAutoRunEnabled(const wchar_t* programPath) {
  if (!programPath || !FileExists(programPath)) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // The whole value is read: a fixed 260-byte buffer holds only 130 UTF-16
  // units, less than a long program path.
  DWORD type = 0, size = 0;
  bool found = false;
  if (RegQueryValueExW(key, kRunValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      size > 0 && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // Registry text need not end with a zero, so one unit more is allocated and zeroed. An odd
    // size fits too: 5 bytes give 3 units, which hold 6.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    if (RegQueryValueExW(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &got) == ERROR_SUCCESS) {
      std::wstring value(data.data());
      std::wstring path(programPath);
      for (auto& c : value) c = towlower(c);
      for (auto& c : path) c = towlower(c);
      // SetAutoRun stores the path in quotation marks, so the path is looked for inside the value
      // instead of being compared with it.
      found = value.find(path) != std::wstring::npos;
    }
  }
  RegCloseKey(key);
  return found;
}

bool SetAutoRun(const wchar_t* programPath, bool on) {
  if (!programPath || !FileExists(programPath)) return false;
  HKEY key = nullptr;
  // Writing under HKEY_LOCAL_MACHINE normally needs administrator rights; without them the call
  // fails and the result is false.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok;
  if (on) {
    wchar_t value[1024] = {};
    swprintf(value, 1024, L"\"%ls\"", programPath);
    const DWORD bytes = static_cast<DWORD>(wcslen(value) * sizeof(wchar_t));
    ok = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) ==
         ERROR_SUCCESS;
  } else {
    // Deleting a value that is not there is an error, so switching off twice gives false the
    // second time.
    ok = RegDeleteValueW(key, kRunValue) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

std::wstring GetProgramVersionText() {
  Util::UtilVersion version;
  if (!version.Read(Util::FilePathUtil::GetExePath().c_str())) return std::wstring();
  return version.GetVersionString(-1);
}

}  // namespace mainframe
