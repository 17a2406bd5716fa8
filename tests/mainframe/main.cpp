// Every variable the folders are mapped from points into the process's own
// temporary folder, set before anything reads them; the folder goes at the end.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "TestEnv.h"
#include "UIlib.h"
#include "win32/process.h"

namespace mftest {

namespace {
// Holds the state and helpers that the test suites of this process share, and starts them. main
// fills g_root first, because the settings, history and picture paths are built from it at the
// time of the call and would otherwise begin at the file system's root. An empty root ends the run
// with exit code 1 before a suite starts.
std::string g_root;
}

const char kWebHost[] = "https://web.test";

const std::string& Root() { return g_root; }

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
  // A variable that is set but empty counts as unset, so the name goes under the test root.
  return (dir && *dir ? std::string(dir) : g_root) + "/" + name;
}

void ResetUserFiles() {
  unlink(SettingsFile().c_str());
  unlink(HistoryFile().c_str());
}

std::vector<std::wstring> g_opened;

void RecordBrowserOpens() {
  // Cleared first, so a caller sees just the addresses opened after its call.
  g_opened.clear();
  win32::SetBrowserOpener(
      [](const std::wstring& address, void*) {
        g_opened.push_back(address);
        return true;
      },
      nullptr);
}

}  // namespace mftest

int main(int argc, char** argv) {
  mftest::g_root = zavo_test::SetUpProcessFolders("mainframe");
  if (mftest::g_root.empty()) return 1;
  setenv("ZAVO_WEB_HOST", mftest::kWebHost, 1);
  // setenv copies the text, so the temporary string may end with this statement.
  setenv("ZAVO_TEST_UPDATE_LOG", (mftest::g_root + "/update.log").c_str(), 1);
  DuiLib::CPaintManagerUI::SetResourcePath(
      DuiLib::Utf8ToWide(std::string(ZAVO_SOURCE_DIR) + "/skins/").c_str());
  ::testing::InitGoogleTest(&argc, argv);
  zavo_test::FailOnUnexpectedModal();
  return RUN_ALL_TESTS();
}
