#include <gtest/gtest.h>

#include "RoomTestEnv.h"

namespace {
class Env final : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(roomtest::World::Get().Start()); }
  void TearDown() override { roomtest::World::Get().Stop(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Env);
  return RUN_ALL_TESTS();
}
