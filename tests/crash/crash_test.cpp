// The crash reporter: a crashing child leaves a report; pending reports are
// posted to a loopback server and deleted only after a 2xx reply.
#include "Wait.h"
#include "TempFiles.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PlatformServer.h"
#include "crash/CrashReport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Tests the crash reporter in two halves. In the first, a forked child installs the reporter and
// dies of a signal, while the parent reads the report left in the folder. In the second, report
// files are planted in temporary folders and uploaded to a loopback server, and the tests compare
// result code, counters, received requests and remaining files. An installation belongs to the
// whole process and a second one is refused, so each test that installs in the parent must
// uninstall before it ends.
class TempDir : public zavo_test::TempDir {
 public:
  TempDir() : zavo_test::TempDir("crash-test") {}
};

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaves out names that start with a dot, among them "." and "..". The order is whatever readdir
// gives, so callers sort before comparing whole lists. A folder that cannot be opened looks the
// same as an empty one.
std::vector<std::string> listFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Turns each byte into one wide character, which is right only for ASCII; the paths and addresses
// used here are expected to be that.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode));
  return text;
}

// The record holds bare pointers, so the folder and address are kept in static strings that
// outlive the call. The next call overwrites them, so use only the record made last.
CrashInstallInfo makeInfo(const std::wstring& folder, const std::wstring& url = L"",
                          int httpPriority = 0) {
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
  // With WNOHANG, waitpid gives 0 while the child runs, so any other value ends the wait, an error
  // included. After a timeout the child is killed and then waited for without WNOHANG, so that it
  // does not stay behind as a zombie.
  if (!zavo_test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, 20000)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "child hung";
    return -1;
  }
  return status;
}

// Polls until `done` holds or the watchdog runs out; the caller checks.
template <class Done>
void waitUntil(Done done) {
  zavo_test::WaitUntil(done, 20000);
}

// Raises the signal in the most natural way available: a real memory fault for SIGSEGV, abort()
// for SIGABRT, and raise() for the others.
void crashWith(int sig) {
  if (sig == SIGSEGV) {
    // A store to a page without access: a real fault that is not undefined
    // behaviour for the compiler (UBSan would stop a store through null first).
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Both the pointer and its target are volatile, so the compiler can neither reason about the
    // address nor drop the store.
    volatile int* volatile nowhere = static_cast<int*>(page);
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
  // Neither of the two inner folders exists yet, so install has to create them.
  std::string folder = dir.path() + "/reports/Duduzazi";
  // The crash happens in a child because the signal ends the process; the parent stays alive to
  // check what was left.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CrashInstallInfo info = makeInfo(widen(folder));
    // _exit skips the exit handlers and the buffered output inherited from the parent. The codes
    // 70 and 71 show up in the parent as a normal exit, which fails the WIFSIGNALED check and
    // names the step.
    if (crash_rpt_install(&info) != CRASH_OK) _exit(70);
    crash_rpt_add_property(L"CPU", L"Test CPU @ 3.00GHz");
    crash_rpt_add_property(L"Memory", L"16000M");
    // Two secrets go in by different ways: one as the whole value of a property named token, the
    // other as the usid parameter inside an address. Both must come out as ***, while roomId=9
    // next to the second stays readable.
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
  // Exactly one file, so no temporary file stays behind beside the finished report.
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(0u, files[0].find("zavo-crash-"));
  std::string report = readFile(folder + "/" + files[0]);
  EXPECT_NE(std::string::npos, report.find("Application: Zavo互动娱乐\n")) << report;
  EXPECT_NE(std::string::npos, report.find("Version: 3.1.0.0\n"));
  EXPECT_NE(std::string::npos, report.find("Build: 3.1.0.0 ("));
  // Matches only the first digits of the year, since the time differs from run to run.
  EXPECT_NE(std::string::npos, report.find("Time: 20"));
  EXPECT_NE(std::string::npos, report.find("Property CPU: Test CPU @ 3.00GHz\n"));
  EXPECT_NE(std::string::npos, report.find("Property Memory: 16000M\n"));
  EXPECT_NE(std::string::npos,
            report.find("Property LastUrl: https://h/c/x.action?usid=***&roomId=9\n"));
  EXPECT_NE(std::string::npos, report.find("Property token: ***\n"));
  EXPECT_NE(std::string::npos, report.find("Signal: " + std::to_string(sig) + " ("));
  size_t bt = report.find("Backtrace:\n");
  ASSERT_NE(std::string::npos, bt);
  size_t end = report.find("End of report\n");
  ASSERT_NE(std::string::npos, end);
  // The heading takes 11 characters including its line break, so more than 40 means at least 30
  // characters of frames before the end mark.
  EXPECT_GT(end - bt, 40u) << "backtrace frames are present";
  EXPECT_NE(std::string::npos, report.find("[0x", bt)) << report.substr(bt);
  EXPECT_EQ(std::string::npos, report.find("SECRET"));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashingChild,
                         ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL));

TEST(CrashInstall, RefusesBadRecordsAndTwoInstalls) {
  TempDir dir;
  // Whatever handled SIGSEGV before (the default, or a sanitizer's handler).
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_install(nullptr));
  CrashInstallInfo info = makeInfo(dir.wide());
  // A size other than CRASH_INSTALL_INFO_SIZE marks a record of another layout and must be
  // refused.
  info.cb = 12;
  EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_install(&info));
  info = makeInfo(L"");
  EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_install(&info));
  // Both calls need an installation, so their state errors also show that the refused attempts
  // above left nothing installed.
  EXPECT_EQ(CRASH_E_STATE, crash_rpt_add_property(L"CPU", L"x"));
  EXPECT_EQ(CRASH_E_STATE, crash_rpt_uninstall());

  info = makeInfo(dir.wide() + L"/new/folder");
  ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
  EXPECT_EQ(1, crash_rpt_is_installed());
  EXPECT_EQ(CRASH_E_STATE, crash_rpt_install(&info));
  char path[512];
  // Signal number 0 asks for a report without a crash, and the process goes on.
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
  EXPECT_EQ(reinterpret_cast<void*>(before.sa_sigaction), reinterpret_cast<void*>(now.sa_sigaction))
      << "the earlier handler is back";
  // The address alone does not tell whether it is a one-argument or a three-argument handler;
  // SA_SIGINFO does, so it has to come back as well.
  EXPECT_EQ(before.sa_flags & SA_SIGINFO, now.sa_flags & SA_SIGINFO);
}

// ---- upload ------------------------------------------------------------------

// The shared loopback server answering every request with a chosen status
// and recording what it received.
class UploadServer {
 public:
  // status 0: never answer; keep the connection open until the client leaves.
  explicit UploadServer(int status) {
    // Status 0 stands for silence, and the 200 put in its place is not sent. The reply is set
    // before the server starts, so no request can meet a different one.
    zavo_peer::Reply reply;
    reply.status = status == 0 ? 200 : status;
    reply.body = "ok";
    reply.contentType = "text/plain";
    reply.silent = status == 0;
    m_server.setDefaultReply(reply);
    m_server.start();
  }
  ~UploadServer() { m_server.stop(); }
  std::wstring url() const {
    // Carries a path and a query so that a test can check that both reach the server unchanged.
    return widen(m_server.baseUrl()) + L"/c/crashServlet?uuid=001122AABBCC";
  }
  std::vector<zavo_peer::RecordedRequest> requests() const { return m_server.requests(); }

 private:
  zavo_peer::PlatformServer m_server;
};

void plantReport(const std::string& folder, const std::string& name, const std::string& body) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next line runs.
  std::ofstream(folder + "/" + name) << body;
}

TEST(CrashUpload, AcceptedReportsAreDeleted) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "first report body");
  plantReport(dir.path(), "zavo-crash-20260101-000001-12.txt", "second report body");
  // The .tmp file and the foreign name are not reports: found must be 2 of the 4 files, and both
  // must still be there afterwards.
  plantReport(dir.path(), "zavo-crash-20260101-000002-13.txt.tmp", "half written");
  plantReport(dir.path(), "other.txt", "not a report");
  UploadServer server(200);
  CrashUploadResult r{};
  EXPECT_EQ(CRASH_OK,
            crash_rpt_upload_pending(dir.wide().c_str(), server.url().c_str(), 5000, 10000, &r));
  EXPECT_EQ(2, r.found);
  EXPECT_EQ(2, r.uploaded);
  EXPECT_EQ(0, r.failed);
  auto reqs = server.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("POST", reqs[0].method) << reqs[0].body;
  EXPECT_EQ("/c/crashServlet?uuid=001122AABBCC", reqs[0].target) << reqs[0].body;
  // The requests are expected in the order of the file names, so the earlier time stamp comes
  // first.
  EXPECT_NE(std::string::npos, reqs[0].body.find("first report body"));
  EXPECT_NE(std::string::npos, reqs[1].body.find("second report body"));
  auto left = listFiles(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"other.txt", "zavo-crash-20260101-000002-13.txt.tmp"}), left);
}

TEST(CrashUpload, RefusedReportsAreKept) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "kept");
  // One report goes through all three rounds, which works only if each refusal leaves it in place.
  // A redirect counts as a refusal, and the single request per server shows that the upload is not
  // repeated.
  for (int status : {500, 404, 302}) {
    UploadServer server(status);
    CrashUploadResult r{};
    EXPECT_NE(CRASH_OK,
              crash_rpt_upload_pending(dir.wide().c_str(), server.url().c_str(), 5000, 10000, &r));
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
  // Port 0 in the zeroed address lets the system choose a free port, and getsockname then tells
  // which. Closing the socket leaves an address where a connection is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::wstring url =
      L"http://127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)) + L"/c/crashServlet?uuid=";
  close(fd);  // nobody listens there now
  CrashUploadResult r{};
  EXPECT_NE(CRASH_OK, crash_rpt_upload_pending(dir.wide().c_str(), url.c_str(), 2000, 5000, &r));
  EXPECT_EQ(1, r.failed);
  EXPECT_EQ(1u, listFiles(dir.path()).size());
}

TEST(CrashUpload, OnlyHttpAddressesAreUsed) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "kept");
  for (const wchar_t* url :
       {L"file:///tmp/x", L"ftp://127.0.0.1/", L"", L"/c/crashServlet?uuid="}) {
    // A null result pointer is allowed, and the address is refused as an argument before any
    // report is touched.
    EXPECT_EQ(CRASH_E_ARGUMENT, crash_rpt_upload_pending(dir.wide().c_str(), url, 0, 0, nullptr));
  }
  EXPECT_EQ(1u, listFiles(dir.path()).size());
}

// The folder is shared by every user of the machine: whatever sits under a
// report's name that this user did not write stays unread, and a planted
// link never hands its target (a private file) to the crash host.
TEST(CrashUpload, PlantedLinksAndSpecialFilesAreNeverSent) {
  TempDir dir;
  // The private file lives outside the report folder, so it can be reached only through the
  // planted names.
  TempDir elsewhere;
  const std::string secret = elsewhere / "private.txt";
  std::ofstream(secret) << "PRIVATE-SECRET";
  plantReport(dir.path(), "zavo-crash-20260101-000000-10.txt", "real report body");
  // Kept in ascending order, because the list is compared directly with the sorted folder at the
  // end.
  std::vector<std::string> planted = {
      "zavo-crash-20260101-000000-11.txt", "zavo-crash-20260101-000000-12.txt",
      "zavo-crash-20260101-000000-13.txt", "zavo-crash-20260101-000000-14.txt",
      "zavo-crash-20260101-000000-15.txt"};
  ASSERT_EQ(0, symlink(secret.c_str(), (dir / planted[0]).c_str()));  // a link to a file
  ASSERT_EQ(0, link(secret.c_str(), (dir / planted[1]).c_str()));     // a second name of it
  ASSERT_EQ(0, mkfifo((dir / planted[2]).c_str(), 0600));             // would hang a reader
  ASSERT_EQ(0, symlink("/dev/zero", (dir / planted[3]).c_str()));     // endless
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (dir / planted[4]).c_str()));  // a folder
  // Giving a file to another user needs root, so this case is added only then.
  if (geteuid() == 0) {
    // Another user's file under a report's name.
    planted.push_back("zavo-crash-20260101-000000-16.txt");
    plantReport(dir.path(), planted.back(), "PRIVATE-SECRET of another user");
    ASSERT_EQ(0, chown((dir / planted.back()).c_str(), 65534, 65534));
  }
  UploadServer server(200);
  CrashUploadResult r{};
  // One report is accepted, yet the call returns an error because others failed. Without root that
  // is 6 found, 1 uploaded and 5 failed; as root, 7, 1 and 6.
  EXPECT_EQ(CRASH_E_SYSTEM,
            crash_rpt_upload_pending(dir.wide().c_str(), server.url().c_str(), 5000, 10000, &r));
  EXPECT_EQ(static_cast<int>(planted.size()) + 1, r.found);
  EXPECT_EQ(1, r.uploaded);
  EXPECT_EQ(static_cast<int>(planted.size()), r.failed);
  const auto reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_NE(std::string::npos, reqs[0].body.find("real report body"));
  for (const auto& req : reqs) EXPECT_EQ(std::string::npos, req.body.find("PRIVATE-SECRET"));
  // Nothing planted was removed, nor its target touched.
  auto left = listFiles(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(planted, left);
  EXPECT_EQ("PRIVATE-SECRET", readFile(secret));
}

// A report folder that is a link (or reached through a trailing slash of
// one), or that others may write, is neither read nor written; install takes
// others' write rights away from a folder of ours.
TEST(CrashUpload, AFolderThatIsALinkOrOpenToOthersIsNeitherReadNorWritten) {
  TempDir dir;
  const std::string real = dir / "real";
  ASSERT_EQ(0, mkdir(real.c_str(), 0700));
  plantReport(real, "zavo-crash-20260101-000000-11.txt", "in the real folder");
  const std::string linked = dir / "linked";
  ASSERT_EQ(0, symlink(real.c_str(), linked.c_str()));
  UploadServer server(200);
  // The trailing slash matters because the system then resolves the link to the folder behind it,
  // so a check of the last path part alone would see a plain folder.
  for (const std::string& folder : {linked, linked + "/"}) {
    SCOPED_TRACE(folder);
    CrashUploadResult r{};
    EXPECT_EQ(CRASH_E_FOLDER, crash_rpt_upload_pending(widen(folder).c_str(), server.url().c_str(),
                                                       5000, 10000, &r));
    // Nothing may even be counted: the folder is refused before its files are looked at.
    EXPECT_EQ(0, r.found);
    CrashInstallInfo info = makeInfo(widen(folder));
    EXPECT_EQ(CRASH_E_FOLDER, crash_rpt_install(&info));
    EXPECT_EQ(0, crash_rpt_is_installed());
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(1u, listFiles(real).size());

  // Uploading only refuses a folder that others may write, while install repairs it, so the order
  // here is upload first and install second.
  ASSERT_EQ(0, chmod(real.c_str(), 0777));
  EXPECT_EQ(CRASH_E_FOLDER, crash_rpt_upload_pending(widen(real).c_str(), server.url().c_str(),
                                                     5000, 10000, nullptr));
  EXPECT_TRUE(server.requests().empty());
  CrashInstallInfo info = makeInfo(widen(real));
  ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
  struct stat st {};
  ASSERT_EQ(0, stat(real.c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH));
  char path[512];
  ASSERT_EQ(CRASH_OK, crash_rpt_write_report(0, path, sizeof(path)));
  EXPECT_EQ(0u, std::string(path).find(real + "/zavo-crash-"));
  EXPECT_EQ(CRASH_OK, crash_rpt_uninstall());
  // The planted report and the one just written; this install had no address to upload to.
  EXPECT_EQ(2u, listFiles(real).size());
}

// A folder of another user is neither read nor written, though nobody else
// may write it: its owner can plant files and links there at any time. Nor
// does install take rights away from it. As root the folder is made and
// given to another user; otherwise a folder the system owns stands in.
TEST(CrashUpload, AFolderOfAnotherUserIsNeitherReadNorWrittenWhateverItsMode) {
  TempDir dir;
  struct Case {
    std::string folder;
    bool planted;  // holds a report of this user
  };
  std::vector<Case> cases;
  if (geteuid() == 0) {
    for (mode_t mode : {0755, 0700, 0777}) {
      const std::string folder = dir / ("theirs-" + octal(mode));
      // The folder is made with 0700, filled, and only then given its final mode, because the
      // umask would cut the mode passed to mkdir. The change of owner comes last.
      ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
      plantReport(folder, "zavo-crash-20260101-000000-11.txt", "in another user's folder");
      ASSERT_EQ(0, chmod(folder.c_str(), mode));
      ASSERT_EQ(0, chown(folder.c_str(), 65534, 65534));
      cases.push_back({folder, true});
    }
  } else {
    for (const char* system : {"/", "/usr", "/etc"}) {
      struct stat st {};
      // Takes the first system folder that belongs to someone else and that neither its group nor
      // everyone may write, so the refusal can be due only to its owner. One such folder is
      // enough.
      if (stat(system, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != geteuid() &&
          (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        cases.push_back({system, false});
        break;
      }
    }
    if (cases.empty()) GTEST_SKIP() << "not root, and no folder of another user closed to others";
  }
  UploadServer server(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    struct stat before {};
    ASSERT_EQ(0, stat(c.folder.c_str(), &before));
    // Makes sure the folder really is another user's; otherwise the checks below would prove
    // nothing.
    ASSERT_NE(geteuid(), before.st_uid);
    CrashUploadResult r{};
    EXPECT_EQ(CRASH_E_FOLDER, crash_rpt_upload_pending(widen(c.folder).c_str(),
                                                       server.url().c_str(), 5000, 10000, &r));
    EXPECT_EQ(0, r.found);
    CrashInstallInfo info = makeInfo(widen(c.folder));
    EXPECT_EQ(CRASH_E_FOLDER, crash_rpt_install(&info));
    EXPECT_EQ(0, crash_rpt_is_installed());
    // Undoes an install that should have been refused, so that one failure does not spill over
    // into the next folder.
    if (crash_rpt_is_installed()) crash_rpt_uninstall();
    struct stat after {};
    ASSERT_EQ(0, stat(c.folder.c_str(), &after));
    EXPECT_EQ(before.st_mode, after.st_mode) << "install changed another user's folder";
    EXPECT_EQ(before.st_uid, after.st_uid);
    if (c.planted) {
      // The planted report is still there and nothing was added, so the folder was neither emptied
      // nor written to.
      EXPECT_EQ(std::vector<std::string>{"zavo-crash-20260101-000000-11.txt"}, listFiles(c.folder));
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

// A folder of ours that its group or everyone may write is not read, and
// install takes each of those rights away before it writes there.
TEST(CrashUpload, AFolderOpenToItsGroupOrToEveryoneIsNotReadAndIsClosedByInstall) {
  TempDir dir;
  UploadServer server(200);
  // Covers the group and everyone separately: 0720 and 0702 grant just the write right, 0770 and
  // 0707 all rights, while 0775 and 0757 open the folder to one of them and leave the other
  // reading.
  for (mode_t mode : {0770, 0720, 0707, 0702, 0775, 0757}) {
    const std::string folder = dir / ("open-" + octal(mode));
    SCOPED_TRACE(folder);
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    plantReport(folder, "zavo-crash-20260101-000000-11.txt", "in an open folder");
    // Set through chmod because the umask could strip the very write bits under test from mkdir.
    ASSERT_EQ(0, chmod(folder.c_str(), mode));
    CrashUploadResult r{};
    EXPECT_EQ(CRASH_E_FOLDER, crash_rpt_upload_pending(widen(folder).c_str(), server.url().c_str(),
                                                       5000, 10000, &r));
    EXPECT_EQ(0, r.found);
    EXPECT_EQ(1u, listFiles(folder).size());
    CrashInstallInfo info = makeInfo(widen(folder));
    ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
    EXPECT_EQ(CRASH_OK, crash_rpt_uninstall());
    struct stat st {};
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    // Only the write bits of group and others are checked; what install does with the remaining
    // bits is left open.
    EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(CrashUpload, InstallUploadsWhatAnEarlierRunLeft) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "left by the last run");
  UploadServer server(200);
  // An address together with a priority of 3 makes install send pending reports by itself. It
  // returns before they are sent, so the test has to wait.
  CrashInstallInfo info = makeInfo(dir.wide(), server.url(), 3);
  ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
  // Uninstalling stops a running upload, so the folder must be empty first.
  waitUntil([&] { return listFiles(dir.path()).empty(); });
  ASSERT_EQ(CRASH_OK, crash_rpt_uninstall());
  auto reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_NE(std::string::npos, reqs[0].body.find("left by the last run"));
  EXPECT_TRUE(listFiles(dir.path()).empty());
}

TEST(CrashUpload, UninstallStopsAnUploadThatHangs) {
  TempDir dir;
  plantReport(dir.path(), "zavo-crash-20260101-000000-11.txt", "stays");
  // This server takes the request and does not answer, which leaves the upload waiting for a
  // reply.
  UploadServer server(0);
  CrashInstallInfo info = makeInfo(dir.wide(), server.url(), 3);
  ASSERT_EQ(CRASH_OK, crash_rpt_install(&info));
  // Waits until the request has arrived, so that uninstall meets an upload in progress and not one
  // that has yet to begin.
  waitUntil([&] { return !server.requests().empty(); });
  ASSERT_EQ(1u, server.requests().size());
  auto t0 = Clock::now();
  ASSERT_EQ(CRASH_OK, crash_rpt_uninstall());
  // The transfer limit is a minute; stopping must not wait for it.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
  // No 2xx reply came, so the report must stay for a later run.
  EXPECT_EQ(1u, listFiles(dir.path()).size());
}

}  // namespace
