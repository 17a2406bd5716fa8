#include "Launcher.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "ClientReport.h"
#include "CrashSetup.h"
#include "IAppCore.h"
#include "IMsgQueue.h"
#include "IOrboMainFrame.h"
#include "IPluginMagr.h"
#include "LauncherCommon.h"
#include "LogConfig.h"
#include "LogSetting.h"
#include "MessageLoop.h"
#include "PluginXmlReader.h"
#include "StatReport.h"
#include "UiSetup.h"
#include "util/FilePathUtil.h"
#include "util/Log.h"

namespace {

const wchar_t kMutexName[] = L"ZAVO_LIVE_SINGLETON_{5C3A9E71-2B64-4d1f-9A0E-7F41C2D86B13}";
const wchar_t kMainWindowClass[] = L"MainOrboWindow";

#define LAUNCHER_LOG(level) ORBO_LOG_SRC(level, "ORBO", "Orbo") << "wWinMain"

// The exit code of a start that could show no window.
const int kExitNoWindow = 1;

// A start that fails before any window: on standard error (there is no
// window to show it in) and in the launcher's log when it is on.
void ReportStartFailure(const char* what) {
  std::fprintf(stderr, "Zavo: start failed: %s\n", what);
  LAUNCHER_LOG(3) << " | start failed: " << what;
}

// The application core library and the core taken from it.
class AppCoreLibrary {
 public:
  bool Load() {
    m_module = LoadLibraryW(L"OrboAppCore.dll");
    if (m_module == nullptr) return false;
    auto create = reinterpret_cast<PFN_Instance_CreateIAppCore>(
        GetProcAddress(m_module, "Instance_CreateIAppCore"));
    if (create == nullptr) return false;
    m_core = create();
    return m_core != nullptr;
  }
  IAPP_interface::IAppCore* Core() const { return m_core; }
  void DestroyCore() {
    if (m_core == nullptr || m_module == nullptr) return;
    auto destroy = reinterpret_cast<PFN_Instance_DestroyIAppCore>(
        GetProcAddress(m_module, "Instance_DestroyIAppCore"));
    if (destroy != nullptr) destroy();
  }
  void Release() {
    DestroyCore();
    m_core = nullptr;
    if (m_module != nullptr) FreeLibrary(m_module);
    m_module = nullptr;
  }

 private:
  HMODULE m_module = nullptr;
  IAPP_interface::IAppCore* m_core = nullptr;
};

// The process's one message queue, registered as "core_msgqueue" from before
// the first plug-in starts until after the plug-ins are shut down.
class CoreMsgQueue {
 public:
  void Register(IAPP_interface::IAppCore* core) {
    m_core = core;
    m_queue.reset(new IAPP_msgqueue::CMsgQueue);
    m_cookie = core->RegisterComponent(L"core_msgqueue",
                                       static_cast<IAPP_msgqueue::IMsgQueue*>(m_queue.get()));
  }
  void Unregister() {
    if (m_cookie != nullptr && m_core != nullptr) m_core->UnregisterComponent(m_cookie);
    m_cookie = nullptr;
    m_queue.reset();
  }

 private:
  IAPP_interface::IAppCore* m_core = nullptr;
  std::unique_ptr<IAPP_msgqueue::CMsgQueue> m_queue;
  void* m_cookie = nullptr;
};

bool IsAbsolutePath(const std::wstring& path) {
  return !path.empty() && (path[0] == L'/' || path[0] == L'\\');
}

}  // namespace

bool DeleteGiftCache(const std::wstring& pictureCachePath) {
  if (!IsAbsolutePath(pictureCachePath)) return false;
  std::wstring folder = pictureCachePath;
  if (folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
  folder += L"gifts";
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  std::vector<wchar_t> from(folder.begin(), folder.end());
  from.push_back(L'\0');
  from.push_back(L'\0');  // the list of paths ends with an empty one
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.data();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  return SHFileOperationW(&op) == 0;
}

int LauncherMain(HINSTANCE instance) {
  // One instance per user; a second one brings the first to the front.
  SingletonMutex singleton = CreateSingletonMutex(kMutexName);
  if (!singleton.firstInstance) {
    if (HWND hwnd = FindWindowW(kMainWindowClass, nullptr)) {
      ShowWindow(hwnd, SW_RESTORE);
      SetForegroundWindow(hwnd);
    }
    ReleaseSingletonMutex(singleton);
    return 1;
  }
  if (RelaunchElevatedIfNeeded() != ELEVATION_CONTINUE) {
    OutputDebugStringA("not administrator\r\n");
    ReleaseSingletonMutex(singleton);
    return 1;
  }
  // Installed before anything else is loaded, so any crash is reported.
  bool crashInstalled = false;
  InstallCrashReport(crashInstalled);
  auto leave = [&](AppCoreLibrary& library, int code) {
    library.Release();
    if (crashInstalled) UninstallCrashReport();
    ReleaseSingletonMutex(singleton);
    return code;
  };
  AppCoreLibrary library;
  if (!library.Load()) return leave(library, 1);
  IAPP_interface::IAppCore* core = library.Core();
  CLogConfig& logConfig = CLogConfig::Instance();
  logConfig.Register(core);
  CoreMsgQueue queue;
  queue.Register(core);
  // Shut-down of everything registered so far, before the core goes.
  auto leaveRegistered = [&](int code) {
    library.DestroyCore();
    queue.Unregister();
    logConfig.Unregister();
    return leave(library, code);
  };
  // UI kit: program folder, skin archive, animated-button unpack folder.
  const std::wstring pictureCache = Util::FilePathUtil::GetPictureCachePath();
  const std::wstring buttonGif =
      pictureCache.empty() ? std::wstring() : pictureCache + L"buttongif/";
  if (!buttonGif.empty() && !Util::WinFile::IsDirectoryExists(buttonGif)) {
    Util::WinFile::CreateDirectoryUtil(buttonGif);
  }
  if (!SetupUiKit(instance, Util::FilePathUtil::GetAppBinDirectory(), buttonGif)) {
    // Without its skin the client has nothing to show: a failed start, said so.
    ReportStartFailure("the skin archive orbo.ui in the program folder cannot be opened");
    return leaveRegistered(kExitNoWindow);
  }
  if (FAILED(CoInitialize(nullptr))) return leaveRegistered(0);
  auto leaveCom = [&](int code) {
    library.DestroyCore();
    queue.Unregister();
    logConfig.Unregister();
    CoUninitialize();
    return leave(library, code);
  };
  std::vector<IAPP_interface::PluginItem> items;
  {
    IAPP_interface::CPluginXmlReader reader(core);
    if (!reader.Load(Util::FilePathUtil::GetExeDirFilePath(L"OBPlugin.xml"), items, L"")) {
      ReportStartFailure(
          ("the plug-in list OBPlugin.xml in the program folder " + reader.Error()).c_str());
      return leaveCom(kExitNoWindow);
    }
  }
  // Every item is tried; any failure ends the start without a window.
  size_t failed = 0;
  for (const IAPP_interface::PluginItem& item : items) {
    void* p = nullptr;
    if (core->QueryComponent(L"core_pluginmagr", &p) != 0 || p == nullptr) {
      ++failed;
      continue;
    }
    const std::wstring path = Util::FilePathUtil::GetExeDirFilePath(item.file);
    if (static_cast<IAPP_interface::IPluginMagr*>(p)->LoadPlugin(path.c_str()) != 0) ++failed;
  }
  if (failed > 0) {
    ReportStartFailure((std::to_string(failed) + " of the " + std::to_string(items.size()) +
                        " plug-ins in OBPlugin.xml could not be started")
                           .c_str());
    return leaveCom(kExitNoWindow);
  }
  // The launcher's own log, when the plug-in list switches it on.
  CLogSetting logSetting(core);
  if (logSetting.ShowLog(L"Orbo")) {
    Util::Log::initialize(136, logSetting.GetLogLevel(), "Orbo", logSetting.GetLogFilePath(),
                          nullptr);
  }
  LAUNCHER_LOG(7) << " | begin Orbo.";
  SetReportCore(core);
  {
    void* p = nullptr;
    if (core->QueryComponent(L"core_OrboMainFrame", &p) == 0) {
      auto* frame = static_cast<IOrboMainFrame*>(p);
      frame->ShowMainWindow();
      // A skin whose main window cannot be built leaves nothing on the
      // screen: the start failed, and says so rather than ending with 0.
      if (frame->GetHWND() == nullptr) {
        ReportStartFailure(
            "the main window cannot be created (is the skin archive orbo.ui damaged?)");
        SetReportCore(nullptr);
        return leaveCom(kExitNoWindow);
      }
    }
  }
  const int64_t startTime = static_cast<int64_t>(std::time(nullptr));
  ReportClientEvent(PV_CLIENT_START, 0);
  const int code = RunMessageLoop(core);
  LAUNCHER_LOG(7) << " | end Orbo.";
  DeleteGiftCache(pictureCache);
  ReportClientEvent(PV_CLIENT_EXIT, static_cast<int64_t>(std::time(nullptr)) - startTime);
  LAUNCHER_LOG(7) << " | Zavo.exe 程序退出。";
  // Handlers get event 0, plug-ins stop in reverse order; then the queue goes.
  library.DestroyCore();
  SetReportCore(nullptr);
  queue.Unregister();
  logConfig.Unregister();
  CoUninitialize();
  return leave(library, code);
}
