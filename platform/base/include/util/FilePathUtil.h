// Where the client keeps its files. Wide texts; every folder ends with a path
// separator and is created when it is missing. The user's folders live under
// the known application-data folder (Windows' CSIDL_APPDATA, mapped by the
// win32 layer to the XDG data folder), in "Zavo/orbo/...":
//   GetAppDataLogPath     .../Zavo/orbo/Log/
//   GetAppDataConfigPath  .../Zavo/orbo/Config/
//   GetSettingPath        .../Zavo/orbo/Setting/
//   GetViewHistoryPath    .../Zavo/orbo/History/
//   GetPictureCachePath   .../Zavo/orbo/PicCache/
// GetAppBinDirectory is the folder of the running program.
#pragma once

#include <cstddef>
#include <string>

namespace Util {

class FilePathUtil {
 public:
  // Folder of the running program, ending with a separator.
  static std::wstring GetAppBinDirectory();
  static void GetAppBinDirectory(std::wstring& out);
  // Full path of the running program.
  static std::wstring GetExePath();
  static void GetExePath(std::wstring& out);
  // The program folder followed by fileName, into a caller buffer of
  // bufferChars characters (at least 260). False, with an empty buffer, when
  // the result does not fit.
  static bool GetExeDirFilePath(const wchar_t* fileName, wchar_t* buffer, size_t bufferChars = 260);
  static std::wstring GetExeDirFilePath(const std::wstring& fileName);

  // Each folder below is empty when the user's data folder is unavailable.
  static std::wstring GetAppDataLogPath();
  static void GetAppDataLogPath(std::wstring& out);
  // The application's log file name without folder and extension ("Zavo").
  static std::wstring GetAppLogFileName();
  static void GetAppLogFileName(std::wstring& out);
  static std::wstring GetAppDataConfigPath();
  static void GetAppDataConfigPath(std::wstring& out);
  static std::wstring GetSettingPath();
  static void GetSettingPath(std::wstring& out);
  static std::wstring GetViewHistoryPath();
  static void GetViewHistoryPath(std::wstring& out);
  static std::wstring GetPictureCachePath();
  static void GetPictureCachePath(std::wstring& out);
};

class WinFile {
 public:
  // Paths accept '\\' and '/'.
  static bool IsDirectoryExists(const std::wstring& path);
  static bool FileExists(const std::wstring& path);
  // Creates the folder and any missing parents; true when it exists afterwards.
  static bool CreateDirectoryUtil(const std::wstring& path);
};

}  // namespace Util
