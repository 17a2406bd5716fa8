// Every chat test runs with its own home: the log and any user file land in
// the process's temporary folders, removed afterwards.
#include <gtest/gtest.h>

#include "ProcessFolders.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (zavo_test::SetUpProcessFolders("chat-home").empty()) return 1;
  return RUN_ALL_TESTS();
}
