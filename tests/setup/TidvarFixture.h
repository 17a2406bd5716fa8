// A temporary installation for the uninstaller's tests: program folder with
// a fake client, shortcuts, registry entries, user data, chat logs, the
// HTTPS platform peer for the finish page and a plain statistics peer.
#pragma once

#include <windows.h>

#include <string>

#include "SetupTestEnv.h"
#include "UpdateFixture.h"
#include "basetool/CodePage.h"

namespace setup_test {

// Holds the paths and servers of one pretend machine. Start sets the paths and starts the servers;
// Install then fills the folders and registry and can be called again before each test.
struct TidvarWorld {
  std::string root, programFiles, install, sibling, outside, desktop, programs, userData, chatLogs;
  HttpsPeer peer;
  std::unique_ptr<zavo_peer::PlatformServer> stats;

  bool Start(const char* prefix) {
    root = MakeTempDir(prefix);
    // The folders are redirected before anything else, so that later registry and file work stays
    // below root.
    IsolateFolders(root);
    if (!peer.Start(root)) return false;
    stats.reset(new zavo_peer::PlatformServer());
    if (!stats->start()) return false;
    setenv("ZAVO_STATS_HOST", stats->baseUrl().c_str(), 1);
    programFiles = root + "/machine/ProgramFiles";
    install = programFiles + "/Zavo";
    // The name begins with the installation's own, so a removal that matched paths by the prefix
    // ".../Zavo" would hit this folder too.
    sibling = programFiles + "/Zavo2";
    outside = root + "/outside";
    desktop = root + "/home/Desktop";
    programs = root + "/machine/Programs";
    userData = root + "/machine/ProgramData/Zavo/orbo";
    chatLogs = root + "/home/.local/share/Zavo/orbo/log";
    return true;
  }
  ~TidvarWorld() {
    // The statistics server stops before the tree goes. The HTTPS peer is a member, so it stops
    // after this body, when its certificate folder is already removed.
    if (stats) stats->stop();
    RemoveTree(root);
  }

  // A fresh installation with everything the removal touches.
  void Install() {
    // Clears what the last test left in the program folder. The other folders are not emptied:
    // their files are rewritten, but extra ones stay.
    RemoveTree(install);
    MakeDirs(install + "/plugins", 0755);
    MakeDirs(sibling, 0755);
    MakeDirs(outside, 0755);
    MakeDirs(desktop, 0755);
    MakeDirs(programs + "/Zavo互动娱乐", 0755);
    MakeDirs(userData + "/Config", 0700);
    MakeDirs(chatLogs, 0700);
    // A failed copy ends Install without a report; Untouched is then false because the client is
    // missing.
    if (system(("cp '" ZAVO_TEST_BIN_DIR "/setup_fake_client' '" + install + "/Zavo'").c_str()) !=
        0)
      return;
    WriteFile(install + "/Tidvar", "uninstaller");
    WriteFile(install + "/plugins/OrboNetwork.so", "plugin");
    WriteFile(sibling + "/keep.txt", "sibling");
    WriteFile(outside + "/target.txt", "target");
    // symlink fails when the name exists, so it is freed first. The link leads out of the
    // installation, and target.txt shows whether a removal followed it.
    unlink((install + "/plugins/outside").c_str());
    if (symlink(outside.c_str(), (install + "/plugins/outside").c_str()) != 0) return;
    WriteFile(desktop + "/Zavo互动娱乐.lnk", "lnk");
    WriteFile(desktop + "/Zavo秀场.lnk", "lnk");
    // A shortcut of another program, beside the two that carry the product's name.
    WriteFile(desktop + "/other.lnk", "lnk");
    WriteFile(programs + "/Zavo互动娱乐/Zavo互动娱乐.lnk", "lnk");
    WriteFile(programs + "/Zavo互动娱乐/卸载Zavo互动娱乐.lnk", "lnk");
    WriteFile(userData + "/Config/ZavoConfig.ini", "[Config]\r\nChannelID=chan42\r\n");
    WriteFile(userData + "/settings.ini", "x");
    WriteFile(chatLogs + "/chatroom_2026_1_1_1_1_1.log", "chat");
    // Lacks the chatroom_ prefix of the log above, so a test can tell the two kinds apart.
    WriteFile(chatLogs + "/other.log", "other");
    SetMachineValue(L"InstallPath", basetool::Utf8ToUnicode(install));
    SetMachineValue(L"DisplayVersion", L"1.0.0.9");
    SetRunValue();
    SetBrowserEmulation();
    zavo_peer::Reply spread;
    // The address carries unescaped UTF-8 in its query, so whoever opens it meets non-ASCII text.
    spread.body =
        "{\"code\":\"000000\",\"msg\":\"ok\",\"obj\":{\"unload_finish\":\"https://www.zavo.live/"
        "bye?x=再见\"}}";
    peer.server->setReply("/c/spread.action", spread);
  }

  static void SetRunValue() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                        nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    const wchar_t v[] = L"/x/Zavo";
    // sizeof counts the terminator, which a REG_SZ value should include: 7 characters + 1.
    RegSetValueExW(key, L"Zavo", 0, REG_SZ, reinterpret_cast<const BYTE*>(v), sizeof v);
    RegCloseKey(key);
  }
  static void SetBrowserEmulation() {
    HKEY key = nullptr;
    // This value lives in the user's hive, unlike the Run value, which is under the machine's.
    // Creating a key that exists just opens it, so Install can repeat this.
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Internet "
                        L"Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION",
                        0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    DWORD v = 11000;
    RegSetValueExW(key, L"Zavo.exe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
  }
  // A missing key and a missing value both give false. Null type and data pointers ask just
  // whether the value exists.
  static bool HasValue(HKEY root, const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool present = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
  }
  static bool InstallKeyPresent() {
    return HasValue(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zavo",
                    L"InstallPath");
  }
  // Whether nothing of the installation was touched.
  bool Untouched() const {
    // Samples one item each of the program, plugins, desktop, user data and registry; the chat
    // logs, start menu and Run value need checks of their own.
    return Exists(install + "/Zavo") && Exists(install + "/plugins/OrboNetwork.so") &&
           Exists(desktop + "/Zavo互动娱乐.lnk") && Exists(userData + "/settings.ini") &&
           InstallKeyPresent();
  }
};

}  // namespace setup_test
