// Runs the kernel tests with HOME, the XDG folders and the machine folder in
// one temporary folder that is removed afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "test_util.h"

namespace kt {
void SetRoot(const std::string& root);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zavo-kernel-test-XXXXXX";
  if (!mkdtemp(&pattern[0])) return 2;
  kt::SetRoot(pattern);
  const std::string home = pattern + "/home";
  const std::string runtime = pattern + "/runtime";
  mkdir(home.c_str(), 0700);
  mkdir(runtime.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("ZAVO_MACHINE_DIR", (pattern + "/machine").c_str(), 1);
  unsetenv("ZAVO_ACP");
  int rc = RUN_ALL_TESTS();
  win32::DeleteTree(kt::Wide(pattern).c_str());
  return rc;
}
