// Shared helpers of the server API client tests: a listener of IOrbocast's
// events, a log capture and a fixture with a loopback platform server.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "IOrbocast.h"
#include "PlatformServer.h"
#include "util/Log.h"

namespace sdktest {

const int kWatchdogMs = 15000;

struct Delivered {
  std::string kind;  // "complated", "errored", "release"
  unsigned option = 0;
  int code = 0;
  int subCode = 0;
  std::string task;
  void* taskWrap = nullptr;
  bool useable = false;
  std::string body;
  std::string error;
  std::string header;
  bool hasDetails = false;
};

class Listener {
 public:
  explicit Listener(orbocast::IOrbocast& o);
  ~Listener();
  void detach();
  bool waitReleases(size_t n, int ms = kWatchdogMs);
  std::vector<Delivered> events();
  std::vector<Delivered> of(const std::string& kind);
  size_t releases();

 private:
  void onComplated(unsigned option, const char* header, orbocast::ParsingObject* body,
                   const orbocast::UserTaskInfo* task, const httpengine::RequestDetails* details);
  void onErrored(unsigned option, int code, int subCode, orbocast::ParsingObject* body,
                 const orbocast::UserTaskInfo* task, const httpengine::RequestDetails* details);
  void onWillRelease(unsigned option, const orbocast::UserTaskInfo* task);
  void add(Delivered&& d);

  orbocast::IOrbocast& m_orbo;
  bool m_detached = false;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Delivered> m_events;
  size_t m_releases = 0;
};

// Captures every log line of the process (installed once).
class LogCapture : public Util::Log::ExternalLogger {
 public:
  static LogCapture& instance();
  void onLogLine(int level, const std::string& line) override;
  std::vector<std::string> lines();
  bool contains(const std::string& text);
  void clear();

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

orbocast::UserTaskInfo task(const char* name, void* wrap = nullptr);

class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Makes the manager (after settings were changed) and starts it.
  void startManager();

  zavo_peer::PlatformServer server;
  boost::shared_ptr<orbocast::IOrbocast> orbo;
  std::unique_ptr<Listener> listener;
};

}  // namespace sdktest
