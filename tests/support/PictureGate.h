// Holds the UI kit's picture decoding threads at the start of each decode
// until the test lets them go, so that "while a picture is being decoded" is
// a state the test controls rather than a race. Waits are bounded: a test
// that forgets to release does not hang the process.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UIlib.h"

namespace zavo_test {

class CPictureDecodeGate {
 public:
  explicit CPictureDecodeGate(int timeout_ms = 30000) : m_state(std::make_shared<TState>()) {
    m_state->timeoutMs = timeout_ms;
    // The hook holds the state: a worker that copied the hook just before
    // the gate went still finds it, open.
    std::shared_ptr<TState> state = m_state;
    DuiLib::CPaintManagerUI::SetPictureDecodeHook(
        [state](const std::wstring& name) { state->Enter(name); });
  }
  ~CPictureDecodeGate() {
    Release();
    DuiLib::CPaintManagerUI::SetPictureDecodeHook(nullptr);
  }
  CPictureDecodeGate(const CPictureDecodeGate&) = delete;
  CPictureDecodeGate& operator=(const CPictureDecodeGate&) = delete;

  void Release() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->open = true;
    m_state->cv.notify_all();
  }
  // Lets every decode held now or later go ms from now (or at its own bound,
  // if that comes first), for a step of the test's that waits for the held
  // decodes, such as stopping the workers.
  void ReleaseAfter(int ms) {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->releaseAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_state->releaseSet = true;
    m_state->cv.notify_all();
  }
  // Decodes that reached the gate so far.
  size_t Entered() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->names.size();
  }
  std::vector<std::wstring> Names() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->names;
  }
  // The threads the decodes ran on.
  std::set<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->threads;
  }

 private:
  struct TState {
    void Enter(const std::wstring& name) {
      std::unique_lock<std::mutex> guard(lock);
      names.push_back(name);
      threads.insert(std::this_thread::get_id());
      const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (!open) {
        const auto until = releaseSet ? std::min(bound, releaseAt) : bound;
        if (std::chrono::steady_clock::now() >= until) break;
        cv.wait_until(guard, until);
      }
    }
    int timeoutMs = 30000;
    bool releaseSet = false;  // ReleaseAfter was called
    std::chrono::steady_clock::time_point releaseAt;
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::wstring> names;
    std::set<std::thread::id> threads;
  };
  std::shared_ptr<TState> m_state;
};

}  // namespace zavo_test
