// Every variable the folders are mapped from points into one temporary
// folder, set before anything reads them; the folder goes at the end.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "TestEnv.h"
#include "UIlib.h"

namespace mftest {

namespace {
std::string g_root;
}

const char kWebHost[] = "https://web.test";

const std::string& Root() { return g_root; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string SettingsFile() { return g_root + "/home/.config/Zavo/orbo/Setting/settings.ini"; }
std::string HistoryFile() { return g_root + "/home/.config/Zavo/orbo/History/viewHistory.xml"; }

std::string PictureFile(const std::string& name) {
  const char* dir = getenv("ZAVO_PICTURE_DIR");
  return (dir && *dir ? std::string(dir) : g_root) + "/" + name;
}

void ResetUserFiles() {
  unlink(SettingsFile().c_str());
  unlink(HistoryFile().c_str());
}

}  // namespace mftest

int main(int argc, char** argv) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zavo-mainframe-XXXXXX";
  const char* root = mkdtemp(&tmpl[0]);
  if (!root) {
    std::perror("mkdtemp");
    return 1;
  }
  mftest::g_root = root;
  const char* names[][2] = {{"HOME", "home"},          {"XDG_DATA_HOME", "home/.local/share"},
                            {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_CACHE_HOME", "home/.cache"},
                            {"XDG_RUNTIME_DIR", "run"},    {"ZAVO_MACHINE_DIR", "machine"}};
  for (auto& n : names) {
    const std::string path = mftest::g_root + "/" + n[1];
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
    setenv(n[0], path.c_str(), 1);
  }
  setenv("ZAVO_WEB_HOST", mftest::kWebHost, 1);
  setenv("ZAVO_TEST_UPDATE_LOG", (mftest::g_root + "/update.log").c_str(), 1);
  DuiLib::CPaintManagerUI::SetResourcePath(
      DuiLib::Utf8ToWide(std::string(ZAVO_SOURCE_DIR) + "/skins/").c_str());
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::system(("rm -rf '" + mftest::g_root + "'").c_str());
  return rc;
}
