// CSDKManager: the server API client's one implementation. Owns the engine,
// the builders, the pending queue and the table of active requests.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "IOrbocast.h"
#include "OrboRequest.h"
#include "util/Thread.h"

namespace orbocast {

class CSDKMethodImpl;

class CSDKManager : public IOrbocast {
 public:
  CSDKManager();
  ~CSDKManager() override;

  int start() override;
  int stop() override;
  void clearRequests() override;
  IOrboMethod* getMethod() override;

  // Queues a request made by a builder: 0 queued, 15 duplicate, -1 refused at
  // once by the engine (the caller is told; no event follows).
  int enqueueRequest(const OrboRequestPtr& request);
  OrboRequestPtr findActiveRequest(unsigned requestId);
  static bool isSameRequest(const OrboRequest& a, const OrboRequest& b);
  // The text that two equal requests share (address, body, parts, file).
  static std::string sameKey(const OrboRequest& r);

  // Counters for tests and the log.
  size_t activeCount();
  size_t pendingCount();
  // The running engine (null when stopped), for tests that watch its events.
  boost::shared_ptr<httpengine::IHttpEngine> currentEngine();

 private:
  typedef std::vector<OrboRequestPtr> RequestList;

  // Starts pending requests until ten are active, the engine refuses for its
  // limit or the queue is empty; requests the engine refuses otherwise are
  // appended to *refused. Under m_lock.
  void pumpRequests(RequestList* refused);
  // 0 started, 14 engine at its limit, -1 refused. Under m_lock.
  int startRequest(const OrboRequestPtr& request);
  // A failure then the release of each request (no lock held).
  void failAndRelease(const RequestList& requests, int subCode);
  void subscribe(bool on);
  // The first steps of a final event (error or completion): logs it, finds
  // the active request and marks it ended. Null when there is none.
  OrboRequestPtr endActiveRequest(const char* name, unsigned id, int err, int sub);

  // Engine handlers (driver thread).
  unsigned onRequestReadAction(unsigned id, void* buffer, unsigned size, unsigned count, int err,
                               int sub, void* user);
  unsigned onRequestWriteAction(unsigned id, void* data, unsigned size, unsigned count, int err,
                                int sub, void* user);
  unsigned onRequestHeaderAction(unsigned id, void* data, unsigned size, unsigned count, int err,
                                 int sub, void* user);
  void onRequestStarted(unsigned id, int err, int sub, void* user);
  void onRequestStoped(unsigned id, int err, int sub, void* user);
  void onRequestErrored(unsigned id, int err, int sub, const httpengine::RequestDetails* details,
                        void* user);
  void onRequestComplated(unsigned id, int err, int sub, const httpengine::RequestDetails* details,
                          void* user);
  void onRequestWillRelease(unsigned id, int err, int sub, void* user);

  const int32_t m_maxActive = 10;
  boost::shared_ptr<httpengine::IHttpEngine> m_engine;  // guarded by m_lock; set by start/stop
  std::map<uint32_t, OrboRequestPtr> m_active;          // guarded by m_lock
  std::deque<OrboRequestPtr> m_pending;                 // guarded by m_lock; first in, first out
  // Keys (sameKey) of the form requests pending or active, with their
  // counts: the duplicate check without a walk over both lists.
  std::unordered_map<std::string, int> m_formKeys;  // guarded by m_lock
  void forgetKey(const OrboRequest& r);             // under m_lock
  boost::shared_ptr<CSDKMethodImpl> m_methods;
  Util::Mutex m_lock;
  Util::Mutex m_startLock;  // serialises start and stop
};

}  // namespace orbocast
