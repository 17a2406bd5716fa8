// A broadcast core double registered as "core_OrboLiveCore": records every
// call in order, answers QueryLiveState from a script, and reports through
// the attached observer (also from a worker thread) until Detach.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "IOrboLiveCore.h"

namespace roomtest {

// Two mutexes split the work: m_mutex guards the call log and, in QueryLiveState, the scripted
// answers, while m_reportMutex spans a whole observer callback. The callback runs without m_mutex,
// so an observer may call the recorded methods from inside it, except Detach, which would lock
// m_reportMutex again on the same thread.
class FakeLiveCore final : public IOrboLiveCore {
 public:
  std::vector<std::wstring> audio{L"Mic A", L"Mic B"};
  std::vector<std::wstring> cameras{L"Cam A"};
  // Answers of QueryLiveState, used in turn; the last one repeats.
  std::deque<int> states{0};
  std::wstring offlineAddr = L"http://video.test/v1.mp4?a=1&b=2";

  // Hands out a copy taken under the lock, so a caller can walk it while another thread adds
  // entries.
  std::vector<std::wstring> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  bool Called(const std::wstring& call) {
    // Matches the whole entry, arguments included: StartLive(808, 0, L"") is found only as
    // "StartLive 808 0 ", with the trailing space.
    for (const std::wstring& c : Calls())
      if (c == call) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the log is emptied; the scripted states and the observer stay.
    m_calls.clear();
  }
  // Reports as the core does, on the calling thread.
  void Report(int code, const char* text) {
    // Held through the callback, so once Detach gets the lock no report is running, and later ones
    // find a null observer and do nothing.
    std::lock_guard<std::mutex> lock(m_reportMutex);
    IOrboLiveObserver* o = m_observer.load();
    if (o) o->OnLiveState(code, text);
  }
  IOrboLiveObserver* Observer() const { return m_observer.load(); }

  void Attach(IOrboLiveObserver* observer, HWND) override {
    m_observer.store(observer);
    Add(L"Attach");
  }
  // Like the real core, returns once no report is under way.
  void Detach() override {
    std::lock_guard<std::mutex> lock(m_reportMutex);
    m_observer.store(nullptr);
    Add(L"Detach");
  }
  bool SetSessionId(const char* id) override {
    Add(L"SetSessionId " + W(id));
    return true;
  }
  int QueryLiveState(int64_t roomId, bool owner) override {
    Add(L"QueryLiveState " + std::to_wstring(roomId) + (owner ? L" true" : L" false"));
    // Locked only after Add has returned, because Add takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The script needs at least one entry, as front on an empty deque is undefined. With {1, 0}
    // the calls return 1, 0, 0 and so on.
    const int s = states.front();
    if (states.size() > 1) states.pop_front();
    return s;
  }
  bool GetPlayUrl(int64_t roomId) override {
    Add(L"GetPlayUrl " + std::to_wstring(roomId));
    return true;
  }
  bool GetOfflinePlayAddr(const wchar_t* url) override {
    Add(std::wstring(L"GetOfflinePlayAddr ") + url);
    return true;
  }
  bool GetOfflineAddr(int index, wchar_t* addr) override {
    Add(L"GetOfflineAddr " + std::to_wstring(index));
    // One character is kept for the terminator, so a buffer of LIVECORE_ADDR_CHARS is enough. The
    // index is only logged; it does not select an address.
    std::wstring a = offlineAddr.substr(0, LIVECORE_ADDR_CHARS - 1);
    std::copy(a.begin(), a.end(), addr);
    addr[a.size()] = 0;
    return true;
  }
  bool CloseMicroPhone(bool close) override {
    Add(close ? L"CloseMicroPhone true" : L"CloseMicroPhone false");
    return true;
  }
  // The count and name queries for devices leave no entry in the log.
  int GetAudioDevCount() override { return static_cast<int>(audio.size()); }
  bool GetAudioDevName(int i, wchar_t* name) override { return Name(audio, i, name); }
  bool SetAudioDev(const wchar_t* spec, int index, int rate, int channels, int kbps) override {
    Add(L"SetAudioDev " + std::wstring(spec) + L" " + std::to_wstring(index) + L" " +
        std::to_wstring(rate) + L" " + std::to_wstring(channels) + L" " + std::to_wstring(kbps));
    return true;
  }
  int GetCameraCount() override { return static_cast<int>(cameras.size()); }
  bool GetCameraName(int i, wchar_t* name) override { return Name(cameras, i, name); }
  bool SetCamera(const wchar_t* spec, int index, int w, int h, int fps, int kbps) override {
    Add(L"SetCamera " + std::wstring(spec) + L" " + std::to_wstring(index) + L" " +
        std::to_wstring(w) + L" " + std::to_wstring(h) + L" " + std::to_wstring(fps) + L" " +
        std::to_wstring(kbps));
    return true;
  }
  bool StartLive(int64_t roomId, int type, const wchar_t* password) override {
    // Nothing is reported from here; a test that wants the observer told of a state calls Report
    // itself.
    Add(L"StartLive " + std::to_wstring(roomId) + L" " + std::to_wstring(type) + L" " + password);
    return true;
  }
  bool StopLive(bool async) override {
    Add(async ? L"StopLive true" : L"StopLive false");
    return true;
  }
  bool ContinueLive(int64_t roomId) override {
    Add(L"ContinueLive " + std::to_wstring(roomId));
    return true;
  }
  bool ContinueLiveCancel() override {
    Add(L"ContinueLiveCancel");
    return true;
  }
  bool RePushStream() override {
    Add(L"RePushStream");
    return true;
  }
  bool SetPreviewText(const wchar_t* text) override {
    Add(std::wstring(L"SetPreviewText ") + text);
    return true;
  }

 private:
  static std::wstring W(const char* s) {
    // Widens char by char without decoding UTF-8, which suits ASCII ids; the pointer must not be
    // null.
    return std::wstring(s, s + std::char_traits<char>::length(s));
  }
  static bool Name(const std::vector<std::wstring>& names, int i, wchar_t* out) {
    // An index outside the list leaves the caller's buffer untouched; with two names, only 0 and 1
    // succeed.
    if (i < 0 || i >= static_cast<int>(names.size())) return false;
    std::wstring n = names[i].substr(0, LIVECORE_NAME_CHARS - 1);
    std::copy(n.begin(), n.end(), out);
    out[n.size()] = 0;
    return true;
  }
  void Add(const std::wstring& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  std::mutex m_mutex;
  std::mutex m_reportMutex;
  std::vector<std::wstring> m_calls;
  // Atomic because Attach and Observer reach it without m_reportMutex.
  std::atomic<IOrboLiveObserver*> m_observer{nullptr};
};

}  // namespace roomtest
