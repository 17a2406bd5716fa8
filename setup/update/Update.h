// The updater's worker: the version check, the package download and its
// check, the installation run, the client's restart and the watch over the
// running client.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "basetool/Downloader.h"

// Window messages of the updater window.
#define WM_UPDATE_ACTIVATE 0x0409  // a second updater asks the first to show itself
#define WM_UPDATE_CHECKED 0x0410   // wParam 1 automatic / 0 manual, lParam 1 newer / 0 none
#define WM_UPDATE_PROGRESS 0x4400  // lParam: 0..99 downloading, 100 installed
#define WM_UPDATE_FAILED 0x4401    // lParam: new std::wstring error text, freed by the receiver

extern const wchar_t kUpdateFailedCheck[];  // "更新包校验失败"

class CUpdate {
 public:
  // What a package download may cost, from values of the installation key
  // (REG_DWORD; missing or 0: the default): "UpdateMaxPackageBytes" (a
  // larger announced package is refused before anything is fetched),
  // "UpdateMinBytesPerSecond" and "UpdateSlowSeconds" (a download that moves
  // fewer bytes a second than that for that long is given up).
  struct DownloadBounds {
    int64_t maxPackageBytes = 512LL << 20;
    long minBytesPerS = 1024;
    long slowWindowS = 60;
  };
  // Ranges the values are held to.
  static constexpr int64_t kMaxPackageBytesLimit = 2LL << 30;
  static constexpr int64_t kMinBytesPerSLimit = 1 << 20;
  static constexpr int64_t kSlowWindowSRange[2] = {1, 3600};
  static DownloadBounds ReadDownloadBounds();
  // The rate a download of size bytes must keep: the set minimum, or
  // enough to move the progress by a percent each window when more.
  static long MinBytesPerSFor(const DownloadBounds& b, int64_t size);
  // Whether a folder entry is a download of ours that never finished:
  // "<package name>.download.{GUID}".
  static bool IsPartialDownloadName(const std::string& name);

  CUpdate();
  ~CUpdate();
  CUpdate(const CUpdate&) = delete;
  CUpdate& operator=(const CUpdate&) = delete;

  void SetWindow(HWND hwnd);
  HWND GetWindow();

  // Asks the platform; true when the reply announces a newer version.
  bool HasNewVersion();
  // Windowed: download, check, install (download thread).
  bool Download();
  // Silent: download and check only (UI thread, no window).
  bool DownloadSilently();
  // Checks the stored package against the reply again and runs it with
  // "update_silence", waiting. False when it did not run.
  bool Setup();
  bool CallClient();
  std::wstring GetInstalledVersion();
  std::wstring GetInstallPath();
  static bool IsNewer(const std::wstring& installed, const std::wstring& server);
  void OnDownload(const std::wstring& url, const std::wstring& file, int percent);
  void SetSilenceUpdate();
  bool HasSilenceUpdate();

  // The watch over the installation's client: when every instance ended,
  // onClientExit runs (default: the process exits with 1).
  void StartMonitor();
  void StopMonitor();  // idempotent
  // Ends every running instance of the installation's client; how many.
  int EndClient();
  // The installation's client program (native path resolved), empty when none.
  std::wstring ClientPath();

  // Stops and forgets the current downloader (closing the window).
  void StopDownload();

  int GetType() const { return m_type; }
  const std::wstring& GetServerVersion() const { return m_serverVersion; }
  const std::wstring& GetContent() const { return m_content; }
  const std::wstring& GetUrl() const { return m_url; }
  // Where the checked package is kept ("Zavo/orbo/<name>").
  std::wstring GetPackagePath() const;
  // The package's file name: the URL path's last segment when plain, else
  // "update_package".
  static std::wstring PackageName(const std::wstring& url);

  std::function<void()> onClientExit;
  // Runs on the watch's thread once it has looked for the clients: how many
  // it holds (0: none ran, and the watch ends at once). A client that ended
  // before is not reported.
  std::function<void(size_t)> onWatching;

 private:
  // Checks what the reply announced (https URL, size, digest) and the
  // package folder; false with the reason logged.
  bool AnnouncedPackageUsable();
  bool PackageFolderSafe(std::wstring* folder);
  // Removes what downloads ended from outside (the updater ends with the
  // client) left in the package folder: our own partial files only, never
  // through a link.
  void RemovePartialDownloads(const std::wstring& folder);
  // Whether the file holds exactly the announced package.
  bool FileMatches(const std::wstring& path);
  // Download into a fresh temporary file, check, move into place. *error
  // gets the text to show.
  bool FetchPackage(bool windowed, std::wstring* error);
  void ReportFailure(const std::wstring& text);
  void MonitorThread(HANDLE stopEvent);

  std::mutex m_lock;  // window, current downloader, monitor
  HWND m_hwnd = nullptr;
  basetool::CDownloader* m_current = nullptr;
  int m_type = 3;
  std::wstring m_url, m_content, m_serverVersion;
  int64_t m_size = -1;
  DownloadBounds m_bounds;
  std::string m_sha256;  // lower-case hex
  HANDLE m_stopEvent = nullptr;
  std::thread m_monitor;
};
