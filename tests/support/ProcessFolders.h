// Each test process gets its own user and runtime folders: HOME, the XDG
// folders, the machine folder and the runtime folder where the window
// stand-in publishes the windows other processes of the user may find. Two
// test processes running at the same time then never see each other's
// windows, settings or logs. Child processes inherit them.
#pragma once

#include <string>

namespace zavo_test {

// Makes "<TempRoot>/zavo-<name>-XXXXXX" with home/, home/.config,
// home/.local/share, home/.cache, run/ and machine/ (all 0700), points
// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and
// ZAVO_MACHINE_DIR at them, and removes the folder when the process exits.
// Call it first thing in main, before anything reads them; later calls
// return the same folder. Returns "" when the folder cannot be made.
const std::string& SetUpProcessFolders(const char* name = "test");

// The folder made by SetUpProcessFolders ("" before).
const std::string& ProcessRoot();

// Points the same variables at the same folders below `root` (made, 0700),
// for a test that wants a world of its own inside the process.
void PointUserFoldersAt(const std::string& root);

}  // namespace zavo_test
