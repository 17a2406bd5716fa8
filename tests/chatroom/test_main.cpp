// Every chat test runs with its own home: the log and any user file land in
// a temporary folder that is removed afterwards.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ChatTestUtil.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string home = chattest::MakeTempFolder("chat-home");
  if (home.empty()) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("ZAVO_MACHINE_DIR", (home + "/machine").c_str(), 1);
  int rc = RUN_ALL_TESTS();
  chattest::RemoveTree(home);
  return rc;
}
