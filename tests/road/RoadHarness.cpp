/*
 * Drives a real client program end to end against a platform served from the test process. RoadRun
 * makes a temporary run folder, starts the platform, spawns the client and accepts the connection
 * its driver plug-in opens on a Unix socket. That descriptor passes to RoadClient, which sends
 * commands as single JSON lines and matches replies by id. Prepare has to succeed before
 * StartClient, and StartClient before commands get through. The free functions at the end build on
 * both: they read the platform's records and steer the client from the hall into a room.
 */
#include "Wait.h"
#include "RoadHarness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "stores/Settings.h"
#include "TempFiles.h"

extern char** environ;

namespace road {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Used without an extension for both the link in the program folder and the entry in the plug-in
// list, so the two stay in step.
const char kDriverPlugin[] = "ZavoRoadDriver";

// Clamped at 0, because poll() takes a negative time-out as "wait without limit". Part
// milliseconds are cut off, so 0.9 ms left also counts as 0.
int MsLeft(Clock::time_point end) {
  return static_cast<int>(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
}

// The mode is set explicitly, so the copy is executable whatever the umask. Errors come back as
// false, not as exceptions.
bool CopyExecutable(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec && chmod(to.c_str(), 0755) == 0;
}

// The empty indentation makes jsoncpp write the value on one line, and line breaks inside strings
// are escaped. The newline added here is therefore the sole raw one, which lets it mark the end of
// a message.
std::string JsonLine(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v) + "\n";
}

}  // namespace

// ---- RoadClient ----------------------------------------------------------------

RoadClient::RoadClient() = default;
RoadClient::~RoadClient() { Detach(); }

// Takes ownership of fd and closes the one held before. The buffer is emptied so that half a reply
// from the old connection cannot be glued to the first reply of the new one.
void RoadClient::Attach(int fd) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fd >= 0) close(m_fd);
  m_fd = fd;
  m_buffer.clear();
}

// Can be called repeatedly, since -1 marks "no descriptor". It waits for m_lock, which Call holds
// for a whole exchange, so it returns after a pending Call has ended.
void RoadClient::Detach() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_buffer.clear();
}

// Tells whether a descriptor is held, not whether the other end is alive: Call leaves m_fd set
// when it finds the connection closed.
bool RoadClient::Connected() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_fd >= 0;
}

// Sends one request and waits for its answer under m_lock, so calls from several threads run one
// after another. Failures on this side come back in the driver's own reply shape, with "ok" false
// and "error" set, so callers check one thing.
Json::Value RoadClient::Call(const std::string& cmd, const Json::Value& args, int timeoutMs) {
  auto fail = [&](const std::string& why) {
    Json::Value r(Json::objectValue);
    r["ok"] = false;
    r["error"] = cmd + ": " + why;
    return r;
  };
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fd < 0) return fail("the driver is not connected");
  // Works on a copy, so the caller's args stay as they are; anything but an object, null included,
  // counts as no arguments. "cmd" and "id" are set afterwards and replace members of the same
  // name.
  Json::Value req = args.isObject() ? args : Json::Value(Json::objectValue);
  req["cmd"] = cmd;
  const uint64_t id = m_nextId++;
  req["id"] = static_cast<Json::UInt64>(id);
  // The driver bounds its own waits by the request's time-out; this side
  // waits a little longer for the answer to travel.
  if (!req.isMember("timeout_ms")) req["timeout_ms"] = timeoutMs;
  const std::string line = JsonLine(req);
  size_t sent = 0;
  // send() may accept part of the line, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a closed connection into an error return; otherwise SIGPIPE would by default end the
  // test process.
  while (sent < line.size()) {
    const ssize_t n = send(m_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return fail("the driver's connection is closed");
    sent += static_cast<size_t>(n);
  }
  // Follows the timeoutMs parameter, not a "timeout_ms" already in args, so a caller that sets its
  // own should pass the same number for both. With 20000 the loop gives up after 22000 ms.
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs + 2000);
  Json::CharReaderBuilder readers;
  for (;;) {
    size_t eol;
    // Complete lines already buffered are used up before the socket is read again, as one recv()
    // can bring several replies. A line that does not parse is skipped.
    while ((eol = m_buffer.find('\n')) != std::string::npos) {
      const std::string reply = m_buffer.substr(0, eol);
      m_buffer.erase(0, eol + 1);
      Json::Value v;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(readers.newCharReader());
      if (!reader->parse(reply.data(), reply.data() + reply.size(), &v, &errors)) continue;
      // Answers to requests given up earlier are dropped.
      if (v.isObject() && v["id"].asUInt64() == id) {
        // Puts the command's name in front of the driver's message, the same form that fail()
        // gives.
        if (!v["ok"].asBool() && v.isMember("error"))
          v["error"] = cmd + ": " + v["error"].asString();
        return v;
      }
    }
    const int left = MsLeft(end);
    if (left <= 0) return fail("time-out after " + std::to_string(timeoutMs) + " ms");
    pollfd p{m_fd, POLLIN, 0};
    // Waits in slices of at most 200 ms. A slice without data, or a poll() broken off by a signal,
    // goes back to the deadline check above.
    if (poll(&p, 1, std::min(left, 200)) <= 0) continue;
    char chunk[65536];
    const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) return fail("the driver's connection is closed");
    // A reply may arrive in pieces: the start of a line stays in the buffer until a later read
    // brings its newline.
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Returns 0 when the window does not come in time or the call fails. An empty title is left out of
// the request instead of being sent as an empty string.
Hwnd RoadClient::WaitWindow(const std::string& className, const std::string& title, int timeoutMs) {
  Json::Value args(Json::objectValue);
  args["class"] = className;
  if (!title.empty()) args["title"] = title;
  args["timeout_ms"] = timeoutMs;
  Json::Value r = Call("wait_window", args, timeoutMs);
  return r["ok"].asBool() ? r["hwnd"].asUInt64() : 0;
}

// False covers both a window still there at the time-out and a call that failed.
bool RoadClient::WaitGone(Hwnd hwnd, int timeoutMs) {
  Json::Value args(Json::objectValue);
  args["hwnd"] = static_cast<Json::UInt64>(hwnd);
  args["timeout_ms"] = timeoutMs;
  return Call("wait_gone", args, timeoutMs)["ok"].asBool();
}

Json::Value Args(Hwnd hwnd) {
  Json::Value args(Json::objectValue);
  args["hwnd"] = static_cast<Json::UInt64>(hwnd);
  return args;
}

Json::Value Named(Hwnd hwnd, const std::string& control) {
  Json::Value args = Args(hwnd);
  args["name"] = control;
  return args;
}

bool RoadClient::Click(Hwnd hwnd, const std::string& control) {
  return Call("click", Named(hwnd, control))["ok"].asBool();
}

bool RoadClient::Type(Hwnd hwnd, const std::string& control, const std::string& utf8) {
  Json::Value args = Named(hwnd, control);
  args["text"] = utf8;
  return Call("type", args)["ok"].asBool();
}

// A failed call has no "value", and jsoncpp turns the missing member into an empty string. The
// result is then the same as for a control without text.
std::string RoadClient::Text(Hwnd hwnd, const std::string& control) {
  return Call("text", Named(hwnd, control))["value"].asString();
}

// A failed call reads as not visible, for the same reason as in Text.
bool RoadClient::Visible(Hwnd hwnd, const std::string& control) {
  return Call("visible", Named(hwnd, control))["value"].asBool();
}

// ---- RoadRun -------------------------------------------------------------------

RoadRun::RoadRun() : RoadRun(RoadRunOptions()) {}
RoadRun::RoadRun(const RoadRunOptions& options)
    : m_options(options), m_runDir(zavo_test::MakeTempDir("zavo-road")) {}

// The client goes first, while the platform it talks to still runs, and the folder goes last, when
// neither uses it any more. ZAVO_ROAD_KEEP keeps the folder if it is set at all, even to an empty
// value.
RoadRun::~RoadRun() {
  KillClient();
  m_client.Detach();
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_platform) m_platform->Stop();
  m_platform.reset();
  if (!std::getenv("ZAVO_ROAD_KEEP")) zavo_test::RemoveTree(m_runDir);
}

const std::string& RoadRun::RunDir() const { return m_runDir; }
std::string RoadRun::BinDir() const { return m_runDir + "/bin"; }
// Needs a Prepare that got as far as creating the platform; before that the pointer is null.
zavo_road::RoadPlatform& RoadRun::Platform() { return *m_platform; }
RoadClient& RoadRun::Client() { return m_client; }

// Lays out the run folder, starts the platform, assembles the program folder and stores the login,
// in that order: the login's token comes from the platform's records. On failure *error says why,
// and what was already started stays up until the destructor.
bool RoadRun::Prepare(std::string* error) {
  if (m_runDir.empty()) {
    *error = "no run folder could be made below $TMPDIR";
    return false;
  }
  // The user's and the machine's folders, owner-only as a fresh account has them.
  const char* folders[][2] = {{"HOME", "home"},
                              {"XDG_DATA_HOME", "home/.local/share"},
                              {"XDG_CONFIG_HOME", "home/.config"},
                              {"XDG_CACHE_HOME", "home/.cache"},
                              {"XDG_RUNTIME_DIR", "run"},
                              {"ZAVO_MACHINE_DIR", "machine"}};
  // "home" comes first and is closed to others with 0700, which also covers in-between folders
  // such as .local that get default modes. The variables are set for the whole process, and
  // StartClient copies them into the client's environment.
  for (auto& f : folders) {
    const std::string path = m_runDir + "/" + f[1];
    std::error_code ec;
    fs::create_directories(path, ec);
    chmod(path.c_str(), 0700);
    // This process too: the stored login below is written where the client reads it.
    setenv(f[0], path.c_str(), 1);
  }
  // Has to exist before StartClient: opening client.out creates the file but not its folder.
  fs::create_directories(m_runDir + "/logs");
  // Room entry checks for the Flash player's marker in the system folder.
  fs::create_directories(MachineDir() + "/Windows/System32");
  std::ofstream(MachineDir() + "/Windows/System32/FlashPlayerApp.exe").put('\n');

  zavo_road::RoadOptions options;
  options.runDir = m_runDir + "/platform";
  fs::create_directories(options.runDir);
  options.sourceDir = ZAVO_SOURCE_DIR;
  options.binDir = ZAVO_BIN_DIR;
  options.testBinDir = ZAVO_TEST_BIN_DIR;
  options.audience = m_options.audience;
  m_platform = std::make_unique<zavo_road::RoadPlatform>(options);
  std::string why;
  if (!m_platform->Start(&why)) {
    *error = "the loopback platform did not start: " + why;
    return false;
  }
  // The program folder: links to build/bin, the launcher copied (it finds its
  // folder from its own path) and a plug-in list with the driver added.
  const std::string bin = BinDir();
  fs::create_directories(bin);
  for (const auto& entry : fs::directory_iterator(ZAVO_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    // These two are written as real files below. If the plug-in list were a link, writing to it
    // would go through the link and change the list in the build folder.
    if (name == "Zavo" || name == "OBPlugin.xml") continue;
    std::error_code ec;
    fs::create_symlink(entry.path(), bin + "/" + name, ec);
  }
  if (!CopyExecutable(std::string(ZAVO_BIN_DIR) + "/Zavo", bin + "/Zavo")) {
    *error = "the launcher cannot be copied from " + std::string(ZAVO_BIN_DIR);
    return false;
  }
  std::error_code ec;
  fs::create_symlink(std::string(ZAVO_ROAD_PLUGIN_DIR) + "/" + kDriverPlugin + ".so",
                     bin + "/" + kDriverPlugin + ".so", ec);
  // The new item goes in just before the closing tag. A list that is empty or lacks that tag ends
  // the preparation, since the client would then start without the driver and StartClient would
  // wait in vain.
  std::string list = ReadFile(std::string(ZAVO_BIN_DIR) + "/OBPlugin.xml");
  const std::string anchor = "</appplugin>";
  const size_t at = list.find(anchor);
  if (at == std::string::npos) {
    *error = "the program's plug-in list has no <appplugin>";
    return false;
  }
  // Listed last: it starts after the others and stops first.
  list.insert(at, std::string("  <item type=\"plugin\" name=\"") + kDriverPlugin + "\">" +
                      kDriverPlugin + ".dll</item>\n  ");
  // Written as a temporary stream, so the file is flushed and closed at the end of this statement,
  // before a client can read it.
  std::ofstream(bin + "/OBPlugin.xml") << list;

  // Logged in at start: the stored token, as the login with "remember me" leaves it.
  mainframe::SetAutoLogin(true);
  mainframe::SaveLoginToken(m_platform->Records().token);
  return true;
}

// Can be called again to restart the client: the earlier process, connection and listening socket
// are dropped first, while the run folder with its stored data stays. Returns true once the driver
// has connected.
bool RoadRun::StartClient(std::string* error) {
  if (!m_platform) {
    *error = "the platform is not prepared";
    return false;
  }
  KillClient();
  m_client.Detach();
  if (m_listenFd >= 0) close(m_listenFd);
  m_listenFd = -1;
  m_socketPath = m_runDir + "/run/road.sock";
  // Closing a Unix socket leaves its path behind, and bind() fails on a path that exists.
  unlink(m_socketPath.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison is >= because the terminating zero needs a place too: Linux has 108 bytes here,
  // so 107 characters is the longest path that fits.
  if (m_socketPath.size() >= sizeof addr.sun_path) {
    *error = "the run folder's path is too long for a Unix socket: " + m_socketPath;
    return false;
  }
  std::strcpy(addr.sun_path, m_socketPath.c_str());
  m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Listening begins before the client is spawned, so a driver that connects early is queued until
  // accept4 below.
  if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_listenFd, 1) != 0) {
    *error = std::string("the driver's socket cannot be made: ") + std::strerror(errno);
    return false;
  }
  chmod(m_socketPath.c_str(), 0600);

  std::vector<std::string> env;
  // Order matters: inherited variables first, then the platform's, then those added here, because
  // the last entry for a name is the one kept.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const auto& kv : m_platform->ClientEnv()) env.push_back(kv.first + "=" + kv.second);
  env.push_back("ZAVO_ROAD_SOCKET=" + m_socketPath);
  // Variables the client must not see at all.
  std::set<std::string> removed;
  if (m_options.display.empty()) {
    env.push_back("ZAVO_HEADLESS=1");
  } else {
    // That X server only, through GTK's X11 back end, with no desktop
    // services the test does not start: no accessibility bus, the simple
    // input method, and no sound server (mpv plays the picture alone and
    // starts none).
    removed = {"ZAVO_HEADLESS", "WAYLAND_DISPLAY"};
    env.push_back("DISPLAY=" + m_options.display);
    env.push_back("GDK_BACKEND=x11");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GTK_IM_MODULE=gtk-im-context-simple");
    env.push_back("PULSE_SERVER=unix:" + m_runDir + "/run/no-pulse");
  }
  // Later entries win.
  std::vector<std::string> merged;
  std::set<std::string> seen;
  // Walks backwards and keeps the first entry met for a name. With HOME=/a inherited and HOME=/b
  // from the platform, /b is met first and /a is then skipped. Names in `removed` are dropped
  // wherever they came from.
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string key = it->substr(0, it->find('='));
    if (seen.insert(key).second && !removed.count(key)) merged.push_back(*it);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of `merged`, which must not change or go away before
  // posix_spawn has returned.
  for (std::string& e : merged) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const std::string program = BinDir() + "/Zavo";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const std::string out = m_runDir + "/logs/client.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_APPEND keeps the output of earlier starts in the same run, so the text quoted in an error
  // can include theirs. Standard error is then pointed at the same file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Its own process group, so that everything it starts is stopped with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is why KillClient can signal
  // -m_pid.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawn(&m_pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc and not errno is turned into text. m_pid is
  // reset because its value is unspecified after a failure, and KillClient must not signal it.
  if (rc != 0) {
    m_pid = -1;
    *error = "the launcher cannot be started: " + std::string(std::strerror(rc));
    return false;
  }
  // The driver connects from the client's start-up.
  const auto end = Clock::now() + std::chrono::seconds(30);
  // Alternates short waits for the connection with a look at the process, so a client that dies at
  // start is reported within about 100 ms instead of after 30 s.
  while (Clock::now() < end) {
    pollfd p{m_listenFd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        m_client.Attach(fd);
        return true;
      }
    }
    int status = 0;
    // A match means the child has been reaped, so its pid is no longer ours to signal. The status
    // shown is the raw wait status: exit code 1 appears as 256.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      *error = "the client ended at start (status " + std::to_string(status) + "); its output:\n" +
               ClientStderr() + "\nits log:\n" + ClientLog();
      return false;
    }
  }
  KillClient();
  *error = "the client's driver did not connect within 30 s; its output:\n" + ClientStderr();
  return false;
}

// Returns the exit code, or 128 plus the signal number as a shell does: 139 for signal 11. The
// result is -1 when no client runs or when it had to be killed at the time-out.
int RoadRun::WaitClientExit(int timeoutMs) {
  if (m_pid <= 0) return -1;
  int status = 0;
  if (!zavo_test::WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs)) {
    KillClient();
    return -1;
  }
  // The condition above has already reaped the child, and the system may give its pid to another
  // process, so a later KillClient must not find it here.
  m_pid = -1;
  m_client.Detach();
  // What it started stays in its group: none may outlive it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Does nothing to processes when none is running. The second kill reaches the client should it
// have left its group, and the blocking waitpid leaves no zombie. Killing comes before Detach: a
// Call pending on another thread holds the lock Detach needs, and ends when the client's side of
// the connection closes.
void RoadRun::KillClient() {
  if (m_pid > 0) {
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  m_client.Detach();
}

std::string RoadRun::ClientLog() const {
  // Every log file of the client (one per log key), oldest name first.
  const std::string dir = m_runDir + "/home/.config/Zavo/orbo/Log";
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code given, a missing folder yields no entries instead of an exception, so the
  // log of a client that never wrote one is an empty string.
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  std::string out;
  for (const std::string& f : files)
    out += "==> " + fs::path(f).filename().string() + " <==\n" + ReadFile(f);
  return out;
}

std::string RoadRun::ClientStderr() const { return ReadFile(m_runDir + "/logs/client.out"); }

bool RoadRun::WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  return zavo_test::WaitUntil(cond, timeoutMs);
}

// ---- helpers for the steps ------------------------------------------------------

std::string RequestedPaths(zavo_road::RoadPlatform& platform) {
  std::string out;
  for (const auto& r : platform.Api().requests()) out += "  " + r.method + " " + r.target + "\n";
  return out.empty() ? "  (nothing)\n" : out;
}

std::string ChatFramesSeen(zavo_road::RoadPlatform& platform) {
  std::string out;
  for (const auto& f : platform.Chat().Received()) {
    std::string text;
    // Control characters become dots to keep a frame on one line. Bytes from 128 up are negative
    // where char is signed, and the second test keeps them, so UTF-8 text stays readable.
    for (char c : f.payload.substr(0, 300)) text += (c >= 32 || c < 0) ? c : '.';
    out += "  msgtype " + std::to_string(f.msgtype) + " action " + std::to_string(f.action) + ": " +
           text + "\n";
  }
  return out.empty() ? "  (nothing)\n" : out;
}

// An empty result stands both for a missing variable and for one set to nothing.
std::string ClientEnvValue(zavo_road::RoadPlatform& platform, const std::string& name) {
  for (const auto& kv : platform.ClientEnv())
    if (kv.first == name) return kv.second;
  return std::string();
}

// A small blocking GET for http URLs whose host is a numeric IPv4 address; names are not looked
// up. Failures give an empty string, and so does a 200 answer with an empty body.
std::string HttpGet(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::string();
  const size_t slash = url.find('/', scheme.size());
  const std::string hostPort = url.substr(
      scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
  const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  const size_t colon = hostPort.rfind(':');
  const std::string host = colon == std::string::npos ? hostPort : hostPort.substr(0, colon);
  const int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return std::string();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  timeval tv{5, 0};
  // The limits hold for single socket operations, not for the whole transfer.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req =
        "GET " + path + " HTTP/1.0\r\nHost: " + hostPort + "\r\nConnection: close\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char chunk[8192];
      ssize_t n;
      // The request asks for the connection to be closed, so the end of the stream marks the end
      // of the body and no length header is read. Reading stops once 8 MiB are held.
      while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0 && response.size() < (8u << 20))
        response.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t body = response.find("\r\n\r\n");
  // Twelve characters cover the version, a space and the status code. A shorter or empty response
  // simply does not match.
  const bool ok =
      response.compare(0, 12, "HTTP/1.1 200") == 0 || response.compare(0, 12, "HTTP/1.0 200") == 0;
  if (body == std::string::npos || !ok) return std::string();
  return response.substr(body + 4);
}

std::string FetchWeb(zavo_road::RoadPlatform& platform, const std::string& path) {
  std::string base = ClientEnvValue(platform, "ZAVO_WEB_HOST");
  const size_t slash = base.find('/', 7);
  if (slash != std::string::npos) base.erase(slash);
  return HttpGet(base + path);
}

namespace {

// The name the hall page's tile of a room gives it; `fallback` without one.
std::string TileName(const std::string& page, int64_t roomId, const std::string& fallback) {
  // The closing quote belongs to the key, so looking for room 12 does not stop at room 123.
  const std::string key = "data-room=\"" + std::to_string(roomId) + "\"";
  const size_t at = page.find(key);
  if (at == std::string::npos) return fallback;
  // Widens the match to the whole tag in both directions, so data-name is found whether it stands
  // before or after data-room, and a neighbouring tile's name is not picked up.
  const size_t tagStart = page.rfind('<', at), tagEnd = page.find('>', at);
  if (tagStart == std::string::npos || tagEnd == std::string::npos) return fallback;
  const std::string tag = page.substr(tagStart, tagEnd - tagStart);
  const size_t name = tag.find("data-name=\"");
  if (name == std::string::npos) return fallback;
  // 11 is the length of data-name=" with its quote, so `from` is the first character of the name.
  const size_t from = name + 11, to = tag.find('"', from);
  return to == std::string::npos ? fallback : tag.substr(from, to - from);
}

}  // namespace

// Waits for the hall window, the login and the hall page, then has the page's intoRoom called.
// True means the request was accepted, not that the room is open; EnterRoadRoom waits for that.
bool AskToEnterRoadRoom(RoadRun& run, std::string* error) {
  RoadClient& client = run.Client();
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  const Hwnd main = client.WaitWindow("MainOrboWindow", "", 30000);
  if (!main) {
    *error = "no hall window";
    return false;
  }
  // Logged in first: the login's end takes the user back to the hall from a
  // room entered before it.
  if (!RoadRun::WaitUntil(
          [&] {
            return client.Text(main, "nickname_lab") == rec.nick &&
                   client.Visible(main, "myface_ctrl");
          },
          30000)) {
    *error = "the hall does not show the logged-in user";
    return false;
  }
  Json::Value hall(Json::objectValue);
  hall["hwnd"] = static_cast<Json::UInt64>(main);
  hall["class"] = "WebBrowserUI";
  hall["url"] = "/c/ic_indexClient.action";
  if (!RoadRun::WaitUntil([&] { return client.Call("browser", hall)["ok"].asBool(); }, 30000)) {
    *error = "the hall shows no hall page";
    return false;
  }
  // Fetched by the test itself, not taken from the client. If the fetch fails the page is empty,
  // and TileName falls back to the host's nickname.
  const std::string page = FetchWeb(run.Platform(), "/c/ic_indexClient.action");
  // The copy keeps the window, class and url that address the hall's browser, so the call goes to
  // the page just waited for. The arguments are positional: room id, then name.
  Json::Value into = hall;
  into["method"] = "intoRoom";
  into["args"].append(static_cast<Json::Int64>(rec.roomId));
  into["args"].append(TileName(page, rec.roomId, rec.hostNick));
  Json::Value r = client.Call("external", into, 20000);
  if (!r["ok"].asBool()) {
    *error =
        "room " + std::to_string(rec.roomId) + " could not be asked for: " + r["error"].asString();
    return false;
  }
  return true;
}

bool EnterRoadRoom(RoadRun& run, std::string* error) {
  RoadClient& client = run.Client();
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  // Read before asking, so that a quick entry is not missed and earlier ones do not count: after
  // one earlier entry the counter has to reach 2.
  const int entersBefore = run.Platform().Chat().EntersSeen();
  if (!AskToEnterRoadRoom(run, error)) return false;
  Json::Value wait(Json::objectValue);
  wait["class"] = "UILiveRoomWnd";
  wait["visible"] = true;
  wait["timeout_ms"] = 20000;
  // Both sides have to agree: the client shows the room window, and the platform's chat has
  // counted a new entry. The two waits run one after the other, each with its own 20 s.
  if (!client.Call("wait_window", wait, 20000)["ok"].asBool() ||
      !RoadRun::WaitUntil([&] { return run.Platform().Chat().EntersSeen() > entersBefore; },
                          20000)) {
    *error = "room " + std::to_string(rec.roomId) + " was not entered";
    return false;
  }
  return true;
}

}  // namespace road
