// Shared set-up of the main-window tests: isolated folders, the web host,
// the skins and small helpers.
#pragma once

#include <string>
#include <vector>

#include "TempFiles.h"
namespace mftest {

// The temporary root whose folders HOME and the XDG variables point into.
const std::string& Root();
// The web host the tests configure ("https://web.test").
extern const char kWebHost[];
using zavo_test::ReadFile;
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
std::string SettingsFile();
std::string HistoryFile();
// Removes the settings and history files (each test starts without them).
void ResetUserFiles();
// Where a test leaves a window's picture: the folder ZAVO_PICTURE_DIR names
// (to look at them after the run), else the temporary root.
std::string PictureFile(const std::string& name);
// The addresses the program asked the browser to open since the last
// RecordBrowserOpens, which records them there instead of opening them.
extern std::vector<std::wstring> g_opened;
void RecordBrowserOpens();

}  // namespace mftest
