// Plays a dialog test's steps on the window thread: each step schedules the
// next (as an idle action of the driver) before it acts, so a step that opens
// a modal loop still has the next one run inside it. After a step with a
// fatal failure, bailOut ends what the test left open.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ui/UITestDriver.h"

namespace mainframetest {

// A copy of the player is what the driver keeps; it owns the steps through
// shared pointers but never itself, so nothing is left behind once the last
// step ran.
class StepPlayer {
 public:
  static void Play(DuiLib::CUiTestDriver& driver, std::vector<std::function<void()>> steps,
                   std::function<void()> bailOut) {
    StepPlayer first;
    first.m_driver = &driver;
    first.m_steps = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    first.m_index = std::make_shared<size_t>(0);
    first.m_bailOut = std::make_shared<std::function<void()>>(std::move(bailOut));
    driver.RunWhenIdle(first);
  }

  void operator()() const {
    if (*m_index >= m_steps->size()) return;
    std::function<void()> step = (*m_steps)[(*m_index)++];
    if (*m_index < m_steps->size()) m_driver->RunWhenIdle(*this);
    step();
    if (::testing::Test::HasFatalFailure() && *m_bailOut) (*m_bailOut)();
  }

 private:
  DuiLib::CUiTestDriver* m_driver = nullptr;
  std::shared_ptr<std::vector<std::function<void()>>> m_steps;
  std::shared_ptr<size_t> m_index;
  std::shared_ptr<std::function<void()>> m_bailOut;
};

}  // namespace mainframetest
