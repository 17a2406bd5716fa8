// Runs the kernel tests with HOME, the XDG folders and the machine folder in
// one temporary folder of the process that is removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ProcessFolders.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (zavo_test::SetUpProcessFolders("kernel-test").empty()) return 2;
  unsetenv("ZAVO_ACP");
  return RUN_ALL_TESTS();
}
