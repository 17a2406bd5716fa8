// Client CPU per request and wall time per batch: the engine with the request
// manager against a careful plain libcurl multi loop doing the same requests
// (form posts, a fresh connection each, header blocks kept, JSON replies
// parsed, the same redirect and protocol limits and time-outs), both against
// the loopback platform server running in a process of its own so that its
// CPU is not counted. Both sides keep 10, 100 and 1000 requests in flight
// and replace a finished one at once: the plain loop refills its freed slot
// and waits only as long as libcurl asks, at most 50 ms (as the engine
// does); the engine's caller submits the next request from the release
// event. The manager runs at most ten at a time and queues the rest, so
// from 100 on the engine side still transfers ten at once. Each depth runs
// in alternating slices of both sides (about 500 requests each, at least
// half the depth); every round prints both sides and their ratios, and the
// spread of the wall ratio over the slice pairs.
//
// Then the cost per member of reading a large reply by position through the
// reply view, for 1k, 10k and 100k members: it stays flat when reading is
// linear in the reply's size (walking the object from its start for every
// position once held the engine thread 9.6 s on a 560 KB reply).
//   http_bench [requests [rounds]]    both parts (default 2000 requests, 3 rounds)
//   http_bench members                the member reads only
//   http_bench engine|plain N [DEPTH] one side alone (DEPTH in flight, default
//                                     10), for a profiler
#include <curl/curl.h>
#include <json/reader.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOrbocast.h"
#include "ParsingObject.h"
#include "PlatformServer.h"

extern char** environ;

namespace {

struct Figures {
  double seconds;
  double cpuSeconds;
};

double cpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct Transfer {
  CURL* easy = nullptr;
  curl_mime* form = nullptr;
  std::string body;
  std::string headers;  // the reply's header block, as the engine's callers get it
};

Figures plainLoop(const std::string& base, int requests, int inFlight) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpuNow();
  CURLM* multi = curl_multi_init();
  std::string url = base + "/c/subInfo.action";
  int started = 0, finished = 0, running = 0, failed = 0;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  auto startOne = [&]() {
    Transfer* t = new Transfer();
    t->easy = curl_easy_init();
    curl_easy_setopt(t->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t->easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(t->easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, &t->body);
    curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, &t->headers);
    // What any careful client of a remote server sets, as the engine does:
    // bounded redirects over http(s) only, and time limits so that a silent
    // or stalled server never holds a slot for good.
    curl_easy_setopt(t->easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t->easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(t->easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t->easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t->easy, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(t->easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t->easy, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(t->easy, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t);
    t->form = curl_mime_init(t->easy);
    std::string pnum = std::to_string(started);
    const char* parts[][2] = {
        {"platform", "2"}, {"usid", "u1"}, {"pnum", pnum.c_str()}, {"psize", "10"}};
    for (auto& p : parts) {
      curl_mimepart* part = curl_mime_addpart(t->form);
      curl_mime_name(part, p[0]);
      curl_mime_data(part, p[1], CURL_ZERO_TERMINATED);
    }
    curl_easy_setopt(t->easy, CURLOPT_MIMEPOST, t->form);
    curl_multi_add_handle(multi, t->easy);
    ++started;
  };
  while (started < requests && started - finished < inFlight) startOne();
  while (finished < requests) {
    curl_multi_perform(multi, &running);
    int left = 0;
    bool refilled = false;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
      long status = 0;
      curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (m->data.result != CURLE_OK || status >= 400) ++failed;
      Json::Value v;
      std::string errs;
      reader->parse(t->body.data(), t->body.data() + t->body.size(), &v, &errs);
      curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
      curl_mime_free(t->form);
      delete t;
      ++finished;
      // The freed slot is refilled at once.
      if (started < requests) {
        startOne();
        refilled = true;
      }
    }
    if (refilled) continue;  // drive the new transfers before waiting
    // The batch is over once the last one finished: no wait after it (a
    // wait here once added up to 50 ms to every plain batch).
    if (finished >= requests) break;
    long waitMs = -1;
    curl_multi_timeout(multi, &waitMs);
    // libcurl does not report a timer for every step it still owes (a
    // waiting plain loop then sleeps on sockets that stay quiet): wait at
    // most 50 ms, the engine's own bound.
    if (waitMs < 0 || waitMs > 50) waitMs = 50;
    if (waitMs > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
  curl_multi_cleanup(multi);
  if (failed != 0) std::fprintf(stderr, "%d plain requests failed\n", failed);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return Figures{secs, cpuNow() - c0};
}

class Counter {
 public:
  // A released request is replaced at once, from the release handler (the
  // engine's thread), as the plain loop refills a freed slot; the waiting
  // thread is woken once, by the last release: a wake-up per request would
  // be the bench's cost, counted against the engine.
  void onRelease(unsigned, const orbocast::UserTaskInfo*) {
    if (submitted.load() < expected) submitNext();
    std::lock_guard<std::mutex> lk(m);
    if (++released >= expected) cv.notify_all();
  }
  void onDone(unsigned, const char*, orbocast::ParsingObject* body, const orbocast::UserTaskInfo*,
              const httpengine::RequestDetails*) {
    if (!body->isUseable()) ++bad;
  }
  void onError(unsigned, int, int, orbocast::ParsingObject*, const orbocast::UserTaskInfo*,
               const httpengine::RequestDetails*) {
    ++bad;
  }
  void submitNext() {
    const int i = submitted.fetch_add(1);
    if (i < expected && method->OnGetFollowMasters("u1", i, 10, nullptr) != orbocast::ORBO_OK) {
      ++bad;
      std::lock_guard<std::mutex> lk(m);
      if (++released >= expected) cv.notify_all();
    }
  }
  orbocast::IOrboMethod* method = nullptr;
  std::mutex m;
  std::condition_variable cv;
  int released = 0;
  int expected = 0;
  std::atomic<int> submitted{0};
  std::atomic<int> bad{0};
};

// The caller keeps inFlight requests submitted; the manager runs at most ten
// of them at a time and queues the rest.
Figures engineLoop(const std::string& base, int requests, int inFlight) {
  orbocast::OrboSettings::setApiBase(base.c_str());
  boost::shared_ptr<orbocast::IOrbocast> orbo = orbocast::OrboFactory::getOrbocast();
  Counter counter;
  counter.expected = requests;
  counter.method = orbo->getMethod();
  orbo->OnDelegateWillRelease += std::make_pair(&counter, &Counter::onRelease);
  orbo->OnDelegateComplated += std::make_pair(&counter, &Counter::onDone);
  orbo->OnDelegateErrored += std::make_pair(&counter, &Counter::onError);
  orbo->start();
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpuNow();
  for (int i = 0; i < requests && i < inFlight; ++i) counter.submitNext();
  {
    std::unique_lock<std::mutex> lk(counter.m);
    counter.cv.wait_for(lk, std::chrono::seconds(300),
                        [&] { return counter.released >= requests; });
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = cpuNow() - c0;
  orbo->stop();
  orbo->OnDelegateWillRelease -= std::make_pair(&counter, &Counter::onRelease);
  orbo->OnDelegateComplated -= std::make_pair(&counter, &Counter::onDone);
  orbo->OnDelegateErrored -= std::make_pair(&counter, &Counter::onError);
  if (counter.bad.load() != 0) std::fprintf(stderr, "%d requests failed\n", counter.bad.load());
  return Figures{secs, cpu};
}

// A reply whose "obj" holds n members {"id":i,"name":"..."} under keys in
// key order, as the host lists and rankings come.
std::string objectReply(int n) {
  std::string text = "{\"code\":0,\"obj\":{";
  char member[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(member, sizeof member, "%s\"m%07d\":{\"id\":%d,\"name\":\"host %d\"}",
                  i ? "," : "", i, i, i);
    text += member;
  }
  return text + "}}";
}

void memberReads() {
  std::printf("reply read by position: parse, then every member's name and view\n");
  for (int n : {1000, 10000, 100000}) {
    const std::string text = objectReply(n);
    double best = 1e30;
    int64_t check = 0;
    for (int round = 0; round < 3; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      orbocast::ParsingObject reply(text.c_str());
      boost::shared_ptr<orbocast::ParsingObject> obj = reply.getSubObjectByKey("obj");
      const unsigned count = obj ? obj->getSubCounts() : 0;
      check = 0;
      for (unsigned i = 0; i < count; ++i) {
        check += static_cast<int64_t>(obj->getKeyName(static_cast<int>(i)).size());
        check += obj->getSubObjectByIndex(static_cast<int>(i))->getSubNumbericByKey("id");
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (s < best) best = s;
    }
    std::printf("%7d members %8.1f KB %9.0f ns/member (check %lld)\n", n, text.size() / 1024.0,
                best * 1e9 / n, static_cast<long long>(check));
  }
}

// The loopback platform server in a child process (its CPU is not ours).
// Each connection holds a thread there until the server stops, so every
// batch gets a fresh one. The child is this program started anew ("serve"),
// not a fork: after a fork every page the measured side first writes to is
// copied, a cost of the bench that falls on whichever side touches more
// memory, not a cost of either side.
int serveMain() {
  zavo_peer::PlatformServer server;
  if (!server.start()) return 1;
  uint16_t port = server.port();
  if (write(1, &port, sizeof port) != sizeof port) return 1;
  char c;
  while (read(0, &c, 1) > 0) {}
  server.stop();
  return 0;
}

class ServerChild {
 public:
  bool start() {
    int portPipe[2], holdPipe[2];
    if (pipe2(portPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(holdPipe, O_CLOEXEC) != 0) {
      close(portPipe[0]);
      close(portPipe[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, holdPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, portPipe[1], 1);
    // The program's own path (also right under a profiler that runs it).
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::strcpy(self, "/proc/self/exe");
    char serve[] = "serve";
    char* args[] = {self, serve, nullptr};
    const bool spawned = posix_spawn(&m_child, self, &actions, nullptr, args, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(portPipe[1]);
    close(holdPipe[0]);
    m_hold = holdPipe[1];
    uint16_t port = 0;
    bool ok = spawned && read(portPipe[0], &port, sizeof port) == sizeof port;
    close(portPipe[0]);
    if (!spawned) m_child = -1;
    base = "http://127.0.0.1:" + std::to_string(port);
    return ok;
  }
  ~ServerChild() {
    if (m_hold >= 0) close(m_hold);
    int status = 0;
    if (m_child > 0) waitpid(m_child, &status, 0);
  }
  std::string base;

 private:
  pid_t m_child = -1;
  int m_hold = -1;
};

void printSide(const char* name, int inFlight, int requests, const Figures& f) {
  std::printf("  %-22s %5d in flight %8.1f us CPU/req %9.1f ms/batch\n", name, inFlight,
              f.cpuSeconds * 1e6 / requests, f.seconds * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "serve") return serveMain();
  if (argc > 1 && std::string(argv[1]) == "members") {
    memberReads();
    return 0;
  }
  if (argc > 2 && (std::string(argv[1]) == "engine" || std::string(argv[1]) == "plain")) {
    // One side alone, for a profiler: CPU, page faults and context switches.
    const bool engineSide = std::string(argv[1]) == "engine";
    const int n = std::atoi(argv[2]);
    const int inFlight = argc > 3 ? std::atoi(argv[3]) : 10;
    if (n <= 0 || inFlight <= 0) return 2;
    curl_global_init(CURL_GLOBAL_ALL);
    ServerChild server;
    if (!server.start()) return 1;
    rusage a{}, b{};
    getrusage(RUSAGE_SELF, &a);
    Figures f =
        engineSide ? engineLoop(server.base, n, inFlight) : plainLoop(server.base, n, inFlight);
    getrusage(RUSAGE_SELF, &b);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    std::printf(
        "%s (%d in flight): %.1f us CPU/req (user %.1f, system %.1f), %.1f ms, %ld faults, "
        "%ld+%ld context switches\n",
        argv[1], inFlight, f.cpuSeconds * 1e6 / n, (secs(b.ru_utime) - secs(a.ru_utime)) * 1e6 / n,
        (secs(b.ru_stime) - secs(a.ru_stime)) * 1e6 / n, f.seconds * 1e3, b.ru_minflt - a.ru_minflt,
        b.ru_nvcsw - a.ru_nvcsw, b.ru_nivcsw - a.ru_nivcsw);
    curl_global_cleanup();
    return 0;
  }
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (requests < 4 || rounds <= 0) return 2;
  curl_global_init(CURL_GLOBAL_ALL);
  std::printf("batches of %d form requests, fresh connections, JSON replies parsed\n", requests);
  const int levels[] = {10, 100, 1000};
  // Slices of about 500 requests: the wall time per request is mostly the
  // loopback server's (a thread per connection, on a shared machine), so
  // alternating slices let a burst of load elsewhere fall on both sides
  // alike, while each slice stays long next to the engine side's start of
  // its client (a new driver thread per slice). A slice holds at least half
  // the depth; the depth a slice can reach is printed.
  int slices[3], perSlice[3];
  for (int i = 0; i < 3; ++i) {
    const int size = std::max(500, levels[i] / 2);
    slices[i] = std::max(1, requests / size);
    perSlice[i] = requests / slices[i];
  }
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d\n", round + 1);
    Figures plain[3] = {};
    Figures engine[3] = {};
    std::vector<double> sliceWall[3];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < slices[i]; ++k) {
        const int n = perSlice[i];
        Figures pair[2] = {};
        for (int side = 0; side < 2; ++side) {
          ServerChild server;
          if (!server.start()) return 1;
          const bool engineSide = (side == 0) == ((round + k) % 2 == 1);
          Figures f = engineSide ? engineLoop(server.base, n, levels[i])
                                 : plainLoop(server.base, n, levels[i]);
          Figures& sum = engineSide ? engine[i] : plain[i];
          sum.seconds += f.seconds;
          sum.cpuSeconds += f.cpuSeconds;
          pair[engineSide ? 1 : 0] = f;
        }
        sliceWall[i].push_back(pair[1].seconds / pair[0].seconds);
      }
    }
    for (int i = 0; i < 3; ++i) {
      const int done = perSlice[i] * slices[i];
      printSide("plain libcurl multi", std::min(levels[i], perSlice[i]), done, plain[i]);
      printSide("Fetchwell + manager", std::min(levels[i], perSlice[i]), done, engine[i]);
    }
    for (int i = 0; i < 3; ++i) {
      std::vector<double>& w = sliceWall[i];
      std::sort(w.begin(), w.end());
      const size_t m = w.size();
      const double median = m % 2 ? w[m / 2] : (w[m / 2 - 1] + w[m / 2]) / 2;
      std::printf(
          "  ratio engine / plain at %4d in flight: CPU %.2f  wall %.2f"
          "  (wall per slice pair: median %.2f of %zu, %.2f to %.2f)\n",
          std::min(levels[i], perSlice[i]), engine[i].cpuSeconds / plain[i].cpuSeconds,
          engine[i].seconds / plain[i].seconds, median, m, w.front(), w.back());
    }
  }
  curl_global_cleanup();
  memberReads();
  return 0;
}
