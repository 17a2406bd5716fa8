// The main of every test program that brings none of its own: its own user
// and runtime folders first, then the tests, which fail on a modal window
// they did not expect.
#include <gtest/gtest.h>

#include "ModalBoxes.h"
#include "ProcessFolders.h"

int main(int argc, char** argv) {
  if (zavo_test::SetUpProcessFolders().empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  zavo_test::FailOnUnexpectedModal();
  return RUN_ALL_TESTS();
}
