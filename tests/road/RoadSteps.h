// Steps of the road. A file road_steps_<part>.cpp registers its steps:
//
//   ROAD_STEP(3, "chat") {
//     road::Hwnd room = run.Client().WaitWindow("OrboRoomWnd");
//     ASSERT_NE(0u, room) << ...;
//   }
//
// The runner runs the registered steps by number in one process and one
// client, stops at the first failure (every failure message is prefixed with
// "step N <name>"), and after each step saves build/road/NN-<name>.png
// (every visible top-level window of the client with its child windows).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RoadHarness.h"

namespace road {

struct StepRegistrar {
  StepRegistrar(int number, const char* name, std::function<void(RoadRun&)> body);
};

struct Step {
  int number;
  std::string name;
  std::function<void(RoadRun&)> body;
};
// The registered steps, by number.
std::vector<Step> RegisteredSteps();
// Where the runner puts the picture of a step (build/road/NN-name.png); a step
// that ends the client saves its picture there itself before.
std::string PicturePath(int number, const std::string& name);
// Saves the client's windows into that file now; false with the reason.
bool SavePicture(RoadRun& run, const std::string& file, std::string* error = nullptr);

}  // namespace road

#define ROAD_STEP_CAT2(a, b) a##b
#define ROAD_STEP_CAT(a, b) ROAD_STEP_CAT2(a, b)
#define ROAD_STEP(number, name)                                            \
  static void ROAD_STEP_CAT(RoadStepBody_, number)(::road::RoadRun & run); \
  static ::road::StepRegistrar ROAD_STEP_CAT(g_roadStep_, number)(         \
      number, name, &ROAD_STEP_CAT(RoadStepBody_, number));                \
  static void ROAD_STEP_CAT(RoadStepBody_, number)([[maybe_unused]] ::road::RoadRun & run)
