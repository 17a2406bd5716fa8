// The real Zavo program, started from a temporary copy of the program folder
// with test plug-ins, isolated folders and loopback servers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "TempFiles.h"
#include "Pump.h"
#include "PlatformServer.h"
#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "TempFiles.h"

// Runs the built Zavo program as a child process and judges it from outside: by exit code,
// standard error, the log of its test plug-ins, files left behind and requests that reach loopback
// servers. Each test builds a ZavoRun, which lays out a program folder; SetEnv and edits to that
// folder have to come before Start, and Wait then reaps the child. Tests of a graceful end first
// wait for a request or log line that shows the program is up, then signal it. The last test plays
// the running instance itself and pumps window messages meanwhile.
extern char** environ;

namespace {

// A loopback server that answers every path with a plain "ok".
zavo_peer::Reply OkReply() {
  zavo_peer::Reply reply;
  reply.status = 200;
  reply.body = "ok";
  reply.contentType = "text/plain";
  return reply;
}

// Has to equal the name the program uses for its single-instance lock, or the second instance in
// the last test would not find this process.
const char kMutexName[] = "ZAVO_LIVE_SINGLETON_{5C3A9E71-2B64-4d1f-9A0E-7F41C2D86B13}";

using zavo_test::ReadFile;

std::vector<std::string> Lines(const std::string& text, const std::string& prefixFilter = "") {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A non-empty second argument, such as "lifecycle", keeps just the start and shutdown lines,
    // so that other entries, like the signal-mask ones, do not disturb an exact comparison.
    if (prefixFilter.empty() || line.rfind("start:", 0) == 0 || line.rfind("shutdown:", 0) == 0)
      out.push_back(line);
  }
  return out;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary);
  // An empty source inserts no characters, which sets the fail bit on out, so copying an empty
  // file returns false.
  out << in.rdbuf();
  // Closed before the check, so that a write error that shows up only at the final flush is still
  // seen.
  out.close();
  if (!in || !out) return false;
  // A new stream file gets no execute bit, and the copied program needs one to be spawned.
  return chmod(to.c_str(), 0755) == 0;
}

struct ZavoOptions {
  std::string root;           // user folders; empty: a fresh one
  bool withCore = true;       // copy the application core into the folder
  std::string extraXml;       // appended inside the list's root element
  std::string skin = "copy";  // "copy": the built skin archive; else these bytes ("": none)
};

// A program folder with its own plug-in list, and isolated user folders.
class ZavoRun {
 public:
  using Options = ZavoOptions;

  explicit ZavoRun(const std::vector<std::string>& plugins, const Options& options = Options())
      : m_dir(zavo_test::MakeTempDir("zavo-e2e")),
        m_root(options.root.empty() ? m_dir + "/root" : options.root) {
    m_bin = m_dir + "/bin";
    mkdir(m_bin.c_str(), 0700);
    mkdir(m_root.c_str(), 0700);
    EXPECT_TRUE(CopyFile(std::string(ZAVO_BIN_DIR) + "/Zavo", m_bin + "/Zavo"));
    if (options.withCore) {
      EXPECT_TRUE(
          CopyFile(std::string(ZAVO_BIN_DIR) + "/OrboAppCore.so", m_bin + "/OrboAppCore.so"));
    }
    if (options.skin == "copy") {
      EXPECT_TRUE(CopyFile(std::string(ZAVO_BIN_DIR) + "/orbo.ui", m_bin + "/orbo.ui"));
    } else if (!options.skin.empty()) {
      std::ofstream(m_bin + "/orbo.ui", std::ios::binary) << options.skin;
    }
    std::string items;
    for (const std::string& p : plugins) {
      // The result is deliberately not asserted: a name without a built plug-in still gets its
      // item in the list, which is how a test provokes a failing start.
      CopyFile(std::string(ZAVO_TEST_PLUGIN_DIR) + "/" + p + ".so", m_bin + "/" + p + ".so");
      items += "<item type=\"plugin\" name=\"" + p + "\">" + p + ".dll</item>";
    }
    std::ofstream(m_bin + "/OBPlugin.xml") << "<orbo><appplugin version=\"1\">" << items
                                           << "</appplugin>" << options.extraXml << "</orbo>";
    m_pluginLog = m_dir + "/plugins.log";
  }
  ~ZavoRun() {
    // The child has to be dead before its folder goes, or it could still be writing there while rm
    // runs.
    Stop();
    std::system(("rm -rf '" + m_dir + "'").c_str());
  }

  void SetEnv(const std::string& name, const std::string& value) {
    // Takes effect at the next Start, where these entries are appended last and so win over both
    // the inherited environment and the isolated defaults.
    m_env.push_back(name + "=" + value);
  }
  const std::string& Root() const { return m_root; }
  const std::string& Bin() const { return m_bin; }
  std::string PluginLog() const { return ReadFile(m_pluginLog); }
  std::string Stderr() const { return ReadFile(m_dir + "/stderr.log"); }

  bool Start() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    const char* isolated[][2] = {{"HOME", "home"},
                                 {"XDG_DATA_HOME", "home/.local/share"},
                                 {"XDG_CONFIG_HOME", "home/.config"},
                                 {"XDG_CACHE_HOME", "home/.cache"},
                                 {"XDG_RUNTIME_DIR", "run"},
                                 {"ZAVO_MACHINE_DIR", "machine"}};
    for (auto& v : isolated) {
      const std::string path = m_root + "/" + v[1];
      std::system(("mkdir -p '" + path + "' && chmod 700 '" + path + "'").c_str());
      env.push_back(std::string(v[0]) + "=" + path);
    }
    env.push_back("ZAVO_TEST_PLUGIN_LOG=" + m_pluginLog);
    // By default both hosts point at the loopback interface, so a test that sets no server of its
    // own sends its reports nowhere outside this machine.
    env.push_back("ZAVO_STATS_HOST=http://127.0.0.1:1");
    env.push_back("ZAVO_WEB_HOST=http://127.0.0.1:1");
    for (const std::string& e : m_env) env.push_back(e);
    std::vector<std::string> deduped;
    // Later entries override earlier ones.
    for (auto it = env.rbegin(); it != env.rend(); ++it) {
      const std::string key = it->substr(0, it->find('='));
      bool seen = false;
      for (const std::string& d : deduped)
        seen = seen || d.compare(0, key.size() + 1, key + "=") == 0;
      if (!seen) deduped.push_back(*it);
    }
    std::vector<char*> envp;
    // These pointers refer into the strings of deduped, which therefore must not change or go away
    // until the spawn has returned.
    for (std::string& e : deduped) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string program = m_bin + "/Zavo";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // Standard error is kept for the tests that read it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errors = m_dir + "/stderr.log";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool ok = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok;
  }

  // Waits (bounded) for the exit; -1 on time-out (the child is killed),
  // 128 + signal when a signal ended it.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    if (m_pid <= 0) return -1;
    int status = 0;
    // Polls without blocking, so the time limit holds even if the child never ends. A successful
    // waitpid also reaps it, after which its status cannot be fetched again.
    if (!zavo_test::WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout)) {
      Stop();
      return -1;
    }
    // The pid is free for reuse once reaped; forgetting it keeps Signal and the destructor from
    // hitting an unrelated process.
    m_pid = -1;
    // An exit code of 1 gives 1, while death by SIGTERM (15) gives 143, so a test can tell a clean
    // exit from a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
  }
  bool WaitForLog(const std::string& line,
                  std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return zavo_test::WaitUntil(
        [&] {
          // Each poll reads the log afresh and compares whole lines, so a line that is only partly
          // written does not match yet.
          for (const std::string& l : Lines(PluginLog())) {
            if (l == line) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  void Stop() {
    if (m_pid > 0) {
      // SIGKILL cannot be caught or blocked, so the waitpid without a time limit does return, even
      // for a child that hangs in its shut-down.
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }

  std::string m_dir;
  std::string m_root;
  std::string m_bin;
  std::string m_pluginLog;
  std::vector<std::string> m_env;
  pid_t m_pid = -1;
};

TEST(Zavo, AFailingPluginStopsTheOthersInReverseAndExitsOne) {
  zavo_peer::PlatformServer stats;
  stats.setDefaultReply(OkReply());
  ASSERT_TRUE(stats.start());
  // The failing plug-in sits between two good ones: the expected log shows that b is still started
  // after the failure, and that both are then shut down, last started first.
  ZavoRun run({"tp_a", "tp_missing", "tp_b"});
  run.SetEnv("ZAVO_STATS_HOST", stats.baseUrl());
  ASSERT_TRUE(run.Start());
  EXPECT_EQ(1, run.Wait());
  EXPECT_EQ((std::vector<std::string>{"start:a", "start:b", "shutdown:b", "shutdown:a"}),
            Lines(run.PluginLog(), "lifecycle"));
  EXPECT_TRUE(stats.requests().empty()) << "nothing is reported when the start fails";
}

TEST(Zavo, AnUnreadablePluginListExitsOne) {
  // With no plug-ins the constructor writes a well-formed list without any item, and that alone
  // has to end the start.
  ZavoRun run({});
  ASSERT_TRUE(run.Start());
  EXPECT_EQ(1, run.Wait());
}

// A plug-in list that cannot be used ends the start at once with 1 and says
// why; a FIFO under its name does not hold the start (nor a SIGTERM then).
TEST(Zavo, AnUnusablePluginListFailsAtOnceAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string& list)> make;
    const char* why;
  } cases[] = {
      {"a FIFO", [](const std::string& list) { ASSERT_EQ(0, mkfifo(list.c_str(), 0600)); },
       "cannot be read: it is not a regular file"},
      {"a folder", [](const std::string& list) { ASSERT_EQ(0, mkdir(list.c_str(), 0700)); },
       "cannot be read: it is not a regular file"},
      {"too large",
       [](const std::string& list) {
         // Valid XML that does name a plug-in, so size is the only ground for refusal: 2u << 20 is
         // 2,097,152 characters of padding.
         std::ofstream(list) << "<r><appplugin><item>a.dll</item></appplugin><pad>"
                             << std::string(2u << 20, 'x') << "</pad></r>";
       },
       "cannot be read: it is larger than"},
      {"not XML", [](const std::string& list) { std::ofstream(list) << "<orbo><appplugin><item>"; },
       "is not valid XML"},
      {"no plug-in", [](const std::string&) {}, "names no plug-in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZavoRun run({});
    const std::string list = run.Bin() + "/OBPlugin.xml";
    // This case uses the constructor's empty list as it stands. It is picked by its label, so
    // renaming the label means changing this test too.
    if (std::string(c.what) != "no plug-in") {
      ASSERT_EQ(0, unlink(list.c_str()));
      c.make(list);
    }
    ASSERT_TRUE(run.Start());
    // Opening a FIFO for reading with no writer normally blocks; a start stuck there would run
    // into the limit and give -1 instead of 1.
    EXPECT_EQ(1, run.Wait(std::chrono::seconds(30)));
    EXPECT_NE(std::string::npos,
              run.Stderr().find(std::string("Zavo: start failed: the plug-in list OBPlugin.xml "
                                            "in the program folder ") +
                                c.why))
        << run.Stderr();
    EXPECT_EQ("", run.PluginLog());
  }
}

// Without a skin archive it can open the client has nothing to show: it
// fails with a non-zero code and says why, before any plug-in starts.
TEST(Zavo, AMissingOrBrokenSkinArchiveFailsAndSaysSo) {
  std::string zip;
  {
    const std::string built = ReadFile(std::string(ZAVO_BIN_DIR) + "/orbo.ui");
    // Guards the cut below: from an empty or tiny archive, half would be much the same as the
    // missing-skin case.
    ASSERT_GT(built.size(), 100u);
    zip = built.substr(0, built.size() / 2);  // cut: its directory is gone
  }
  // The empty string makes the constructor write no skin file at all, so the three rounds cover a
  // missing, a foreign and a truncated archive.
  for (const std::string& skin : {std::string(), std::string("not a zip archive"), zip}) {
    SCOPED_TRACE(skin.size());
    ZavoRun::Options options;
    options.skin = skin;
    ZavoRun run({"tp_a"}, options);
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(1, run.Wait());
    EXPECT_NE(std::string::npos, run.Stderr().find("Zavo: start failed: the skin archive orbo.ui"))
        << run.Stderr();
    EXPECT_EQ("", run.PluginLog());
  }
}

TEST(Zavo, AMissingApplicationCoreExitsOne) {
  ZavoRun::Options options;
  options.withCore = false;
  ZavoRun run({"tp_a"}, options);
  ASSERT_TRUE(run.Start());
  EXPECT_EQ(1, run.Wait());
  // An empty plug-in log shows that the missing core is noticed before tp_a is started.
  EXPECT_EQ("", run.PluginLog());
}

TEST(Zavo, RunsUntilTerminatedAndReportsStartAndExit) {
  zavo_peer::PlatformServer stats;
  stats.setDefaultReply(OkReply());
  ASSERT_TRUE(stats.start());
  ZavoRun::Options options;
  options.extraXml = "<basemodule><item log=\"1\" logkey=\"Orbo\" loglevel=\"7\"/></basemodule>";
  ZavoRun run({"tp_a", "tp_b"}, options);
  run.SetEnv("ZAVO_STATS_HOST", stats.baseUrl());
  // The user's application-data folder is the XDG configuration folder.
  const std::string cache = run.Root() + "/home/.config/Zavo/orbo/PicCache/";
  // The file sits two levels down, so the later check passes only if the whole gifts tree is
  // deleted, not just an empty folder.
  std::system(
      ("mkdir -p '" + cache + "gifts/sub' && touch '" + cache + "gifts/sub/g.png'").c_str());
  ASSERT_TRUE(run.Start());
  // Signalling before the start report has arrived could end the program early and leave the
  // request count below two.
  ASSERT_TRUE(stats.waitForRequests(1, 20000));
  run.Signal(SIGTERM);
  EXPECT_EQ(0, run.Wait());
  EXPECT_EQ((std::vector<std::string>{"start:a", "start:b", "shutdown:b", "shutdown:a"}),
            Lines(run.PluginLog(), "lifecycle"));
  const std::vector<zavo_peer::RecordedRequest> requests = stats.requests();
  ASSERT_EQ(2u, requests.size());
  // A find result of 0 means the target begins with this text; the checks after it accept their
  // text at any position.
  EXPECT_EQ(0u, requests[0].target.find("/pv?appkey=586&channel=BBWQOG-5987&userid=0&mac="));
  EXPECT_NE(std::string::npos, requests[0].target.find("&currevent=client_start&ol=0&ver="));
  EXPECT_NE(std::string::npos, requests[1].target.find("&currevent=client_exit&ol="));
  struct stat st {};
  EXPECT_NE(0, stat((cache + "gifts").c_str(), &st)) << "the gift cache is deleted at exit";
  // The test never creates buttongif under this fresh root, so finding it shows that the run made
  // the folder and left it in place.
  EXPECT_EQ(0, stat((cache + "buttongif").c_str(), &st)) << "the button cache stays";
  const std::string log = ReadFile(run.Root() + "/home/.config/Zavo/orbo/Log/Zavo(Orbo).log");
  EXPECT_NE(std::string::npos, log.find("wWinMain | begin Orbo.")) << log;
  EXPECT_NE(std::string::npos, log.find("wWinMain | end Orbo.")) << log;
}

// SIGINT and SIGTERM are blocked in every thread (one watcher takes them);
// the first ends the loop, a second one ends a hung shut-down at once.
TEST(Zavo, ASecondSignalEndsAHungShutDownAtOnce) {
  zavo_peer::PlatformServer stats;
  stats.setDefaultReply(OkReply());
  ASSERT_TRUE(stats.start());
  // Plug-ins stop in reverse order, so tp_hang, listed last, is stopped first and keeps tp_a from
  // being reached.
  ZavoRun run({"tp_a", "tp_hang"});
  run.SetEnv("ZAVO_STATS_HOST", stats.baseUrl());
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(stats.waitForRequests(1, 20000));  // the loop runs
  const std::string log = run.PluginLog();
  EXPECT_NE(std::string::npos, log.find("mask-blocked:hang")) << log;
  EXPECT_NE(std::string::npos, log.find("thread-mask-blocked:hang")) << log;
  run.Signal(SIGINT);
  // The plug-in stopped first hangs in its shut-down for 20 s.
  ASSERT_TRUE(run.WaitForLog("shutdown:hang"));
  run.Signal(SIGTERM);
  // The 10 s limit is shorter than the 20 s hang, so merely sitting out the hang cannot pass. The
  // result, 128 + 15 = 143, also shows that the second signal ended the process, not the earlier
  // SIGINT.
  EXPECT_EQ(128 + SIGTERM, run.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(std::string::npos, run.PluginLog().find("shutdown:a"))
      << "ended before the other plug-ins stopped";
  // One line says why, and it is the last one.
  const std::string errors = run.Stderr();
  const size_t line = errors.find("Zavo: SIGTERM during shut-down");
  ASSERT_NE(std::string::npos, line) << errors;
  EXPECT_EQ(std::string::npos, errors.find("Zavo: SIG", line + 1)) << errors;
  // The newline that ends the message has to be the last character: with it at index 80 the size
  // must be 81. If there is no newline, npos + 1 is 0 and the check fails.
  EXPECT_EQ(errors.size(), errors.find('\n', line) + 1) << errors;
}

TEST(Zavo, WithoutTheLogKeyNoLogIsWritten) {
  ZavoRun run({"tp_a"});
  ASSERT_TRUE(run.Start());
  // No stats server is set up here, so the plug-in's own log line serves as the sign that the
  // start got this far.
  ASSERT_TRUE(run.WaitForLog("start:a"));
  run.Signal(SIGTERM);
  EXPECT_EQ(0, run.Wait());
  struct stat st {};
  EXPECT_NE(0, stat((run.Root() + "/home/.config/Zavo/orbo/Log/Zavo(Orbo).log").c_str(), &st));
}

TEST(Zavo, ACrashLeavesAReportThatTheNextStartUploads) {
  zavo_peer::PlatformServer crashHost;
  crashHost.setDefaultReply(OkReply());
  ASSERT_TRUE(crashHost.start());
  // Both runs share this root, because the report left by the first has to survive the removal of
  // that run's own program folder.
  const std::string root = zavo_test::MakeTempDir("zavo-e2e-root");
  {
    ZavoRun::Options options;
    options.root = root;
    ZavoRun crashing({"tp_crash"}, options);
    ASSERT_TRUE(crashing.Start());
    // The process still has to die of the signal itself, 128 + 11 = 139, rather than turn the
    // crash into an ordinary exit code.
    EXPECT_EQ(128 + SIGSEGV, crashing.Wait());
  }
  {
    ZavoRun::Options options;
    options.root = root;
    ZavoRun next({"tp_a"}, options);
    // Only the second run is given this server, so a request arriving there comes from the next
    // start and not from the crashing process.
    next.SetEnv("ZAVO_WEB_HOST", crashHost.baseUrl());
    ASSERT_TRUE(next.Start());
    ASSERT_TRUE(crashHost.waitForRequests(1, 20000));
    next.Signal(SIGTERM);
    EXPECT_EQ(0, next.Wait());
  }
  const std::vector<zavo_peer::RecordedRequest> uploads = crashHost.requests();
  ASSERT_EQ(1u, uploads.size());
  EXPECT_EQ("POST", uploads[0].method);
  EXPECT_EQ(0u, uploads[0].target.find("/c/crashServlet?uuid="));
  EXPECT_NE(std::string::npos, uploads[0].body.find("Zavo")) << uploads[0].body.substr(0, 400);
  std::system(("rm -rf '" + root + "'").c_str());
}

// The first instance here is this test process: it holds the lock and owns
// a "MainOrboWindow".
TEST(Zavo, ASecondInstanceRestoresTheFirstAndExitsOne) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE,
                              std::wstring(kMutexName, kMutexName + sizeof kMutexName - 1).c_str());
  ASSERT_NE(nullptr, mutex);
  // A class name can be registered only once per process, so the static keeps the first atom if
  // the test is repeated.
  static const ATOM mainClass = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"MainOrboWindow";
    return RegisterClassExW(&wc);
  }();
  ASSERT_NE(0, mainClass);
  HWND main = CreateWindowExW(0, L"MainOrboWindow", L"Zavo", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, main);
  // Minimized first, so that the final IsIconic check can prove the second instance restored it.
  ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(main));

  // The second instance shares this process's folders, so it sees the lock
  // and the window.
  ZavoRun second({"tp_a"});
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR", "ZAVO_MACHINE_DIR"}) {
    // These entries override the isolated folders that Start would otherwise set, which would hide
    // this process from the child.
    second.SetEnv(name, getenv(name));
  }
  ASSERT_TRUE(second.Start());
  // Serve our window (restore, then activation) until the second instance ends.
  std::atomic<int> code{-2};
  // Wait blocks, while messages for the window are handled only on the thread that created it, so
  // the waiting moves to a second thread and this one pumps.
  std::thread waiter([&] { code = second.Wait(); });
  EXPECT_TRUE(zavo_test::PumpUntil([&] { return code.load() != -2; }, 30000));
  // Joined even if the pumping timed out, since the thread uses second and code by reference.
  waiter.join();
  EXPECT_EQ(1, code.load());
  EXPECT_FALSE(IsIconic(main)) << "the running window is restored";
  EXPECT_EQ("", second.PluginLog()) << "the second instance loads nothing";
  DestroyWindow(main);
  CloseHandle(mutex);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so that the folders are in place before any test code or library reads them; an
  // empty result stops the run.
  if (zavo_test::SetUpProcessFolders("launcher-e2e").empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  zavo_test::FailOnUnexpectedModal();
  return RUN_ALL_TESTS();
}
