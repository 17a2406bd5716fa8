// The request manager: pending queue, at most ten active requests, duplicate
// suppression, and the engine's events turned into IOrbocast's events.
#include "SDKManager.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "SDKMethodImpl.h"
#include "util/HostSetting.h"
#include "util/Log.h"
#include "util/Redact.h"

#define SDK_LOG(level) ORBO_LOG_SRC((level), "OrboSDKAPI", "SDKManager")

namespace orbocast {

namespace {

// Bound of a reply body or header block kept in memory; a larger reply
// aborts its transfer (reported as a transport failure).
const size_t kMaxReplyBytes = 16u * 1024u * 1024u;

// Addresses are logged without their query (it may hold a session id or a
// password digest).
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// Replies of the logins and of room initialisation carry tokens: never logged.
bool replyIsSecret(uint32_t option) {
  return option == ORBOOPT_LOGIN_GET_TOKEN || option == ORBOOPT_LOGIN_VERIFY_TOKEN ||
         option == ORBOOPT_INIT_LIVE_ROOM;
}

int mapEngineCode(int code) {
  switch (code) {
    case 0:
      return ORBO_CODE_NONE;
    case httpengine::HE_ERR_TRANSPORT:
      return ORBO_CODE_TRANSPORT;
    case httpengine::HE_ERR_HTTP_STATUS:
      return ORBO_CODE_HTTP_STATUS;
    default:
      return ORBO_CODE_OTHER;
  }
}

void logIdAndCodes(const char* name, unsigned id, int err, int sub) {
  SDK_LOG(Util::Log::LOG_STEP) << name << " | request id: " << id << " | error code :" << err
                               << " | sub error code :" << sub;
}

void logReplyBody(const char* name, const OrboRequest& r) {
  if (replyIsSecret(r.optionId)) return;
  // A reply can be megabytes: the line keeps its head and its whole length.
  SDK_LOG(Util::Log::LOG_DEBUG) << name << "| Source :"
                                << Util::Redact::Head(r.responseBody, kReplyLogBytes);
}

// After the final event of a request has gone to the subscribers.
void logDelivered(const char* name, const OrboRequest& r) {
  SDK_LOG(Util::Log::LOG_STEP) << name << " | Option Id : " << r.optionId << " [" << r.taskInfo.name
                               << "] "
                               << "| Source :";
  logReplyBody(name, r);
}

// The reply view of a body, parsed from the body itself rather than from a
// copy of it; a body holding a NUL byte is read up to it, as a C string.
ParsingObject replyView(const std::string& text) {
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr)
    return ParsingObject(text.c_str());
  boost::shared_ptr<ParsingHandle> handle(new ParsingHandle());
  handle->parse(text);
  return ParsingObject(handle);
}

}  // namespace

// ---- IOrbocast -------------------------------------------------------------

IOrbocast::IOrbocast() = default;
IOrbocast::IOrbocast(const IOrbocast& other) = default;
IOrbocast& IOrbocast::operator=(const IOrbocast& other) = default;
IOrbocast::~IOrbocast() = default;

// ---- settings --------------------------------------------------------------

namespace {

// Guards the settings below, which can be set on one thread and read on another.
// CSDKManager::start passes the CA file and the timeouts to the engine once, so a later change
// takes effect with the next engine.
std::mutex g_settingsLock;
// Tells a base set to the empty string from none set: only the second falls back to the
// environment or the default.
bool g_apiBaseSet = false;
std::string g_apiBase;
bool g_caFileSet = false;
std::string g_caFile;
int g_connectTimeoutMs = 0;
int g_stallTimeoutS = 0;
int g_requestTimeLimitMs = 0;

const char kDefaultApiBase[] = "https://api.zavo.live";

std::string baseFromEnvironment() { return Util::HostSetting("ZAVO_API_HOST", kDefaultApiBase); }

}  // namespace

// Null undoes an earlier setting. All trailing slashes go, so a base ending in two of them loses
// both.
void OrboSettings::setApiBase(const char* base) {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  g_apiBaseSet = base != nullptr;
  g_apiBase = base ? base : "";
  while (!g_apiBase.empty() && g_apiBase.back() == '/') g_apiBase.pop_back();
}

std::string OrboSettings::getApiBase() {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  return g_apiBaseSet ? g_apiBase : baseFromEnvironment();
}

void OrboSettings::setCaFile(const char* path) {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  g_caFileSet = path != nullptr;
  g_caFile = path ? path : "";
}

std::string OrboSettings::getCaFile() {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  if (g_caFileSet) return g_caFile;
  const char* env = std::getenv("ZAVO_API_CA_FILE");
  return env ? env : "";
}

// Zero and negative values are stored as 0, for which the getters answer 15000 ms and 30 s.
void OrboSettings::setTimeouts(int connectTimeoutMs, int stallTimeoutS) {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  g_connectTimeoutMs = connectTimeoutMs > 0 ? connectTimeoutMs : 0;
  g_stallTimeoutS = stallTimeoutS > 0 ? stallTimeoutS : 0;
}

int OrboSettings::getConnectTimeoutMs() {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  return g_connectTimeoutMs > 0 ? g_connectTimeoutMs : 15000;
}

int OrboSettings::getStallTimeoutS() {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  return g_stallTimeoutS > 0 ? g_stallTimeoutS : 30;
}

void OrboSettings::setRequestTimeLimit(int totalMs) {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  g_requestTimeLimitMs = totalMs > 0 ? totalMs : 0;
}

int OrboSettings::getRequestTimeLimitMs() {
  std::lock_guard<std::mutex> lk(g_settingsLock);
  return g_requestTimeLimitMs > 0 ? g_requestTimeLimitMs : 60000;
}

// ---- factory ---------------------------------------------------------------

boost::weak_ptr<IOrbocast> OrboFactory::mOrboPtr;

// The factory holds a weak pointer, so callers share one manager while any of them keeps it, and
// the call after the last release builds a fresh one. The lock stops two first callers from each
// making a manager.
boost::shared_ptr<IOrbocast> OrboFactory::getOrbocast() {
  static std::mutex lock;
  std::lock_guard<std::mutex> lk(lock);
  boost::shared_ptr<IOrbocast> p = mOrboPtr.lock();
  if (!p) {
    p.reset(new CSDKManager());
    mOrboPtr = p;
  }
  return p;
}

// ---- manager ---------------------------------------------------------------

CSDKManager::CSDKManager() : m_methods(new CSDKMethodImpl(this)) {}

CSDKManager::~CSDKManager() {
  // The driver thread fires into this object: stop and join it first.
  stop();
}

IOrboMethod* CSDKManager::getMethod() { return m_methods.get(); }

// Expects m_engine to be set. A handler is removed by a pair equal to the one added, so both
// branches must list the same handlers.
void CSDKManager::subscribe(bool on) {
  httpengine::IHttpEngine& e = *m_engine;
  if (on) {
    e.OnRequestReadAction += std::make_pair(this, &CSDKManager::onRequestReadAction);
    e.OnRequestWriteAction += std::make_pair(this, &CSDKManager::onRequestWriteAction);
    e.OnRequestHeaderAction += std::make_pair(this, &CSDKManager::onRequestHeaderAction);
    e.OnRequestStarted += std::make_pair(this, &CSDKManager::onRequestStarted);
    e.OnRequestStoped += std::make_pair(this, &CSDKManager::onRequestStoped);
    e.OnRequestErrored += std::make_pair(this, &CSDKManager::onRequestErrored);
    e.OnRequestComplated += std::make_pair(this, &CSDKManager::onRequestComplated);
    e.OnRequestWillRelease += std::make_pair(this, &CSDKManager::onRequestWillRelease);
  } else {
    // The release handler goes first: a request whose final event is then
    // skipped is still in the table, and stop ends it with a failure.
    e.OnRequestWillRelease -= std::make_pair(this, &CSDKManager::onRequestWillRelease);
    e.OnRequestReadAction -= std::make_pair(this, &CSDKManager::onRequestReadAction);
    e.OnRequestWriteAction -= std::make_pair(this, &CSDKManager::onRequestWriteAction);
    e.OnRequestHeaderAction -= std::make_pair(this, &CSDKManager::onRequestHeaderAction);
    e.OnRequestStarted -= std::make_pair(this, &CSDKManager::onRequestStarted);
    e.OnRequestStoped -= std::make_pair(this, &CSDKManager::onRequestStoped);
    e.OnRequestErrored -= std::make_pair(this, &CSDKManager::onRequestErrored);
    e.OnRequestComplated -= std::make_pair(this, &CSDKManager::onRequestComplated);
  }
}

// Returns 0 when an engine runs already or was started, -1 when it could not be made or started.
// m_startLock keeps start and stop from overlapping for their whole length, while m_lock is taken
// just for brief access to the shared state, because event handlers need it too.
int CSDKManager::start() {
  Util::Lock startLock(m_startLock);
  {
    Util::Lock lk(m_lock);
    // A running engine is never replaced without being stopped.
    if (m_engine) return 0;
  }
  boost::shared_ptr<httpengine::IHttpEngine> engine =
      httpengine::HttpEngineFactory::createHttpEngine();
  if (!engine) return -1;
  std::string ca = OrboSettings::getCaFile();
  engine->setOption(httpengine::EO_CA_FILE, reinterpret_cast<intptr_t>(ca.c_str()),
                    static_cast<unsigned>(ca.size()), 0);
  engine->setOption(httpengine::EO_CONNECT_TIMEOUT_MS, OrboSettings::getConnectTimeoutMs(), 4, 0);
  engine->setOption(httpengine::EO_STALL_TIMEOUT_S, OrboSettings::getStallTimeoutS(), 4, 0);
  engine->setOption(httpengine::EO_TOTAL_TIMEOUT_MS, OrboSettings::getRequestTimeLimitMs(), 4, 0);
  {
    Util::Lock lk(m_lock);
    // Set before subscribe, which works on m_engine; subscribing in turn precedes engine->start,
    // so the first events already find their handlers.
    m_engine = engine;
  }
  subscribe(true);
  if (engine->start() != 0) {
    subscribe(false);
    Util::Lock lk(m_lock);
    m_engine.reset();
    return -1;
  }
  // Filled under m_lock, reported after it is let go: failAndRelease runs subscriber code, which
  // may call back into the manager.
  RequestList refused;
  {
    // Requests queued while no engine ran start now.
    Util::Lock lk(m_lock);
    pumpRequests(&refused);
  }
  failAndRelease(refused, -1);
  return 0;
}

// Order matters: handlers off, driver thread stopped, then the tables emptied, so that no engine
// event works on them at the same time. Without an engine it does nothing, so a second call has no
// effect.
int CSDKManager::stop() {
  Util::Lock startLock(m_startLock);
  boost::shared_ptr<httpengine::IHttpEngine> engine;
  {
    Util::Lock lk(m_lock);
    engine = m_engine;
  }
  if (!engine) return 0;
  subscribe(false);
  // Called without m_lock: the driver thread may be waiting for that lock in a handler, and
  // joining it while holding the lock would deadlock.
  engine->stop();
  RequestList dropped;
  RequestList ended;
  {
    Util::Lock lk(m_lock);
    // From here on startRequest finds no engine, and a new request is refused at once.
    m_engine.reset();
    for (auto& entry : m_active) (entry.second->ended ? ended : dropped).push_back(entry.second);
    m_active.clear();
    dropped.insert(dropped.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    // Both tables are empty now, so no key may stay counted; a leftover would block that form
    // request for good.
    m_formKeys.clear();
  }
  // Nobody would ever release these otherwise. A request whose final event
  // fired before the handlers went only misses its release; every other one
  // ends with a failure and its release, on this thread.
  for (const OrboRequestPtr& r : ended) OnDelegateWillRelease(r->optionId, &r->taskInfo);
  // Sub code 0 marks requests dropped by stop; those refused at their start carry -1.
  failAndRelease(dropped, 0);
  return 0;
}

void CSDKManager::clearRequests() {
  boost::shared_ptr<httpengine::IHttpEngine> engine;
  {
    Util::Lock lk(m_lock);
    engine = m_engine;
  }
  // Only the engine is told. Active entries leave the table through its release events, and
  // m_pending is not touched.
  if (engine) engine->cancelRequest(0);
}

size_t CSDKManager::activeCount() {
  Util::Lock lk(m_lock);
  // Counts a request until its release, even after its final event.
  return m_active.size();
}

size_t CSDKManager::pendingCount() {
  Util::Lock lk(m_lock);
  return m_pending.size();
}

boost::shared_ptr<httpengine::IHttpEngine> CSDKManager::currentEngine() {
  Util::Lock lk(m_lock);
  return m_engine;
}

namespace {

// Appends the text's length in decimal, ':', then the text.
void appendCounted(std::string& key, const std::string& text) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  *--p = ':';
  size_t n = text.size();
  // Digits are written from the last backwards. The body runs at least once, so empty text gives
  // "0:", while "ab" gives "2:ab".
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  key.append(p, static_cast<size_t>(end - p));
  key += text;
}

}  // namespace

// The order of parts counts. Parts (a, bc) give "1:a2:bc" and (ab, c) give "2:ab1:c", where plain
// joining would make both "abc".
std::string CSDKManager::sameKey(const OrboRequest& r) {
  // Lengths first, so that no two different requests give the same text.
  size_t size = r.url.size() + r.body.size() + 24;
  for (const auto& p : r.formParts) size += p.first.size() + p.second.size() + 16;
  std::string key;
  key.reserve(size);
  appendCounted(key, r.url);
  appendCounted(key, r.body);
  for (const auto& p : r.formParts) {
    appendCounted(key, p.first);
    appendCounted(key, p.second);
  }
  // Nothing follows the path, so it needs no length, and its leading letter cannot be taken for a
  // counted piece, which starts with a digit. The path is compared, not the file's content.
  if (r.upload) key += "file:" + r.upload->filePath;
  return key;
}

// Call with m_lock held, once for each count enqueueRequest added. A count is needed because
// exempt options can be queued twice with one key: two equal gifts give 2, and the end of the
// first leaves 1.
void CSDKManager::forgetKey(const OrboRequest& r) {
  if (r.method != httpengine::HM_POST_FORM) return;
  std::unordered_map<std::string, int>::iterator it = m_formKeys.find(r.formKey);
  if (it != m_formKeys.end() && --it->second <= 0) m_formKeys.erase(it);
}

bool CSDKManager::isSameRequest(const OrboRequest& a, const OrboRequest& b) {
  return sameKey(a) == sameKey(b);
}

// ORBO_OK means accepted, not sent; the outcome then arrives through the events.
// ORBO_ERR_TASK_EXISTS and ORBO_FAILED are the whole answer: no event follows for that request.
int CSDKManager::enqueueRequest(const OrboRequestPtr& request) {
  SDK_LOG(Util::Log::LOG_STEP) << "orbocast::CSDKManager::enqueueRequest"
                               << " [" << withoutQuery(request->url)
                               << "] ID : " << request->requestId;
  RequestList refused;
  {
    Util::Lock lk(m_lock);
    uint32_t opt = request->optionId;
    const bool isForm = request->method == httpengine::HM_POST_FORM;
    // The key is built once per request and kept with it, not per look-up.
    if (isForm) request->formKey = sameKey(*request);
    // These three options may be repeated while an equal request is under way. They are still
    // counted below, which keeps forgetKey in balance.
    if (isForm && opt != ORBOOPT_SEND_GIFT && opt != ORBOOPT_GET_MY_BALANCE &&
        opt != ORBOOPT_SEND_FLY_SCREEN) {
      if (m_formKeys.count(request->formKey) != 0) {
        SDK_LOG(Util::Log::LOG_WARNING)
            << "Task is exist : [" << withoutQuery(request->url) << "] ID : " << request->requestId;
        return ORBO_ERR_TASK_EXISTS;
      }
    }
    m_pending.push_back(request);
    if (isForm) ++m_formKeys[request->formKey];
    // Older pending requests go first, so refused can hold requests other than this one.
    pumpRequests(&refused);
  }
  int result = ORBO_OK;
  for (RequestList::iterator it = refused.begin(); it != refused.end(); ++it) {
    if (*it == request) {
      // The caller learns it at once; no event will mention it.
      refused.erase(it);
      result = ORBO_FAILED;
      break;
    }
  }
  // The rest were accepted by earlier calls that returned ORBO_OK, so their callers must hear of
  // the failure by event.
  failAndRelease(refused, -1);
  return result;
}

// Call with m_lock held. Fills free slots from the front of the queue and puts failures in
// refused, for the caller to report once the lock is free. An ended request still holds its slot
// until its release.
void CSDKManager::pumpRequests(RequestList* refused) {
  while (static_cast<int32_t>(m_active.size()) < m_maxActive && !m_pending.empty()) {
    OrboRequestPtr next = m_pending.front();
    int rc = startRequest(next);
    if (rc == ORBO_ERR_ENGINE_BUSY) break;  // stays first; a later pump starts it
    m_pending.pop_front();
    if (rc != 0) {
      // It did not reach m_active, so no release event will drop its key.
      forgetKey(*next);
      refused->push_back(next);
    }
  }
}

// Call with m_lock held. The entry is made after addRequest succeeds but under the same lock, so
// an early event on the driver thread waits in findActiveRequest until the entry exists.
int CSDKManager::startRequest(const OrboRequestPtr& r) {
  if (!m_engine) return -1;
  unsigned id = r->requestId;
  // Form requests go as parts (added when the engine starts them), never as
  // a joined text for the engine to split.
  const char* body = r->method == httpengine::HM_POST_FORM ? "" : r->body.c_str();
  int rc = m_engine->addRequest(&id, r->url.c_str(), body, r->method, nullptr, nullptr);
  if (rc == 0) {
    m_active[r->requestId] = r;
    return 0;
  }
  return rc == -2 ? ORBO_ERR_ENGINE_BUSY : -1;
}

// Call without m_lock. Subscribers get the failure first and the release after it, the same order
// as for a request the engine ran. The list holds the requests, so taskInfo stays valid through
// both calls.
void CSDKManager::failAndRelease(const RequestList& requests, int subCode) {
  for (const OrboRequestPtr& r : requests) {
    SDK_LOG(Util::Log::LOG_ERROR) << "orbocast::CSDKManager::failAndRelease"
                                  << " [" << withoutQuery(r->url) << "] ID : " << r->requestId
                                  << " | not sent";
    ParsingObject body("");
    OnDelegateErrored(r->optionId, ORBO_CODE_OTHER, subCode, &body, &r->taskInfo, nullptr);
    OnDelegateWillRelease(r->optionId, &r->taskInfo);
  }
}

// The returned pointer keeps the request alive after the lock is released, even if its entry is
// erased meanwhile.
OrboRequestPtr CSDKManager::findActiveRequest(unsigned requestId) {
  Util::Lock lk(m_lock);
  std::map<uint32_t, OrboRequestPtr>::iterator it = m_active.find(requestId);
  return it == m_active.end() ? OrboRequestPtr() : it->second;
}

// Looks up the request for its final event. The entry stays in m_active for onRequestWillRelease
// to erase. An empty result, for id 0 or an unknown id, tells the caller to deliver nothing.
OrboRequestPtr CSDKManager::endActiveRequest(const char* name, unsigned id, int err, int sub) {
  logIdAndCodes(name, id, err, sub);
  if (id == 0) return OrboRequestPtr();
  OrboRequestPtr r = findActiveRequest(id);
  if (!r) {
    SDK_LOG(Util::Log::LOG_ERROR) << name << "| Request ptr is not at actived map.";
    return r;
  }
  Util::Lock lk(m_lock);
  // Its result goes out now: the same request asked again from the result's
  // handler (a retried login) is a new request, not a duplicate of this one.
  if (!r->ended) {
    // The flag has the key dropped once: onRequestWillRelease drops it only where this is unset.
    r->ended = true;
    forgetKey(*r);
  }
  return r;
}

unsigned CSDKManager::onRequestReadAction(unsigned id, void* buffer, unsigned size, unsigned count,
                                          int, int, void*) {
  OrboRequestPtr r = findActiveRequest(id);
  if (r && r->upload) return r->upload->readNextChunk(size * count, buffer);
  SDK_LOG(Util::Log::LOG_ERROR) << "orbocast::CSDKManager::onRequestReadAction"
                                << " | Read file errored.";
  return 0;
}

// Returning 0 for bytes that were offered aborts the transfer, which is how the size bound works.
// For an unknown request the bytes are reported as taken but dropped, so this handler does not
// abort it.
unsigned CSDKManager::onRequestWriteAction(unsigned id, void* data, unsigned size, unsigned count,
                                           int, int, void*) {
  unsigned bytes = size * count;
  OrboRequestPtr r = findActiveRequest(id);
  if (r && bytes != 0) {
    SDK_LOG(Util::Log::LOG_DEBUG) << "orbocast::CSDKManager::onRequestWriteAction"
                                  << "| Write body event, dataCount " << count;
    if (r->responseBody.size() + bytes > kMaxReplyBytes) {
      SDK_LOG(Util::Log::LOG_ERROR) << "orbocast::CSDKManager::onRequestWriteAction"
                                    << "| reply body over " << kMaxReplyBytes << " bytes, aborted";
      return 0;
    }
    r->responseBody.append(static_cast<const char*>(data), bytes);
  } else {
    SDK_LOG(Util::Log::LOG_ERROR) << "orbocast::CSDKManager::onRequestWriteAction"
                                  << "| Request ptr is not at actived map, or data == NULL!";
  }
  return bytes;
}

unsigned CSDKManager::onRequestHeaderAction(unsigned id, void* data, unsigned size, unsigned count,
                                            int, int, void*) {
  unsigned bytes = size * count;
  OrboRequestPtr r = findActiveRequest(id);
  if (r && data) {
    SDK_LOG(Util::Log::LOG_DEBUG) << "orbocast::CSDKManager::onRequestHeaderAction"
                                  << "| Write header event, dataCount " << count;
    if (r->responseHeader.size() + bytes > kMaxReplyBytes) return 0;
    r->responseHeader.append(static_cast<const char*>(data), bytes);
  } else {
    SDK_LOG(Util::Log::LOG_ERROR) << "orbocast::CSDKManager::onRequestHeaderAction"
                                  << "| Request ptr is not at actived map, or data == NULL!";
  }
  return bytes;
}

// Adds what addRequest did not carry: connection option, form parts and headers. The options are
// set outside m_lock through a local engine pointer, since stop may clear m_engine meanwhile.
void CSDKManager::onRequestStarted(unsigned id, int err, int sub, void*) {
  logIdAndCodes("orbocast::CSDKManager::onRequestStarted", id, err, sub);
  if (id == 0) return;
  OrboRequestPtr r = findActiveRequest(id);
  boost::shared_ptr<httpengine::IHttpEngine> engine;
  {
    Util::Lock lk(m_lock);
    engine = m_engine;
  }
  if (!r || !engine) return;
  using namespace httpengine;
  if (r->freshConnection == 1) engine->setRequestOption(id, RO_FRESH_CONNECTION);
  if (r->method == HM_POST_FORM) {
    for (const auto& part : r->formParts) {
      // Parts with an empty value are left out, as the server has always
      // received them.
      if (part.first.empty() || part.second.empty()) continue;
      engine->setRequestOption(
          id, RO_FORM, static_cast<int>(FC_COPYNAME),
          reinterpret_cast<intptr_t>(part.first.c_str()), static_cast<int>(FC_COPYCONTENTS),
          reinterpret_cast<intptr_t>(part.second.c_str()), static_cast<int>(FC_CONTENTSLENGTH),
          static_cast<intptr_t>(part.second.size()), static_cast<int>(FC_END));
    }
    if (r->upload && !r->upload->filePath.empty()) {
      const std::string& path = r->upload->filePath;
      // Either separator ends the folder part: "pics/a.jpg" gives "a.jpg", and a path without one
      // is used whole. The form part thus names the file without its local folders.
      size_t cut = path.find_last_of("\\/");
      std::string fileName = cut == std::string::npos ? path : path.substr(cut + 1);
      // The engine receives a raw pointer; r->upload owns the record, and m_active keeps r until
      // the release event.
      boost::shared_ptr<PostFormStreamData> stream = r->upload->getStream(id, engine.get());
      // The part announces fileSize as its length and carries no bytes; they come later through
      // onRequestReadAction.
      engine->setRequestOption(
          id, RO_FORM, static_cast<int>(FC_COPYNAME),
          reinterpret_cast<intptr_t>(r->uploadFieldName.c_str()), static_cast<int>(FC_FILENAME),
          reinterpret_cast<intptr_t>(fileName.c_str()), static_cast<int>(FC_STREAM),
          reinterpret_cast<intptr_t>(stream.get()), static_cast<int>(FC_CONTENTSLENGTH),
          static_cast<intptr_t>(r->upload->fileSize), static_cast<int>(FC_CONTENTTYPE),
          reinterpret_cast<intptr_t>("image/jpeg"), static_cast<int>(FC_END));
    }
  }
  for (const auto& h : r->headers)
    engine->setRequestOption(id, RO_HEADERS, h.first.c_str(), h.second.c_str(),
                             static_cast<const char*>(nullptr));
}

void CSDKManager::onRequestStoped(unsigned id, int err, int sub, void*) {
  logIdAndCodes("orbocast::CSDKManager::onRequestStoped", id, err, sub);
}

// endActiveRequest goes first, so a handler may queue the same request again at once. Whatever
// body arrived is still parsed for the subscribers. The view is a local: a handler that wants it
// later must copy the ParsingObject, which shares the tree.
void CSDKManager::onRequestErrored(unsigned id, int err, int sub,
                                   const httpengine::RequestDetails* details, void*) {
  static const char kName[] = "orbocast::CSDKManager::onRequestErrored";
  OrboRequestPtr r = endActiveRequest(kName, id, err, sub);
  if (!r) return;
  ParsingObject body = replyView(r->responseBody);
  OnDelegateErrored(r->optionId, mapEngineCode(err), sub, &body, &r->taskInfo, details);
  logDelivered(kName, *r);
}

// The content is not judged here: a body that fails to parse still arrives as a completion, with
// its error text in the view.
void CSDKManager::onRequestComplated(unsigned id, int err, int sub,
                                     const httpengine::RequestDetails* details, void*) {
  static const char kName[] = "orbocast::CSDKManager::onRequestComplated";
  OrboRequestPtr r = endActiveRequest(kName, id, err, sub);
  if (!r) return;
  ParsingObject body = replyView(r->responseBody);
  OnDelegateComplated(r->optionId, r->responseHeader.c_str(), &body, &r->taskInfo, details);
  logDelivered(kName, *r);
}

// Last event of a request. The entry is erased before the subscribers are told, which frees its
// slot, and the pump at the end gives that slot to the next pending request. An unknown id still
// pumps; id 0 does not.
void CSDKManager::onRequestWillRelease(unsigned id, int err, int sub, void*) {
  static const char kName[] = "orbocast::CSDKManager::onRequestWillRelease";
  logIdAndCodes(kName, id, err, sub);
  if (id == 0) return;
  OrboRequestPtr r;
  {
    Util::Lock lk(m_lock);
    std::map<uint32_t, OrboRequestPtr>::iterator it = m_active.find(id);
    if (it != m_active.end()) {
      r = it->second;
      m_active.erase(it);
      // Without a final event the key is still counted and would go on blocking equal form
      // requests.
      if (!r->ended) forgetKey(*r);
    }
  }
  if (r) {
    SDK_LOG(Util::Log::LOG_STEP) << kName << "| Task ID : " << id << "| fire OnDelegateWillRelease";
    OnDelegateWillRelease(r->optionId, &r->taskInfo);
  } else {
    SDK_LOG(Util::Log::LOG_ERROR) << kName << "| Request ptr is not at actived map.";
  }
  RequestList refused;
  {
    Util::Lock lk(m_lock);
    pumpRequests(&refused);
  }
  failAndRelease(refused, -1);
}

}  // namespace orbocast
