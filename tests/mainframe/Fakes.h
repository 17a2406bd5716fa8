// Small stand-ins for the neighbours of the main-window plug-in, for tests
// that drive its core and windows directly: the application core with its
// event manager, the resource manager, the network plug-in and the live room.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IAppCore.h"
#include "INetwork.h"
#include "IOrboLiveRoom.h"
#include "rc/IRcMgr.h"

namespace mftest {

// Remembers which handlers are registered and at what level, but delivers nothing to them: sent
// and posted events are accepted and dropped. A test that wants a handler to see an event calls it
// directly, as CoreFixture::Result does.
class FakeEvents : public IAPP_interface::IEvent {
 public:
  int AddHandler(int level, IAPP_interface::IEventHandler* handler) override {
    // A level above 5 is refused and leaves the map as it was. Adding a known handler again
    // succeeds and replaces its level.
    if (level > 5) return -1;
    handlers[handler] = level;
    return 0;
  }
  int RemoveHandler(IAPP_interface::IEventHandler* handler) override {
    return handlers.erase(handler) ? 0 : -1;
  }
  int SendEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  int PostEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  std::map<IAPP_interface::IEventHandler*, int> handlers;
};

class FakeCore : public IAPP_interface::IAppCore {
 public:
  // The map holds void pointers, so the cast to the interface comes first: whoever queries the
  // name casts back to IEvent and needs exactly that address.
  FakeCore() { components[L"core_eventmagr"] = static_cast<IAPP_interface::IEvent*>(&events); }
  void* RegisterComponent(const wchar_t* name, void* component) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // Counted before the checks, so a refused second registration still shows: two attempts on one
    // name leave a count of 2 and the first component in place.
    ++registrations[name];
    if (!name || !component || components.count(name)) return nullptr;
    components[name] = component;
    // The token only has to be non-null. The count above has just added or found a name, so the
    // size is at least 1.
    return reinterpret_cast<void*>(registrations.size());
  }
  // Registrations cannot be undone here, which suits a core shared by the tests of a whole run.
  int UnregisterComponent(void*) override { return -1; }
  int QueryComponent(const wchar_t* name, void** out) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = components.find(name);
    // A miss leaves the caller's pointer untouched, so the return code must be checked.
    if (it == components.end()) return -1;
    *out = it->second;
    return 0;
  }
  // Unlike RegisterComponent, this overwrites an existing entry, and null removes it. CoreFixture
  // uses both: its fakes are members that die with each test, while the shared core lives on, so
  // the names must be cleared in TearDown.
  void Set(const wchar_t* name, void* component) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (component)
      components[name] = component;
    else
      components.erase(name);
  }
  int SendEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  int PostEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }

  FakeEvents events;
  std::map<std::wstring, void*> components;
  std::map<std::wstring, int> registrations;

 private:
  std::mutex m_lock;
};

// Keeps resource requests unanswered until the test completes them, which lets it choose the order
// and outcome of downloads.
class FakeRc : public RcMgr::IRcMgr {
 public:
  // A cancelled request stays in the vector with its flag set, so the indexes that tests pass to
  // Complete do not shift.
  struct Request {
    boost::shared_ptr<RcMgr::RcInfo> info;
    RcMgr::RcCompletion completion;
    void* user;
    bool cancelled = false;
  };
  int OnIdle() override { return 0; }
  boost::shared_ptr<RcMgr::RcInfo> RequestResource(const std::wstring& url, int kind,
                                                   const RcMgr::RcCompletion& completion,
                                                   void* user, int, int) override {
    Request r{boost::shared_ptr<RcMgr::RcInfo>(new RcMgr::RcInfo(url, kind)), completion, user,
              false};
    requests.push_back(r);
    // The caller shares this object with the stored request, so it sees the state that Complete
    // sets later.
    return r.info;
  }
  // Completes request i with a state and, when ready, a local file.
  void Complete(size_t i, int state, const std::wstring& file = L"") {
    Request& r = requests.at(i);
    if (r.cancelled) return;
    // State and path are set before the callback runs, because the callback reads its result from
    // the info object. A cancelled request never gets that far.
    r.info->setState(state);
    if (state == RcMgr::RC_STATE_READY) r.info->setLocalPath(file);
    r.completion(r.info, r.user);
  }
  // Picks requests by their user pointer and returns how many were newly cancelled; a second call
  // with the same test returns 0 unless new requests came in between.
  size_t CancelRequests(const std::function<bool(void*)>& which) override {
    size_t n = 0;
    for (Request& r : requests)
      if (!r.cancelled && which(r.user)) {
        r.cancelled = true;
        ++n;
      }
    return n;
  }
  std::vector<Request> requests;
};

class FakeNetwork : public IAPP_interface::INetwork {
 public:
  int Startup() override { return 0; }
  int Shutdown() override { return 0; }
  int CallUpdate() override { return 0; }
  int Login(const char*, const char*, void*) override { return 0; }
  int LoginByCode(const char*, const char*, const char*, const char*, void*) override { return 0; }
  int LoginByToken(const char* token, const char* channel, void*) override {
    // Null is stored as an empty string, and both lists grow together, so tokens[i] and
    // channels[i] belong to the same login.
    tokens.push_back(token ? token : "");
    channels.push_back(channel ? channel : "");
    calls.push_back("LoginByToken");
    return 0;
  }
  int CancelLogin() override { return 0; }
  int Logout() override {
    calls.push_back("Logout");
    return 0;
  }
  int ReservedCommand(void*, void*, void*) override { return -1; }
  int ReservedQuery() override { return 0; }
  void Exit() override {}
  // The heartbeat thread asks too: as the real plug-in, each caller gets its
  // own copy, taken under the lock the tests' writes take.
  const char* GetSid() override {
    // The pointer returned stays valid until the same thread asks again; a call from another
    // thread fills that thread's own string.
    thread_local std::string copy;
    copy = sid.Get();
    return copy.c_str();
  }
  void GetTokenInfo(std::string& token, std::string& gateway) override {
    token = loginToken;
    gateway.clear();
  }
  std::vector<std::string> tokens, channels, calls;
  // The session id, written by the test's thread and read by the heartbeat.
  class LockedSid {
   public:
    // The value is copied in the parameter before the lock is taken, so only a move happens under
    // it.
    LockedSid& operator=(std::string value) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_value = std::move(value);
      return *this;
    }
    void clear() { *this = std::string(); }
    // Returns a copy, since a reference would be read after the lock is released.
    std::string Get() const {
      std::lock_guard<std::mutex> lock(m_lock);
      return m_value;
    }

   private:
    mutable std::mutex m_lock;
    std::string m_value;
  };
  LockedSid sid;
  std::string loginToken;  // the current login's token (none by default)
};

class FakeLiveRoom : public IOrboLiveRoom {
 public:
  bool EnterLiveRoom(HWND, int64_t roomId, DuiLib::CDuiString name) override {
    calls.push_back("Enter " + std::to_string(roomId) + " " + DuiLib::WideToUtf8(name.str()));
    // The attempt is logged either way, but the room id changes only on success. With enterResult
    // false, entering room 5 from 0 logs "Enter 5 " and the name and leaves the id at 0.
    if (enterResult) current = roomId;
    return enterResult;
  }
  void ResizeLiveRoom() override { calls.push_back("Resize"); }
  void ExitLiveRoom() override {
    calls.push_back("Exit");
    current = 0;
  }
  void ShowLiveRoom(bool show) override { calls.push_back(show ? "Show" : "Hide"); }
  int64_t GetLiveRoomId() override { return current; }
  // Refuses the change and logs nothing, so no entry in calls will show that it was asked.
  bool ChangeLiveRoom(int64_t) override { return false; }
  void OnAddFollowMasterResult(int code, DuiLib::CDuiString message) override {
    calls.push_back("Follow " + std::to_string(code) + " " + DuiLib::WideToUtf8(message.str()));
  }
  void OnDeleteFollowMasterResult(int code, DuiLib::CDuiString message) override {
    calls.push_back("Unfollow " + std::to_string(code) + " " + DuiLib::WideToUtf8(message.str()));
  }
  void OnLoginFinished(int reason) override {
    calls.push_back("LoginFinished " + std::to_string(reason));
  }
  std::vector<std::string> calls;
  int64_t current = 0;
  bool enterResult = true;
};

}  // namespace mftest
