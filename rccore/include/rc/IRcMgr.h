// The resource manager "call_orborccore": fetches pictures by address into
// the local picture cache. Completions run only inside IRcMgr::OnIdle, on the
// UI thread that pumps it; RcInfo objects are read and changed on that thread
// only.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "Delegate.h"

namespace RcMgr {

enum RcState {
  RC_STATE_NONE = 0,
  RC_STATE_WAITING = 1,  // queued or being fetched
  RC_STATE_READY = 3,    // the local file exists
  RC_STATE_FAILED = 4,   // cannot be fetched (bad address, HTTP error, network, too large)
};

// Resource kinds the callers use.
enum RcKind {
  RC_KIND_MEDAL = 1,
  RC_KIND_PICTURE = 7,  // avatars and other pictures
};

class RcInfo {
 public:
  RcInfo(const std::wstring& url, int kind) : m_url(url), m_kind(kind) {}

  int getState() const { return m_state; }
  // The address as requested.
  const std::wstring& getUrl() const { return m_url; }
  // The cached file; meaningful when the state is RC_STATE_READY.
  const std::wstring& getLocalPath() const { return m_localPath; }
  int getKind() const { return m_kind; }

  void setState(int state) { m_state = state; }
  void setLocalPath(const std::wstring& path) { m_localPath = path; }

 private:
  std::wstring m_url;
  std::wstring m_localPath;
  int m_kind;
  int m_state = RC_STATE_WAITING;
};

// Completion: the resource and the caller's user pointer, unchanged.
typedef Util::Delegate<void(boost::shared_ptr<RcInfo>, void*), Util::PolicySingleThreaded>
    RcCompletion;

// Component "call_orborccore". Called on the UI thread only.
class IRcMgr {
 public:
  // The resource manager's turn in the idle pass: runs the completions of the
  // requests that finished since the last turn. Result: completions run.
  virtual int OnIdle() = 0;
  // Starts fetching url (http:// or https:// only) unless the cache holds it
  // already. The completion (copied) runs in a later OnIdle, also for a
  // failure and for a cached picture. The flags are accepted and have no
  // effect here. Returns the resource's record.
  virtual boost::shared_ptr<RcInfo> RequestResource(const std::wstring& url, int kind,
                                                    const RcCompletion& completion, void* user,
                                                    int flag1, int flag2) = 0;
  // Forgets the requests not yet completed whose user pointer `which`
  // accepts (a caller names only its own): their completions never run, not
  // even one already due in the OnIdle pass running now. A fetch that no
  // request waits for any more is not started; one already running is left
  // to finish into the cache unseen. Returns the requests forgotten.
  virtual size_t CancelRequests(const std::function<bool(void* user)>& which) = 0;

 protected:
  ~IRcMgr() = default;
};

}  // namespace RcMgr
