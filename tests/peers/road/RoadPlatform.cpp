#include "RoadPlatform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "Peers.h"
#include "RoadData.h"

namespace zavo_road {

namespace {

using Clock = std::chrono::steady_clock;

// Used for the package's file name, its URL and the version in the context, so the three agree.
const char kPackageVersion[] = "9.0.0.1";

// A path that already exists counts as made, so a run folder can be used again. Only the last
// component is created; the parent must be there.
bool MakeDir(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// On failure *out is left as it was. StartNginx and Start count on this when they read logs that
// may not exist into empty strings.
bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  // For an empty file this sets the failbit on text, but not on in; the result is still "" and
  // true.
  text << in.rdbuf();
  *out = text.str();
  return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes, mode_t mode) {
  {
    // The inner scope closes the file, and so writes out its buffer, before chmod. Setting the
    // mode afterwards makes it hold for a file that already existed and regardless of the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << bytes;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

// Replaces each key in the order of vars, so a later key is also found inside an earlier value.
// Keys must not be empty: an empty one matches everywhere and the loop would not end.
void Substitute(std::string* text, const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& v : vars) {
    // The search goes on behind the inserted value, so a value that contains its own key is not
    // replaced again.
    for (size_t at = text->find(v.first); at != std::string::npos;
         at = text->find(v.first, at + v.second.size()))
      text->replace(at, v.first.size(), v.second);
  }
}

// Goes by the end of the name, case-sensitively. The "charset" in the text types is more than a
// header detail: Substituted looks for it.
std::string ContentType(const std::string& name) {
  auto ends = [&name](const char* ext) {
    size_t n = std::strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  if (ends(".html") || ends(".htm") || ends(".action")) return "text/html;charset=UTF-8";
  if (ends(".js")) return "application/javascript;charset=UTF-8";
  if (ends(".json")) return "application/json;charset=UTF-8";
  if (ends(".css")) return "text/css;charset=UTF-8";
  if (ends(".png")) return "image/png";
  if (ends(".gif")) return "image/gif";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".swf")) return "application/x-shockwave-flash";
  return "application/octet-stream";
}

// Tells which fixtures get their @...@ variables filled in: HTML, ".action", JavaScript and JSON.
// Style sheets carry a charset too and are ruled out by name; pictures, SVG included, stay byte
// for byte.
bool Substituted(const std::string& name) {
  return ContentType(name).find("charset") != std::string::npos &&
         name.find(".css") == std::string::npos;
}

// Every file below dir, as paths relative to it.
void ListFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
  // A folder that cannot be opened adds nothing, so a missing one looks like an empty one.
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so symbolic links are neither listed nor entered and cannot
    // lead the recursion in circles.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(full, prefix + name + "/", out);
    else if (S_ISREG(st.st_mode))
      out->push_back(prefix + name);
  }
  closedir(d);
}

// A plain HTTP GET to 127.0.0.1, bounded by timeoutMs; the body, "" on failure.
std::string HttpGet(int port, const std::string& path, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The limit
  // holds for each socket call, not for the exchange as a whole.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // HTTP/1.0 with "Connection: close" lets the end of the connection mark the end of the body,
    // so no length or chunk needs parsing.
    std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[16384];
      ssize_t n;
      // Ends when the server closes, on an error or timeout, or once 4 MiB are held. What arrived
      // up to then is still used.
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0 && response.size() < (4u << 20))
        response.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  size_t body = response.find("\r\n\r\n");
  // Skips the four bytes of the blank line. The status line is not looked at, so an error page's
  // body is returned as well.
  return body == std::string::npos ? "" : response.substr(body + 4);
}

}  // namespace

struct RoadPlatform::Impl {
  RoadOptions options;
  // The source for context.records, which Start fills from it. Nothing here changes it afterwards,
  // so the threads read it without the lock.
  RoadRecords records = DefaultRecords();
  zavo_peer::PlatformServer api;
  // Null until MakePackage creates it, hence the checks in Stop and PeerLines.
  std::unique_ptr<zavo_peer::PlatformServer> packageHost;
  chatpeer::CChatPeerServer chat;
  enc_test::CChild nginx;
  enc_test::CChild stream;
  // Zero means nginx is not running; the URL methods then return "" and the player thread leaves
  // the stream alone.
  int rtmpPort = 0;
  int statPort = 0;
  std::string pkiDir;
  std::string packagePath;
  std::string packageRecord;
  bool started = false;

  std::mutex lock;  // guards context and files
  RoadContext context;
  std::map<std::string, zavo_peer::Reply> pages;  // the web host: tests/fixtures/run/web/
  std::map<std::string, zavo_peer::Reply> files;  // pictures and the run fixtures' replies

  // The player thread: the steady audience, queued messages, the stream's keeper.
  std::thread player;
  std::mutex playLock;
  std::condition_variable wake;
  bool stopping = false;
  // A chat frame that waits for its time.
  struct Queued {
    Clock::time_point due;
    int msgtype;
    int action;
    std::string body;
  };
  // Kept in the order of queuing, not of due time, so PlayLoop looks through all of it each time.
  std::deque<Queued> queue;
  // Shared by the player thread and Play, so the numbers go on across both.
  std::atomic<unsigned> turn{0};
  // A room's sign-in status goes out when it changes, not with every cycle
  // of the audience (each one makes the client ask for the calendar again).
  std::atomic<bool> signinAnnounced{false};
  std::atomic<bool> audienceQuiet{false};  // the steady audience holds its events

  // Returns a copy, so callers can build replies without holding the lock. Don't call it with the
  // lock held: the mutex is not recursive and the thread would block itself.
  RoadContext Context() {
    std::lock_guard<std::mutex> lk(lock);
    return context;
  }

  bool Answer(const zavo_peer::RecordedRequest& request, zavo_peer::Reply* reply);
  void OnGiftSent(const zavo_peer::RecordedRequest& request);
  bool StartStream(std::string* error);
  bool StartNginx(std::string* error);
  bool MakePackage(std::string* error);
  void LoadFiles(const std::string& self);
  void PlayLoop();
  void Enqueue(int msgtype, int action, std::string body, int delayMs);
};

// Runs for each request to the API server. False means nothing here matched, and the default reply
// set in Start answers.
bool RoadPlatform::Impl::Answer(const zavo_peer::RecordedRequest& request,
                                zavo_peer::Reply* reply) {
  RoadContext c = Context();
  // Copies the stored reply under the lock, since LoadFiles can swap the maps. A path ending in
  // "/" falls back to its index page: "/a/" is looked up as "/a/index.html".
  auto find = [&](const std::map<std::string, zavo_peer::Reply>& in) {
    std::lock_guard<std::mutex> lk(lock);
    auto it = in.find(request.path);
    if (it == in.end() && !request.path.empty() && request.path.back() == '/')
      it = in.find(request.path + "index.html");
    if (it == in.end()) return false;
    *reply = it->second;
    return true;
  };
  // The web host's pages first (some live at ".action" paths), then the
  // API's answers from the records, then pictures and the run fixtures.
  if (find(pages)) return true;
  if (ApiReply(c, request, reply)) {
    // Success is read from the body's text, so it depends on the API's JSON having no space after
    // the colon. A refused gift or line must not be shown to the room.
    const bool ok = reply->body.find("\"code\":0") != std::string::npos;
    if (request.path == "/c/sendgift.action" && ok) OnGiftSent(request);
    // A fly-screen line goes to the whole room.
    if (request.path == "/c/flyScreen.action" && ok) {
      std::map<std::string, std::string> f = RequestFields(request);
      Enqueue(2, 0, ChatLineBody(c, records.uid, records.nick, PercentDecode(f["msg"])), 200);
    }
    return true;
  }
  // Comes after ApiReply, so a fixture in replies.list is used only where the road has no answer
  // of its own.
  if (find(files)) return true;
  // The login redirect leads only to pages of this host (the token rides along).
  if (request.path == "/client/redirect.action") {
    std::map<std::string, std::string> f = RequestFields(request);
    const std::string url = f["url"];
    // The slash is part of the comparison: with a host ending in ":80", a URL starting with
    // ":8080/" on the same address would otherwise match. A missing or shorter url fails the test
    // and gets the 400.
    if (url.compare(0, c.self.size() + 1, c.self + "/") == 0) {
      reply->status = 302;
      reply->body.clear();
      reply->contentType = "text/html;charset=UTF-8";
      reply->headers.push_back({"Location", url});
    } else {
      reply->status = 400;
      reply->body = "not a page of this host";
      reply->contentType = "text/plain;charset=UTF-8";
    }
    return true;
  }
  return false;
}

// The room hears of a gift the user sent, as it would from the platform.
void RoadPlatform::Impl::OnGiftSent(const zavo_peer::RecordedRequest& request) {
  // Missing or non-numeric fields turn into 0, which is then looked up like any other id.
  std::map<std::string, std::string> f = RequestFields(request);
  const int64_t giftId = std::strtoll(f["giftId"].c_str(), nullptr, 10);
  const int64_t to = std::strtoll(f["receiverId"].c_str(), nullptr, 10);
  const int count = std::atoi(f["count"].c_str());
  // A receiver who is neither the host nor in the audience keeps an empty nick; the message is
  // still sent.
  std::string toNick = to == records.hostUid ? records.hostNick : "";
  for (const RoadUser& u : AudienceTable())
    if (u.uid == to) toNick = u.nick;
  // A gift id that is not in the table queues nothing.
  for (const RoadGift& g : GiftTable()) {
    if (g.giftId != giftId) continue;
    Enqueue(1, 3, PresentBody(Context(), g, count, records.uid, records.nick, to, toNick), 200);
  }
}

// Can be called from any thread that does not hold playLock. The delay is a minimum: the message
// leaves with the first pass of PlayLoop after it is due.
void RoadPlatform::Impl::Enqueue(int msgtype, int action, std::string body, int delayMs) {
  std::lock_guard<std::mutex> lk(playLock);
  queue.push_back(
      {Clock::now() + std::chrono::milliseconds(delayMs), msgtype, action, std::move(body)});
  wake.notify_all();
}

// The player thread's body. Each pass sends what is due, answers new entries and sign-ins, plays
// at most one audience event and revives the stream. The counters are local, so each Start begins
// with them at zero.
void RoadPlatform::Impl::PlayLoop() {
  const std::vector<std::string> events = RoadPlatform::Events();
  size_t next = 0;
  size_t seenFrames = 0;
  int seenEnters = 0;
  Clock::time_point lastEvent = Clock::now();
  // Set in the past so that a stream that dies at once can be restarted without waiting.
  Clock::time_point lastRestart = Clock::now() - std::chrono::seconds(10);
  std::unique_lock<std::mutex> lk(playLock);
  while (!stopping) {
    // Needs no predicate: an early or spurious wake-up only causes another look at the clocks. The
    // 100 ms set how late a message can be, so one due in 200 ms may leave near 300 ms.
    wake.wait_for(lk, std::chrono::milliseconds(100));
    if (stopping) break;
    const Clock::time_point now = Clock::now();
    std::vector<Queued> due;
    // Moves the due messages out in queue order and leaves the others in place.
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
    // The lock must be free from here on: Enqueue below takes it again, and a request handler that
    // queues a message should not wait for the sends.
    lk.unlock();
    for (const Queued& q : due) chat.SendBody(q.msgtype, q.action, q.body);
    // Whoever enters the room gets its ranking and head count.
    const int enters = chat.EntersSeen();
    // Catches up on all entries since the last pass: two of them queue two rankings and two head
    // counts.
    for (; seenEnters < enters; ++seenEnters) {
      for (const char* event : {"ranking", "user-count"}) {
        int msgtype = 0, action = 0;
        std::string body;
        if (AudienceMessage(Context(), event, 0, &msgtype, &action, &body))
          Enqueue(msgtype, action, body, 300);
      }
    }
    // The user's sign-in over the chat connection gets its answer.
    std::vector<chatpeer::ReceivedFrame> frames = chat.Received();
    // seenFrames is an index into the whole list, which works only as long as Received() keeps old
    // frames in place and adds new ones at the end.
    for (; seenFrames < frames.size(); ++seenFrames) {
      // Other frames are passed over but still counted as seen.
      if (frames[seenFrames].msgtype != 8) continue;
      for (const auto& m : SigninAnswer(Context()))
        chat.SendBody(std::get<0>(m), std::get<1>(m), std::get<2>(m));
    }
    // The audience plays only to a client that entered the room.
    if (options.audience && !audienceQuiet &&
        now - lastEvent >= std::chrono::milliseconds(options.audienceIntervalMs) &&
        chat.OpenConnections() > 0 && chat.EntersSeen() > 0) {
      // Set before the event is chosen, so the interval also runs when nothing gets sent in this
      // slot.
      lastEvent = now;
      // Events that sit this cycle out pass their turn to the next one.
      auto sitsOut = [&](size_t at) {
        const std::string& e = events[at % events.size()];
        // The position gives both event and cycle. With twelve events, 11 is "lucky-draw" in cycle
        // 0 and 23 is the same event in cycle 1, which PlaysInCycle may turn down.
        return (e == "signin" && signinAnnounced) ||
               !RoadPlatform::PlaysInCycle(e, at / events.size());
      };
      // Goes at most once round the list, so it ends even if every event were to sit out.
      for (size_t skipped = 0; skipped < events.size() && sitsOut(next); ++skipped) ++next;
      const std::string& event = events[next % events.size()];
      int msgtype = 0, action = 0;
      std::string body;
      // A test's AnnounceSignin may have taken the sign-in since the look above.
      const bool taken = event == "signin" && signinAnnounced.exchange(true);
      if (!taken && AudienceMessage(Context(), event, turn++, &msgtype, &action, &body))
        chat.SendBody(msgtype, action, body);
      // Moves on even when nothing was sent, so an event that failed cannot hold up the rest.
      ++next;
    }
    // The test stream comes back when ffmpeg ends, at most once a second.
    if (options.stream && rtmpPort > 0 && !stream.Running() &&
        now - lastRestart > std::chrono::seconds(1)) {
      // Noted before the attempt, so a failed start also waits its second.
      lastRestart = now;
      std::string ignored;
      StartStream(&ignored);
    }
    lk.lock();
  }
}

// Writes a configuration and starts nginx on two free ports, one for RTMP and one for the
// statistics page that PublishedStreams reads. On success both ports accept connections; on
// failure both are back at 0.
bool RoadPlatform::Impl::StartNginx(std::string* error) {
  const std::string dir = options.runDir + "/nginx";
  const std::string module = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
  if (access(module.c_str(), R_OK) != 0) {
    *error = module + " is missing (libnginx-mod-rtmp)";
    return false;
  }
  if (!MakeDir(dir) || !MakeDir(dir + "/logs") || !MakeDir(dir + "/tmp")) {
    *error = "cannot make " + dir;
    return false;
  }
  // A port found free can be taken by another process before nginx binds it, so each attempt picks
  // a new pair. An unusable pair uses up an attempt too.
  for (int attempt = 0; attempt < 5; ++attempt) {
    rtmpPort = enc_test::FreeTcpPort();
    statPort = enc_test::FreeTcpPort();
    if (rtmpPort <= 0 || statPort <= 0 || rtmpPort == statPort) continue;
    std::ostringstream conf;
    // All paths lie in the run folder, so nginx can run as an ordinary user. With no master
    // process, and "daemon off" on the command line, the started child is the server itself and
    // stopping it stops nginx.
    conf << "load_module " << module << ";\n"
         << "master_process off;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/logs/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "rtmp {\n  server {\n    listen 127.0.0.1:" << rtmpPort << ";\n    chunk_size 4096;\n"
         << "    application live {\n      live on;\n      record off;\n      wait_key on;\n      "
            "wait_video on;\n    }\n  }\n}\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << dir << "/tmp/body;\n  proxy_temp_path " << dir
         << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n  uwsgi_temp_path " << dir
         << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << statPort << ";\n"
         << "    location /stat { rtmp_stat all; }\n  }\n}\n";
    if (!WriteWhole(dir + "/nginx.conf", conf.str(), 0600)) {
      *error = "cannot write " + dir + "/nginx.conf";
      return false;
    }
    if (!nginx.Start({"nginx", "-p", dir + "/", "-c", dir + "/nginx.conf", "-g", "daemon off;"},
                     dir + "/logs/stdout.log")) {
      *error = "cannot start nginx";
      return false;
    }
    // A started process proves little, as nginx may exit when it cannot bind; only both ports
    // answering counts. One attempt can take up to 15 seconds.
    if (enc_test::WaitTcpPort(rtmpPort, std::chrono::seconds(10)) &&
        enc_test::WaitTcpPort(statPort, std::chrono::seconds(5)))
      return true;
    nginx.Stop();  // a port was taken meanwhile, or nginx failed: try again
  }
  std::string log;
  ReadWhole(dir + "/logs/error.log", &log);
  std::string err;
  ReadWhole(dir + "/logs/stdout.log.err", &err);
  *error = "nginx did not listen: " + log + err;
  rtmpPort = statPort = 0;
  return false;
}

// True means that ffmpeg was started, not that the stream can be played; Start polls
// PublishedStreams for that. PlayLoop calls this again whenever ffmpeg has ended.
bool RoadPlatform::Impl::StartStream(std::string* error) {
  // Small and slow on purpose: the road runs on two cores beside the client.
  const std::string url =
      "rtmp://127.0.0.1:" + std::to_string(rtmpPort) + "/live/" + records.streamName;
  // "-re" holds the generated input to real time. At 15 frames a second, "-g 30" gives a key frame
  // every two seconds, which bounds the wait of a new player, since nginx has wait_key on.
  const std::vector<std::string> argv = {"ffmpeg",
                                         "-hide_banner",
                                         "-nostdin",
                                         "-nostats",
                                         "-loglevel",
                                         "warning",
                                         "-re",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc=size=320x180:rate=15",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=440:sample_rate=44100",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-tune",
                                         "zerolatency",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-g",
                                         "30",
                                         "-b:v",
                                         "150k",
                                         "-maxrate",
                                         "150k",
                                         "-bufsize",
                                         "300k",
                                         "-c:a",
                                         "aac",
                                         "-b:a",
                                         "48k",
                                         "-ac",
                                         "1",
                                         "-f",
                                         "flv",
                                         url};
  if (!stream.Start(argv, options.runDir + "/logs/stream.log")) {
    *error = "cannot start ffmpeg";
    return false;
  }
  return true;
}

// Writes a shell script as the package, serves the same bytes over TLS and enters URL, version,
// size and hash in the context.
bool RoadPlatform::Impl::MakePackage(std::string* error) {
  const std::string dir = options.runDir + "/package";
  if (!MakeDir(dir)) {
    *error = "cannot make " + dir;
    return false;
  }
  packagePath = dir + "/ZavoSetup-" + kPackageVersion + ".exe";
  packageRecord = options.runDir + "/package-ran";
  // Quotes the path for the shell: the quotes around it make all else literal, and a quote inside
  // is closed, escaped and reopened, so it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char ch : packageRecord) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  quoted += "'";
  // The script writes its arguments one per line into the record file and replaces the record of
  // an earlier run.
  const std::string script =
      "#!/bin/sh\n"
      "# The road's installation package: records how the updater ran it.\n"
      "printf '%s\\n' \"$@\" > " +
      quoted + "\n";
  if (!WriteWhole(packagePath, script, 0700)) {
    *error = "cannot write " + packagePath;
    return false;
  }
  pkiDir = options.runDir + "/pki";
  if (!MakeDir(pkiDir) || !zavo_peer::MakeTestPki(pkiDir)) {
    *error = "cannot make the package host's certificates in " + pkiDir;
    return false;
  }
  const zavo_peer::PlatformServer::Options o = zavo_peer::TlsOptions(pkiDir);
  packageHost.reset(new zavo_peer::PlatformServer(o));
  if (!packageHost->start()) {
    *error = "the package host cannot listen";
    return false;
  }
  zavo_peer::Reply pkg;
  // The served body, the file on disk and the size and hash below all come from this one string;
  // change them together or the update data no longer fits.
  pkg.body = script;
  pkg.contentType = "application/octet-stream";
  const std::string path = "/pkg/ZavoSetup-" + std::string(kPackageVersion) + ".exe";
  packageHost->setReply(path, pkg);
  std::lock_guard<std::mutex> lk(lock);
  context.packageUrl = packageHost->baseUrl() + path;
  context.packageVersion = kPackageVersion;
  context.packageSize = static_cast<int64_t>(script.size());
  context.packageSha256 = Sha256Hex(script);
  return true;
}

// Pages of the web host, pictures, and the fixture replies of the run folder
// that the road's own answers do not cover.
void RoadPlatform::Impl::LoadFiles(const std::string& self) {
  const std::string fixtures = options.sourceDir + "/tests/fixtures/run";
  // The chat server must be listening by now, because its port is written into the fixtures.
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"@SELF@", self}, {"@CHAT_HOST@", "127.0.0.1"}, {"@CHAT_PORT@", std::to_string(chat.Port())}};
  std::map<std::string, zavo_peer::Reply> loaded;
  std::ifstream list(fixtures + "/replies.list");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string path, file;
    // Skips blank lines, comments and lines without a file name. Reading path first guards
    // path[0], which is only looked at when a word was found.
    if (!(fields >> path) || path[0] == '#' || !(fields >> file)) continue;
    zavo_peer::Reply r;
    if (!ReadWhole(fixtures + "/" + file, &r.body)) continue;
    r.contentType = ContentType(file);
    // Type and substitution follow the fixture's file name, not the request path it is served
    // under.
    if (Substituted(file)) Substitute(&r.body, vars);
    loaded[path] = r;
  }
  std::vector<std::string> names;
  std::map<std::string, zavo_peer::Reply> web;
  ListFiles(fixtures + "/web", "", &names);
  for (const std::string& name : names) {
    zavo_peer::Reply r;
    if (!ReadWhole(fixtures + "/web/" + name, &r.body)) continue;
    r.contentType = ContentType(name);
    if (Substituted(name)) Substitute(&r.body, vars);
    // The name is relative to the web folder, so "a/b.html" is served at "/a/b.html".
    web["/" + name] = r;
  }
  // Everyone's avatar: the one picture the run folder has.
  zavo_peer::Reply avatar;
  if (ReadWhole(fixtures + "/dialogs_avatar.png", &avatar.body)) {
    avatar.contentType = "image/png";
    std::vector<int64_t> uids = {records.uid, records.hostUid};
    for (const RoadUser& u : AudienceTable()) uids.push_back(u.uid);
    for (int64_t uid : uids) loaded["/road/avatar/" + std::to_string(uid) + ".png"] = avatar;
  }
  // The maps are built without the lock and only swapped under it, so requests never wait for the
  // disk or see a half-filled map.
  std::lock_guard<std::mutex> lk(lock);
  files.swap(loaded);
  pages.swap(web);
}

// Only stores the options; no port is opened and no process started before Start.
RoadPlatform::RoadPlatform(const RoadOptions& options) : m_impl(new Impl) {
  m_impl->options = options;
}

// The player thread and the request handler hold a bare pointer to Impl, so both must have ended
// before it is freed.
RoadPlatform::~RoadPlatform() { Stop(); }

// Calling it again while running changes nothing and returns true. After a failure everything
// already started has been stopped and *error says why.
bool RoadPlatform::Start(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  Impl& d = *m_impl;
  if (d.started) return true;
  auto fail = [&](const std::string& why) {
    *error = why;
    Stop();
    return false;
  };
  if (d.options.runDir.empty() || !MakeDir(d.options.runDir) ||
      !MakeDir(d.options.runDir + "/logs"))
    return fail("no usable run folder: \"" + d.options.runDir + "\"");
  d.started = true;
  // Stop leaves the flag set; without this reset a second Start would get a player thread that
  // ends at once.
  d.stopping = false;
  d.chat.SetUid(d.records.uid);
  // Port 0 lets the system choose; Port() gives the real one afterwards.
  if (!d.chat.Start(0)) return fail("the chat server cannot listen");
  if (d.options.stream) {
    std::string why;
    if (!d.StartNginx(&why)) return fail(why);
    if (!d.StartStream(&why)) return fail(why);
  }
  {
    std::string why;
    if (!d.MakePackage(&why)) return fail(why);
  }
  if (!d.api.start()) return fail("the API server cannot listen");
  const std::string self = d.api.baseUrl();
  {
    std::lock_guard<std::mutex> lk(d.lock);
    // Sets single fields instead of assigning a new context, because MakePackage and SetExtraUsers
    // have already put theirs in.
    d.context.records = d.records;
    d.context.self = self;
    d.context.chatHost = "127.0.0.1";
    d.context.chatPort = d.chat.Port();
    d.context.ingest =
        d.rtmpPort > 0 ? "rtmp://127.0.0.1:" + std::to_string(d.rtmpPort) + "/live" : "";
  }
  // Needs the API's address as well as the chat port, so it comes after both servers have started.
  d.LoadFiles(self);
  d.chat.SetFixtureVars({{"@SELF@", self}});
  d.chat.SetNick(d.records.nick);
  d.chat.SetUserList(UserListEntries(d.Context()));
  zavo_peer::Reply fallback;
  fallback.body = "{\"code\":0,\"msg\":\"ok\",\"obj\":{}}";
  d.api.setDefaultReply(fallback);
  Impl* impl = m_impl.get();
  d.api.setHandler([impl](const zavo_peer::RecordedRequest& request, zavo_peer::Reply* reply) {
    return impl->Answer(request, reply);
  });
  // Started once context, user list and handler are in place, and before the wait below, so that
  // ffmpeg is restarted if it dies while Start waits.
  d.player = std::thread([impl] { impl->PlayLoop(); });
  if (d.options.stream) {
    // The stream must be there before anyone is told to play it.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(d.options.streamWaitMs);
    bool published = false;
    while (!published && Clock::now() < deadline) {
      for (const std::string& name : PublishedStreams())
        published = published || name == d.records.streamName;
      if (!published) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!published) {
      std::string log;
      ReadWhole(d.options.runDir + "/logs/stream.log.err", &log);
      return fail("the test stream was not published within " +
                  std::to_string(d.options.streamWaitMs) + " ms: " + log);
    }
  }
  return true;
}

// Can be called at any stage, also twice or after a failed Start, since each step copes with a
// peer that was not started.
void RoadPlatform::Stop() {
  Impl& d = *m_impl;
  {
    std::lock_guard<std::mutex> lk(d.playLock);
    d.stopping = true;
    d.wake.notify_all();
  }
  // The player goes first: left running, it would take the stopped ffmpeg for a dead one and start
  // it again.
  if (d.player.joinable()) d.player.join();
  d.stream.Stop();
  d.nginx.Stop();
  d.api.setHandler(nullptr);
  d.api.stop();
  if (d.packageHost) d.packageHost->stop();
  d.chat.Stop();
  d.rtmpPort = d.statPort = 0;
  d.started = false;
}

// Works before or after Start, which leaves this field alone. A request already being answered
// keeps the lookup in its own copy of the context.
void RoadPlatform::SetExtraUsers(
    std::function<bool(int64_t masterNo, int64_t* uid, std::string* nick)> lookup) {
  std::lock_guard<std::mutex> lk(m_impl->lock);
  m_impl->context.extraUser = std::move(lookup);
}

const RoadRecords& RoadPlatform::Records() const { return m_impl->records; }
const std::vector<RoadUser>& RoadPlatform::Audience() const { return AudienceTable(); }

// Call it after Start: the API's port and the certificate folder are not known earlier. The ping
// host is given as host and port without a scheme.
std::vector<std::pair<std::string, std::string>> RoadPlatform::ClientEnv() const {
  const std::string self = m_impl->api.baseUrl();
  return {{"ZAVO_API_HOST", self},
          {"ZAVO_STATS_HOST", self},
          {"ZAVO_WEB_HOST", self},
          {"ZAVO_PING_HOST", "127.0.0.1:" + std::to_string(m_impl->api.port())},
          {"ZAVO_DISPATCH_HOST", self},
          {"ZAVO_API_CA_FILE", m_impl->pkiDir + "/ca.pem"}};
}

std::vector<std::string> RoadPlatform::PeerLines() const {
  const Impl& d = *m_impl;
  std::vector<std::string> lines = {"platform API server: " + d.api.baseUrl(),
                                    "web host: " + d.api.baseUrl() + "/",
                                    "stream dispatch: " + d.api.baseUrl() + "/show/live",
                                    "chat server: 127.0.0.1:" + std::to_string(d.chat.Port())};
  if (d.rtmpPort > 0) {
    lines.push_back("RTMP ingest and play (nginx): " + IngestUrl());
    lines.push_back("test stream: " + PlayUrl());
    lines.push_back("nginx stat: " + NginxStatUrl());
  }
  if (d.packageHost) lines.push_back("update package host: " + d.packageHost->baseUrl());
  return lines;
}

zavo_peer::PlatformServer& RoadPlatform::Api() { return m_impl->api; }
chatpeer::CChatPeerServer& RoadPlatform::Chat() { return m_impl->chat; }

std::string RoadPlatform::IngestUrl() const {
  return m_impl->rtmpPort > 0 ? "rtmp://127.0.0.1:" + std::to_string(m_impl->rtmpPort) + "/live"
                              : "";
}

std::string RoadPlatform::PlayUrl() const {
  return m_impl->rtmpPort > 0 ? IngestUrl() + "/" + m_impl->records.streamName : "";
}

std::string RoadPlatform::NginxStatUrl() const {
  return m_impl->statPort > 0 ? "http://127.0.0.1:" + std::to_string(m_impl->statPort) + "/stat"
                              : "";
}

// Searches nginx's statistics page as plain text. The result is empty when nginx is off or does
// not answer, so callers cannot tell that from no stream.
std::vector<std::string> RoadPlatform::PublishedStreams() const {
  std::vector<std::string> names;
  if (m_impl->statPort <= 0) return names;
  const std::string xml = HttpGet(m_impl->statPort, "/stat", 3000);
  for (size_t at = xml.find("<stream>"); at != std::string::npos;
       at = xml.find("<stream>", at + 8)) {
    size_t end = xml.find("</stream>", at);
    if (end == std::string::npos) break;
    const std::string block = xml.substr(at, end - at);
    size_t n = block.find("<name>");
    size_t ne = block.find("</name>");
    if (n == std::string::npos || ne == std::string::npos || ne < n) continue;
    // A stream that has only players is listed as well; this mark shows that someone is sending
    // it.
    if (block.find("<publishing/>") == std::string::npos) continue;
    // 6 is the length of "<name>": with n = 0 and ne = 9, the three characters from position 6 are
    // the name.
    names.push_back(block.substr(n + 6, ne - n - 6));
  }
  return names;
}

// One cycle of the steady audience, in playing order. PlayLoop works out event and cycle from the
// length of this list, so adding an entry also shifts when cycles begin.
std::vector<std::string> RoadPlatform::Events() {
  return {"enter",     "chat", "gift",   "chat", "enter", "chat",
          "gift-site", "chat", "signin", "chat", "gift",  "lucky-draw"};
}

bool RoadPlatform::PlaysInCycle(const std::string& event, size_t cycle) {
  // A room opens a lucky draw now and then, not every few minutes' round.
  if (event == "lucky-draw") return cycle % kLuckyDrawCycles == 0;
  return true;
}

// Holds back only the steady events. Queued messages, answers to entries and sign-ins, and Play go
// on.
void RoadPlatform::QuietAudience(bool quiet) { m_impl->audienceQuiet = quiet; }

bool RoadPlatform::Play(const std::string& event) { return Play(event, m_impl->turn++); }

// Sends at once on the caller's thread, past the queue, and without checking that a client is
// connected. False means the event is unknown.
bool RoadPlatform::Play(const std::string& event, unsigned turn) {
  int msgtype = 0, action = 0;
  std::string body;
  if (!AudienceMessage(m_impl->Context(), event, turn, &msgtype, &action, &body)) return false;
  m_impl->chat.SendBody(msgtype, action, body);
  // Keeps the steady audience from announcing the sign-in a second time.
  if (event == "signin") m_impl->signinAnnounced = true;
  return true;
}

bool RoadPlatform::AnnounceSignin() {
  // The exchange lets just one caller find the flag unset, so this and the player thread cannot
  // both announce. False also means that it was announced before.
  return !m_impl->signinAnnounced.exchange(true) && Play("signin");
}

std::string RoadPlatform::PackageVersion() const { return kPackageVersion; }
std::string RoadPlatform::PackagePath() const { return m_impl->packagePath; }
// The file itself appears only once the package script has been run.
std::string RoadPlatform::PackageRecordPath() const { return m_impl->packageRecord; }

}  // namespace zavo_road
