// The loopback platform itself: what the road relies on and could get wrong
// without any step noticing at once: peers reachable from outside the
// machine, processes left behind, a package the updater must refuse, a
// stream nobody can play, a gift the room never hears of.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "TempFiles.h"
#include "Peers.h"
#include "RoadData.h"
#include "RoadPlatform.h"
#include "TempFiles.h"

namespace {

using zavo_road::RoadOptions;
using zavo_road::RoadPlatform;

using zavo_test::ReadFile;

Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  r->parse(text.data(), text.data() + text.size(), &v, nullptr);
  return v;
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET or form POST with libcurl, bounded; the body, or "" on failure.
std::string Fetch(const std::string& url, const std::string& form = "",
                  const std::string& caFile = "") {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!form.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? body : std::string();
}

// Local TCP ports in LISTEN state, with their addresses, from /proc/net/tcp{,6}.
std::map<int, std::string> Listening() {
  std::map<int, std::string> out;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      if (state != "0A") continue;
      size_t colon = local.rfind(':');
      int port = static_cast<int>(std::strtol(local.substr(colon + 1).c_str(), nullptr, 16));
      out[port] = local.substr(0, colon);
    }
  }
  return out;
}

// The port of an address on 127.0.0.1 ("http://127.0.0.1:P/...", "rtmp://...").
int PortOf(const std::string& url) {
  size_t at = url.find("127.0.0.1:");
  return at == std::string::npos ? 0 : std::atoi(url.c_str() + at + 10);
}

// Pids of the processes whose command line mentions text.
std::set<int> ProcessesMentioning(const std::string& text) {
  std::set<int> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadFile(e.path().string() + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(text) != std::string::npos) pids.insert(std::atoi(name.c_str()));
  }
  return pids;
}

class RoadPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = zavo_test::MakeTempDir("zavo-road-platform");
    ASSERT_FALSE(m_dir.empty());
  }
  void TearDown() override { zavo_test::RemoveTree(m_dir); }
  RoadOptions Options(bool stream, bool audience) {
    RoadOptions o;
    o.runDir = m_dir + "/run";
    o.sourceDir = ZAVO_SOURCE_DIR;
    o.binDir = ZAVO_BIN_DIR;
    o.testBinDir = ZAVO_TEST_BIN_DIR;
    o.stream = stream;
    o.audience = audience;
    return o;
  }
  std::string m_dir;
};

// A minimal chat client: Enter the room, then read whole frames.
class ChatClient {
 public:
  bool Connect(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{0, 200 * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    const std::string enter = "{\"_method_\":\"Enter\",\"rid\":\"20001\"}";
    std::string frame = chatpeer::FrameBytes(0, 0, enter);
    return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  bool Send(int msgtype, int action, const std::string& payload) {
    std::string frame = chatpeer::FrameBytes(msgtype, action, payload);
    return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  ~ChatClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // The inflated bodies of the frames of type msgtype/action seen until the time-out.
  bool WaitFor(int msgtype, int action, int timeoutMs, std::string* body) {
    return Read(timeoutMs, [&](int t, int a, std::string payload) {
      if (t != msgtype || a != action) return false;
      *body = std::move(payload);
      return true;
    });
  }
  // How many frames of each (msgtype, action) come within the time.
  std::map<std::pair<int, int>, int> CountFor(int ms) {
    std::map<std::pair<int, int>, int> seen;
    Read(ms, [&](int t, int a, const std::string&) {
      ++seen[{t, a}];
      return false;
    });
    return seen;
  }

 private:
  // Hands every whole frame (type, action, inflated body) to `take` until it
  // says it is done (true) or the time is out (false).
  bool Read(int timeoutMs, const std::function<bool(int, int, std::string)>& take) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      char buf[8192];
      ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n > 0) m_held.append(buf, static_cast<size_t>(n));
      while (m_held.size() >= 8) {
        auto be = [this](size_t at) {
          return (static_cast<uint32_t>(static_cast<uint8_t>(m_held[at])) << 24) |
                 (static_cast<uint32_t>(static_cast<uint8_t>(m_held[at + 1])) << 16) |
                 (static_cast<uint32_t>(static_cast<uint8_t>(m_held[at + 2])) << 8) |
                 static_cast<uint8_t>(m_held[at + 3]);
        };
        uint32_t total = be(0), type = be(4);
        if (total < 8 || m_held.size() < total) break;
        std::string payload = m_held.substr(8, total - 8);
        m_held.erase(0, total);
        int t = static_cast<int>((type >> 16) & 0xFF), a = static_cast<int>(type >> 24);
        std::string out(256 * 1024, '\0');
        uLongf size = out.size();
        if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &size,
                       reinterpret_cast<const Bytef*>(payload.data()), payload.size()) != Z_OK)
          continue;
        out.resize(size);
        if (take(t, a, std::move(out))) return true;
      }
    }
    return false;
  }

  int m_fd = -1;
  std::string m_held;
};

TEST_F(RoadPlatformTest, EveryPeerListensOnLoopbackOnlyAndStopLeavesNothing) {
  std::string playUrl;
  {
    RoadPlatform platform(Options(true, false));
    std::string error;
    ASSERT_TRUE(platform.Start(&error)) << error;
    std::map<int, std::string> listening = Listening();
    std::vector<int> ports = {PortOf(platform.Api().baseUrl()), platform.Chat().Port(),
                              PortOf(platform.IngestUrl()), PortOf(platform.NginxStatUrl())};
    for (const auto& v : platform.ClientEnv())
      if (v.first == "ZAVO_API_CA_FILE") {
        EXPECT_EQ(0, access(v.second.c_str(), R_OK)) << v.second;
      }
    const std::string version =
        Fetch(platform.Api().baseUrl() + "/c/getCurVersion.action?status=1");
    ports.push_back(PortOf(ParseJson(version)["obj"]["versionUrl"].asString()));
    for (int port : ports) {
      ASSERT_TRUE(listening.count(port)) << "port " << port << " is not listening";
      // 0100007F is 127.0.0.1 as /proc/net/tcp writes it.
      EXPECT_EQ("0100007F", listening[port]) << "port " << port << " listens beyond loopback";
    }
    playUrl = platform.PlayUrl();
    EXPECT_FALSE(ProcessesMentioning(m_dir).empty()) << "nginx runs from the run folder";
    EXPECT_FALSE(ProcessesMentioning(playUrl).empty()) << "ffmpeg publishes the test stream";
  }
  // Gone with the platform: nginx names the run folder, ffmpeg the stream.
  EXPECT_TRUE(ProcessesMentioning(m_dir).empty());
  EXPECT_TRUE(ProcessesMentioning(playUrl).empty());
}

TEST_F(RoadPlatformTest, AFailedStartStopsWhatItStarted) {
  // An ffmpeg that never publishes: the start gives up and must take nginx
  // and the stand-in down with it.
  const std::string fakeBin = m_dir + "/bin";
  std::filesystem::create_directories(fakeBin);
  // Its sleep runs under a name in the test's own folder, so that the look
  // for what was left finds this test's processes and no other's (another
  // clone running this suite beside it has a fake ffmpeg of its own).
  const std::string nap = fakeBin + "/nap";
  ASSERT_EQ(0, symlink("/bin/sleep", nap.c_str()));
  {
    std::ofstream fake(fakeBin + "/ffmpeg");
    fake << "#!/bin/sh\n\"" << nap << "\" 600 & wait\n";
  }
  chmod((fakeBin + "/ffmpeg").c_str(), 0755);
  const std::string oldPath = getenv("PATH");
  setenv("PATH", (fakeBin + ":" + oldPath).c_str(), 1);
  RoadOptions o = Options(true, false);
  o.streamWaitMs = 1500;
  RoadPlatform platform(o);
  std::string error;
  EXPECT_FALSE(platform.Start(&error));
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_NE(std::string::npos, error.find("stream")) << error;
  EXPECT_TRUE(ProcessesMentioning(m_dir).empty()) << "left behind after a failed start";
  EXPECT_TRUE(ProcessesMentioning(nap + " 600").empty()) << "the fake ffmpeg's sleep is left";
}

TEST_F(RoadPlatformTest, TheVersionReplyAnnouncesThePackageItServes) {
  RoadPlatform platform(Options(false, false));
  std::string error;
  ASSERT_TRUE(platform.Start(&error)) << error;
  Json::Value reply =
      ParseJson(Fetch(platform.Api().baseUrl() + "/c/getCurVersion.action?status=1"));
  ASSERT_EQ("000000", reply["code"].asString());
  const Json::Value& obj = reply["obj"];
  EXPECT_EQ(platform.PackageVersion(), obj["versionNo"].asString());
  const std::string url = obj["versionUrl"].asString();
  ASSERT_EQ(0u, url.rfind("https://127.0.0.1:", 0)) << url;
  std::string ca;
  for (const auto& v : platform.ClientEnv())
    if (v.first == "ZAVO_API_CA_FILE") ca = v.second;
  const std::string served = Fetch(url, "", ca);
  ASSERT_FALSE(served.empty()) << "the package is not served over verified https";
  EXPECT_EQ(ReadFile(platform.PackagePath()), served);
  EXPECT_EQ(static_cast<int64_t>(served.size()), obj["versionSize"].asInt64());
  EXPECT_EQ(zavo_road::Sha256Hex(served), obj["versionSha256"].asString());

  // Run as the updater runs it, the package records its arguments.
  const std::string stored = m_dir + "/ZavoSetup.exe";
  { std::ofstream(stored, std::ios::binary) << served; }
  chmod(stored.c_str(), 0700);
  std::string out;
  EXPECT_EQ(0, enc_test::RunCapture({stored, "update_silence"}, std::chrono::seconds(10), &out));
  EXPECT_EQ("update_silence\n", ReadFile(platform.PackageRecordPath()));
}

TEST_F(RoadPlatformTest, LoginRoomAndGiftFollowTheRecords) {
  RoadPlatform platform(Options(false, false));
  std::string error;
  ASSERT_TRUE(platform.Start(&error)) << error;
  const zavo_road::RoadRecords& r = platform.Records();
  const std::string api = platform.Api().baseUrl();

  // Only the planted token logs in, and it yields the planted session.
  EXPECT_EQ(
      1, ParseJson(Fetch(api + "/client/login.action", "platform=2&ppinf=WRONG"))["code"].asInt());
  Json::Value login = ParseJson(Fetch(api + "/client/login.action", "platform=2&ppinf=" + r.token));
  EXPECT_EQ(0, login["code"].asInt());
  EXPECT_EQ(r.sessionId, login["obj"]["usid"].asString());

  // Each room names its host and the chat server.
  const std::string sid = "&usid=" + r.sessionId;
  Json::Value room =
      ParseJson(Fetch(api + "/c/single/init.action", "platform=2&roomId=20001" + sid));
  EXPECT_EQ(r.hostUid, room["obj"]["roomInfo"]["masterId"].asInt64());
  EXPECT_EQ(r.hostNick, room["obj"]["roomInfo"]["nickName"].asString());
  EXPECT_EQ(platform.Chat().Port(), room["obj"]["chatInfo"]["chatNodePort"].asInt());
  Json::Value own =
      ParseJson(Fetch(api + "/c/single/init.action", "platform=2&roomId=30001" + sid));
  EXPECT_EQ(r.uid, own["obj"]["roomInfo"]["masterId"].asInt64());
  EXPECT_NE(
      0,
      ParseJson(Fetch(api + "/c/single/init.action", "platform=2&roomId=4" + sid))["code"].asInt());

  // A gift sent reaches the room as a present from the user to the receiver.
  ChatClient chat;
  ASSERT_TRUE(chat.Connect(platform.Chat().Port()));
  ASSERT_TRUE(platform.Chat().WaitFor([&] { return platform.Chat().EntersSeen() == 1; }, 5000));
  Json::Value sent =
      ParseJson(Fetch(api + "/c/sendgift.action",
                      "platform=2" + sid + "&count=3&giftId=1&receiverId=3001&roomId=20001"));
  EXPECT_EQ(0, sent["code"].asInt());
  std::string body;
  ASSERT_TRUE(chat.WaitFor(1, 3, 5000, &body)) << "no present after the gift";
  Json::Value present = ParseJson(ParseJson(body)["msg"][0]["ct"].asString());
  EXPECT_EQ(r.uid, present["userId"].asInt64());
  EXPECT_EQ(r.hostUid, present["toUserId"].asInt64());
  EXPECT_EQ(3, present["giftCount"].asInt());
  EXPECT_EQ(api + "/gifts/rose.png", present["giftIcon"].asString());
  EXPECT_EQ(api + "/gifts/movie/rose.swf", present["wDynamicEffect"].asString());
  // Another session is not the user's.
  EXPECT_NE(0, ParseJson(Fetch(
                   api + "/c/sendgift.action",
                   "platform=2&usid=OTHER&count=1&giftId=1&receiverId=3001&roomId=20001"))["code"]
                   .asInt());
}

// A PNG's size from its header; 0 x 0 when the bytes are no PNG.
std::pair<int, int> PngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  return {be32(16), be32(20)};
}

// Every gift of the list has its 40 x 40 icon (the store's tile) and, beside
// its movie, a picture drawn for the player area; a rich user's entrance
// effect has one too.
TEST_F(RoadPlatformTest, GiftsAndEffectsHavePicturesAtTheSizesShown) {
  RoadPlatform platform(Options(false, false));
  std::string error;
  ASSERT_TRUE(platform.Start(&error)) << error;
  const std::string api = platform.Api().baseUrl();
  const Json::Value gifts = ParseJson(Fetch(api + "/c/gift.action", "platform=2"))["obj"]["gifts"];
  ASSERT_GT(gifts.size(), 0u);
  for (const Json::Value& g : gifts) {
    const std::string icon = g["giftSmallIcon"].asString();
    SCOPED_TRACE(icon);
    ASSERT_EQ(0u, icon.rfind(api + "/gifts/", 0));
    EXPECT_EQ(std::make_pair(40, 40), PngSize(Fetch(icon)));
    const std::string movie = api + "/gifts/movie/" + icon.substr(icon.rfind('/') + 1);
    const std::pair<int, int> big = PngSize(Fetch(movie));
    EXPECT_GE(big.first, 300) << movie;
    EXPECT_GE(big.second, 200) << movie;
  }
  const std::pair<int, int> entrance = PngSize(Fetch(api + "/gifts/enter_car.png"));
  EXPECT_GE(entrance.first, 300);
  EXPECT_GE(entrance.second, 200);
}

TEST_F(RoadPlatformTest, TheRoomAnswersTheUsersOwnActs) {
  RoadPlatform platform(Options(false, false));
  std::string error;
  ASSERT_TRUE(platform.Start(&error)) << error;
  const zavo_road::RoadRecords& r = platform.Records();
  const std::string api = platform.Api().baseUrl();
  ChatClient chat;
  ASSERT_TRUE(chat.Connect(platform.Chat().Port()));
  std::string body;
  ASSERT_TRUE(chat.WaitFor(0, 0, 5000, &body)) << "no Enter acknowledgement";
  EXPECT_EQ(r.nick, ParseJson(body)["msg"][0]["masterNick"].asString());
  // Entering, the user gets the show's contribution ranking.
  ASSERT_TRUE(chat.WaitFor(1, 64, 5000, &body)) << "no ranking after Enter";
  const Json::Value ranking = ParseJson(ParseJson(body)["msg"][0]["ct"].asString());
  ASSERT_EQ(platform.Audience().size(), ranking[0].size());
  EXPECT_EQ(r.hostUid, ranking[0][0]["toUid"].asInt64());

  // The user list holds the host, the user and the whole audience.
  ASSERT_TRUE(chat.Send(6, 0, "{\"pno\":1}"));
  ASSERT_TRUE(chat.WaitFor(6, 0, 5000, &body));
  const Json::Value ulist = ParseJson(body)["msg"][0]["ct"][1]["ulist"];
  ASSERT_EQ(2 + platform.Audience().size(), ulist.size()) << body;
  std::set<std::string> nicks;
  for (const Json::Value& u : ulist) nicks.insert(u["masterNick"].asString());
  EXPECT_TRUE(nicks.count(r.hostNick) && nicks.count(r.nick) &&
              nicks.count(platform.Audience()[0].nick));

  // A sign-in is answered and marks the user as signed in.
  ASSERT_TRUE(chat.Send(8, 0, "{\"uid\":\"1001\",\"mid\":\"3001\",\"rid\":\"20001\",\"ip\":\"\"}"));
  ASSERT_TRUE(chat.WaitFor(8, 0, 5000, &body)) << "no sign-in reply";
  ASSERT_TRUE(chat.WaitFor(1, 85, 5000, &body)) << "no sign-in status";
  EXPECT_EQ(r.uid, ParseJson(ParseJson(body)["msg"][0]["ct"].asString())["uid"].asInt64());

  // A fly-screen line: at most twenty characters, then shown to the room.
  const std::string sid =
      "platform=2&usid=" + r.sessionId + "&flyId=111&roomId=20001&receiverId=0&msg=";
  std::string longText;
  for (int i = 0; i < 21; ++i) longText += "%25E9%25A3%259E";  // 飞, encoded twice
  EXPECT_EQ(14, ParseJson(Fetch(api + "/c/flyScreen.action", sid + longText))["code"].asInt());
  EXPECT_EQ(0, ParseJson(Fetch(api + "/c/flyScreen.action", sid + "%25E9%25A3%259E%2520hi"))["code"]
                   .asInt());
  ASSERT_TRUE(chat.WaitFor(2, 0, 5000, &body)) << "the fly-screen line did not reach the room";
  const Json::Value line = ParseJson(body)["msg"][0];
  EXPECT_EQ(zavo_road::ChatEscape("飞 hi"), line["ct"].asString());
  EXPECT_EQ(std::to_string(r.uid), line["masterId"].asString());
}

TEST_F(RoadPlatformTest, TheAudiencePlaysEveryEventToAnEnteredClient) {
  RoadOptions o = Options(false, true);
  o.audienceIntervalMs = 50;
  RoadPlatform platform(o);
  std::string error;
  ASSERT_TRUE(platform.Start(&error)) << error;
  ChatClient chat;
  ASSERT_TRUE(chat.Connect(platform.Chat().Port()));
  std::string body;
  // The steady audience: a user enters, a chat line, a site-wide gift.
  EXPECT_TRUE(chat.WaitFor(100, 0, 5000, &body));
  EXPECT_TRUE(chat.WaitFor(2, 0, 5000, &body));
  EXPECT_TRUE(chat.WaitFor(1, 12, 5000, &body));
  // The run fixtures' gift pictures name the platform server.
  ASSERT_TRUE(platform.Chat().SendFixture(std::string(ZAVO_SOURCE_DIR) +
                                          "/tests/fixtures/run/chat/gifts_present_rose.json"));
  ASSERT_TRUE(chat.WaitFor(1, 3, 5000, &body));
  while (body.find("night_owl") == std::string::npos && chat.WaitFor(1, 3, 5000, &body)) {}
  EXPECT_EQ(std::string::npos, body.find("@SELF@")) << body;
  EXPECT_NE(std::string::npos, body.find(platform.Api().baseUrl() + "/gifts/rose.png")) << body;
  EXPECT_FALSE(platform.Play("no-such-event"));
  for (const char* e : {"red-packet", "treasure-box"}) EXPECT_TRUE(platform.Play(e)) << e;
}

// A room announces its sign-in status when it changes: the steady audience
// sends it once however many cycles it plays (each status makes the client
// ask for the calendar again). It opens a lucky draw now and then, not in
// every cycle: in the first and then in every fifth.
TEST_F(RoadPlatformTest, TheSignInStatusGoesOutOnceAndALuckyDrawNowAndThen) {
  RoadOptions o = Options(false, true);
  o.audienceIntervalMs = 20;
  RoadPlatform platform(o);
  std::string error;
  ASSERT_TRUE(platform.Start(&error)) << error;
  ChatClient chat;
  ASSERT_TRUE(chat.Connect(platform.Chat().Port()));
  const size_t cycle = RoadPlatform::Events().size();
  // Four cycles at the least (the loop wakes every 100 ms at worst).
  const std::map<std::pair<int, int>, int> seen = chat.CountFor(static_cast<int>(cycle * 4 * 120));
  auto count = [&](int t, int a) {
    auto it = seen.find({t, a});
    return it == seen.end() ? 0 : it->second;
  };
  // The site-wide gift plays once in every cycle.
  const int cycles = count(1, 12);
  EXPECT_GE(cycles, 3) << "the audience played fewer than three cycles";
  EXPECT_EQ(1, count(1, 85));
  // A cycle's lucky draw comes after its site-wide gift: the last cycle seen
  // may have ended before it.
  const int every = static_cast<int>(RoadPlatform::kLuckyDrawCycles);
  EXPECT_GE(count(1, 81), (cycles - 2) / every + 1) << cycles << " cycles";
  EXPECT_LE(count(1, 81), (cycles - 1) / every + 1) << cycles << " cycles";
}

TEST_F(RoadPlatformTest, TheLuckyDrawSitsOutMostCycles) {
  const struct {
    const char* event;
    size_t cycle;
    bool plays;
  } cases[] = {
      {"lucky-draw", 0, true}, {"lucky-draw", 1, false}, {"lucky-draw", 4, false},
      {"lucky-draw", 5, true}, {"lucky-draw", 6, false}, {"lucky-draw", 10, true},
      {"chat", 1, true},       {"gift", 3, true},        {"signin", 7, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.plays, RoadPlatform::PlaysInCycle(c.event, c.cycle))
        << c.event << " in cycle " << c.cycle;
  // Every event of the cycle but the lucky draw plays in each.
  for (const std::string& e : RoadPlatform::Events()) {
    if (e != "lucky-draw") {
      EXPECT_TRUE(RoadPlatform::PlaysInCycle(e, 3)) << e;
    }
  }
}

TEST_F(RoadPlatformTest, ChatLinesCarryEscapedText) {
  EXPECT_EQ("%u665A%u98CE%20ok%21", zavo_road::ChatEscape("晚风 ok!"));
  EXPECT_EQ("%uD83D%uDE00", zavo_road::ChatEscape("😀"));
}

TEST_F(RoadPlatformTest, TheTestStreamPlaysH264AndAac) {
  RoadPlatform platform(Options(true, false));
  std::string error;
  ASSERT_TRUE(platform.Start(&error)) << error;
  std::string out;
  int rc =
      enc_test::RunCapture({"ffprobe", "-v", "error", "-rw_timeout", "5000000", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", platform.PlayUrl()},
                           std::chrono::seconds(20), &out);
  EXPECT_EQ(0, rc);
  EXPECT_NE(std::string::npos, out.find("h264")) << out;
  EXPECT_NE(std::string::npos, out.find("aac")) << out;
  std::vector<std::string> names = platform.PublishedStreams();
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), platform.Records().streamName));

  // The stream comes back when its ffmpeg dies.
  const std::set<int> first = ProcessesMentioning(platform.PlayUrl());
  ASSERT_FALSE(first.empty());
  for (int pid : first) kill(pid, SIGKILL);
  bool back = false;
  for (int i = 0; i < 200 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::set<int> now = ProcessesMentioning(platform.PlayUrl());
    names = platform.PublishedStreams();
    back = !now.empty() && *now.begin() != *first.begin() &&
           std::find(names.begin(), names.end(), platform.Records().streamName) != names.end();
  }
  EXPECT_TRUE(back) << "the test stream did not come back";
}

}  // namespace
