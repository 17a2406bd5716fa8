// The HTTP engine against the loopback platform server: event order, form
// parts, headers, options, TLS verification, time-outs and redirects.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IHttpEngine.h"
#include "PlatformServer.h"
#include "TempFiles.h"

using namespace httpengine;
using zavo_peer::PlatformServer;
using zavo_peer::Reply;

namespace {

// Upper bound in milliseconds for each wait, so a missing event fails the test instead of hanging
// it. The two time-out tests pass a shorter limit of their own.
const int kWatchdogMs = 15000;

// One callback as it arrived. For a failed request err is the engine's error class and sub the
// detail: an HTTP status or a libcurl code.
struct Event {
  std::string name;
  unsigned id;
  int err;
  int sub;
};

// Subscribes to every event of an engine and records them in order.
class Recorder {
 public:
  // Subscribe before the engine runs a request, otherwise its first events are lost. The engine
  // keeps a pointer to this object, so it has to stay alive until detach.
  explicit Recorder(IHttpEngine& e) : m_engine(e) {
    e.OnRequestReadAction += std::make_pair(this, &Recorder::onRead);
    e.OnRequestWriteAction += std::make_pair(this, &Recorder::onWrite);
    e.OnRequestHeaderAction += std::make_pair(this, &Recorder::onHeader);
    e.OnRequestStarted += std::make_pair(this, &Recorder::onStarted);
    e.OnRequestErroredBrief += std::make_pair(this, &Recorder::onErroredBrief);
    e.OnRequestComplatedBrief += std::make_pair(this, &Recorder::onComplatedBrief);
    e.OnRequestStoped += std::make_pair(this, &Recorder::onStoped);
    e.OnRequestWillRelease += std::make_pair(this, &Recorder::onWillRelease);
    e.OnRequestErrored += std::make_pair(this, &Recorder::onErrored);
    e.OnRequestComplated += std::make_pair(this, &Recorder::onComplated);
  }
  ~Recorder() { detach(); }
  // May be called more than once: the TLS test detaches by hand and the destructor calls it again.
  // It uses the engine reference, so the recorder has to go before the engine does.
  void detach() {
    if (m_detached) return;
    m_detached = true;
    IHttpEngine& e = m_engine;
    e.OnRequestReadAction -= std::make_pair(this, &Recorder::onRead);
    e.OnRequestWriteAction -= std::make_pair(this, &Recorder::onWrite);
    e.OnRequestHeaderAction -= std::make_pair(this, &Recorder::onHeader);
    e.OnRequestStarted -= std::make_pair(this, &Recorder::onStarted);
    e.OnRequestErroredBrief -= std::make_pair(this, &Recorder::onErroredBrief);
    e.OnRequestComplatedBrief -= std::make_pair(this, &Recorder::onComplatedBrief);
    e.OnRequestStoped -= std::make_pair(this, &Recorder::onStoped);
    e.OnRequestWillRelease -= std::make_pair(this, &Recorder::onWillRelease);
    e.OnRequestErrored -= std::make_pair(this, &Recorder::onErrored);
    e.OnRequestComplated -= std::make_pair(this, &Recorder::onComplated);
  }

  // The status events of one request (data events left out), in order.
  std::vector<std::string> statusOf(unsigned id) {
    std::lock_guard<std::mutex> lk(m_lock);
    std::vector<std::string> out;
    for (const Event& e : m_events)
      if (e.id == id && e.name != "header" && e.name != "write" && e.name != "read")
        out.push_back(e.name);
    return out;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lk(m_lock);
    // Returns a copy made under the lock, so a test can walk through it while the driver thread
    // goes on recording.
    return m_events;
  }
  int count(const std::string& name) {
    std::lock_guard<std::mutex> lk(m_lock);
    int n = 0;
    for (const Event& e : m_events) n += e.name == name;
    return n;
  }
  // n is the total since the recorder was made, not the number still to come, which is why callers
  // pass a running count. Release is the last event of a request, so after this returns the
  // request's event list, body and details are complete. Returns false on time-out.
  bool waitReleases(int n, int ms = kWatchdogMs) {
    std::unique_lock<std::mutex> lk(m_lock);
    return m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_releases >= n; });
  }
  bool waitStarted(int n, int ms = kWatchdogMs) {
    std::unique_lock<std::mutex> lk(m_lock);
    return m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_started >= n; });
  }
  // Holds the details of whichever request completed or failed last; a cancelled request does not
  // change them. Tests that read it run one request at a time or wait for each in turn.
  RequestDetails lastDetails() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_details;
  }
  // Bodies are kept per id and appended to, so two requests with the same id share one string. An
  // unknown id gives an empty string.
  std::string body(unsigned id) {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_bodies[id];
  }

  // Called from OnRequestStarted, on the driver thread, before it is recorded.
  std::function<void(unsigned)> onStart;
  // Answers read events (streamed parts).
  std::function<unsigned(void*, unsigned)> onReadData;

 private:
  // The event and its counter change under one lock, so a thread woken by the counter also finds
  // the event. The lock is released before notify_all, so the waiter does not wake only to block
  // on it.
  void add(const char* name, unsigned id, int err, int sub) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_events.push_back(Event{name, id, err, sub});
      if (std::strcmp(name, "release") == 0) ++m_releases;
      if (std::strcmp(name, "started") == 0) ++m_started;
    }
    m_cv.notify_all();
  }
  // Without a data source the answer is 0 bytes. Otherwise the source fills at most size * count
  // bytes and returns how many it wrote.
  unsigned onRead(unsigned id, void* buf, unsigned size, unsigned count, int err, int sub, void*) {
    add("read", id, err, sub);
    return onReadData ? onReadData(buf, size * count) : 0;
  }
  // Stores the data before recording the event, so a "write" in the list means that its bytes are
  // in the body. Returning the full size reports the whole block as taken.
  unsigned onWrite(unsigned id, void* buf, unsigned size, unsigned count, int err, int sub, void*) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_bodies[id].append(static_cast<char*>(buf), size * count);
    }
    add("write", id, err, sub);
    return size * count;
  }
  unsigned onHeader(unsigned id, void*, unsigned size, unsigned count, int err, int sub, void*) {
    add("header", id, err, sub);
    return size * count;
  }
  void onStarted(unsigned id, int err, int sub, void*) {
    // The hook runs first, so once waitStarted sees this request its options have been set. The
    // hook is read without the lock; tests set it before they add the request it is meant for.
    if (onStart) onStart(id);
    add("started", id, err, sub);
  }
  void onErroredBrief(unsigned id, int err, int sub, void*) { add("erroredBrief", id, err, sub); }
  void onComplatedBrief(unsigned id, int err, int sub, void*) {
    add("complatedBrief", id, err, sub);
  }
  void onStoped(unsigned id, int err, int sub, void*) { add("stoped", id, err, sub); }
  void onWillRelease(unsigned id, int err, int sub, void*) { add("release", id, err, sub); }
  // Copies the details before the event is added, so a test that sees the event also sees them.
  // The inner block matters: add takes the same mutex, which is not recursive, and calling it with
  // the lock held would deadlock.
  void onErrored(unsigned id, int err, int sub, const RequestDetails* d, void*) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_details = *d;
    }
    add("errored", id, err, sub);
  }
  void onComplated(unsigned id, int err, int sub, const RequestDetails* d, void*) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_details = *d;
    }
    add("complated", id, err, sub);
  }

  IHttpEngine& m_engine;
  bool m_detached = false;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Event> m_events;
  std::map<unsigned, std::string> m_bodies;
  RequestDetails m_details;
  int m_releases = 0;
  int m_started = 0;
};

// A port nobody listens on: bound, then closed.
int closedPort() {
  PlatformServer s;
  if (!s.start()) return 1;
  int port = s.port();
  s.stop();
  return port;
}

// Fixture with a loopback server, an engine and a recorder. Tests set the server's replies, add
// requests by path, wait for the release count to reach the expected total and only then compare
// the recorder's view with what the server received.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    engine = HttpEngineFactory::createHttpEngine();
    // Subscribed before start, so no event of the engine can be missed.
    recorder.reset(new Recorder(*engine));
    ASSERT_EQ(0, engine->start());
  }
  void TearDown() override {
    // Stopping first ends the callbacks; after that the recorder can unsubscribe from an engine
    // that still exists. The engine goes next and the server last.
    engine->stop();
    recorder.reset();
    engine.reset();
    server.stop();
  }
  unsigned add(const std::string& path, HttpMethod method = HM_GET, const char* body = nullptr,
               unsigned id = 0) {
    std::string url = server.baseUrl() + path;
    // An id of 0 lets the engine choose one and write it back, while any other value is kept.
    // EXPECT is used because gtest's ASSERT macros need a function returning void. "extra" is the
    // text that the success test finds again in the details.
    EXPECT_EQ(0, engine->addRequest(&id, url.c_str(), body, method, "extra", nullptr));
    return id;
  }

  PlatformServer server;
  boost::shared_ptr<IHttpEngine> engine;
  std::unique_ptr<Recorder> recorder;
};

typedef std::vector<std::string> Names;

TEST(EngineIdTest, UrlIdIsTheWrappingHashOfTheUrl) {
  boost::shared_ptr<IHttpEngine> e = HttpEngineFactory::createHttpEngine();
  ASSERT_EQ(0, e->start());
  struct {
    const char* url;
    // The rows fit a hash that multiplies by 31 and adds the next byte: "a" is 97 and "ab" is 97 *
    // 31 + 98 = 3105. The last row shows that bytes count as signed, since 0xff adds -1 and wraps
    // to 0xffffffff.
    unsigned id;
  } rows[] = {{"a", 97u}, {"ab", 3105u}, {"\xff", 0xffffffffu}};
  for (const auto& row : rows) {
    unsigned id = 0;
    // Each URL once; the ids must not collide with held requests.
    EXPECT_EQ(0, e->addRequest(&id, row.url, nullptr, HM_GET, nullptr, nullptr));
    EXPECT_EQ(row.id, id) << row.url;
  }
  // A non-zero id is left as it is, even though the URL has a hash of its own.
  unsigned given = 77;
  EXPECT_EQ(0, e->addRequest(&given, "b", nullptr, HM_GET, nullptr, nullptr));
  EXPECT_EQ(77u, given);
  e->stop();
}

// Walks through the refusals: -1 before start or without a URL, -2 at the request limit. Options
// passed with a wrong size are ignored on writing and read back as 0.
TEST(EngineIdTest, RefusesWithoutStartOrUrlOrAtItsLimit) {
  boost::shared_ptr<IHttpEngine> e = HttpEngineFactory::createHttpEngine();
  unsigned id = 0;
  EXPECT_EQ(-1, e->addRequest(&id, "http://127.0.0.1:1/", nullptr, HM_GET, nullptr, nullptr));
  ASSERT_EQ(0, e->start());
  EXPECT_EQ(-1, e->addRequest(&id, nullptr, nullptr, HM_GET, nullptr, nullptr));
  // With a limit of -1 even an engine holding nothing has reached it, so the refusal can be tested
  // without any running request.
  e->setOption(EO_MAX_REQUESTS, -1, 4, 0);
  EXPECT_EQ(-1, static_cast<int>(e->getOption(EO_MAX_REQUESTS, 4)));
  EXPECT_EQ(-2, e->addRequest(&id, "http://127.0.0.1:1/", nullptr, HM_GET, nullptr, nullptr));
  // Wrong sizes are ignored.
  e->setOption(EO_MAX_REQUESTS, 5, 8, 0);
  EXPECT_EQ(-1, static_cast<int>(e->getOption(EO_MAX_REQUESTS, 4)));
  ProxySettings proxy;
  proxy.type = 1;
  proxy.host = "127.0.0.1";
  // One byte short of the struct, so neither the write nor the read is accepted. The full-sized
  // read below then finds type 0, which shows that the 1 was not stored.
  e->setOption(EO_PROXY, reinterpret_cast<intptr_t>(&proxy), sizeof(proxy) - 1, 0);
  EXPECT_EQ(0, e->getOption(EO_PROXY, sizeof(proxy) - 1));
  const ProxySettings* stored =
      reinterpret_cast<const ProxySettings*>(e->getOption(EO_PROXY, sizeof(ProxySettings)));
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(0, stored->type);
  e->stop();
}

TEST_F(EngineTest, SuccessFiresStartedThenCompletionThenRelease) {
  Reply r;
  r.body = "{\"code\":0}";
  server.setReply("/ok", r);
  unsigned id = add("/ok");
  ASSERT_TRUE(recorder->waitReleases(1));
  EXPECT_EQ((Names{"started", "complated", "complatedBrief", "release"}), recorder->statusOf(id));
  EXPECT_EQ("{\"code\":0}", recorder->body(id));
  RequestDetails d = recorder->lastDetails();
  EXPECT_EQ(0, d.errorCode);
  EXPECT_EQ("extra", d.extra);
  EXPECT_EQ("127.0.0.1", d.primaryIp);
  EXPECT_EQ("127.0.0.1", d.localIp);
  EXPECT_NE(0u, d.startTimeMs);
  EXPECT_NE(0u, d.firstDataTimeMs);
  // Header lines come before the body, every one of them an event.
  std::vector<Event> ev = recorder->events();
  int headers = 0;
  bool bodySeen = false;
  // Checks the order and not only the presence: once a body event has been seen, no header event
  // may follow. The lower bound of three leaves the server free to send more header lines.
  for (const Event& e : ev) {
    if (e.name == "header") {
      EXPECT_FALSE(bodySeen);
      ++headers;
    }
    if (e.name == "write") bodySeen = true;
  }
  EXPECT_GE(headers, 3);
}

TEST_F(EngineTest, FailuresFireErroredThenRelease) {
  Reply notFound;
  notFound.status = 404;
  server.setReply("/missing", notFound);
  Reply broken;
  broken.status = 500;
  server.setReply("/broken", broken);
  // With HE_ERR_HTTP_STATUS the sub code is the HTTP status; with HE_ERR_TRANSPORT it is the
  // libcurl code. Both kinds must give the same order of events.
  struct Row {
    std::string url;
    int err;
    int sub;
  } rows[] = {
      {server.baseUrl() + "/missing", HE_ERR_HTTP_STATUS, 404},
      {server.baseUrl() + "/broken", HE_ERR_HTTP_STATUS, 500},
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", HE_ERR_TRANSPORT,
       CURLE_COULDNT_CONNECT},
      // Only http and https are ever spoken, whatever address a caller hands in.
      {"file:///etc/hostname", HE_ERR_TRANSPORT, CURLE_UNSUPPORTED_PROTOCOL},
  };
  int n = 0;
  for (const Row& row : rows) {
    unsigned id = 0;
    ASSERT_EQ(0, engine->addRequest(&id, row.url.c_str(), nullptr, HM_GET, nullptr, nullptr));
    ASSERT_TRUE(recorder->waitReleases(++n)) << row.url;
    EXPECT_EQ((Names{"started", "errored", "erroredBrief", "release"}), recorder->statusOf(id))
        << row.url;
    RequestDetails d = recorder->lastDetails();
    EXPECT_EQ(row.err, d.errorCode) << row.url;
    EXPECT_EQ(row.sub, d.subErrorCode) << row.url;
  }
}

TEST_F(EngineTest, CancelStopsOneRequestAndClearReleasesAll) {
  Reply silent;
  silent.silent = true;
  server.setReply("/silent", silent);
  unsigned a = add("/silent", HM_GET, nullptr, 11);
  unsigned b = add("/silent", HM_GET, nullptr, 12);
  unsigned c = add("/silent", HM_GET, nullptr, 13);
  // All three have to be running before the cancel, because the expected lists below begin with
  // "started" for each of them.
  ASSERT_TRUE(recorder->waitStarted(3));
  engine->cancelRequest(b);
  ASSERT_TRUE(recorder->waitReleases(1));
  EXPECT_EQ((Names{"started", "stoped", "release"}), recorder->statusOf(b));
  // Id 0 stands for all requests. They are released without a "stoped" event, unlike the single
  // cancel of b, so the total of "stoped" stays at one. The release count of 3 includes b.
  engine->cancelRequest(0);
  ASSERT_TRUE(recorder->waitReleases(3));
  EXPECT_EQ((Names{"started", "release"}), recorder->statusOf(a));
  EXPECT_EQ((Names{"started", "release"}), recorder->statusOf(c));
  EXPECT_EQ(1, recorder->count("stoped"));
}

TEST_F(EngineTest, CancelRightAfterAddStillStartsThenStops) {
  Reply silent;
  silent.silent = true;
  server.setReply("/silent", silent);
  unsigned id = add("/silent", HM_GET, nullptr, 21);
  // No wait comes between add and cancel, so the cancel may reach the engine before the request
  // has begun. The events still have to start with "started".
  engine->cancelRequest(id);
  ASSERT_TRUE(recorder->waitReleases(1));
  EXPECT_EQ((Names{"started", "stoped", "release"}), recorder->statusOf(id));
}

TEST_F(EngineTest, StopReleasesRunningRequestsBeforeReturning) {
  Reply silent;
  silent.silent = true;
  server.setReply("/silent", silent);
  unsigned a = add("/silent", HM_GET, nullptr, 31);
  unsigned b = add("/silent", HM_GET, nullptr, 32);
  ASSERT_TRUE(recorder->waitStarted(2));
  engine->stop();
  // Read without waiting: stop must have delivered the releases by the time it returns. As with
  // cancelling everything, no "stoped" event is sent.
  EXPECT_EQ((Names{"started", "release"}), recorder->statusOf(a));
  EXPECT_EQ((Names{"started", "release"}), recorder->statusOf(b));
  // A stopped engine refuses; a new start makes a new driver.
  unsigned id = 0;
  EXPECT_EQ(-1, engine->addRequest(&id, "http://127.0.0.1:1/", nullptr, HM_GET, nullptr, nullptr));
  ASSERT_EQ(0, engine->start());
  add("/again");
  // The third release in total, after the two from stop. The recorder's subscriptions outlast the
  // stop and start, so the new driver reports to it as well.
  EXPECT_TRUE(recorder->waitReleases(3));
}

TEST_F(EngineTest, SecondRequestWithAHeldIdGetsNoEvent) {
  Reply slow;
  slow.delayMs = 300;
  server.setReply("/slow", slow);
  // The 300 ms delay keeps id 41 in use while the second request with that number is added. That
  // add still returns 0, as the helper checks; the request is dropped later without an event and
  // never reaches the server.
  add("/slow", HM_GET, nullptr, 41);
  add("/other", HM_GET, nullptr, 41);
  ASSERT_TRUE(recorder->waitReleases(1));
  // A request after it proves the driver went on; the dropped one never shows.
  add("/after", HM_GET, nullptr, 42);
  ASSERT_TRUE(recorder->waitReleases(2));
  EXPECT_EQ((Names{"started", "complated", "complatedBrief", "release"}), recorder->statusOf(41));
  for (const auto& r : server.requests()) EXPECT_NE("/other", r.path);
}

TEST_F(EngineTest, FormBodyIsSplitIntoPartsWithoutDecoding) {
  struct Row {
    const char* body;
    std::vector<std::pair<std::string, std::string>> parts;
  } rows[] = {
      {"platform=2&usid=&count=3", {{"platform", "2"}, {"count", "3"}}},
      {"a=b=c&d=e", {{"a", "bc"}, {"d", "e"}}},
      {"msg=a%20b%26c", {{"msg", "a%20b%26c"}}},
      {"=x&k=v&", {{"k", "v"}}},
  };
  int n = 0;
  for (const Row& row : rows) {
    add("/form", HM_POST_FORM, row.body);
    ASSERT_TRUE(recorder->waitReleases(++n));
    zavo_peer::RecordedRequest rec = server.requests().back();
    EXPECT_EQ("POST", rec.method) << row.body;
    ASSERT_EQ(row.parts.size(), rec.parts.size()) << row.body;
    for (size_t i = 0; i < row.parts.size(); ++i) {
      EXPECT_EQ(row.parts[i].first, rec.parts[i].name) << row.body;
      EXPECT_EQ(row.parts[i].second, rec.parts[i].data) << row.body;
    }
  }
  // A form request without parts goes as a plain GET.
  add("/noform", HM_POST_FORM, "");
  ASSERT_TRUE(recorder->waitReleases(++n));
  EXPECT_EQ("GET", server.requests().back().method);
}

TEST_F(EngineTest, MethodsPostAndDeleteSendWhatTheyShould) {
  // Unlike HM_POST_FORM, this sends the text as it stands, with its "&" and "=" untouched.
  add("/post", HM_POST, "json={\"a\":1}&x=y");
  ASSERT_TRUE(recorder->waitReleases(1));
  zavo_peer::RecordedRequest post = server.requests().back();
  EXPECT_EQ("POST", post.method);
  EXPECT_EQ("json={\"a\":1}&x=y", post.body);
  add("/delete", HM_DELETE);
  ASSERT_TRUE(recorder->waitReleases(2));
  EXPECT_EQ("DELETE", server.requests().back().method);
}

TEST_F(EngineTest, StartedHandlerAddsStreamedPartAndHeaders) {
  std::string data(40000, 'x');
  // A repeating alphabet instead of one letter, so a lost, repeated or swapped piece changes the
  // received data unless it is shifted by a multiple of 26.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  size_t offset = 0;
  // Ties the streamed part to the engine and the request whose read events supply its data. It
  // lives in this test's frame, so the request has to be released before the test returns.
  PostFormStreamData stream;
  stream.engine = engine.get();
  recorder->onReadData = [&](void* buf, unsigned room) -> unsigned {
    // Gives as much as fits and moves the offset on. Once all 40000 bytes are out n becomes 0,
    // which marks the end of the data.
    size_t n = std::min<size_t>(room, data.size() - offset);
    std::memcpy(buf, data.data() + offset, n);
    offset += n;
    return static_cast<unsigned>(n);
  };
  recorder->onStart = [&](unsigned id) {
    // The id is filled in here because the engine chooses it, and the handler runs before any data
    // is read. The size passed below comes from the same string the reader serves, so the two
    // agree.
    stream.requestId = id;
    engine->setRequestOption(
        id, RO_FORM, 1, reinterpret_cast<intptr_t>("file"), 16,
        reinterpret_cast<intptr_t>("me.jpg"), 19, reinterpret_cast<intptr_t>(&stream), 6,
        static_cast<intptr_t>(data.size()), 14, reinterpret_cast<intptr_t>("image/jpeg"), 17);
    // Header names and values in pairs, closed by a null name. The first of the two nulls is the
    // value of X-Two, not the end.
    engine->setRequestOption(id, RO_HEADERS, "X-One", "1", "X-Two",
                             static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  };
  // The empty body would make this a plain GET; the part added in the started handler turns it
  // into an upload.
  add("/upload", HM_POST_FORM, "");
  ASSERT_TRUE(recorder->waitReleases(1));
  zavo_peer::RecordedRequest rec = server.requests().back();
  ASSERT_EQ(1u, rec.parts.size());
  EXPECT_EQ("file", rec.parts[0].name);
  EXPECT_EQ("me.jpg", rec.parts[0].fileName);
  EXPECT_EQ("image/jpeg", rec.parts[0].contentType);
  EXPECT_EQ(data, rec.parts[0].data);
  EXPECT_EQ("1", rec.header("X-One"));
  // "X-Two: " with nothing after it is a line libcurl leaves out.
  EXPECT_GE(recorder->count("read"), 1);
}

TEST_F(EngineTest, HttpProxyReceivesTheAbsoluteAddressAndCredentials) {
  struct Row {
    const char* user;
    const char* password;
    int32_t authMask;
    const char* authorization;  // Proxy-Authorization the proxy receives
  } rows[] = {
      {"", "", 0, ""},
      {"u", "p", static_cast<int32_t>(CURLAUTH_BASIC), "Basic dTpw"},
  };
  int n = 0;
  for (const Row& row : rows) {
    ProxySettings proxy;
    proxy.type = 1;
    proxy.host = "127.0.0.1";
    proxy.port = server.port();
    proxy.user = row.user;
    proxy.password = row.password;
    engine->setOption(EO_PROXY, reinterpret_cast<intptr_t>(&proxy), sizeof proxy, 0);
    engine->setOption(EO_PROXY_AUTH, row.authMask, 4, 0);
    unsigned id = 0;
    // Names under .invalid never resolve, so the request can only arrive by way of the proxy. The
    // full URL in the request target confirms this.
    ASSERT_EQ(0, engine->addRequest(&id, "http://platform.invalid/c/heart.action", nullptr, HM_GET,
                                    nullptr, nullptr));
    ASSERT_TRUE(recorder->waitReleases(++n));
    zavo_peer::RecordedRequest rec = server.requests().back();
    EXPECT_EQ("http://platform.invalid/c/heart.action", rec.target);
    EXPECT_EQ(row.authorization, rec.header("Proxy-Authorization"));
  }
}

// A proxy setting too long for its text used to be dropped, and the request
// went direct. It is refused: the request fails and nothing is sent.
TEST_F(EngineTest, ProxyTooLongIsRefusedNotBypassed) {
  ProxySettings proxy;
  proxy.type = 1;
  // 608 characters, more than the engine has room for.
  proxy.host = std::string(600, 'p') + ".example";
  proxy.port = server.port();
  engine->setOption(EO_PROXY, reinterpret_cast<intptr_t>(&proxy), sizeof proxy, 0);
  // This address is the loopback server's own, so a request that bypassed the proxy would succeed
  // and be counted. The refusal comes before the transfer starts, which is why "started" is
  // missing from the events.
  unsigned id = add("/direct");
  ASSERT_TRUE(recorder->waitReleases(1));
  EXPECT_EQ((Names{"errored", "erroredBrief", "release"}), recorder->statusOf(id));
  EXPECT_EQ(HE_ERR_TRANSPORT, recorder->lastDetails().errorCode);
  EXPECT_EQ(CURLE_COULDNT_RESOLVE_PROXY, recorder->lastDetails().subErrorCode);
  EXPECT_EQ(0u, server.requestCount());
  // A proxy that fits is used (here the loopback server plays it).
  proxy.host = "127.0.0.1";
  engine->setOption(EO_PROXY, reinterpret_cast<intptr_t>(&proxy), sizeof proxy, 0);
  // id still holds the number of the first request, which is free again after its release.
  ASSERT_EQ(0, engine->addRequest(&id, "http://platform.invalid/c/heart.action", nullptr, HM_GET,
                                  nullptr, nullptr));
  ASSERT_TRUE(recorder->waitReleases(2));
  ASSERT_EQ(1u, server.requestCount());
  EXPECT_EQ("http://platform.invalid/c/heart.action", server.requests().back().target);
}

TEST_F(EngineTest, PerRequestOptionsReachTheWire) {
  // Fresh connections: each request opens its own; without it one is reused.
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh" : "reused");
    // Both counts are taken at the start of the round and compared as differences, since the
    // server and the recorder keep counting across rounds.
    size_t before = server.connectionCount();
    int done = recorder->count("release");
    recorder->onStart = [&](unsigned id) {
      if (fresh) engine->setRequestOption(id, RO_FRESH_CONNECTION);
    };
    for (int i = 0; i < 3; ++i) {
      add("/conn");
      ASSERT_TRUE(recorder->waitReleases(done + i + 1));
    }
    // The second round expects exactly one new connection: the fresh ones of the first round are
    // not left over for reuse, so its first request opens one and the next two share it.
    EXPECT_EQ(fresh ? 3u : 1u, server.connectionCount() - before);
  }
  // A time condition asks only for a newer document.
  recorder->onStart = [&](unsigned id) { engine->setRequestOption(id, RO_FILE_TIME, 1700000000); };
  int done = recorder->count("release");
  add("/since");
  ASSERT_TRUE(recorder->waitReleases(done + 1));
  EXPECT_EQ("Tue, 14 Nov 2023 22:13:20 GMT", server.requests().back().header("If-Modified-Since"));
  // Asking for the document time only sends no condition.
  recorder->onStart = [&](unsigned id) { engine->setRequestOption(id, RO_FILE_TIME, 0); };
  add("/time");
  ASSERT_TRUE(recorder->waitReleases(done + 2));
  EXPECT_EQ("", server.requests().back().header("If-Modified-Since"));
}

TEST_F(EngineTest, StalledServerFailsWithinTheStallTimeOut) {
  Reply silent;
  silent.silent = true;
  server.setReply("/silent", silent);
  // A limit of one second. The server accepts the request and never answers, so nothing else would
  // end the transfer; the wait of 10 s leaves ample margin.
  engine->setOption(EO_STALL_TIMEOUT_S, 1, 4, 0);
  unsigned id = add("/silent");
  ASSERT_TRUE(recorder->waitReleases(1, 10000));
  EXPECT_EQ((Names{"started", "errored", "erroredBrief", "release"}), recorder->statusOf(id));
  EXPECT_EQ(HE_ERR_TRANSPORT, recorder->lastDetails().errorCode);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, recorder->lastDetails().subErrorCode);
}

// A server sending a byte now and then never stalls; the overall time-out
// ends the transfer. Without it (the default, for downloads) it runs on.
TEST_F(EngineTest, TricklingServerFailsWithinTheOverallTimeOut) {
  Reply trickle;
  trickle.body = std::string(400, 'x');
  trickle.trickleMs = 50;
  server.setReply("/trickle", trickle);
  EXPECT_EQ(0, engine->getOption(EO_TOTAL_TIMEOUT_MS, 4));
  // The stall limit is on as well, to show that trickled data does not depend on it. Both limits
  // report the same libcurl code, so the event list alone could not tell them apart.
  engine->setOption(EO_STALL_TIMEOUT_S, 1, 4, 0);
  engine->setOption(EO_TOTAL_TIMEOUT_MS, 500, 4, 0);
  EXPECT_EQ(500, engine->getOption(EO_TOTAL_TIMEOUT_MS, 4));
  unsigned id = add("/trickle");
  ASSERT_TRUE(recorder->waitReleases(1, 10000));
  // at(1) is the event after "started", and it throws instead of reading past the end if the list
  // is too short.
  EXPECT_EQ("errored", recorder->statusOf(id).at(1));
  EXPECT_EQ(HE_ERR_TRANSPORT, recorder->lastDetails().errorCode);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, recorder->lastDetails().subErrorCode);
  // Part of the body may have arrived, but not all of it: the transfer was cut off and did not end
  // by itself.
  EXPECT_LT(recorder->body(id).size(), trickle.body.size());
}

TEST_F(EngineTest, RedirectsAreBounded) {
  Reply loop;
  loop.status = 302;
  loop.headers = {{"Location", "/loop"}};
  server.setReply("/loop", loop);
  Reply once;
  once.status = 302;
  once.headers = {{"Location", "/ok"}};
  server.setReply("/once", once);
  // A single hop is followed silently: the details report success and the last request the server
  // saw is the target.
  add("/once");
  ASSERT_TRUE(recorder->waitReleases(1));
  EXPECT_EQ(0, recorder->lastDetails().errorCode);
  EXPECT_EQ("/ok", server.requests().back().path);
  add("/loop");
  ASSERT_TRUE(recorder->waitReleases(2));
  EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, recorder->lastDetails().subErrorCode);
  // The first request, then at most five hops.
  size_t loops = 0;
  for (const auto& r : server.requests()) loops += r.path == "/loop";
  // One original request plus five redirects; the sixth redirect is refused with
  // CURLE_TOO_MANY_REDIRECTS before another request goes out.
  EXPECT_EQ(6u, loops);
}

TEST_F(EngineTest, ProgressEventsFireAtTheirInterval) {
  Reply slow;
  slow.delayMs = 1300;
  server.setReply("/slow", slow);
  int progress = 0;
  std::mutex m;
  // The counter changes on the driver thread and is read here, hence the mutex. The struct is
  // local, so it has to be unsubscribed before the test ends; TearDown still uses the engine after
  // that.
  struct P {
    int* n;
    std::mutex* m;
    void on(unsigned, double, double, double) {
      std::lock_guard<std::mutex> lk(*m);
      ++*n;
    }
  } p{&progress, &m};
  engine->OnRequestProgress += std::make_pair(&p, &P::on);
  recorder->onStart = [&](unsigned id) { engine->setRequestOption(id, RO_PROGRESS_INTERVAL, 1); };
  add("/post", HM_POST, "abc");
  add("/slow", HM_POST, "abcdef");
  ASSERT_TRUE(recorder->waitReleases(2));
  engine->OnRequestProgress -= std::make_pair(&p, &P::on);
  std::lock_guard<std::mutex> lk(m);
  // The slow request runs for over a second: at least one event, never one per pass.
  EXPECT_GE(progress, 1);
  // The upper bound is loose to allow for timing. It would still catch an engine that reported on
  // every pass of its loop.
  EXPECT_LE(progress, 4);
}

// Makes a new set of test certificates in a temporary folder for each test. They must exist before
// the server starts with options built from that folder, and the folder is removed only after the
// server has stopped.
class EngineTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = zavo_test::MakeTempDir("zavo-http-pki");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(zavo_peer::MakeTestPki(dir));
    const PlatformServer::Options o = zavo_peer::TlsOptions(dir);
    server.reset(new PlatformServer(o));
    ASSERT_TRUE(server->start());
  }
  void TearDown() override {
    server->stop();
    zavo_test::RemoveTree(dir);
  }
  std::string dir;
  std::unique_ptr<PlatformServer> server;
};

TEST_F(EngineTlsTest, PeerIsVerifiedAgainstTheConfiguredCa) {
  struct Row {
    bool withCa;
    std::string url;
    int err;
  } rows[] = {
      {false, server->baseUrl() + "/c/heart.action", HE_ERR_TRANSPORT},
      {true, server->baseUrl() + "/c/heart.action", 0},
      // The certificate names 127.0.0.1 only.
      {true, "https://localhost:" + std::to_string(server->port()) + "/c/heart.action",
       HE_ERR_TRANSPORT},
  };
  for (const Row& row : rows) {
    // A new engine for each row, so neither a CA setting nor an open connection carries over to
    // the next one.
    boost::shared_ptr<IHttpEngine> e = HttpEngineFactory::createHttpEngine();
    Recorder rec(*e);
    std::string ca = row.withCa ? dir + "/ca.pem" : "";
    // For this option the size argument is the length of the path, not that of a fixed type. It is
    // set before start, so the first connection already uses it.
    e->setOption(EO_CA_FILE, reinterpret_cast<intptr_t>(ca.c_str()),
                 static_cast<unsigned>(ca.size()), 0);
    ASSERT_EQ(0, e->start());
    unsigned id = 0;
    ASSERT_EQ(0, e->addRequest(&id, row.url.c_str(), nullptr, HM_GET, nullptr, nullptr));
    ASSERT_TRUE(rec.waitReleases(1)) << row.url;
    EXPECT_EQ(row.err, rec.lastDetails().errorCode) << row.url << " ca " << row.withCa;
    if (row.err != 0) {
      // A missing CA and a wrong host name must both fail in the certificate check itself, not
      // through some other connection error.
      EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, rec.lastDetails().subErrorCode) << row.url;
    }
    e->stop();
    // Unsubscribes while the engine still exists and after stop has ended its events.
    rec.detach();
  }
  // Only the verified request reached the server's handler.
  EXPECT_EQ(1u, server->requestCount());
}

}  // namespace
