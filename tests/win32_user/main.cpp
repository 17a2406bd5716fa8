// Runs the windowing tests with their own runtime folder, so the window
// registry shared between processes is this run's alone.
#include <gtest/gtest.h>

#include "ProcessFolders.h"

int main(int argc, char** argv) {
  if (zavo_test::SetUpProcessFolders("user-test").empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
