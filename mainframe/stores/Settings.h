// The per-user settings file "settings.ini" (UTF-16LE, read and written
// through the profile functions on every access), the stored login token,
// the channel id of the installation, the start-up entry and the version
// text. UI thread only.
#pragma once

#include <string>

namespace mainframe {

// The settings file's full path, creating its folder and an empty UTF-16LE
// file (the two bytes FF FE) when missing; empty when that fails.
std::wstring GetSettingsFilePath();
// Creates (or opens) the file and writes the UTF-16LE mark.
bool CreateUnicodeMarkFile(const std::wstring& path);

void SetAutoLogin(bool on);
bool GetAutoLogin();
void SetHideWhenClose(bool on);
bool GetHideWhenClose();
void SetTipsWhenClose(bool on);
bool GetTipsWhenClose();

bool WriteSettingValue(const std::wstring& section, const std::wstring& key,
                       const std::wstring& value);
bool ReadSettingValue(const std::wstring& section, const std::wstring& key, std::wstring* value);

// The token is narrow text in the system code page. It is stored protected
// for the current user; a stored value that is not in that form is taken as
// the token itself.
void SaveLoginToken(const std::string& token);
std::string LoadLoginToken();
void ClearLoginToken();

// "Config"/"ChannelID" of "OrboConfig.ini" in the configuration folder.
std::wstring ReadChannelId();

bool IsAutoRunEnabled(const wchar_t* programPath);
bool SetAutoRun(const wchar_t* programPath, bool on);

// "a.b.c.d" of the program file; empty without a version.
std::wstring GetProgramVersionText();

}  // namespace mainframe
