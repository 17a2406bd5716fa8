#include "rc/RcManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/Log.h"
#include "util/Security.h"
#include "util/StringEncoding.h"
#include "win32/sync.h"

namespace RcMgr {

namespace {

struct Waiter {
  boost::shared_ptr<RcInfo> info;
  RcCompletion completion;
  void* user;
  bool cancelled = false;  // forgotten while its OnIdle pass ran
};

// The completions an OnIdle pass runs, and the next one due: a completion
// may cancel those after it (a pass may also run inside another's
// completion, through a modal loop).
struct Delivery {
  std::vector<Waiter>* waiters;
  size_t next;
};

struct Job {
  uint64_t order;    // when it was asked for; older jobs of a host go first
  std::string key;   // cache file name
  std::string url;   // UTF-8
  std::string host;  // scheme, host and port, lower case
  bool https;
  // When it took its slot: stamped under the lock with the count, so whoever
  // sees the count sees the transfer's age too.
  std::chrono::steady_clock::time_point begun{};
};

struct Finished {
  std::string key;
  bool ok;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// ".png" from "https://host/a/b.PNG?x=1"; empty when the last path segment
// has no short alphanumeric extension.
std::string ExtensionOf(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  const size_t pathStart = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
  if (pathStart == std::string::npos) return std::string();
  std::string path = url.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  const std::string segment = path.substr(path.rfind('/') + 1);
  const size_t dot = segment.rfind('.');
  if (dot == std::string::npos) return std::string();
  const std::string ext = segment.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return std::string();
  for (unsigned char c : ext)
    if (!std::isalnum(c)) return std::string();
  return "." + Lower(ext);
}

// "http://host:port" of an address: the key of the limit per host.
std::string HostOf(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return std::string();
  const size_t end = url.find_first_of("/?#", schemeEnd + 3);
  return Lower(url.substr(0, end));
}

// Addresses are logged without their query, which may carry tokens.
std::string ForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer on the multi handle: its job (with the time it began), the
// temporary file it writes and the bound on its size.
struct Transfer {
  Job job;
  CURL* easy = nullptr;
  std::string tempPath;
  std::FILE* file = nullptr;
  int64_t written = 0;
  int64_t limit = 0;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->written + static_cast<int64_t>(n) > t->limit) return 0;  // over the bound: fail
  if (std::fwrite(data, 1, n, t->file) != n) return 0;
  t->written += static_cast<int64_t>(n);
  return n;
}

// Longest wait of one turn of the transfer thread. Requests and shut-down
// wake it at once; libcurl's own time-outs shorten the wait when due.
const int kMaxWaitMs = 500;

}  // namespace

struct CRcManager::Impl {
  // Set before the thread starts, read-only afterwards.
  std::string cacheDir;  // UTF-8, ends with '/'
  RcFetchOptions options;
  // Null when libcurl could not make one: every request then fails. Used by
  // the transfer thread only, except curl_multi_wakeup, which any thread may
  // call.
  CURLM* multi = nullptr;

  std::mutex lock;  // guards the fields down to `immediate`
  bool stopping = false;
  // Jobs not yet started, by host, oldest first.
  std::map<std::string, std::deque<Job>> waiting;
  uint64_t nextOrder = 0;
  std::deque<Finished> finished;
  std::vector<Waiter> immediate;  // answered without a transfer

  std::atomic<size_t> started{0};
  std::atomic<size_t> runningTotal{0};
  std::atomic<uint64_t> requestsSeen{0};

  // Transfer thread only.
  std::map<std::string, unsigned> running;  // transfers in flight by host
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;
  unsigned tempCounter = 0;

  // UI thread only: the waiters of each transfer in flight, by cache file
  // (none when every request was cancelled while it ran), and the OnIdle
  // passes running.
  std::map<std::string, std::vector<Waiter>> inflight;
  std::vector<Delivery*> delivering;

  std::thread thread;

  void Run();
  std::chrono::steady_clock::time_point Now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }
  std::vector<Job> TakeStartable();
  bool Start(Job&& job);
  void Finish(CURL* easy, CURLcode result);
  void Abandon(std::unique_ptr<Transfer> t);
  void Complete(const std::string& host, const std::string& key, bool ok);
};

// Called with `lock` held. A host never has more than per_host transfers,
// and while the cap on transfers not yet slow (or on open ones) is reached
// nothing starts. Each free slot goes to
// the host with the fewest transfers running, then to the oldest job among
// those: a host whose transfers stall cannot take the slots freed by others
// ahead of a host that has none running.
std::vector<Job> CRcManager::Impl::TakeStartable() {
  const unsigned perHost = std::max(1u, options.per_host);
  const size_t total = std::max(1u, options.max_transfers);
  const size_t open = std::max<size_t>(total, options.max_open);
  // Transfers that have run longer than slow_after_s leave their slot.
  const auto now = Now();
  size_t counted = transfers.size();
  if (options.slow_after_s > 0) {
    const auto slowBefore = now - std::chrono::seconds(options.slow_after_s);
    for (const auto& entry : transfers)
      if (entry.second->job.begun < slowBefore) --counted;
  }
  std::vector<Job> out;
  while (counted + out.size() < total && transfers.size() + out.size() < open) {
    auto best = waiting.end();
    unsigned bestRunning = 0;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      auto r = running.find(it->first);
      const unsigned n = r == running.end() ? 0 : r->second;
      if (n >= perHost) continue;
      if (best == waiting.end() || n < bestRunning ||
          (n == bestRunning && it->second.front().order < best->second.front().order)) {
        best = it;
        bestRunning = n;
      }
    }
    if (best == waiting.end()) break;
    out.push_back(std::move(best->second.front()));
    best->second.pop_front();
    if (best->second.empty()) waiting.erase(best);
    out.back().begun = now;
    ++running[out.back().host];
    ++started;
  }
  // Stored after `started`: a reader that sees it sees those starts too.
  requestsSeen = nextOrder;
  return out;
}

// Sets the transfer up and hands it to the multi handle; false (the job
// already completed as failed) when that cannot be done.
bool CRcManager::Impl::Start(Job&& job) {
  std::unique_ptr<Transfer> t(new Transfer);
  t->job = std::move(job);
  t->limit = options.max_bytes;
  t->tempPath = cacheDir + t->job.key + ".part" + std::to_string(++tempCounter);
  t->file = std::fopen(t->tempPath.c_str(), "wb");
  t->easy = t->file ? curl_easy_init() : nullptr;
  if (!t->easy) {
    Abandon(std::move(t));
    return false;
  }
  CURL* curl = t->easy;
  const bool https = t->job.https;
  curl_easy_setopt(curl, CURLOPT_URL, t->job.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https ? "https" : "http,https");
  // Redirects stay on https when the request was https; at most 5 hops.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.min_speed_bytes_s));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  if (options.total_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    ORBO_LOG(Util::Log::LOG_WARNING, "ORBORCCORE")
        << "CRcManager::Start | cannot add the transfer of " << ForLog(t->job.url);
    Abandon(std::move(t));
    return false;
  }
  transfers[curl] = std::move(t);
  ++runningTotal;
  return true;
}

// Drops a transfer that never reached the multi handle and completes its job
// as failed.
void CRcManager::Impl::Abandon(std::unique_ptr<Transfer> t) {
  if (t->easy) curl_easy_cleanup(t->easy);
  if (t->file) {
    std::fclose(t->file);
    std::remove(t->tempPath.c_str());
  }
  Complete(t->job.host, t->job.key, false);
}

void CRcManager::Impl::Finish(CURL* easy, CURLcode result) {
  auto it = transfers.find(easy);
  if (it == transfers.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  transfers.erase(it);
  --runningTotal;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  bool ok = result == CURLE_OK && status >= 200 && status < 300 && t->written > 0;
  if (!ok) {
    ORBO_LOG(Util::Log::LOG_WARNING, "ORBORCCORE")
        << "CRcManager::Finish"
        << " | failed: " << curl_easy_strerror(result) << ", status " << status << ", "
        << ForLog(t->job.url);
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  if (std::fclose(t->file) != 0) ok = false;
  // The final name appears only complete, so a reader never sees half a file.
  const std::string finalPath = cacheDir + t->job.key;
  if (ok && std::rename(t->tempPath.c_str(), finalPath.c_str()) != 0) ok = false;
  if (!ok) std::remove(t->tempPath.c_str());
  Complete(t->job.host, t->job.key, ok);
}

// Frees the job's slot and queues its result for the next OnIdle.
void CRcManager::Impl::Complete(const std::string& host, const std::string& key, bool ok) {
  auto r = running.find(host);
  if (r != running.end() && --r->second == 0) running.erase(r);
  std::lock_guard<std::mutex> lk(lock);
  finished.push_back(Finished{key, ok});
}

void CRcManager::Impl::Run() {
  win32::SetCurrentThreadName("rc-fetch");
  for (;;) {
    std::vector<Job> start;
    {
      std::lock_guard<std::mutex> lk(lock);
      if (stopping) break;
      start = TakeStartable();
    }
    // A job that cannot start frees its slot at once: look again.
    bool freed = false;
    for (Job& job : start) freed |= !Start(std::move(job));
    int active = 0;
    curl_multi_perform(multi, &active);
    std::vector<std::pair<CURL*, CURLcode>> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) done.emplace_back(msg->easy_handle, msg->data.result);
    for (const auto& d : done) Finish(d.first, d.second);
    if (freed || !done.empty()) continue;
    // Waits on the transfers' sockets; a request or shut-down wakes it.
    curl_multi_poll(multi, nullptr, 0, kMaxWaitMs, nullptr);
  }
  // Shut-down abandons what is in flight; no partial file stays behind.
  for (auto& entry : transfers) {
    Transfer& t = *entry.second;
    curl_multi_remove_handle(multi, t.easy);
    curl_easy_cleanup(t.easy);
    std::fclose(t.file);
    std::remove(t.tempPath.c_str());
  }
  transfers.clear();
  runningTotal = 0;
}

CRcManager::CRcManager(const std::wstring& cacheDir, const RcFetchOptions& options)
    : m_impl(new Impl) {
  EnsureCurlGlobal();
  std::string dir = Util::StringEncoding::unicodeToUtf8(cacheDir);
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::error_code ec;
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  m_impl->cacheDir = dir;
  m_impl->options = options;
  m_impl->multi = curl_multi_init();
  if (m_impl->multi) m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

CRcManager::~CRcManager() {
  {
    std::lock_guard<std::mutex> lk(m_impl->lock);
    m_impl->stopping = true;
  }
  if (m_impl->thread.joinable()) {
    curl_multi_wakeup(m_impl->multi);
    m_impl->thread.join();
  }
  if (m_impl->multi) curl_multi_cleanup(m_impl->multi);
}

std::wstring CRcManager::CacheFileFor(const std::wstring& url) const {
  const std::string utf8 = Util::StringEncoding::unicodeToUtf8(url);
  const std::string lower = Lower(utf8);
  if (!StartsWith(lower, "http://") && !StartsWith(lower, "https://")) return std::wstring();
  if (m_impl->cacheDir.empty()) return std::wstring();
  const std::string name = Util::USecurityTools::md5(utf8) + ExtensionOf(utf8);
  return Util::StringEncoding::utf8ToUnicode(m_impl->cacheDir + name);
}

boost::shared_ptr<RcInfo> CRcManager::RequestResource(const std::wstring& url, int kind,
                                                      const RcCompletion& completion, void* user,
                                                      int, int) {
  boost::shared_ptr<RcInfo> info(new RcInfo(url, kind));
  Waiter waiter{info, completion, user};
  const std::wstring file = CacheFileFor(url);
  const std::string filePath = Util::StringEncoding::unicodeToUtf8(file);
  std::error_code ec;
  if (file.empty() || !m_impl->multi) {
    info->setState(RC_STATE_FAILED);
  } else if (std::filesystem::is_regular_file(filePath, ec) &&
             std::filesystem::file_size(filePath, ec) > 0) {
    info->setState(RC_STATE_READY);
    info->setLocalPath(file);
  } else {
    const std::string key = filePath.substr(m_impl->cacheDir.size());
    auto it = m_impl->inflight.find(key);
    if (it != m_impl->inflight.end()) {
      it->second.push_back(waiter);  // joins the transfer already running
      return info;
    }
    m_impl->inflight[key].push_back(waiter);
    const std::string utf8 = Util::StringEncoding::unicodeToUtf8(url);
    {
      std::lock_guard<std::mutex> lk(m_impl->lock);
      const std::string host = HostOf(utf8);
      m_impl->waiting[host].push_back(
          Job{m_impl->nextOrder++, key, utf8, host, StartsWith(Lower(utf8), "https://")});
    }
    curl_multi_wakeup(m_impl->multi);
    return info;
  }
  std::lock_guard<std::mutex> lk(m_impl->lock);
  m_impl->immediate.push_back(waiter);
  return info;
}

int CRcManager::OnIdle() {
  std::deque<Finished> finished;
  std::vector<Waiter> ready;
  {
    std::lock_guard<std::mutex> lk(m_impl->lock);
    finished.swap(m_impl->finished);
    ready.swap(m_impl->immediate);
  }
  for (const Finished& f : finished) {
    auto it = m_impl->inflight.find(f.key);
    if (it == m_impl->inflight.end()) continue;
    const std::wstring path = Util::StringEncoding::utf8ToUnicode(m_impl->cacheDir + f.key);
    for (Waiter& w : it->second) {
      w.info->setState(f.ok ? RC_STATE_READY : RC_STATE_FAILED);
      if (f.ok) w.info->setLocalPath(path);
      ready.push_back(w);
    }
    m_impl->inflight.erase(it);
  }
  // Unlocked and after the bookkeeping: a completion may request again, or
  // cancel requests whose completions are due later in this pass.
  Delivery delivery{&ready, 0};
  m_impl->delivering.push_back(&delivery);
  int ran = 0;
  while (delivery.next < ready.size()) {
    Waiter& w = ready[delivery.next++];
    if (w.cancelled) continue;
    ++ran;
    w.completion(w.info, w.user);
  }
  m_impl->delivering.pop_back();
  return ran;
}

size_t CRcManager::CancelRequests(const std::function<bool(void* user)>& which) {
  if (!which) return 0;
  size_t cancelled = 0;
  bool unwanted = false;  // some fetch lost its last request
  for (auto& entry : m_impl->inflight) {
    std::vector<Waiter>& waiters = entry.second;
    if (waiters.empty()) continue;
    const size_t before = waiters.size();
    waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                 [&](const Waiter& w) { return which(w.user); }),
                  waiters.end());
    cancelled += before - waiters.size();
    unwanted |= waiters.empty();
  }
  for (Delivery* d : m_impl->delivering)
    for (size_t i = d->next; i < d->waiters->size(); ++i) {
      Waiter& w = (*d->waiters)[i];
      if (!w.cancelled && which(w.user)) {
        w.cancelled = true;
        ++cancelled;
      }
    }
  std::vector<Waiter> dropped;  // freed after the lock
  std::lock_guard<std::mutex> lk(m_impl->lock);
  auto kept = std::stable_partition(m_impl->immediate.begin(), m_impl->immediate.end(),
                                    [&](const Waiter& w) { return !which(w.user); });
  cancelled += static_cast<size_t>(m_impl->immediate.end() - kept);
  std::move(kept, m_impl->immediate.end(), std::back_inserter(dropped));
  m_impl->immediate.erase(kept, m_impl->immediate.end());
  if (!unwanted) return cancelled;
  // Jobs not started that nobody waits for leave the queue with their
  // bookkeeping. One the transfer thread took meanwhile runs on, disowned:
  // its empty entry goes when it finishes.
  for (auto host = m_impl->waiting.begin(); host != m_impl->waiting.end();) {
    std::deque<Job>& jobs = host->second;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [&](const Job& job) {
                                auto it = m_impl->inflight.find(job.key);
                                if (it == m_impl->inflight.end() || !it->second.empty())
                                  return false;
                                m_impl->inflight.erase(it);
                                return true;
                              }),
               jobs.end());
    host = jobs.empty() ? m_impl->waiting.erase(host) : std::next(host);
  }
  return cancelled;
}

size_t CRcManager::TransfersWaiting() const {
  std::lock_guard<std::mutex> lk(m_impl->lock);
  size_t n = 0;
  for (const auto& host : m_impl->waiting) n += host.second.size();
  return n;
}

size_t CRcManager::FinishedWaitingForIdle() const {
  std::lock_guard<std::mutex> lk(m_impl->lock);
  size_t n = m_impl->immediate.size();
  for (const Finished& f : m_impl->finished) {
    auto it = m_impl->inflight.find(f.key);
    if (it != m_impl->inflight.end()) n += it->second.size();
  }
  return n;
}

size_t CRcManager::TransfersStarted() const { return m_impl->started.load(); }

size_t CRcManager::TransfersRunning() const { return m_impl->runningTotal.load(); }

size_t CRcManager::RequestsSeen() const { return static_cast<size_t>(m_impl->requestsSeen.load()); }

}  // namespace RcMgr
