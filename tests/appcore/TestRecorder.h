// What test plug-ins report back through: a component "test_recorder"
// registered by the test, and a log file named by ZAVO_TEST_PLUGIN_LOG.
#pragma once

class ITestRecorder {
 public:
  virtual void Record(const char* line) = 0;

 protected:
  ~ITestRecorder() = default;
};
