// End to end through the real launcher and plug-ins (request core, network,
// resource manager, main window) against the loopback platform server: a
// stored token logs in at start, the user record and avatar arrive, the exit
// report names channel and user, and a second start hands over to the first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Wait.h"
#include "PlatformServer.h"
#include "stores/Settings.h"
#include "TestEnv.h"

// Starts the built launcher as a child process and judges it from outside: by the requests the
// loopback server records, by exit codes and by the log files. Launcher owns one child, from
// posix_spawn to the waitpid that reaps it. Settings, replies and environment have to be in place
// before the child starts; the checks then wait for the requests in turn, end the client with
// SIGTERM and read its exit report and logs before the server stops.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

zavo_peer::Reply Reply(const std::string& body,
                       const std::string& type = "application/json;charset=UTF-8") {
  zavo_peer::Reply r;
  r.body = body;
  r.contentType = type;
  return r;
}

class Launcher {
 public:
  explicit Launcher(std::vector<std::string> extraEnv) : m_env(std::move(extraEnv)) {}
  ~Launcher() {
    // A failed ASSERT leaves the test body early, so a running child is killed and reaped here.
    // The test on m_pid matters: kill with -1 would signal every process this user may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Start() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& e : m_env) env.push_back(e);
    std::vector<char*> envp;
    // Pointers are taken once env is complete, since a later push_back could move the strings and
    // leave them dangling.
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string program = std::string(ZAVO_BIN_DIR) + "/Zavo";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    return posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
  }
  void Signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
  }
  // Exit code, 128 + signal, or -1 after the time-out (then killed).
  int Wait(std::chrono::seconds timeout) {
    if (m_pid <= 0) return -1;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, which
    // also reaps it and fills status.
    if (!zavo_test::WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout)) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
      return -1;
    }
    // The reaped pid may be given to another process, so the destructor must not kill it.
    m_pid = -1;
    // exit(1) gives 1; death by SIGTERM, signal 15, gives 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::vector<std::string> m_env;
  pid_t m_pid = -1;
};

// Scans the recorded requests afresh at each poll; the limit comes in seconds and goes on in
// milliseconds, 30 as 30000.
bool WaitForPath(const zavo_peer::PlatformServer& server, const std::string& path, int seconds) {
  return zavo_test::WaitUntil(
      [&] {
        for (const auto& r : server.requests()) {
          if (r.path == path) return true;
        }
        return false;
      },
      seconds * 1000);
}

std::vector<zavo_peer::RecordedRequest> ByPath(const zavo_peer::PlatformServer& server,
                                               const std::string& path) {
  std::vector<zavo_peer::RecordedRequest> out;
  for (const auto& r : server.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::string AllLogs(const std::string& folder) {
  std::string text;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      // Skips "." and ".." along with hidden files. A folder that can't be opened gives an empty
      // text.
      if (e->d_name[0] != '.') text += mftest::ReadFile(folder + "/" + e->d_name);
    }
    closedir(dir);
  }
  return text;
}

TEST(LauncherEndToEnd, AStoredTokenLogsInAtStartAndTheExitReportNamesTheUser) {
  mftest::ResetUserFiles();
  const std::string token = "PLANTED-TOKEN-6f1c";
  mainframe::SetAutoLogin(true);
  mainframe::SaveLoginToken(token);

  zavo_peer::PlatformServer server;
  server.setDefaultReply(Reply("{\"code\":0,\"msg\":\"ok\"}"));
  ASSERT_TRUE(server.start());
  const std::string base = server.baseUrl();
  server.setReply("/client/login.action", Reply("{\"code\":0,\"obj\":{\"usid\":\"SID-e2e\"}}"));
  server.setReply(
      "/c/masterInfo.action",
      Reply("{\"code\":0,\"obj\":{\"masterId\":777001,\"masterNo\":5005,\"masterNick\":\"小明\","
            "\"identity\":2,\"icon80X80\":\"" +
            base + "/pics/face.png\"}}"));
  server.setReply("/pics/face.png", Reply(mftest::ReadFile(std::string(ZAVO_SOURCE_DIR) +
                                                           "/skins/MainWindow/logo.png"),
                                          "image/png"));
  server.setReply("/c/uonline.action", Reply("{\"code\":0,\"obj\":321}"));
  server.setReply("/pv", Reply("ok", "text/plain"));

  const std::string hostPort = base.substr(base.find("://") + 3);
  Launcher first({"ZAVO_API_HOST=" + base, "ZAVO_STATS_HOST=" + base, "ZAVO_WEB_HOST=" + base,
                  "ZAVO_PING_HOST=" + hostPort});
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(WaitForPath(server, "/client/login.action", 30)) << "the stored token logs in";
  const auto logins = ByPath(server, "/client/login.action");
  const zavo_peer::FormPart* ppinf = logins[0].part("ppinf");
  const zavo_peer::FormPart* vid = logins[0].part("vid");
  ASSERT_TRUE(ppinf && vid);
  EXPECT_EQ(token, ppinf->data);
  EXPECT_EQ("BBWQOG-5987", vid->data);
  ASSERT_TRUE(WaitForPath(server, "/c/masterInfo.action", 30));
  EXPECT_TRUE(WaitForPath(server, "/pics/face.png", 30)) << "the avatar is fetched";
  EXPECT_TRUE(WaitForPath(server, "/c/uonline.action", 30));
  EXPECT_TRUE(WaitForPath(server, "/c/heart.action", 30))
      << "the heartbeat starts with the user record";

  // A second start finds the running client and ends at once.
  Launcher second({"ZAVO_API_HOST=" + base, "ZAVO_STATS_HOST=" + base, "ZAVO_WEB_HOST=" + base});
  ASSERT_TRUE(second.Start());
  // Here 1 is the second launcher's own exit code; a time-out would give -1 and a signal at least
  // 129.
  EXPECT_EQ(1, second.Wait(std::chrono::seconds(30)));

  first.Signal(SIGTERM);
  // Exit code 0 shows that the client handled SIGTERM and ended by itself; dying from it would
  // give 143.
  EXPECT_EQ(0, first.Wait(std::chrono::seconds(30)));
  // Without the flag a run that sent no exit report would pass, as the loop would check nothing.
  bool exitReport = false;
  for (const auto& r : ByPath(server, "/pv")) {
    if (r.target.find("currevent=client_exit") == std::string::npos) continue;
    exitReport = true;
    EXPECT_NE(std::string::npos, r.target.find("channel=BBWQOG-5987")) << r.target;
    EXPECT_NE(std::string::npos, r.target.find("userid=777001")) << r.target;
  }
  EXPECT_TRUE(exitReport);
  const std::string logs = AllLogs(mftest::Root() + "/home/.config/Zavo/orbo/Log");
  // An empty text would let the token check below pass without having read a log line.
  EXPECT_FALSE(logs.empty());
  EXPECT_EQ(std::string::npos, logs.find(token)) << "no log line holds the token";
  server.stop();
  mftest::ResetUserFiles();
}

}  // namespace
