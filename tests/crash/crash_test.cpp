// The crash reporter: a crashing child leaves a report; pending reports are
// posted to a loopback server and deleted only after a 2xx reply.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash/CrashReport.h"

namespace {

using Clock = std::chrono::steady_clock;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zavo-crash-test-XXXXXX";
    const char* p = mkdtemp(tmpl);
    m_path = p ? p : "";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + m_path + "'";
    if (!m_path.empty() && system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return m_path; }
  std::wstring wide() const { return std::wstring(m_path.begin(), m_path.end()); }

 private:
  std::string m_path;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

CrashInstallInfo makeInfo(const std::wstring& folder, const std::wstring& url = L"", int httpPriority = 0) {
  static std::wstring storedFolder, storedUrl;
  storedFolder = folder;
  storedUrl = url;
  CrashInstallInfo info{};
  info.cb = CRASH_INSTALL_INFO_SIZE;
  info.appName = L"Zavo互动娱乐";
  info.appVersion = L"3.1.0.0";
  info.uploadUrl = storedUrl.c_str();
  info.transportPriorities[0] = httpPriority;
  info.flags = 0x411FFF;
  info.reportFolder = storedFolder.c_str();
  info.restartCmdLine = L"/opt/zavo/Zavo";
  return info;
}

// Waits for a child with a watchdog; kills it when it hangs.
int waitChild(pid_t pid) {
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "child hung";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// Polls until `done` holds or the watchdog runs out; the caller checks.
template <class Done>
void waitUntil(Done done) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void crashWith(int sig) {
  if (sig == SIGSEGV) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (sig == SIGABRT) {
    abort();
  }
  raise(sig);
}

// ---- crashing children -------------------------------------------------------

class CrashingChild : public ::testing::TestWithParam<int> {};

TEST_P(CrashingChild, LeavesAReportWithPropertiesAndBacktrace) {
  const int sig = GetParam();
  TempDir dir;
  std::string folder = dir.path() + "/reports/Duduzazi";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CrashInstallInfo info = makeInfo(widen(folder));
    if (crash_rpt_install(&info) != CRASH_OK) _exit(70);
    crash_rpt_add_property(L"CPU", L"Test CPU @ 3.00GHz");
    crash_rpt_add_property(L"Memory", L"16000M");
    crash_rpt_add_property(L"token", L"SECRET_A");
    crash_rpt_add_property(L"LastUrl", L"https://h/c/x.action?usid=SECRET_B&roomId=9");
    crash_rpt_add_screenshot(26, 10);
    crashWith(sig);
    _exit(71);  // not reached
  }
  int status = waitChild(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(sig, WTERMSIG(status)) << "the default action runs after the report";

  auto files = listFiles(folder);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(0u, files[0].find("zavo-crash-"));
  std::string report = readFile(folder + "/" + files[0]);
  EXPECT_NE(std::string::npos, report.find("Application: Zavo互动娱乐\n")) << report;
  EXPECT_NE(std::string::npos, report.find("Version: 3.1.0.0\n"));
  EXPECT_NE(std::string::npos, report.find("Build: 3.1.0.0 ("));
  EXPECT_NE(std::string::npos, report.find("Time: 20"));
  EXPECT_NE(std::string::npos, report.find("Property CPU: Test CPU @ 3.00GHz\n"));
  EXPECT_NE(std::string::npos, report.find("Property Memory: 16000M\n"));
  EXPECT_NE(std::string::npos, report.find("Property LastUrl: https://h/c/x.action?usid=***&roomId=9\n"));
  EXPECT_NE(std::string::npos, report.find("Property token: ***\n"));
  EXPECT_NE(std::string::npos, report.find("Signal: " + std::to_string(sig) + " ("));
  size_t bt = report.find("Backtrace:\n");
  ASSERT_NE(std::string::npos, bt);
  size_t end = report.find("End of report\n");
  ASSERT_NE(std::string::npos, end);
  EXPECT_GT(end - bt, 40u) << "backtrace frames are present";
  EXPECT_NE(std::string::npos, report.find("[0x", bt)) << report.substr(bt);
  EXPECT_EQ(std::string::npos, report.find("SECRET"));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashingChild, ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL));

TEST(CrashInstall, RefusesBadRecordsAndTwoInstalls) {
  TempDir dir;
  EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_install(nullptr));
  CrashInstallInfo info = makeInfo(dir.wide());
  info.cb = 12;
  EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_install(&info));
  info = makeInfo(L"");
  EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_install(&info));
  EXPECT_EQ(CRASH_E_STATE, crash_rpt_add_property(L"CPU", L"x"));
  EXPECT_EQ(CRASH_E_STATE, crash_rpt_uninstall());

  info = makeInfo(dir.wide() + L"/new/folder");
  ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
  EXPECT_EQ(1, crash_rpt_is_installed());
  EXPECT_EQ(CRASH_E_STATE, crash_rpt_install(&info));
  char path[512];
  ASSERT_EQ(CRASH_OK, crash_rpt_write_report(0, path, sizeof(path)));
  EXPECT_NE(std::string::npos, readFile(path).find("Signal: 0 (requested)"));
  // A second report in the same second gets its own name.
  char path2[512];
  ASSERT_EQ(CRASH_OK, crash_rpt_write_report(0, path2, sizeof(path2)));
  EXPECT_STRNE(path, path2);
  EXPECT_EQ(CRASH_OK, crash_rpt_uninstall());
  EXPECT_EQ(0, crash_rpt_is_installed());
  struct sigaction now {};
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_EQ(SIG_DFL, now.sa_handler) << "the earlier handler is back";
}

// ---- upload ------------------------------------------------------------------

// A loopback HTTP server that answers every request with a chosen status and
// records the bodies it received.
class UploadServer {
 public:
  // status 0: never answer; keep the connection open until the client leaves.
  explicit UploadServer(int status) : m_status(status) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_fd, 8) != 0) return;
    socklen_t len = sizeof(addr);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~UploadServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  std::wstring url() const {
    return L"http://127.0.0.1:" + std::to_wstring(m_port) + L"/c/crashServlet?uuid=001122AABBCC";
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
  }

 private:
  void serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      close(c);
    }
  }
  // Reads one request with bounded waits, answers, records it.
  void handle(int c) {
    std::string data;
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    bool continued = false;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    char buf[4096];
    while (Clock::now() < deadline) {
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        std::string head = data.substr(0, headerEnd);
        for (auto& ch : head) ch = static_cast<char>(tolower(ch));
        size_t cl = head.find("content-length:");
        if (cl != std::string::npos) contentLength = strtoul(head.c_str() + cl + 15, nullptr, 10);
        if (head.find("expect: 100-continue") != std::string::npos && !continued) {
          const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
          send(c, cont, sizeof(cont) - 1, MSG_NOSIGNAL);
          continued = true;
        }
      }
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_requests.push_back(data);
    }
    if (m_status == 0) {
      while (!m_stop) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && recv(c, buf, sizeof(buf), 0) <= 0) return;
      }
      return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(m_status) + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int m_status;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_requests;
};

void plantReport(const std::string& folder, const std::string& name, const std::string& body) {
  std::ofstream(folder + "/" + name) << body;
}

TEST(CrashUpload, AcceptedReportsAreDeleted) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "first report body");
  plantReport(dir.path(), "zavo-crash-20260101-000001-12.txt", "second report body");
  plantReport(dir.path(), "zavo-crash-20260101-000002-13.txt.tmp", "half written");
  plantReport(dir.path(), "other.txt", "not a report");
  UploadServer server(200);
  CrashUploadResult r{};
  EXPECT_EQ(CRASH_OK, crash_rpt_upload_pending(dir.wide().c_str(), server.url().c_str(), 5000, 10000, &r));
  EXPECT_EQ(2, r.found);
  EXPECT_EQ(2, r.uploaded);
  EXPECT_EQ(0, r.failed);
  auto reqs = server.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ(0u, reqs[0].find("POST /c/crashServlet?uuid=001122AABBCC HTTP/1.1\r\n")) << reqs[0];
  EXPECT_NE(std::string::npos, reqs[0].find("first report body"));
  EXPECT_NE(std::string::npos, reqs[1].find("second report body"));
  auto left = listFiles(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"other.txt", "zavo-crash-20260101-000002-13.txt.tmp"}), left);
}

TEST(CrashUpload, RefusedReportsAreKept) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "kept");
  for (int status : {500, 404, 302}) {
    UploadServer server(status);
    CrashUploadResult r{};
    EXPECT_NE(CRASH_OK, crash_rpt_upload_pending(dir.wide().c_str(), server.url().c_str(), 5000, 10000, &r));
    EXPECT_EQ(1, r.failed) << status;
    EXPECT_EQ(1u, server.requests().size());
    EXPECT_EQ(1u, listFiles(dir.path()).size()) << status;
  }
}

TEST(CrashUpload, UnreachableServerKeepsReportsWithinTheTimeLimit) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "kept");
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)) + L"/c/crashServlet?uuid=";
  close(fd);  // nobody listens there now
  CrashUploadResult r{};
  EXPECT_NE(CRASH_OK, crash_rpt_upload_pending(dir.wide().c_str(), url.c_str(), 2000, 5000, &r));
  EXPECT_EQ(1, r.failed);
  EXPECT_EQ(1u, listFiles(dir.path()).size());
}

TEST(CrashUpload, OnlyHttpAddressesAreUsed) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "kept");
  for (const wchar_t* url : {L"file:///tmp/x", L"ftp://127.0.0.1/", L"", L"/c/crashServlet?uuid="}) {
    EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_upload_pending(dir.wide().c_str(), url, 0, 0, nullptr));
  }
  EXPECT_EQ(1u, listFiles(dir.path()).size());
}

TEST(CrashUpload, InstallUploadsWhatAnEarlierRunLeft) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "left by the last run");
  UploadServer server(200);
  CrashInstallInfo info = makeInfo(dir.wide(), server.url(), 3);
  ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
  waitUntil([&] { return listFiles(dir.path()).empty(); });
  ASSERT_EQ(CRASH_OK, crash_rpt_uninstall());
  auto reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_NE(std::string::npos, reqs[0].find("left by the last run"));
  EXPECT_TRUE(listFiles(dir.path()).empty());
}

TEST(CrashUpload, UninstallStopsAnUploadThatHangs) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "stays");
  UploadServer server(0);
  CrashInstallInfo info = makeInfo(dir.wide(), server.url(), 3);
  ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
  waitUntil([&] { return !server.requests().empty(); });
  ASSERT_EQ(1u, server.requests().size());
  auto t0 = Clock::now();
  ASSERT_EQ(CRASH_OK, crash_rpt_uninstall());
  // The transfer limit is a minute; stopping must not wait for it.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(1u, listFiles(dir.path()).size());
}

}  // namespace
