// HEEngineImpl: options, request records and commands for the driver.
#include "HEEngineImpl.h"

#include <cstdarg>
#include <cstring>

namespace httpengine {

HEEngineImpl::HEEngineImpl() = default;

HEEngineImpl::~HEEngineImpl() {
  // The driver fires events into this object: stop and join it first.
  boost::shared_ptr<HEDriver> d = driver();
  if (d) {
    // The wait happens without m_lock. The ending driver still fires OnRequestWillRelease for its
    // held requests, and a handler that calls back into the engine would need that lock.
    d->shutdown();
    d->join();
  }
  std::lock_guard<std::mutex> lk(m_lock);
  m_driver.reset();
}

// Hands out a counted reference taken under the lock, so the caller's driver stays alive even if
// start replaces m_driver meanwhile.
boost::shared_ptr<HEDriver> HEEngineImpl::driver() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_driver;
}

int HEEngineImpl::start() {
  boost::shared_ptr<HEDriver> old = driver();
  if (old && old->isRunning()) {
    // A running driver is never dropped without being stopped.
    old->shutdown();
    old->join();
  }
  // Each start gets a fresh driver; commands the old one had not run are not carried over.
  boost::shared_ptr<HEDriver> d(new HEDriver());
  d->setName("Fetchwell");
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // Set before the thread runs, so that handlers on it already find this driver through the
    // engine.
    m_driver = d;
  }
  return d->run() == 0 ? 0 : -1;
}

void HEEngineImpl::stop() {
  boost::shared_ptr<HEDriver> d = driver();
  if (!d) return;
  d->shutdown();
  // By the end of the wait the thread has released every request it held. The shutdown method
  // below only gives the signal and returns.
  d->join();
}

void HEEngineImpl::shutdown() {
  boost::shared_ptr<HEDriver> d = driver();
  if (d) d->shutdown();
}

uint32_t HEEngineImpl::urlId(const char* url) {
  uint32_t h = 0;
  // Bytes count as signed, so 0xE9 adds -23 modulo 2^32. For "ab" the result is 97 * 31 + 98 =
  // 3105.
  for (const char* p = url; *p; ++p) h = h * 31u + static_cast<uint32_t>(static_cast<int8_t>(*p));
  return h;
}

int HEEngineImpl::addRequest(unsigned* requestId, const char* url, const char* body,
                             HttpMethod method, const char* extra, void* userData) {
  boost::shared_ptr<HEDriver> d;
  int64_t maxRequests;
  boost::shared_ptr<const TransportSettings> settings;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    d = m_driver;
    maxRequests = m_maxRequests;
    // The driver reads this copy without m_lock, so it is never altered; setOption drops it and
    // the next request makes a new one.
    if (!m_published) m_published.reset(new TransportSettings(m_settings));
    settings = m_published;
  }
  if (!url || !d || !d->isRunning()) return -1;
  // With a limit of 10, a count of 9 is accepted and 10 is refused; a negative limit refuses
  // everything. The count covers requests the driver has taken into its map, not adds still
  // queued.
  if (maxRequests < 0 || d->heldCount() >= maxRequests) return -2;
  unsigned id = requestId ? *requestId : 0;
  if (id == 0) {
    // The same URL gives the same id. While one such request is held, the driver drops a second
    // without events, although 0 was returned here; callers wanting both must pass their own ids.
    id = urlId(url);
    if (requestId) *requestId = id;
  }
  boost::shared_ptr<RequestDetails> details(
      new RequestDetails(id, method, url, body, extra, userData));
  boost::shared_ptr<HESessionInfo> session(new HESessionInfo(details, this, settings));
  session->m_state = SS_NEW;
  d->postAdd(session);
  return 0;
}

int HEEngineImpl::cancelRequest(unsigned requestId) {
  boost::shared_ptr<HEDriver> d = driver();
  if (!d) return -1;
  // Both commands are queued behind earlier adds. A stop fires OnRequestStoped before the release,
  // whereas id 0 clears all held requests with OnRequestWillRelease alone.
  if (requestId != 0)
    d->postStop(requestId);
  else
    d->postClear();
  return -1;
}

int HEEngineImpl::setOption(int option, intptr_t value, unsigned size, int) {
  std::lock_guard<std::mutex> lk(m_lock);
  // Requests added from now on see the change; those held keep theirs.
  m_published.reset();
  // Integers travel in value itself and need size 4; structures and texts travel as pointers. A
  // size that does not match leaves the setting as it was.
  switch (option) {
    case EO_PROXY:
      if (size == sizeof(ProxySettings) && value)
        m_settings.proxy = *reinterpret_cast<const ProxySettings*>(value);
      break;
    case EO_MAX_REQUESTS:
      if (size == 4) m_maxRequests = static_cast<int32_t>(value);
      break;
    case EO_PROXY_AUTH:
      if (size == 4) m_settings.proxyAuth = static_cast<int32_t>(value);
      break;
    case EO_CA_FILE: {
      const char* path = reinterpret_cast<const char*>(value);
      // A null or empty path clears the setting. Otherwise size must be the text length without
      // its terminator.
      if (!path || !*path)
        m_settings.caFile.clear();
      else if (size == std::strlen(path))
        m_settings.caFile = path;
      break;
    }
    case EO_CONNECT_TIMEOUT_MS:
      if (size == 4 && static_cast<int32_t>(value) > 0)
        m_settings.connectTimeoutMs = static_cast<int32_t>(value);
      break;
    case EO_STALL_TIMEOUT_S:
      if (size == 4 && static_cast<int32_t>(value) > 0)
        m_settings.stallTimeoutS = static_cast<int32_t>(value);
      break;
    case EO_TOTAL_TIMEOUT_MS:
      // Zero is accepted here because it means no limit, while the two timeouts above ignore it.
      if (size == 4 && static_cast<int32_t>(value) >= 0)
        m_settings.totalTimeoutMs = static_cast<int32_t>(value);
      break;
    default:
      break;
  }
  return -1;
}

intptr_t HEEngineImpl::getOption(int option, unsigned size) {
  std::lock_guard<std::mutex> lk(m_lock);
  switch (option) {
    case EO_PROXY:
      return size == sizeof(ProxySettings) ? reinterpret_cast<intptr_t>(&m_settings.proxy) : 0;
    case EO_MAX_REQUESTS:
      return static_cast<int32_t>(m_maxRequests);
    case EO_PROXY_AUTH:
      return m_settings.proxyAuth;
    case EO_CA_FILE:
      // The pointer leads into the engine's own string, so it must not be freed or used after the
      // next change of this option.
      return reinterpret_cast<intptr_t>(m_settings.caFile.c_str());
    case EO_CONNECT_TIMEOUT_MS:
      return m_settings.connectTimeoutMs;
    case EO_STALL_TIMEOUT_S:
      return m_settings.stallTimeoutS;
    case EO_TOTAL_TIMEOUT_MS:
      return m_settings.totalTimeoutMs;
    default:
      return 0;
  }
}

int HEEngineImpl::setRequestOption(unsigned requestId, RequestOption option, ...) {
  boost::shared_ptr<HEDriver> d = driver();
  if (!d) return -1;
  // The lookup succeeds only on the driver thread, so options can be set only from event handlers.
  // Form parts belong in OnRequestStarted, since the form is attached right after it.
  boost::shared_ptr<HESessionInfo> s = d->find(requestId);
  if (!s) return -1;
  va_list args;
  va_start(args, option);
  switch (option) {
    case RO_FORM:
      s->addFormArray(args);
      break;
    case RO_POST_DATA:
      // The type read must match what the caller passed for this option, as variable arguments
      // carry no type.
      s->setPostData(va_arg(args, const char*));
      break;
    case RO_PROGRESS_INTERVAL:
      s->m_progressIntervalS = va_arg(args, int);
      break;
    case RO_HEADERS:
      s->addHeaders(args);
      break;
    case RO_FILE_TIME:
      s->setFileTime(va_arg(args, int));
      break;
    case RO_FRESH_CONNECTION:
      s->setFreshConnection();
      break;
    case RO_LOW_SPEED_TIME:
      s->setLowSpeedTime(va_arg(args, int));
      break;
    default:
      break;
  }
  va_end(args);
  return -1;
}

intptr_t HEEngineImpl::getRequestInfo(unsigned requestId, RequestOption info) {
  boost::shared_ptr<HEDriver> d = driver();
  if (!d) return 0;
  boost::shared_ptr<HESessionInfo> s = d->find(requestId);
  return s ? s->getInfo(info) : 0;
}

boost::shared_ptr<RequestDetails> HEEngineImpl::getRequestDetails(unsigned requestId) {
  boost::shared_ptr<HEDriver> d = driver();
  if (!d) return boost::shared_ptr<RequestDetails>();
  boost::shared_ptr<HESessionInfo> s = d->find(requestId);
  // The caller shares ownership, so the details remain readable after the driver has released the
  // request.
  return s ? s->m_details : boost::shared_ptr<RequestDetails>();
}

}  // namespace httpengine
