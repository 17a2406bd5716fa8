// The driver thread: one command per turn, libcurl, the state pass, the wait,
// progress and completion.
#include <ctime>

#include "HEEngineImpl.h"

namespace httpengine {

namespace {

// libcurl's global state is reference-counted by libcurl itself; this lock
// keeps two drivers from initialising or cleaning it up at once.
std::mutex& globalCurlLock() {
  static std::mutex lock;
  return lock;
}

// Longest wait of one turn: commands and shut-down wake the thread sooner.
const int kMaxWaitMs = 50;

}  // namespace

HEDriver::HEDriver() : Util::ThreadIf(false, "Fetchwell") {
  {
    std::lock_guard<std::mutex> lk(globalCurlLock());
    m_globalInit = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  }
  // Made here rather than on the thread so that posting threads can wake the
  // wait through it for the whole life of the driver.
  m_multi = curl_multi_init();
}

HEDriver::~HEDriver() {
  // The thread uses the multi handle and the map: end it before freeing them.
  HEDriver::shutdown();
  join();
  if (m_multi) curl_multi_cleanup(m_multi);
  if (m_globalInit) {
    std::lock_guard<std::mutex> lk(globalCurlLock());
    curl_global_cleanup();
  }
}

void HEDriver::post(const boost::shared_ptr<IHEDriverCommand>& command) {
  {
    Util::Lock lk(m_lock);
    m_commands.push_back(command);
  }
  // The driver itself (a handler queueing the next request) picks the
  // command up in its next turn without a wake-up.
  if (m_multi && std::this_thread::get_id() != m_threadId.load()) curl_multi_wakeup(m_multi);
}

void HEDriver::postAdd(const boost::shared_ptr<HESessionInfo>& session) {
  post(boost::shared_ptr<IHEDriverCommand>(new HEDriverCommandAdd(session)));
}

void HEDriver::postStop(uint32_t requestId) {
  post(boost::shared_ptr<IHEDriverCommand>(new HEDriverCommandStop(requestId)));
}

void HEDriver::postClear() {
  post(boost::shared_ptr<IHEDriverCommand>(new HEDriverCommandClear()));
}

void HEDriver::shutdown() {
  Util::ThreadIf::shutdown();
  if (m_multi) curl_multi_wakeup(m_multi);
}

boost::shared_ptr<HESessionInfo> HEDriver::find(uint32_t requestId) const {
  // The map belongs to the driver thread; other callers find nothing.
  if (std::this_thread::get_id() != m_threadId.load()) return boost::shared_ptr<HESessionInfo>();
  SessionMap::const_iterator it = m_sessions.find(requestId);
  return it == m_sessions.end() ? boost::shared_ptr<HESessionInfo>() : it->second;
}

void HEDriver::release(SessionMap::iterator it) {
  boost::shared_ptr<HESessionInfo> s = it->second;
  s->freeTransfer(m_multi);
  m_sessions.erase(it);
  m_count.fetch_sub(1);
  const RequestDetails& d = *s->m_details;
  s->m_engine->OnRequestWillRelease(d.requestId, d.errorCode, d.subErrorCode, d.userData);
}

void HEDriverCommandAdd::execute(HEDriver&, SessionMap& sessions, CURLM*) {
  uint32_t id = m_session->m_details->requestId;
  // A second request with the id of a held one is dropped without events.
  if (sessions.count(id) == 0) sessions[id] = m_session;
}

void HEDriverCommandStop::execute(HEDriver&, SessionMap& sessions, CURLM*) {
  SessionMap::iterator it = sessions.find(m_requestId);
  if (it != sessions.end()) it->second->m_state = SS_STOPPING;
}

void HEDriverCommandClear::execute(HEDriver& driver, SessionMap& sessions, CURLM*) {
  // Each release frees its slot before OnRequestWillRelease, so a client
  // refilling from its pending queue inside the handler is accepted.
  while (!sessions.empty()) driver.release(sessions.begin());
}

bool HEDriver::runCommands() {
  // Adds run together; a stop or clear ends the run, so that the requests
  // added before it are started (their OnRequestStarted fires) by the state
  // pass first, as when each command had a turn of its own.
  bool ran = false;
  for (;;) {
    boost::shared_ptr<IHEDriverCommand> command;
    {
      Util::Lock lk(m_lock);
      if (m_commands.empty() || (ran && m_commands.front()->endsRun())) break;
      command = m_commands.front();
      m_commands.pop_front();
    }
    command->execute(*this, m_sessions, m_multi);
    ran = true;
    if (command->endsRun()) break;
  }
  if (ran) m_count.store(static_cast<int32_t>(m_sessions.size()));
  return ran;
}

bool HEDriver::commandsQueued() {
  Util::Lock lk(m_lock);
  return !m_commands.empty();
}

// Returns whether any held request was kept; *added tells whether a
// transfer was handed to libcurl, so that it is driven before the wait.
bool HEDriver::statePass(bool* added) {
  bool kept = false;
  for (SessionMap::iterator it = m_sessions.begin(); it != m_sessions.end();) {
    // Handlers only queue commands, so the record stays in the map until
    // release (which keeps its own reference while it fires).
    HESessionInfo* s = it->second.get();
    RequestDetails& d = *s->m_details;
    HEEngineImpl* e = s->m_engine;
    bool drop = false;
    switch (s->m_state) {
      case SS_NEW:
        if (!s->m_easy) {
          s->setUpTransfer();
          CURLMcode rc =
              s->m_easy ? curl_multi_add_handle(m_multi, s->m_easy) : CURLM_BAD_EASY_HANDLE;
          if (rc != CURLM_OK) {
            s->m_state = SS_ERRORED;
            d.errorCode = HE_ERR_TRANSPORT;
            d.subErrorCode = s->m_setUpError != 0 ? s->m_setUpError : rc;
          } else {
            e->OnRequestStarted(d.requestId, d.errorCode, d.subErrorCode, d.userData);
            s->attachForm();
            *added = true;
          }
        }
        break;
      case SS_STOPPING:
        e->OnRequestStoped(d.requestId, d.errorCode, d.subErrorCode, d.userData);
        drop = true;
        break;
      case SS_DONE:
      case SS_COMPLETE:
        s->recordFinalFigures();
        e->OnRequestComplated(d.requestId, d.errorCode, d.subErrorCode, &d, d.userData);
        e->OnRequestComplatedBrief(d.requestId, d.errorCode, d.subErrorCode, d.userData);
        drop = true;
        break;
      case SS_ERRORED:
        s->recordFinalFigures();
        e->OnRequestErrored(d.requestId, d.errorCode, d.subErrorCode, &d, d.userData);
        e->OnRequestErroredBrief(d.requestId, d.errorCode, d.subErrorCode, d.userData);
        drop = true;
        break;
      default:
        break;
    }
    if (drop) {
      SessionMap::iterator next = std::next(it);
      uint32_t nextId = next == m_sessions.end() ? 0 : next->first;
      bool hasNext = next != m_sessions.end();
      release(it);
      // Handlers only queue commands, so the map changed by this erase only.
      it = hasNext ? m_sessions.lower_bound(nextId) : m_sessions.end();
    } else {
      kept = true;
      ++it;
    }
  }
  return kept;
}

void HEDriver::progressPass() {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (SessionMap::value_type& entry : m_sessions) {
    HESessionInfo& s = *entry.second;
    if (s.m_state != SS_NEW || s.m_progressIntervalS <= 0 || !s.m_easy) continue;
    if (now - s.m_lastProgressS >= s.m_progressIntervalS) {
      s.fireProgress();
      s.m_lastProgressS = now;
    }
  }
}

void HEDriver::completionRead() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // Every easy handle in the multi handle carries its held request (set
    // up with it, removed from the multi handle before the record goes).
    char* user = nullptr;
    if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user) != CURLE_OK || !user) continue;
    HESessionInfo& s = *reinterpret_cast<HESessionInfo*>(user);
    if (s.m_easy != msg->easy_handle || s.m_state != SS_NEW) continue;
    {
      RequestDetails& d = *s.m_details;
      if (msg->data.result != CURLE_OK) {
        d.errorCode = HE_ERR_TRANSPORT;
        d.subErrorCode = msg->data.result;
      } else if (d.errorCode == 0) {
        long status = 0;
        curl_easy_getinfo(s.m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
          d.errorCode = HE_ERR_HTTP_STATUS;
          d.subErrorCode = static_cast<int32_t>(status);
        }
      }
      s.m_state = d.errorCode != 0 ? SS_ERRORED : SS_DONE;
    }
  }
}

void HEDriver::releaseAll() {
  while (!m_sessions.empty()) release(m_sessions.begin());
  m_count.store(0);
}

void HEDriver::thread() {
  m_threadId.store(std::this_thread::get_id());
  if (!m_multi) return;  // nothing can be transferred; commands stay queued
  while (!isShutdown()) {
    runCommands();
    int running = 0;
    curl_multi_perform(m_multi, &running);
    completionRead();
    // Final events of the transfers that just ended fire in this turn; a
    // handler that queues the next request (on this thread) has it set up
    // and started in the same turn, as a hand-written loop refills a slot.
    bool added = false;
    bool kept = statePass(&added);
    if (runCommands()) kept = statePass(&added);
    if (added) {
      curl_multi_perform(m_multi, &running);
      completionRead();
    }
    if (kept) progressPass();
    // Work for the next pass (a finished transfer still has its events to
    // fire, more commands are queued): go straight on, as a hand-written
    // loop does, without a poll that could not wait anyway.
    bool due = false;
    for (SessionMap::value_type& entry : m_sessions) {
      SessionState st = entry.second->m_state;
      if (st != SS_NEW || !entry.second->m_easy) {
        due = true;
        break;
      }
    }
    if (due || commandsQueued()) continue;
    int waitMs = kMaxWaitMs;
    long curlMs = -1;
    if (running > 0 && curl_multi_timeout(m_multi, &curlMs) == CURLM_OK &&
        static_cast<unsigned long>(curlMs) < static_cast<unsigned long>(kMaxWaitMs))
      waitMs = static_cast<int>(curlMs);
    // Waits on libcurl's sockets; posts and shut-down wake it.
    curl_multi_poll(m_multi, nullptr, 0, waitMs, nullptr);
  }
  releaseAll();
  m_threadId.store(std::thread::id());
}

}  // namespace httpengine
