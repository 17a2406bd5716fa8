// Shared fixture pieces of the setup programs' tests: an isolated temporary
// root ($TMPDIR) for every folder the Win32 layer maps, the loopback
// platform server over HTTPS with its test CA, and small file helpers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "PlatformServer.h"
#include "ProcessFolders.h"
#include "TempFiles.h"

namespace setup_test {

// "<TMPDIR>/<prefix>XXXXXX" (the prefix ends in '-').
inline std::string MakeTempDir(const char* prefix) {
  std::string stem = prefix;
  if (!stem.empty() && stem.back() == '-') stem.pop_back();
  return zavo_test::MakeTempDir(stem);
}

inline void MakeDirs(const std::string& path, mode_t mode = 0700) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), mode);
}

// Points HOME, XDG_* and ZAVO_MACHINE_DIR below root.
inline void IsolateFolders(const std::string& root) { zavo_test::PointUserFoldersAt(root); }

inline void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  chmod(path.c_str(), mode);
}

using zavo_test::ReadFile;

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void RemoveTree(const std::string& path) {
  if (path.size() < 6) return;
  std::string cmd = "rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0) {}
}

// The HTTPS loopback server with its own CA; ZAVO_API_CA_FILE and
// ZAVO_API_HOST point at it while it lives.
struct HttpsPeer {
  std::string dir;
  std::unique_ptr<zavo_peer::PlatformServer> server;

  bool Start(const std::string& root) {
    dir = root + "/pki";
    MakeDirs(dir);
    if (!zavo_peer::MakeTestPki(dir)) return false;
    const zavo_peer::PlatformServer::Options o = zavo_peer::TlsOptions(dir);
    server.reset(new zavo_peer::PlatformServer(o));
    if (!server->start()) return false;
    setenv("ZAVO_API_CA_FILE", (dir + "/ca.pem").c_str(), 1);
    setenv("ZAVO_API_HOST", server->baseUrl().c_str(), 1);
    return true;
  }
  std::string Url(const std::string& path) const { return server->baseUrl() + path; }
  ~HttpsPeer() {
    if (server) server->stop();
  }
};

}  // namespace setup_test
