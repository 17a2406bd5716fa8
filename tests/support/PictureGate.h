// Holds the UI kit's picture decoding threads at the start of each decode
// until the test lets them go, so that "while a picture is being decoded" is
// a state the test controls rather than a race. Waits are bounded: a test
// that forgets to release does not hang the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UIlib.h"

namespace zavo_test {

class CPictureDecodeGate {
 public:
  explicit CPictureDecodeGate(int timeout_ms = 30000) : m_timeoutMs(timeout_ms) {
    DuiLib::CPaintManagerUI::SetPictureDecodeHook(
        [this](const std::wstring& name) { Enter(name); });
  }
  ~CPictureDecodeGate() {
    Release();
    DuiLib::CPaintManagerUI::SetPictureDecodeHook(nullptr);
  }
  CPictureDecodeGate(const CPictureDecodeGate&) = delete;
  CPictureDecodeGate& operator=(const CPictureDecodeGate&) = delete;

  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_cv.notify_all();
  }
  // Decodes that reached the gate so far.
  size_t Entered() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_names.size();
  }
  std::vector<std::wstring> Names() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_names;
  }
  // The threads the decodes ran on.
  std::set<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_threads;
  }

 private:
  void Enter(const std::wstring& name) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_names.push_back(name);
    m_threads.insert(std::this_thread::get_id());
    m_cv.wait_for(lock, std::chrono::milliseconds(m_timeoutMs), [this] { return m_open; });
  }
  const int m_timeoutMs;
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_open = false;
  std::vector<std::wstring> m_names;
  std::set<std::thread::id> m_threads;
};

}  // namespace zavo_test
