// The resource manager stand-in against loopback HTTP servers: fetch into a
// private cache, completions only inside OnIdle, failure states, the cache,
// bounded shut-down, the limit per host and the sharing of transfers between
// hosts, and the plug-in's registration.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentRegistry.h"
#include "Wait.h"
#include "IAppCore.h"
#include "PlatformServer.h"
#include "rc/RcManager.h"
#include "util/Log.h"
#include "util/Security.h"
#include "TempFiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A loopback server, one host of its own (the port differs), with replies
// chosen by path:
//   /pic/<name>   200 with the body "picture:<name>" (set per test)
//   /redirect     302 to /pic/moved.png
//   /big.png      200 with 64 KiB
//   /stall.png    reads the request, then silence until the server stops
//   anything else 404
class CPictureServer {
 public:
  CPictureServer() {
    zavo_peer::Reply missing = Picture("no");
    missing.status = 404;
    m_server.setDefaultReply(missing);
    zavo_peer::Reply redirect = Picture("");
    redirect.status = 302;
    redirect.headers.emplace_back("Location", "/pic/moved.png");
    m_server.setReply("/redirect", redirect);
    m_server.setReply("/pic/moved.png", Picture("picture:moved.png"));
    m_server.setReply("/big.png", Picture(std::string(64 * 1024, 'x')));
    zavo_peer::Reply stall = Picture("");
    stall.silent = true;
    m_server.setReply("/stall.png", stall);
    if (!m_server.start()) throw std::runtime_error("cannot listen");
  }
  ~CPictureServer() { m_server.stop(); }
  void SetReply(const std::string& path, const zavo_peer::Reply& reply) {
    m_server.setReply(path, reply);
  }
  // Serves body as a picture at path.
  void SetPicture(const std::string& path, const std::string& body) {
    m_server.setReply(path, Picture(body));
  }
  // Serves body as a picture at path once the gate `gate` opens; until then
  // the request stays unanswered.
  void SetHeldPicture(const std::string& path, const std::string& body, const std::string& gate) {
    zavo_peer::Reply reply = Picture(body);
    reply.gate = gate;
    m_server.setReply(path, reply);
  }
  void OpenGate(const std::string& gate) { m_server.openGate(gate); }
  // Requests received, and those whose answer is not complete yet: the
  // transfers running to this host.
  size_t Requests() const { return m_server.requestCount(); }
  size_t InFlight() const { return m_server.inFlight(); }
  uint16_t Port() const { return m_server.port(); }
  size_t MaxInFlight() const { return m_server.maxInFlight(); }
  std::wstring Url(const std::string& path) const {
    const std::string s = m_server.baseUrl() + path;
    return std::wstring(s.begin(), s.end());
  }
  int Hits(const std::string& path) const {
    int hits = 0;
    for (const auto& r : m_server.requests())
      if (r.path == path) ++hits;
    return hits;
  }

 private:
  static zavo_peer::Reply Picture(const std::string& body) {
    zavo_peer::Reply reply;
    reply.body = body;
    reply.contentType = "image/png";
    return reply;
  }

  zavo_peer::PlatformServer m_server;
};

struct CCompletions {
  struct Call {
    boost::shared_ptr<RcMgr::RcInfo> info;
    void* user;
  };
  std::vector<Call> calls;
  void OnDone(boost::shared_ptr<RcMgr::RcInfo> info, void* user) { calls.push_back({info, user}); }
  RcMgr::RcCompletion Delegate() {
    RcMgr::RcCompletion d;
    d += std::make_pair(this, &CCompletions::OnDone);
    return d;
  }
};

std::string ReadFile(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = zavo_test::MakeTempDir("zavo-rc");
    ASSERT_FALSE(m_dir.empty());
    m_cache = m_dir + "/PicCache/";
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::wstring CacheDir() const { return std::wstring(m_cache.begin(), m_cache.end()); }

  // Watchdog: waits until `count` completions are ready for OnIdle.
  static bool WaitReady(RcMgr::CRcManager& mgr, size_t count) {
    return zavo_test::WaitUntil([&] { return mgr.FinishedWaitingForIdle() >= count; }, 20000);
  }

  std::vector<std::string> CacheEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_cache)) names.push_back(e.path().filename());
    return names;
  }

  std::string m_dir;
  std::string m_cache;
  CPictureServer m_server;
};

TEST_F(RcTest, FetchesIntoTheCacheAndCompletesOnlyDuringOnIdle) {
  RcMgr::CRcManager mgr(CacheDir());
  CCompletions done;
  int tag = 0;
  m_server.SetPicture("/pic/a.PNG", "picture:a.PNG?size=80");
  const std::wstring url = m_server.Url("/pic/a.PNG?size=80");
  boost::shared_ptr<RcMgr::RcInfo> info =
      mgr.RequestResource(url, RcMgr::RC_KIND_PICTURE, done.Delegate(), &tag, 1, 1);
  ASSERT_TRUE(info);
  EXPECT_EQ(RcMgr::RC_STATE_WAITING, info->getState());
  ASSERT_TRUE(WaitReady(mgr, 1));
  EXPECT_TRUE(done.calls.empty());  // finished, but not delivered outside OnIdle
  EXPECT_EQ(RcMgr::RC_STATE_WAITING, info->getState());

  EXPECT_EQ(1, mgr.OnIdle());
  ASSERT_EQ(1u, done.calls.size());
  EXPECT_EQ(info, done.calls[0].info);
  EXPECT_EQ(&tag, done.calls[0].user);
  EXPECT_EQ(RcMgr::RC_STATE_READY, info->getState());
  EXPECT_EQ(url, info->getUrl());
  EXPECT_EQ(RcMgr::RC_KIND_PICTURE, info->getKind());
  const std::string utf8Url(url.begin(), url.end());
  const std::string expected = m_cache + Util::USecurityTools::md5(utf8Url) + ".png";
  EXPECT_EQ(std::wstring(expected.begin(), expected.end()), info->getLocalPath());
  EXPECT_EQ("picture:a.PNG?size=80", ReadFile(info->getLocalPath()));
  EXPECT_EQ(0, mgr.OnIdle());
  EXPECT_EQ(1u, CacheEntries().size());  // no partial files left
}

TEST_F(RcTest, SameAddressIsFetchedOnceAndThenServedFromTheCache) {
  RcMgr::CRcManager mgr(CacheDir());
  CCompletions done;
  m_server.SetPicture("/pic/b.jpg", "picture:b.jpg");
  const std::wstring url = m_server.Url("/pic/b.jpg");
  // Two requests while the first is in flight share one transfer.
  mgr.RequestResource(url, 7, done.Delegate(), nullptr, 1, 1);
  mgr.RequestResource(url, 7, done.Delegate(), nullptr, 1, 1);
  ASSERT_TRUE(WaitReady(mgr, 2));
  EXPECT_EQ(2, mgr.OnIdle());
  // Later requests find the file in the cache, still complete in OnIdle.
  boost::shared_ptr<RcMgr::RcInfo> again =
      mgr.RequestResource(url, 7, done.Delegate(), nullptr, 1, 1);
  EXPECT_EQ(2u, done.calls.size());
  EXPECT_EQ(1, mgr.OnIdle());
  ASSERT_EQ(3u, done.calls.size());
  EXPECT_EQ(RcMgr::RC_STATE_READY, again->getState());
  EXPECT_EQ(1, m_server.Hits("/pic/b.jpg"));
  EXPECT_EQ(1u, mgr.TransfersStarted());

  // A new manager over the same folder uses the cached file too.
  RcMgr::CRcManager second(CacheDir());
  second.RequestResource(url, 7, done.Delegate(), nullptr, 1, 1);
  EXPECT_EQ(1, second.OnIdle());
  EXPECT_EQ(1, m_server.Hits("/pic/b.jpg"));
}

TEST_F(RcTest, FailuresGiveTheFailedStateAndLeaveNoFile) {
  // A port with nothing listening.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/a.png";

  RcMgr::RcFetchOptions options;
  options.max_bytes = 1000;
  options.stall_timeout_s = 1;
  RcMgr::CRcManager mgr(CacheDir(), options);
  const std::vector<std::wstring> urls = {
      m_server.Url("/missing.png"),                // 404
      std::wstring(closed.begin(), closed.end()),  // unreachable
      m_server.Url("/big.png"),                    // over the size bound
      m_server.Url("/stall.png"),                  // silent server
      L"ftp://127.0.0.1/a.png",                    // only http and https
      L"file:///etc/passwd",
      L"../../etc/passwd",
      L"",
  };
  CCompletions done;
  for (const auto& url : urls) mgr.RequestResource(url, 7, done.Delegate(), nullptr, 1, 1);
  ASSERT_TRUE(WaitReady(mgr, urls.size()));
  EXPECT_EQ(static_cast<int>(urls.size()), mgr.OnIdle());
  ASSERT_EQ(urls.size(), done.calls.size());
  for (const auto& call : done.calls) {
    SCOPED_TRACE(std::string(call.info->getUrl().begin(), call.info->getUrl().end()));
    EXPECT_EQ(RcMgr::RC_STATE_FAILED, call.info->getState());
    EXPECT_TRUE(call.info->getLocalPath().empty());
  }
  EXPECT_TRUE(CacheEntries().empty());
  EXPECT_EQ(4u, mgr.TransfersStarted());  // the bad addresses never reach the network
}

// The size bound is the largest picture kept: one of exactly max_bytes is
// fetched whole, one a byte longer fails and leaves no file.
TEST_F(RcTest, APictureOfExactlyTheSizeBoundIsKept) {
  RcMgr::RcFetchOptions options;
  options.max_bytes = 1000;
  RcMgr::CRcManager mgr(CacheDir(), options);
  m_server.SetPicture("/pic/at.png", std::string(1000, 'a'));
  m_server.SetPicture("/pic/over.png", std::string(1001, 'o'));
  CCompletions done;
  const auto at =
      mgr.RequestResource(m_server.Url("/pic/at.png"), 7, done.Delegate(), nullptr, 1, 1);
  const auto over =
      mgr.RequestResource(m_server.Url("/pic/over.png"), 7, done.Delegate(), nullptr, 1, 1);
  ASSERT_TRUE(WaitReady(mgr, 2));
  EXPECT_EQ(2, mgr.OnIdle());
  EXPECT_EQ(RcMgr::RC_STATE_READY, at->getState());
  EXPECT_EQ(std::string(1000, 'a'), ReadFile(at->getLocalPath()));
  EXPECT_EQ(RcMgr::RC_STATE_FAILED, over->getState());
  EXPECT_EQ(1u, CacheEntries().size());
}

// Failures are logged without the address's query, which may carry tokens.
TEST_F(RcTest, FailureLogOmitsTheQuery) {
  struct CCapture : Util::Log::ExternalLogger {
    std::mutex m;
    std::vector<std::string> lines;
    void onLogLine(int, const std::string& line) override {
      std::lock_guard<std::mutex> lk(m);
      lines.push_back(line);
    }
  } capture;
  Util::Log::initialize(136, Util::Log::LOG_DEBUG, "rc_test", L"", &capture);
  {
    RcMgr::CRcManager mgr(CacheDir());
    CCompletions done;
    mgr.RequestResource(m_server.Url("/missing.png?token=SECRET123"), 7, done.Delegate(), nullptr,
                        1, 1);
    ASSERT_TRUE(WaitReady(mgr, 1));
    mgr.OnIdle();
  }
  Util::Log::shutdown();
  std::lock_guard<std::mutex> lk(capture.m);
  bool logged = false;
  for (const std::string& line : capture.lines) {
    EXPECT_EQ(std::string::npos, line.find("SECRET123")) << line;
    if (line.find("/missing.png") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST_F(RcTest, FollowsRedirects) {
  RcMgr::CRcManager mgr(CacheDir());
  CCompletions done;
  mgr.RequestResource(m_server.Url("/redirect"), 7, done.Delegate(), nullptr, 1, 1);
  ASSERT_TRUE(WaitReady(mgr, 1));
  mgr.OnIdle();
  ASSERT_EQ(1u, done.calls.size());
  EXPECT_EQ(RcMgr::RC_STATE_READY, done.calls[0].info->getState());
  EXPECT_EQ("picture:moved.png", ReadFile(done.calls[0].info->getLocalPath()));
}

TEST_F(RcTest, CacheNamesComeFromTheDigestNotTheAddressText) {
  RcMgr::CRcManager mgr(CacheDir());
  struct Case {
    const wchar_t* url;
    const char* ext;
  } cases[] = {
      {L"https://h.example/a/b.PNG?x=1#f", ".png"},
      {L"http://h.example/a.jpeg", ".jpeg"},
      {L"https://h.example/../../etc/passwd", ""},
      {L"https://h.example/x.sh;rm -rf", ""},
      {L"https://h.example/a.toolongext", ""},
      {L"https://h.example/dir.d/file", ""},
      {L"https://h.example", ""},
      {L"HTTPS://h.example/UP.GIF", ".gif"},
  };
  for (const Case& c : cases) {
    const std::wstring wurl(c.url);
    SCOPED_TRACE(std::string(wurl.begin(), wurl.end()));
    const std::wstring file = mgr.CacheFileFor(wurl);
    const std::string expected =
        m_cache + Util::USecurityTools::md5(std::string(wurl.begin(), wurl.end())) + c.ext;
    EXPECT_EQ(std::wstring(expected.begin(), expected.end()), file);
  }
  EXPECT_EQ(L"", mgr.CacheFileFor(L"ftp://h.example/a.png"));
  EXPECT_EQ(L"", mgr.CacheFileFor(L"/etc/passwd"));
}

TEST_F(RcTest, ShutDownDuringASilentTransferIsBounded) {
  const auto start = Clock::now();
  {
    RcMgr::CRcManager mgr(CacheDir());  // stall time-out 30 s
    CCompletions done;
    mgr.RequestResource(m_server.Url("/stall.png"), 7, done.Delegate(), nullptr, 1, 1);
    zavo_test::WaitUntil([&] { return m_server.Hits("/stall.png") > 0; }, 10000);
    ASSERT_EQ(1, m_server.Hits("/stall.png"));
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(CacheEntries().empty());
}

// One picture trickled by its server holds a worker, not the others: the
// pictures asked for after it arrive while it still crawls.
TEST_F(RcTest, ASlowPictureDoesNotHoldBackTheOthers) {
  zavo_peer::Reply slow;
  slow.body = std::string(4000, 's');  // a byte every 50 ms: over three minutes
  slow.contentType = "image/png";
  slow.trickleMs = 50;
  m_server.SetReply("/slow.png", slow);
  RcMgr::CRcManager mgr(CacheDir());
  CCompletions done;
  mgr.RequestResource(m_server.Url("/slow.png"), 7, done.Delegate(), nullptr, 1, 1);
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return m_server.Hits("/slow.png") == 1; }, 10000));
  const int kFast = 6;
  for (int i = 0; i < kFast; ++i) {
    const std::string path = "/pic/icon" + std::to_string(i) + ".png";
    m_server.SetPicture(path, "picture:" + path);
    mgr.RequestResource(m_server.Url(path), 7, done.Delegate(), nullptr, 1, 1);
  }
  ASSERT_TRUE(WaitReady(mgr, kFast));
  EXPECT_EQ(kFast, mgr.OnIdle());
  ASSERT_EQ(static_cast<size_t>(kFast), done.calls.size());
  for (const auto& call : done.calls) {
    EXPECT_EQ(RcMgr::RC_STATE_READY, call.info->getState());
    EXPECT_NE(L"/slow.png", call.info->getUrl().substr(call.info->getUrl().rfind(L'/')));
  }
}

// A transfer ends when it is slower than the minimum speed for the stall
// time, and in any case at the total bound; neither leaves a file.
TEST_F(RcTest, SlowTransfersEndAtTheirBounds) {
  struct Case {
    const char* name;
    int trickleMs;
    long minSpeed, stallS, totalS;
  } cases[] = {
      {"/crawl.png", 100, 1024, 1, 0},  // 10 bytes a second, under 1 KiB/s
      {"/long.png", 20, 1, 30, 2},      // fast enough, but never done in time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zavo_peer::Reply reply;
    reply.body = std::string(20000, 'x');
    reply.contentType = "image/png";
    reply.trickleMs = c.trickleMs;
    m_server.SetReply(c.name, reply);
    RcMgr::RcFetchOptions options;
    options.min_speed_bytes_s = c.minSpeed;
    options.stall_timeout_s = c.stallS;
    options.total_timeout_s = c.totalS;
    RcMgr::CRcManager mgr(CacheDir(), options);
    CCompletions done;
    mgr.RequestResource(m_server.Url(c.name), 7, done.Delegate(), nullptr, 1, 1);
    ASSERT_TRUE(WaitReady(mgr, 1));
    EXPECT_EQ(1, mgr.OnIdle());
    ASSERT_EQ(1u, done.calls.size());
    EXPECT_EQ(RcMgr::RC_STATE_FAILED, done.calls[0].info->getState());
    EXPECT_TRUE(CacheEntries().empty());
  }
}

std::string Name(const std::wstring& url) {
  const std::wstring name = url.substr(url.rfind(L'/') + 1);
  return std::string(name.begin(), name.end());
}

// A host gets at most per_host transfers at a time: with one more picture
// than that on a host whose answers are held, exactly per_host requests reach
// it, and the last waits while another host's picture completes meanwhile.
TEST_F(RcTest, AHostGetsAtMostItsTransfersWhileAnotherHostCompletes) {
  for (unsigned perHost : {1u, 2u, 3u}) {
    SCOPED_TRACE("per_host " + std::to_string(perHost));
    CPictureServer held;
    RcMgr::RcFetchOptions options;
    options.per_host = perHost;
    RcMgr::CRcManager mgr(CacheDir(), options);
    CCompletions done;
    const std::string tag = std::to_string(perHost);
    for (unsigned i = 0; i <= perHost; ++i) {
      const std::string path = "/pic/held" + tag + "-" + std::to_string(i) + ".png";
      held.SetHeldPicture(path, "picture:" + path, "held");
      mgr.RequestResource(held.Url(path), 7, done.Delegate(), nullptr, 1, 1);
    }
    const std::string other = "/pic/other" + tag + ".png";
    m_server.SetPicture(other, "picture:" + other);
    mgr.RequestResource(m_server.Url(other), 7, done.Delegate(), nullptr, 1, 1);

    // The other host's picture was asked for last; once it is done, every
    // transfer the limit allows on the held host has started before it.
    ASSERT_TRUE(WaitReady(mgr, 1));
    ASSERT_TRUE(zavo_test::WaitUntil([&] { return held.InFlight() >= perHost; }, 20000));
    EXPECT_EQ(perHost + 1, mgr.TransfersStarted());
    EXPECT_EQ(perHost, held.InFlight());
    EXPECT_EQ(perHost, held.Requests());
    EXPECT_EQ(1, mgr.OnIdle());
    ASSERT_EQ(1u, done.calls.size());
    EXPECT_EQ(RcMgr::RC_STATE_READY, done.calls[0].info->getState());
    EXPECT_EQ(other.substr(5), Name(done.calls[0].info->getUrl()));

    // Released, the held host's pictures all arrive, never more at once.
    held.OpenGate("held");
    ASSERT_TRUE(WaitReady(mgr, perHost + 1));
    EXPECT_EQ(static_cast<int>(perHost + 1), mgr.OnIdle());
    ASSERT_EQ(perHost + 2, done.calls.size());
    for (const auto& call : done.calls) {
      EXPECT_EQ(RcMgr::RC_STATE_READY, call.info->getState());
      EXPECT_EQ("picture:/pic/" + Name(call.info->getUrl()), ReadFile(call.info->getLocalPath()));
    }
    EXPECT_EQ(perHost + 1, held.Requests());
    EXPECT_EQ(perHost, held.MaxInFlight());
  }
}

// Two hosts that stall hold as many transfers as there used to be workers:
// one trickles its pictures, one never answers, each with more pictures than
// its limit. A host that answers still gets its pictures while both still
// hold theirs.
TEST_F(RcTest, HostsThatStallDoNotDelayAHostThatAnswers) {
  CPictureServer trickling, silent;
  zavo_peer::Reply slow;
  slow.body = std::string(1 << 20, 's');
  slow.contentType = "image/png";
  slow.trickleMs = 20;
  RcMgr::RcFetchOptions options;
  // The bad hosts' transfers end only when the test lets them.
  options.stall_timeout_s = 3600;
  options.total_timeout_s = 0;
  RcMgr::CRcManager mgr(CacheDir(), options);
  CCompletions done;
  const int kBad = 3;  // per host, one over the limit
  for (int i = 0; i < kBad; ++i) {
    const std::string t = "/pic/trickle" + std::to_string(i) + ".png";
    const std::string s = "/pic/silent" + std::to_string(i) + ".png";
    trickling.SetReply(t, slow);
    silent.SetHeldPicture(s, "picture:" + s, "silent");
    mgr.RequestResource(trickling.Url(t), 7, done.Delegate(), nullptr, 1, 1);
    mgr.RequestResource(silent.Url(s), 7, done.Delegate(), nullptr, 1, 1);
  }
  ASSERT_TRUE(zavo_test::WaitUntil(
      [&] { return trickling.InFlight() >= 2 && silent.InFlight() >= 2; }, 20000));

  const int kGood = 3;
  for (int i = 0; i < kGood; ++i) {
    const std::string path = "/pic/good" + std::to_string(i) + ".png";
    m_server.SetPicture(path, "picture:" + path);
    mgr.RequestResource(m_server.Url(path), 7, done.Delegate(), nullptr, 1, 1);
  }
  ASSERT_TRUE(WaitReady(mgr, kGood));
  // The bad hosts still hold every transfer they had, and no more.
  EXPECT_EQ(2u, trickling.InFlight());
  EXPECT_EQ(2u, silent.InFlight());
  EXPECT_EQ(2u, trickling.Requests());
  EXPECT_EQ(2u, silent.Requests());
  EXPECT_EQ(kGood, mgr.OnIdle());
  ASSERT_EQ(static_cast<size_t>(kGood), done.calls.size());
  for (const auto& call : done.calls) {
    EXPECT_EQ(RcMgr::RC_STATE_READY, call.info->getState());
    EXPECT_EQ(0u, Name(call.info->getUrl()).find("good"));
  }

  // The silent host answers at last: its third picture gets a slot too.
  silent.OpenGate("silent");
  ASSERT_TRUE(WaitReady(mgr, kBad));
  EXPECT_EQ(kBad, mgr.OnIdle());
  ASSERT_EQ(static_cast<size_t>(kGood + kBad), done.calls.size());
  for (size_t i = kGood; i < done.calls.size(); ++i) {
    EXPECT_EQ(RcMgr::RC_STATE_READY, done.calls[i].info->getState());
    EXPECT_EQ(0u, Name(done.calls[i].info->getUrl()).find("silent"));
  }
  EXPECT_EQ(2u, silent.MaxInFlight());
  EXPECT_EQ(2u, trickling.InFlight());
  EXPECT_EQ(2u, mgr.TransfersRunning());
}

// When the cap on all transfers is reached, a freed slot goes to the host
// with the fewest transfers running, not to the oldest job: a stalled host
// does not take back the slots it frees ahead of a host that has none.
TEST_F(RcTest, AFreedSlotGoesToTheHostWithFewestTransfersRunning) {
  CPictureServer held;
  RcMgr::RcFetchOptions options;
  options.max_transfers = 2;
  options.per_host = 2;
  options.slow_after_s = 0;  // held transfers keep their slots however long
  RcMgr::CRcManager mgr(CacheDir(), options);
  CCompletions done;
  for (const char* name : {"first", "second", "third"}) {
    const std::string path = std::string("/pic/") + name + ".png";
    held.SetHeldPicture(path, "picture:" + path, name);
    mgr.RequestResource(held.Url(path), 7, done.Delegate(), nullptr, 1, 1);
  }
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return held.InFlight() == 2; }, 20000));
  m_server.SetPicture("/pic/other.png", "picture:/pic/other.png");
  mgr.RequestResource(m_server.Url("/pic/other.png"), 7, done.Delegate(), nullptr, 1, 1);
  // Both slots are taken: once looked at, the other picture still waits.
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return mgr.RequestsSeen() == 4; }, 20000));
  EXPECT_EQ(2u, mgr.TransfersStarted());
  EXPECT_EQ(0u, m_server.Requests());

  // The first held picture ends and its slot goes to the other host, whose
  // picture completes after it: given to the older third held picture, the
  // slot would stay held and the other picture would wait.
  held.OpenGate("first");
  ASSERT_TRUE(WaitReady(mgr, 2));
  EXPECT_EQ(2, mgr.OnIdle());
  ASSERT_EQ(2u, done.calls.size());
  EXPECT_EQ("first.png", Name(done.calls[0].info->getUrl()));
  EXPECT_EQ("other.png", Name(done.calls[1].info->getUrl()));
  // Then the third takes the slot the other host freed.
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return held.Requests() == 3; }, 20000));
  EXPECT_EQ(4u, mgr.TransfersStarted());

  held.OpenGate("second");
  held.OpenGate("third");
  ASSERT_TRUE(WaitReady(mgr, 2));
  EXPECT_EQ(2, mgr.OnIdle());
  ASSERT_EQ(4u, done.calls.size());
  for (const auto& call : done.calls) EXPECT_EQ(RcMgr::RC_STATE_READY, call.info->getState());
  EXPECT_EQ(2u, held.MaxInFlight());
}

// More hosts stall than the cap on transfers has room for: once their
// transfers have run past slow_after_s they leave their slots, and a host
// that answers gets its picture while every one of them still holds its own.
TEST_F(RcTest, ManyStallingHostsLeaveTheirSlotsOnceSlow) {
  RcMgr::RcFetchOptions options;
  options.max_transfers = 2;
  options.per_host = 1;
  options.slow_after_s = 1;
  options.max_open = 8;
  options.stall_timeout_s = 3600;
  options.total_timeout_s = 0;
  RcMgr::CRcManager mgr(CacheDir(), options);
  CCompletions done;
  const int kStalling = 3;
  std::vector<std::unique_ptr<CPictureServer>> silent;
  for (int i = 0; i < kStalling; ++i) {
    silent.emplace_back(new CPictureServer);
    silent.back()->SetHeldPicture("/pic/silent.png", "picture:silent", "silent");
    mgr.RequestResource(silent.back()->Url("/pic/silent.png"), 7, done.Delegate(), nullptr, 1, 1);
  }
  m_server.SetPicture("/pic/good.png", "picture:/pic/good.png");
  mgr.RequestResource(m_server.Url("/pic/good.png"), 7, done.Delegate(), nullptr, 1, 1);

  ASSERT_TRUE(WaitReady(mgr, 1));
  EXPECT_EQ(1, mgr.OnIdle());
  ASSERT_EQ(1u, done.calls.size());
  EXPECT_EQ(RcMgr::RC_STATE_READY, done.calls[0].info->getState());
  EXPECT_EQ("good.png", Name(done.calls[0].info->getUrl()));
  // Every stalling host got its transfer too, and holds it still.
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return mgr.TransfersStarted() == kStalling + 1; }, 20000));
  for (auto& server : silent) {
    ASSERT_TRUE(zavo_test::WaitUntil([&] { return server->InFlight() == 1; }, 20000));
    server->OpenGate("silent");
  }
  ASSERT_TRUE(WaitReady(mgr, kStalling));
  EXPECT_EQ(kStalling, mgr.OnIdle());
}

// The transfers' own clock, moved by the test: a transfer has run as long as
// the test says, whatever the time.
struct CTestClock {
  const Clock::time_point base = Clock::now();
  std::atomic<long long> ms{0};
  std::function<Clock::time_point()> Fn() {
    return [this] { return base + std::chrono::milliseconds(ms.load()); };
  }
};

// Pictures the server holds until its gate opens, asked for one at a time
// from a manager on the test's clock that never stalls or times out.
struct CHeldRequests {
  CHeldRequests(const std::wstring& cacheDir, const std::string& name, RcMgr::RcFetchOptions o)
      : m_name(name), mgr(cacheDir, Held(o, clock)) {}
  static RcMgr::RcFetchOptions Held(RcMgr::RcFetchOptions o, CTestClock& clock) {
    o.stall_timeout_s = 3600;
    o.total_timeout_s = 0;
    o.clock = clock.Fn();
    return o;
  }
  void Request() {
    const std::string path = "/pic/" + m_name + std::to_string(asked++) + ".png";
    held.SetHeldPicture(path, "picture:" + path, "held");
    mgr.RequestResource(held.Url(path), 7, done.Delegate(), nullptr, 1, 1);
  }
  // The manager has seen every request made so far.
  bool Seen() {
    return zavo_test::WaitUntil([&] { return mgr.RequestsSeen() == asked; }, 20000);
  }
  const std::string m_name;
  CPictureServer held;
  CTestClock clock;
  CCompletions done;
  RcMgr::CRcManager mgr;
  size_t asked = 0;
};

// Held transfers leave their slots after slow_after_s seconds, not before:
// with the clock just short of it, or at it, two stalled transfers keep both
// slots; just past it, two more start. Each move of the clock is looked at once a
// request made after it has been seen.
TEST_F(RcTest, TransfersLeaveTheirSlotsAfterSlowAfterSeconds) {
  RcMgr::RcFetchOptions options;
  options.max_transfers = 2;
  options.per_host = 8;
  options.slow_after_s = 2;
  CHeldRequests r(CacheDir(), "held", options);
  CPictureServer& held = r.held;
  CTestClock& clock = r.clock;
  RcMgr::CRcManager& mgr = r.mgr;
  const size_t& asked = r.asked;
  auto request = [&] { r.Request(); };
  auto seen = [&] { return r.Seen(); };
  for (int i = 0; i < 4; ++i) request();
  ASSERT_TRUE(seen());
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return held.InFlight() == 2; }, 20000));
  EXPECT_EQ(2u, mgr.TransfersStarted());

  clock.ms = 1999;
  request();
  ASSERT_TRUE(seen());
  EXPECT_EQ(2u, mgr.TransfersStarted());

  clock.ms = 2000;  // run exactly slow_after_s: not longer
  request();
  ASSERT_TRUE(seen());
  EXPECT_EQ(2u, mgr.TransfersStarted());

  clock.ms = 2001;
  request();
  ASSERT_TRUE(seen());
  EXPECT_EQ(4u, mgr.TransfersStarted());
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return held.InFlight() == 4; }, 20000));

  held.OpenGate("held");
  ASSERT_TRUE(WaitReady(mgr, asked));
  EXPECT_EQ(static_cast<int>(asked), mgr.OnIdle());
  for (const auto& call : r.done.calls) EXPECT_EQ(RcMgr::RC_STATE_READY, call.info->getState());
}

// However many transfers have gone slow, no more than 64 are open at once
// (the default max_open): 40 slow ones leave their slots, and only 24 more
// start; once all 64 are slow, none.
TEST_F(RcTest, NoMoreThanSixtyFourTransfersAreOpen) {
  RcMgr::RcFetchOptions options;
  EXPECT_EQ(64u, options.max_open);
  options.max_transfers = 40;
  options.per_host = 100;
  options.slow_after_s = 1;
  CHeldRequests r(CacheDir(), "open", options);
  CPictureServer& held = r.held;
  CTestClock& clock = r.clock;
  RcMgr::CRcManager& mgr = r.mgr;
  const size_t& asked = r.asked;
  auto request = [&] { r.Request(); };
  auto seen = [&] { return r.Seen(); };
  for (int i = 0; i < 80; ++i) request();
  ASSERT_TRUE(seen());
  EXPECT_EQ(40u, mgr.TransfersStarted());

  clock.ms = 1001;
  request();
  ASSERT_TRUE(seen());
  EXPECT_EQ(64u, mgr.TransfersStarted());
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return held.InFlight() == 64; }, 20000));

  clock.ms = 5000;
  request();
  ASSERT_TRUE(seen());
  EXPECT_EQ(64u, mgr.TransfersStarted());
  EXPECT_EQ(64u, mgr.TransfersRunning());

  held.OpenGate("held");
  ASSERT_TRUE(WaitReady(mgr, asked));
  EXPECT_EQ(static_cast<int>(asked), mgr.OnIdle());
  EXPECT_EQ(64u, held.MaxInFlight());
}

// Cancelled requests never complete. A fetch nobody waits for any more is
// not started; one already running finishes into the cache unseen; a fetch
// another caller still waits for goes on for him. One host at a time, so the
// queue's order is the order of the requests.
TEST_F(RcTest, CancelledRequestsAreNeitherFetchedNorCompleted) {
  RcMgr::RcFetchOptions options;
  options.per_host = 1;
  RcMgr::CRcManager mgr(CacheDir(), options);
  CCompletions room, hall;
  int roomTag = 0, hallTag = 0;
  auto isRoom = [&](void* user) { return user == &roomTag; };
  m_server.SetPicture("/pic/cached.png", "picture:cached.png");
  mgr.RequestResource(m_server.Url("/pic/cached.png"), 7, hall.Delegate(), &hallTag, 1, 1);
  ASSERT_TRUE(WaitReady(mgr, 1));
  ASSERT_EQ(1, mgr.OnIdle());
  hall.calls.clear();

  const std::vector<std::string> paths = {"/pic/q0.png", "/pic/q1.png", "/pic/q2.png",
                                          "/pic/q3.png"};
  for (const std::string& path : paths) {
    m_server.SetHeldPicture(path, "picture:" + path, "held");
    mgr.RequestResource(m_server.Url(path), 7, room.Delegate(), &roomTag, 1, 1);
  }
  mgr.RequestResource(m_server.Url("/pic/q2.png"), 7, hall.Delegate(), &hallTag, 1, 1);
  mgr.RequestResource(m_server.Url("/pic/cached.png"), 7, room.Delegate(), &roomTag, 1, 1);
  // The server counts the cached picture's request in flight until it has
  // written the answer, which may be after the manager took it: q0 itself
  // must have arrived.
  ASSERT_TRUE(zavo_test::WaitUntil(
      [&] { return m_server.Hits("/pic/q0.png") == 1 && m_server.InFlight() == 1; }, 20000));
  EXPECT_EQ(3u, mgr.TransfersWaiting());  // q0 runs, held by the server

  // The four fetches and the cached answer of the room; q2 stays for the hall.
  EXPECT_EQ(5u, mgr.CancelRequests(isRoom));
  EXPECT_EQ(1u, mgr.TransfersWaiting());
  EXPECT_EQ(0u, mgr.CancelRequests(isRoom));
  EXPECT_EQ(0, mgr.OnIdle());

  m_server.OpenGate("held");
  ASSERT_TRUE(
      zavo_test::WaitUntil([&] { return !hall.calls.empty(); }, 20000, [&] { mgr.OnIdle(); }));
  ASSERT_EQ(1u, hall.calls.size());
  EXPECT_EQ(RcMgr::RC_STATE_READY, hall.calls[0].info->getState());
  EXPECT_EQ("picture:/pic/q2.png", ReadFile(hall.calls[0].info->getLocalPath()));
  // q2 started only once q0 was done: q1 would have gone between them.
  EXPECT_EQ(1, m_server.Hits("/pic/q0.png"));
  EXPECT_EQ(0, m_server.Hits("/pic/q1.png"));
  EXPECT_EQ(1, m_server.Hits("/pic/q2.png"));
  EXPECT_EQ(0, m_server.Hits("/pic/q3.png"));
  EXPECT_EQ(0u, mgr.TransfersWaiting());
  EXPECT_EQ(0u, mgr.TransfersRunning());
  EXPECT_TRUE(room.calls.empty());

  // The disowned transfer filled the cache: asking again costs no request.
  mgr.RequestResource(m_server.Url("/pic/q0.png"), 7, hall.Delegate(), &hallTag, 1, 1);
  EXPECT_EQ(1, mgr.OnIdle());
  ASSERT_EQ(2u, hall.calls.size());
  EXPECT_EQ("picture:/pic/q0.png", ReadFile(hall.calls[1].info->getLocalPath()));
  EXPECT_EQ(1, m_server.Hits("/pic/q0.png"));
  // A cancelled address asked for again is fetched again.
  mgr.RequestResource(m_server.Url("/pic/q1.png"), 7, hall.Delegate(), &hallTag, 1, 1);
  ASSERT_TRUE(WaitReady(mgr, 1));
  EXPECT_EQ(1, mgr.OnIdle());
  EXPECT_EQ(1, m_server.Hits("/pic/q1.png"));
  EXPECT_TRUE(room.calls.empty());
  EXPECT_EQ(4u, CacheEntries().size());  // cached, q0, q1, q2: no partial files
}

// A completion that cancels requests whose completions are due later in the
// same OnIdle pass: those never run.
TEST_F(RcTest, ACompletionCancelsThoseDueAfterItInTheSamePass) {
  RcMgr::CRcManager mgr(CacheDir());
  CCompletions room;
  int roomTag = 0;
  struct Leaver {
    RcMgr::CRcManager* mgr;
    int* victim;
    size_t cancelled = 0;
    void OnDone(boost::shared_ptr<RcMgr::RcInfo>, void*) {
      cancelled = mgr->CancelRequests([this](void* user) { return user == victim; });
    }
  } leaver{&mgr, &roomTag};
  RcMgr::RcCompletion leave;
  leave += std::make_pair(&leaver, &Leaver::OnDone);
  for (const char* path : {"/pic/c0.png", "/pic/c1.png"}) {
    m_server.SetPicture(path, std::string("picture:") + path);
    mgr.RequestResource(m_server.Url(path), 7, room.Delegate(), nullptr, 1, 1);
  }
  ASSERT_TRUE(WaitReady(mgr, 2));
  ASSERT_EQ(2, mgr.OnIdle());
  room.calls.clear();
  // All three answered from the cache, in the order asked.
  mgr.RequestResource(m_server.Url("/pic/c0.png"), 7, leave, nullptr, 1, 1);
  mgr.RequestResource(m_server.Url("/pic/c0.png"), 7, room.Delegate(), &roomTag, 1, 1);
  mgr.RequestResource(m_server.Url("/pic/c1.png"), 7, room.Delegate(), &roomTag, 1, 1);
  EXPECT_EQ(1, mgr.OnIdle());
  EXPECT_EQ(2u, leaver.cancelled);
  EXPECT_TRUE(room.calls.empty());
  EXPECT_EQ(0, mgr.OnIdle());
}

// The plug-in registers "call_orborccore" and withdraws it again.

TEST_F(RcTest, PluginRegistersTheComponent) {
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    setenv(var, (m_dir + "/" + var).c_str(), 1);
  void* module = dlopen(ZAVO_BIN_DIR "/OrboRcCore.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << dlerror();
  auto startup = reinterpret_cast<PFN_Dll_Startup>(dlsym(module, "Dll_Startup"));
  auto shutdown = reinterpret_cast<PFN_Dll_Shutdown>(dlsym(module, "Dll_Shutdown"));
  ASSERT_TRUE(startup && shutdown);
  zavo_test::ComponentRegistry core;
  EXPECT_EQ(0, startup(&core));
  void* component = nullptr;
  ASSERT_EQ(0, core.QueryComponent(L"call_orborccore", &component));
  RcMgr::IRcMgr* rc = static_cast<RcMgr::IRcMgr*>(component);
  CCompletions done;
  m_server.SetPicture("/pic/plugin.png", "picture:plugin.png");
  rc->RequestResource(m_server.Url("/pic/plugin.png"), 7, done.Delegate(), nullptr, 1, 1);
  zavo_test::WaitUntil([&] { return !done.calls.empty(); }, 20000, [rc] { rc->OnIdle(); });
  ASSERT_EQ(1u, done.calls.size());
  EXPECT_EQ(RcMgr::RC_STATE_READY, done.calls[0].info->getState());
  const std::wstring path = done.calls[0].info->getLocalPath();
  EXPECT_EQ(0u, path.find(std::wstring(m_dir.begin(), m_dir.end())));  // the user's cache
  done.calls.clear();  // records made by the module die before it is unloaded
  shutdown();
  EXPECT_TRUE(core.components.empty());
  dlclose(module);
}

// The transfers' clock moved with relaxed stores: moving it orders nothing
// between the test and the transfer thread, so whatever the race pass finds
// ordered is ordered by the manager's own lock.
struct CUnorderedClock {
  const Clock::time_point base = Clock::now();
  std::atomic<long long> ms{0};
  std::function<Clock::time_point()> Fn() {
    return [this] { return base + std::chrono::milliseconds(ms.load(std::memory_order_relaxed)); };
  }
};

// A room's queued fetches are cancelled while a transfer runs, and the
// transfer thread then takes the next job from the queue the cancel changed
// (the running one has gone slow): the queue is only touched under the lock.
// The thread's look at the queue is made after the cancel with nothing but the
// lock ordering the two, so the race pass sees an unlocked change.
TEST_F(RcTest, CancellingWhileATransferRunsLeavesTheQueueConsistent) {
  RcMgr::RcFetchOptions options;
  options.max_transfers = 1;
  options.per_host = 4;
  options.slow_after_s = 1;
  options.stall_timeout_s = 3600;
  options.total_timeout_s = 0;
  CUnorderedClock clock;
  options.clock = clock.Fn();
  RcMgr::CRcManager mgr(CacheDir(), options);
  CCompletions room, hall;
  int roomTag = 0, hallTag = 0;
  m_server.SetHeldPicture("/pic/running.png", "picture:running.png", "held");
  mgr.RequestResource(m_server.Url("/pic/running.png"), 7, hall.Delegate(), &hallTag, 1, 1);
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return m_server.InFlight() == 1; }, 20000));
  // The room's queue on this host; the hall's next fetch on another host
  // name of the same server, which sorts after it.
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/pic/room" + std::to_string(i) + ".png";
    m_server.SetPicture(path, "picture:" + path);
    mgr.RequestResource(m_server.Url(path), 7, room.Delegate(), &roomTag, 1, 1);
  }
  m_server.SetPicture("/pic/next.png", "picture:next.png");
  const std::string next = "http://localhost:" + std::to_string(m_server.Port()) + "/pic/next.png";
  mgr.RequestResource(std::wstring(next.begin(), next.end()), 7, hall.Delegate(), &hallTag, 1, 1);
  EXPECT_EQ(5u, mgr.TransfersWaiting());
  ASSERT_EQ(1u, mgr.TransfersStarted());

  EXPECT_EQ(4u, mgr.CancelRequests([&](void* user) { return user == &roomTag; }));
  clock.ms.store(5000, std::memory_order_relaxed);
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return mgr.TransfersStarted() == 2; }, 20000));

  EXPECT_EQ(0u, mgr.TransfersWaiting());
  m_server.OpenGate("held");
  ASSERT_TRUE(WaitReady(mgr, 2));
  EXPECT_EQ(2, mgr.OnIdle());
  ASSERT_EQ(2u, hall.calls.size());
  for (const auto& call : hall.calls) EXPECT_EQ(RcMgr::RC_STATE_READY, call.info->getState());
  EXPECT_TRUE(room.calls.empty());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, m_server.Hits("/pic/room" + std::to_string(i) + ".png"));
}

}  // namespace
