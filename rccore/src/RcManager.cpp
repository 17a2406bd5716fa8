#include "rc/RcManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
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
};

struct Job {
  std::string key;   // cache file name
  std::string url;   // UTF-8
  std::string host;  // scheme, host and port, lower case
  bool https;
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

// "http://host:port" of an address, for sharing the workers between hosts.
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

}  // namespace

struct CRcManager::Impl {
  std::string cacheDir;  // UTF-8, ends with '/'
  RcFetchOptions options;

  std::mutex lock;  // guards the fields down to `started`
  std::condition_variable wake;
  bool stopping = false;
  std::deque<Job> jobs;
  std::map<std::string, unsigned> running;  // transfers in flight by host
  std::deque<Finished> finished;
  std::vector<Waiter> immediate;  // answered without a transfer
  std::atomic<size_t> started{0};

  // UI thread only: the waiters of each transfer in flight, by cache file.
  std::map<std::string, std::vector<Waiter>> inflight;

  std::atomic<bool> abort{false};
  std::vector<std::thread> workers;
  std::atomic<unsigned> tempCounter{0};

  void Run();
  bool Fetch(const Job& job);
};

namespace {

struct Transfer {
  std::FILE* file = nullptr;
  int64_t written = 0;
  int64_t limit = 0;
  std::atomic<bool>* abort = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->written + static_cast<int64_t>(n) > t->limit) return 0;  // over the bound: fail
  if (std::fwrite(data, 1, n, t->file) != n) return 0;
  t->written += static_cast<int64_t>(n);
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Called at least once a second, so shut-down never waits on a transfer.
  return static_cast<Transfer*>(user)->abort->load() ? 1 : 0;
}

}  // namespace

bool CRcManager::Impl::Fetch(const Job& job) {
  const std::string finalPath = cacheDir + job.key;
  const std::string tempPath = finalPath + ".part" + std::to_string(++tempCounter);
  Transfer t;
  t.limit = options.max_bytes;
  t.abort = &abort;
  t.file = std::fopen(tempPath.c_str(), "wb");
  if (!t.file) return false;

  CURL* curl = curl_easy_init();
  bool ok = false;
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, job.https ? "https" : "http,https");
    // Redirects stay on https when the request was https; at most 5 hops.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, job.https ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.min_speed_bytes_s));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    if (options.total_timeout_s > 0)
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    ok = rc == CURLE_OK && status >= 200 && status < 300 && t.written > 0;
    if (!ok && !abort) {
      ORBO_LOG(Util::Log::LOG_WARNING, "ORBORCCORE")
          << "CRcManager::Fetch"
          << " | failed: " << curl_easy_strerror(rc) << ", status " << status << ", "
          << ForLog(job.url);
    }
    curl_easy_cleanup(curl);
  }
  if (std::fclose(t.file) != 0) ok = false;
  // The final name appears only complete, so a reader never sees half a file.
  if (ok && std::rename(tempPath.c_str(), finalPath.c_str()) != 0) ok = false;
  if (!ok) std::remove(tempPath.c_str());
  return ok;
}

void CRcManager::Impl::Run() {
  win32::SetCurrentThreadName("rc-fetch");
  std::unique_lock<std::mutex> lk(lock);
  const unsigned perHost = std::max(1u, options.per_host);
  while (true) {
    // The oldest job whose host has a transfer to spare.
    std::deque<Job>::iterator next;
    wake.wait(lk, [&] {
      if (stopping) return true;
      next = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) {
        auto it = running.find(j.host);
        return it == running.end() || it->second < perHost;
      });
      return next != jobs.end();
    });
    if (stopping) return;
    Job job = std::move(*next);
    jobs.erase(next);
    ++running[job.host];
    ++started;
    lk.unlock();
    const bool ok = Fetch(job);
    lk.lock();
    if (--running[job.host] == 0) running.erase(job.host);
    finished.push_back(Finished{job.key, ok});
    wake.notify_all();  // a job waiting for this host may start now
  }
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
  const unsigned workers = std::max(1u, options.workers);
  for (unsigned i = 0; i < workers; ++i)
    m_impl->workers.emplace_back([impl = m_impl.get()] { impl->Run(); });
}

CRcManager::~CRcManager() {
  {
    std::lock_guard<std::mutex> lk(m_impl->lock);
    m_impl->stopping = true;
  }
  m_impl->abort = true;
  m_impl->wake.notify_all();
  for (std::thread& t : m_impl->workers) t.join();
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
  if (file.empty()) {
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
      m_impl->jobs.push_back(Job{key, utf8, HostOf(utf8), StartsWith(Lower(utf8), "https://")});
    }
    m_impl->wake.notify_all();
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
  // Unlocked and after the bookkeeping: a completion may request again.
  for (Waiter& w : ready) w.completion(w.info, w.user);
  return static_cast<int>(ready.size());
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

}  // namespace RcMgr
