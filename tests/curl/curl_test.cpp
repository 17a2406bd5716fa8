// The shared transport set-up against the loopback platform server, over
// HTTP and over HTTPS with a CA made for the test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "TempFiles.h"
#include "PlatformServer.h"
#include "zavo/Curl.h"

using zavo_peer::PlatformServer;
using zavo_peer::Reply;
namespace zc = zavo::curl;

namespace {

Reply Body(const std::string& body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

// The location goes into the header as given, so a caller can pass a path on the same server
// ("/r2") or a whole address that changes scheme or port.
Reply Redirect(const std::string& location) {
  Reply r;
  r.status = 302;
  r.body.clear();
  r.headers.emplace_back("Location", location);
  return r;
}

// A fresh Options takes caFile from ZAVO_API_CA_FILE, so it is cleared here to keep the runner's
// environment out of the tests. Tests that need a CA or other limits change the returned copy.
zc::Options Quick() {
  zc::Options o;
  o.caFile.clear();
  o.connectTimeoutMs = 3000;
  o.stallTimeoutS = 5;
  return o;
}

// GoogleTest builds a new fixture for each test, so replies and recorded requests never carry over
// from one test to the next.
class CurlHttp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  std::string Url(const std::string& path) { return server.baseUrl() + path; }
  PlatformServer server;
};

TEST_F(CurlHttp, GetKeepsTheWholeBodyAndStatus) {
  server.setReply("/a", Body("hello"));
  server.setReply("/missing", Body("nope", 404));
  zc::Options o = Quick();
  o.headers = {"Accept: */*", "X-Zavo: 1"};
  std::string body;
  zc::Result r = zc::Get(Url("/a?x=1"), o, &body);
  EXPECT_TRUE(r.ok200()) << r.error;
  EXPECT_EQ("hello", body);
  // ASSERT rather than EXPECT: the lines below index requests()[0], which must not be reached with
  // an empty list.
  ASSERT_EQ(1u, server.requestCount());
  EXPECT_EQ("1", server.requests()[0].header("X-Zavo"));
  EXPECT_EQ("x=1", server.requests()[0].query);

  r = zc::Get(Url("/missing"), o, &body);
  // An HTTP error is still a finished transfer: 404 leaves completed() true and only ok200()
  // false.
  EXPECT_TRUE(r.completed());
  EXPECT_FALSE(r.ok200());
  EXPECT_EQ(404, r.status);
}

TEST_F(CurlHttp, BodyInPiecesArrivesWhole) {
  Reply r;
  // The cuts fall inside the key and inside the value: {"co + de":"000 + 000"} joins to
  // {"code":"000000"}. Code that kept only the first or last piece would fail the comparison.
  r.pieces = {"{\"co", "de\":\"000", "000\"}"};
  r.pieceDelayMs = 50;
  server.setReply("/p", r);
  std::string body;
  zc::Result res = zc::Get(Url("/p"), Quick(), &body);
  EXPECT_TRUE(res.ok200()) << res.error;
  EXPECT_EQ("{\"code\":\"000000\"}", body);
}

TEST_F(CurlHttp, NthReplyOfAPath) {
  server.setReply("/n", Body("other"));
  // The count starts at 1 and covers one request only: the first and third fall back to the reply
  // set for the path.
  server.setReplyForNth("/n", 2, Body("second"));
  std::string a, b, c;
  zc::Get(Url("/n"), Quick(), &a);
  zc::Get(Url("/n"), Quick(), &b);
  zc::Get(Url("/n"), Quick(), &c);
  EXPECT_EQ("other", a);
  EXPECT_EQ("second", b);
  EXPECT_EQ("other", c);
}

TEST_F(CurlHttp, BodyOverTheCapFails) {
  server.setReply("/big", Body(std::string(4096, 'x')));
  zc::Options o = Quick();
  o.maxBodyBytes = 1000;
  std::string body;
  zc::Result r = zc::Get(Url("/big"), o, &body);
  EXPECT_FALSE(r.completed());
  EXPECT_TRUE(r.tooLarge);
  EXPECT_FALSE(r.error.empty());
  // A failed transfer may leave part of the body behind, but never more than the cap.
  EXPECT_LE(body.size(), 1000u);

  o.maxBodyBytes = 4096;  // exactly at the cap is fine
  r = zc::Get(Url("/big"), o, &body);
  EXPECT_TRUE(r.ok200()) << r.error;
}

TEST_F(CurlHttp, OnlyHttpAndHttpsAddresses) {
  // Besides the foreign schemes, the list holds an address with no scheme, one with no host and an
  // empty one; each must fail with an error text.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                          "127.0.0.1/x", "http://", ""}) {
    std::string body;
    zc::Result r = zc::Get(url, Quick(), &body);
    EXPECT_FALSE(r.completed()) << url;
    EXPECT_FALSE(r.error.empty()) << url;
  }
  EXPECT_TRUE(zc::IsHttpUrl("HTTPS://h/"));
  EXPECT_EQ(0u, server.requestCount());
}

TEST_F(CurlHttp, RedirectsAreFollowedAtMostFiveTimesAndOnlyToHttp) {
  server.setReply("/r1", Redirect("/r2"));
  server.setReply("/r2", Body("there"));
  server.setReply("/loop", Redirect("/loop"));
  server.setReply("/ftp", Redirect("ftp://127.0.0.1/x"));
  std::string body;
  zc::Result r = zc::Get(Url("/r1"), Quick(), &body);
  EXPECT_TRUE(r.ok200()) << r.error;
  EXPECT_EQ("there", body);

  // The /r1 test already made two requests; without this the count below would be 8, not 6.
  server.clearRequests();
  r = zc::Get(Url("/loop"), Quick(), &body);
  EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, r.code);
  EXPECT_EQ(6u, server.requestCount());  // the first request and five hops

  r = zc::Get(Url("/ftp"), Quick(), &body);
  EXPECT_FALSE(r.completed());
}

TEST_F(CurlHttp, SilentServerEndsAtTheStallLimitAndTheCap) {
  Reply silent;
  silent.silent = true;
  server.setReply("/silent", silent);
  zc::Options o = Quick();
  o.stallTimeoutS = 1;
  zc::Result r = zc::Get(Url("/silent"), o, nullptr);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r.code);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(r.tooSlow);

  // Now the total limit of 300 ms runs out long before the 30 s stall window. Curl gives the same
  // code for both, so tooSlow is what tells them apart.
  o.stallTimeoutS = 30;
  o.totalTimeoutMs = 300;
  r = zc::Get(Url("/silent"), o, nullptr);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r.code);
  EXPECT_FALSE(r.tooSlow);
}

// A sender that never stops but stays under the set rate is given up, though
// bytes keep coming: the rule is a rate over the window, not silence.
TEST_F(CurlHttp, TrickleUnderTheSetRateEndsTheTransfer) {
  Reply trickle = Body(std::string(3000, 't'));
  trickle.trickleMs = 20;  // 50 bytes a second: a minute for the body
  server.setReply("/trickle", trickle);
  zc::Options o = Quick();
  o.stallTimeoutS = 1;
  // 1 << 20 is 1048576 bytes a second, far above the 50 that arrive, so the one-second window ends
  // the transfer long before the 3000 bytes are through.
  o.lowSpeedBytesPerS = 1 << 20;
  std::string body;
  zc::Result r = zc::Get(Url("/trickle"), o, &body);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r.code);
  EXPECT_TRUE(r.tooSlow);
  // Some bytes but not all: the transfer was cut while data flowed, which sets this case apart
  // from the silent server.
  EXPECT_GT(body.size(), 0u);
  EXPECT_LT(body.size(), 3000u);
}

TEST_F(CurlHttp, CancelEndsATransferAndPreventsOne) {
  Reply silent;
  silent.silent = true;
  server.setReply("/silent", silent);
  std::atomic<bool> cancel{false};
  zc::Options o = Quick();
  o.cancel = &cancel;
  // The flag is raised only after the server has seen the request, so the cancel meets a running
  // transfer. The wait is bounded, and the flag is set even if it runs out, so Get can still end.
  std::thread t([&] {
    server.waitForRequests(1, 5000);
    cancel = true;
  });
  zc::Result r = zc::Get(Url("/silent"), o, nullptr);
  t.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, r.code);

  server.clearRequests();
  r = zc::Get(Url("/silent"), o, nullptr);  // already cancelled: nothing is sent
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(0u, server.requestCount());
}

TEST(CurlSetting, CaFileComesFromTheSetting) {
  // The variable is read when an Options is constructed, so each check builds a new one.
  setenv("ZAVO_API_CA_FILE", "/some/ca.pem", 1);
  EXPECT_EQ("/some/ca.pem", zc::Options().caFile);
  unsetenv("ZAVO_API_CA_FILE");
  EXPECT_EQ("", zc::Options().caFile);
}

// The test CA and certificates are made once for the suite and shared through s_dir, while both
// servers are new for each test.
class CurlHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new std::string(zavo_test::MakeTempDir("zavo-curl"));
    ASSERT_FALSE(s_dir->empty());
    ASSERT_TRUE(zavo_peer::MakeTestPki(*s_dir));
  }
  static void TearDownTestSuite() {
    // The error_code overload reports a failed removal through ec instead of throwing during
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(*s_dir, ec);
    delete s_dir;
  }
  void SetUp() override {
    const PlatformServer::Options o = zavo_peer::TlsOptions(*s_dir);
    // Built here rather than as a plain member because its options depend on the directory that
    // SetUpTestSuite fills.
    tls.reset(new PlatformServer(o));
    ASSERT_TRUE(tls->start());
    ASSERT_TRUE(plain.start());
  }
  static std::string* s_dir;
  std::unique_ptr<PlatformServer> tls;
  PlatformServer plain;
};
std::string* CurlHttps::s_dir = nullptr;

TEST_F(CurlHttps, TestCaIsTrustedAndAnUnknownOneIsNot) {
  tls->setReply("/a", Body("secure"));
  zc::Options o = Quick();
  // The handshake (with the whole system store read, below) counts as
  // connecting: on a busy machine it outlasts the quick limit, and a
  // time-out answers nothing about trust. This bounds it, it times nothing.
  o.connectTimeoutMs = 30000;
  o.caFile = *s_dir + "/ca.pem";
  std::string body;
  zc::Result r = zc::Get(tls->baseUrl() + "/a", o, &body);
  EXPECT_TRUE(r.ok200()) << r.error;
  EXPECT_EQ("secure", body);
  EXPECT_TRUE(tls->requests().at(0).tls);

  o.caFile.clear();  // the system store does not know the test CA
  r = zc::Get(tls->baseUrl() + "/a", o, &body);
  // The exact code matters: a time-out or refused connection would also fail, but would say
  // nothing about trust.
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, r.code);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(CurlHttps, HttpsNeverRedirectsToHttp) {
  tls->setReply("/down", Redirect(plain.baseUrl() + "/x"));
  // The target would answer with 200, so a followed redirect would show up both as a completed
  // transfer and as a request counted on the plain server.
  plain.setReply("/x", Body("clear"));
  zc::Options o = Quick();
  o.caFile = *s_dir + "/ca.pem";
  std::string body;
  zc::Result r = zc::Get(tls->baseUrl() + "/down", o, &body);
  EXPECT_FALSE(r.completed());
  EXPECT_EQ(0u, plain.requestCount());
}

}  // namespace
