// A temporary installation for the updater's tests: the installation key,
// a fake client "Zavo" (a compiled program: a script's program path would be
// its interpreter), the HTTPS platform peer serving the version reply and a
// fake package (a script recording its arguments).
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "SetupTestEnv.h"
#include "basetool/CodePage.h"

namespace setup_test {

using zavo_peer::Sha256Hex;

inline bool SetMachineValue(const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zavo", 0, nullptr,
                      0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

inline bool SetMachineNumber(const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zavo", 0, nullptr,
                      0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS r =
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

inline void DeleteMachineValue(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zavo", 0, KEY_WRITE,
                    &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

struct UpdateWorld {
  std::string root, install, orbo;
  HttpsPeer peer;
  std::string package;  // bytes of the fake package

  bool Start(const char* prefix) {
    root = MakeTempDir(prefix);
    IsolateFolders(root);
    install = root + "/machine/ProgramFiles/Zavo";
    MakeDirs(install, 0755);
    orbo = root + "/machine/ProgramData/Zavo/orbo";
    if (!peer.Start(root)) return false;
    // The fake client: a real program file that runs until killed.
    if (system(("cp '" ZAVO_TEST_BIN_DIR "/setup_fake_client' '" + install + "/Zavo'").c_str()) !=
        0)
      return false;
    setenv("ZAVO_FAKE_CLIENT_LOG", (root + "/client-started").c_str(), 1);
    SetMachineValue(L"InstallPath", basetool::Utf8ToUnicode(install));
    SetMachineValue(L"DisplayVersion", L"1.0.0.9");
    package = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + root + "/package-ran'\n";
    return true;
  }
  ~UpdateWorld() { RemoveTree(root); }

  // Starts of the fake client so far, one line each.
  std::string ClientStarts() const { return ReadFile(root + "/client-started"); }
  bool PackageRan() const { return Exists(root + "/package-ran"); }
  std::string PackageArgs() const { return ReadFile(root + "/package-ran"); }

  // The version reply; overrides replace or add keys of "obj" (raw JSON values).
  std::string VersionReply(int type, const std::string& url, const std::string& extra = "",
                           bool withCheck = true) const {
    std::string obj = "\"type\":" + std::to_string(type) + ",\"versionNo\":\"1.0.0.10\"," +
                      "\"content\":\"第一行{n}第二行{n}第三行\",\"versionUrl\":\"" + url + "\"";
    if (withCheck)
      obj += ",\"versionSize\":" + std::to_string(package.size()) + ",\"versionSha256\":\"" +
             Sha256Hex(package) + "\"";
    if (!extra.empty()) obj += "," + extra;
    return "{\"code\":\"000000\",\"msg\":\"ok\",\"obj\":{" + obj + "}}";
  }

  void Serve(int type, const std::string& extra = "", bool withCheck = true) {
    zavo_peer::Reply version;
    version.body = VersionReply(type, peer.Url("/pkg/ZavoSetup-1.0.0.10.exe"), extra, withCheck);
    peer.server->setReply("/c/getCurVersion.action", version);
    zavo_peer::Reply pkg;
    pkg.body = package;
    pkg.contentType = "application/octet-stream";
    peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", pkg);
  }
  std::string StoredPackage() const { return orbo + "/ZavoSetup-1.0.0.10.exe"; }
};

}  // namespace setup_test
