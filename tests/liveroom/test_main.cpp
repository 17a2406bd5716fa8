/*
 * Runs the suite's tests around one shared World, started before the first and stopped after the
 * last.
 */
#include <gtest/gtest.h>

#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "RoomTestEnv.h"

namespace {
class Env final : public ::testing::Environment {
 public:
  // If this assertion fails, gtest runs no tests but still calls TearDown.
  void SetUp() override { ASSERT_TRUE(roomtest::World::Get().Start()); }
  void TearDown() override { roomtest::World::Get().Stop(); }
};
}  // namespace

int main(int argc, char** argv) {
  if (zavo_test::SetUpProcessFolders("liveroom").empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  zavo_test::FailOnUnexpectedModal();
  ::testing::AddGlobalTestEnvironment(new Env);
  return RUN_ALL_TESTS();
}
