// Shared by the broadcast-core suites: a recording observer, the fixtures,
// query decoding and bounded waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FormFields.h"
#include "IOrboLiveCore.h"
#include "PlatformServer.h"
#include "TempFiles.h"
#include "Wait.h"

namespace livetest {

struct Report {
  int code;
  std::string text;
  bool operator==(const Report& o) const { return code == o.code && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << r.code << " \"" << r.text << "\"";
}

// Records every report; reports may arrive on any thread.
class Recorder : public IOrboLiveObserver {
 public:
  // ignoreDevices: drop the encoder's device reports (suites without a
  // microphone, where every push start reports one).
  explicit Recorder(bool ignoreDevices = false) : m_ignoreDevices(ignoreDevices) {}
  void OnLiveState(int code, const char* text) override {
    const std::string t = text ? text : "";
    if (m_ignoreDevices && code == LIVESTATE_LIVE_FAILED &&
        (t == "audio device error." || t == "video device error."))
      return;
    std::lock_guard<std::mutex> lk(m_lock);
    m_reports.push_back({code, text ? text : ""});
    m_changed.notify_all();
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_reports;
  }
  bool WaitFor(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lk(m_lock);
    return m_changed.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_reports.size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m_lock);
    m_reports.clear();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Report> m_reports;
  bool m_ignoreDevices;
};

std::string Fixture(const std::string& name);
zavo_peer::Reply Body(const std::string& body, int status = 200);
zavo_peer::Reply FixtureReply(const std::string& name);
// Percent-decoded query values by name.
std::map<std::string, std::string> Query(const std::string& query);
std::vector<std::string> Paths(const std::vector<zavo_peer::RecordedRequest>& requests);
// "<TMPDIR>/zavo-<tag>-XXXXXX"; removed with RemoveTree.
inline std::string MakeTempDir(const char* tag) {
  return zavo_test::MakeTempDir(std::string("zavo-") + tag);
}
using zavo_test::RemoveTree;
using zavo_test::WaitUntil;

// The encoder keeps its settings (push address, size) in a file beside the
// running program by default, which test programs running side by side would
// share: each test process points it into its own folder.
// Returns the file used before.
std::string UseOwnEncoderSettings(const std::string& dir);
void UseEncoderSettingsFile(const std::string& file);

// The replies of a whole broadcast from the fixtures.
void ServeBroadcast(zavo_peer::PlatformServer& server);

const char kServerError[] = "服务器异常，请稍候重试";

// Names of this process's threads, each followed by ",".
std::string ThreadNames();
// Threads of the plug-in and of the encoder's push; the encoder's reaper and
// the capture library's pooled threads are process-wide and stay.
bool HasWorkerThread();

}  // namespace livetest
