// The updater's worker against the HTTPS platform peer, real files and real
// processes: the version check, the package check before anything runs, the
// installation run and the watch over the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Wait.h"
#include "Update.h"
#include "UpdateFixture.h"
#include "basetool/LogFile.h"
#include "basetool/Misc.h"

using namespace setup_test;

namespace {

// The longest a started helper may take to start or end (a bound, no timing).
constexpr int kLifeMs = 30000;

// The names of the files made or written in a folder from the watch's start
// to now: the kernel queues each event as the call happens, so what the
// watch holds once a download returned is all the download did there.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder)
      : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        m_watching(m_fd >= 0 && inotify_add_watch(m_fd, folder.c_str(),
                                                  IN_CREATE | IN_MODIFY | IN_MOVED_TO) >= 0) {}
  ~FolderWatch() {
    if (m_fd >= 0) close(m_fd);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  bool Watching() const { return m_watching; }
  std::vector<std::string> Touched() {
    std::vector<std::string> names;
    alignas(struct inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(m_fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(at);
        if (e->mask & IN_Q_OVERFLOW) names.push_back("(more than the queue holds)");
        if (e->len > 0) names.push_back(e->name);
        at += sizeof(struct inotify_event) + e->len;
      }
    }
    return names;
  }

 private:
  int m_fd;
  bool m_watching;
};

class UpdateCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new UpdateWorld();
    ASSERT_TRUE(world->Start("update-core-"));
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  void SetUp() override {
    RemoveTree(world->orbo);
    unlink((world->root + "/package-ran").c_str());
    SetMachineValue(L"DisplayVersion", L"1.0.0.9");
    DeleteMachineValue(L"SilenceUpdate");
    for (const wchar_t* bound :
         {L"UpdateMaxPackageBytes", L"UpdateMinBytesPerSecond", L"UpdateSlowSeconds"})
      DeleteMachineValue(bound);
  }
  // The names in the package folder, sorted.
  static std::vector<std::string> Listing() {
    std::vector<std::string> names;
    if (DIR* d = opendir(world->orbo.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // How often the host was asked for the package.
  static size_t PackageRequests() {
    size_t n = 0;
    for (const zavo_peer::RecordedRequest& r : world->peer.server->requests())
      n += r.path == "/pkg/ZavoSetup-1.0.0.10.exe";
    return n;
  }
  static std::string OpenLog(const char* name) {
    const std::string log = world->root + "/" + name;
    unlink(log.c_str());
    EXPECT_TRUE(basetool::CLogFile::Instance().Open(basetool::Utf8ToUnicode(log).c_str()));
    return log;
  }
  static UpdateWorld* world;
};
UpdateWorld* UpdateCore::world = nullptr;

TEST(UpdateVersion, IsNewerComparesNumberByNumber) {
  struct Case {
    const wchar_t* installed;
    const wchar_t* server;
    bool newer;
  } cases[] = {{L"1.0.0.9", L"1.0.0.10", true}, {L"1.0.0.10", L"1.0.0.10", false},
               {L"1.0", L"1.0.0.1", true},      {L"1.0.0.10", L"1.0.0.9", false},
               {L"2.0.0.0", L"1.9.9.9", false}, {L"1.2.3.4", L"1.3.0.0", true}};
  for (const Case& c : cases)
    EXPECT_EQ(CUpdate::IsNewer(c.installed, c.server), c.newer) << c.installed;
}

TEST(UpdateVersion, PackageNameStaysInItsFolder) {
  struct Case {
    const wchar_t* url;
    const wchar_t* name;
  } cases[] = {{L"https://h/a/ZavoSetup.exe", L"ZavoSetup.exe"},
               {L"https://h/a/ZavoSetup.exe?x=/../../evil#f", L"ZavoSetup.exe"},
               {L"https://h/a/..", L"update_package"},
               {L"https://h/a/", L"update_package"},
               {L"https://h/a/.hidden", L"update_package"},
               {L"https://h/a/b%2F..", L"update_package"},
               {L"https://h/a/x?/..", L"x"}};
  for (const Case& c : cases) EXPECT_EQ(CUpdate::PackageName(c.url), c.name) << c.url;
}

TEST_F(UpdateCore, CheckReadsTheReplyAndRefusesIncompleteOnes) {
  world->Serve(1);
  CUpdate up;
  EXPECT_TRUE(up.HasNewVersion());
  EXPECT_EQ(up.GetType(), 1);
  EXPECT_EQ(up.GetServerVersion(), L"1.0.0.10");
  EXPECT_EQ(up.GetContent(), L"第一行{n}第二行{n}第三行");
  EXPECT_EQ(world->peer.server->requests().back().target, "/c/getCurVersion.action?status=1");

  // A reply longer than 4095 bytes is read whole.
  zavo_peer::Reply longReply;
  longReply.body = world->VersionReply(0, world->peer.Url("/pkg/ZavoSetup-1.0.0.10.exe"),
                                       "\"content\":\"" + std::string(5000, 'x') + "\"");
  ASSERT_GT(longReply.body.size(), 5000u);
  world->peer.server->setReply("/c/getCurVersion.action", longReply);
  CUpdate whole;
  EXPECT_TRUE(whole.HasNewVersion());
  EXPECT_EQ(whole.GetContent().size(), 5000u);

  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"wrong code", "{\"code\":\"100001\",\"msg\":\"no\",\"obj\":{}}"},
      {"empty url", world->VersionReply(1, "")},
      {"not json", "<html>"},
      {"same version", world->VersionReply(1, "https://h/p.exe", "\"versionNo\":\"1.0.0.9\"")},
      {"nested 1000 deep", "{\"code\":\"000000\",\"obj\":{\"type\":" + std::string(1000, '[') +
                               std::string(1000, ']') + "}}"},
      {"deep beside good keys",
       world->VersionReply(1, "https://h/p.exe",
                           "\"x\":" + std::string(100, '[') + std::string(100, ']'))},
      {"an array", "[" + world->VersionReply(1, "https://h/p.exe") + "]"},
      {"obj mistyped", "{\"code\":\"000000\",\"obj\":\"1.0.0.10\"}"},
      {"cut short", world->VersionReply(1, "https://h/p.exe").substr(0, 60)},
  };
  for (const Case& c : cases) {
    zavo_peer::Reply r;
    r.body = c.body;
    world->peer.server->setReply("/c/getCurVersion.action", r);
    CUpdate u;
    EXPECT_FALSE(u.HasNewVersion()) << c.what;
  }
  world->Serve(1);
  DeleteMachineValue(L"DisplayVersion");
  CUpdate noVersion;
  EXPECT_FALSE(noVersion.HasNewVersion());
}

TEST_F(UpdateCore, CheckedPackageIsStoredAndRunWithUpdateSilence) {
  world->Serve(2);
  CUpdate up;
  ASSERT_TRUE(up.HasNewVersion());
  ASSERT_TRUE(up.DownloadSilently());
  EXPECT_EQ(basetool::UnicodeToUtf8(up.GetPackagePath()), world->StoredPackage());
  EXPECT_EQ(ReadFile(world->StoredPackage()), world->package);
  struct stat st;
  ASSERT_EQ(stat(world->StoredPackage().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(world->orbo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(world->PackageRan());
  ASSERT_TRUE(up.Setup());
  EXPECT_EQ(world->PackageArgs(), world->StoredPackage() + "\nupdate_silence\n");

  // A stored file that no longer matches the reply never runs and is deleted.
  unlink((world->root + "/package-ran").c_str());
  WriteFile(world->StoredPackage(), world->package + "# changed\n", 0700);
  EXPECT_FALSE(up.Setup());
  EXPECT_FALSE(world->PackageRan());
  EXPECT_FALSE(Exists(world->StoredPackage()));
}

// A checked package that cannot start installed nothing: the failure is
// logged and returned, never "done".
TEST_F(UpdateCore, APackageThatDoesNotStartIsAFailureNotDone) {
  const std::string kept = world->package;
  world->package = "#!/nonexistent/zavo-interpreter\n";
  world->Serve(2);
  const std::string log = world->root + "/update-start.log";
  ASSERT_TRUE(basetool::CLogFile::Instance().Open(basetool::Utf8ToUnicode(log).c_str()));
  CUpdate up;
  ASSERT_TRUE(up.HasNewVersion());
  ASSERT_TRUE(up.DownloadSilently());
  EXPECT_FALSE(up.Setup());
  const std::string text = ReadFile(log);
  EXPECT_EQ(std::string::npos, text.find("安装已经完成")) << text;
  EXPECT_NE(std::string::npos, text.find("安装程序未能启动")) << text;
  world->package = kept;
  world->Serve(2);
  // A package that starts is still done.
  CUpdate good;
  ASSERT_TRUE(good.HasNewVersion());
  ASSERT_TRUE(good.DownloadSilently());
  EXPECT_TRUE(good.Setup());
  EXPECT_TRUE(world->PackageRan());
  EXPECT_NE(std::string::npos, ReadFile(log).find("安装已经完成"));
}

TEST_F(UpdateCore, RefusedPackagesNeverRunAndLeaveNothing) {
  const int port = world->peer.server->port();
  zavo_peer::Reply redirect;
  redirect.status = 302;
  redirect.headers.push_back(
      {"Location", "http://127.0.0.1:" + std::to_string(port) + "/pkg/ZavoSetup-1.0.0.10.exe"});
  world->peer.server->setReply("/pkg/redirect.exe", redirect);
  zavo_peer::Reply longer;
  longer.body = world->package + "tail";
  world->peer.server->setReply("/pkg/longer.exe", longer);
  zavo_peer::Reply cut;
  cut.body = world->package.substr(0, 10);
  cut.declaredLength = static_cast<long long>(world->package.size());
  world->peer.server->setReply("/pkg/cut.exe", cut);
  const std::string good = world->peer.Url("/pkg/ZavoSetup-1.0.0.10.exe");
  struct Case {
    const char* what;
    std::string extra;
    bool withCheck;
  } cases[] = {
      {"digest mismatch", "\"versionSha256\":\"" + std::string(64, 'a') + "\"", true},
      {"size mismatch", "\"versionSize\":" + std::to_string(world->package.size() + 1), true},
      {"keys missing", "", false},
      {"digest not hex", "\"versionSha256\":\"xyz\"", true},
      {"http url",
       "\"versionUrl\":\"http://127.0.0.1:" + std::to_string(port) +
           "/pkg/ZavoSetup-1.0.0.10.exe\"",
       true},
      {"redirect to http", "\"versionUrl\":\"" + world->peer.Url("/pkg/redirect.exe") + "\"", true},
      {"longer body", "\"versionUrl\":\"" + world->peer.Url("/pkg/longer.exe") + "\"", true},
      {"cut short", "\"versionUrl\":\"" + world->peer.Url("/pkg/cut.exe") + "\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(world->orbo);
    zavo_peer::Reply version;
    version.body = world->VersionReply(2, good, c.extra, c.withCheck);
    world->peer.server->setReply("/c/getCurVersion.action", version);
    zavo_peer::Reply pkg;
    pkg.body = world->package;
    world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", pkg);
    CUpdate up;
    ASSERT_TRUE(up.HasNewVersion());
    EXPECT_FALSE(up.DownloadSilently());
    EXPECT_FALSE(up.Setup());
    EXPECT_FALSE(world->PackageRan());
    // Nothing stays in the folder: no package, no partial file.
    std::string listing;
    FILE* p = popen(("ls -A '" + world->orbo + "' 2>/dev/null").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) listing += buf;
    if (p) pclose(p);
    EXPECT_EQ(listing, "");
  }
}

// The size the reply announces bounds the download itself, not only the
// check after it: a body announced with any other length is refused at its
// first bytes, before a file is made, so a host cannot have the package's
// folder filled with what the check would throw away.
TEST_F(UpdateCore, APackageOfAnotherLengthIsRefusedBeforeAnythingIsWritten) {
  const std::string& package = world->package;
  struct Case {
    const char* what;
    std::string body;
    long long declared;  // >= 0: the Content-Length, whatever the body holds
    bool stored;
  } cases[] = {
      {"the announced length", package, -1, true},
      {"one byte more", package + "#", -1, false},
      {"one byte less", package.substr(0, package.size() - 1), -1, false},
      {"a gigabyte announced", package, 1LL << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(world->orbo);
    MakeDirs(world->orbo);
    world->Serve(2);
    zavo_peer::Reply pkg;
    pkg.body = c.body;
    pkg.declaredLength = c.declared;
    pkg.contentType = "application/octet-stream";
    world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", pkg);
    CUpdate up;
    ASSERT_TRUE(up.HasNewVersion());
    FolderWatch watch(world->orbo);
    ASSERT_TRUE(watch.Watching());
    EXPECT_EQ(up.DownloadSilently(), c.stored);
    // The host was asked: the refusal came from the transfer.
    EXPECT_EQ(world->peer.server->requests().back().target, "/pkg/ZavoSetup-1.0.0.10.exe");
    const std::vector<std::string> touched = watch.Touched();
    if (c.stored) {
      EXPECT_FALSE(touched.empty()) << "the watch sees no download";
      EXPECT_EQ(ReadFile(world->StoredPackage()), package);
    } else {
      std::string names;
      for (const std::string& name : touched) names += name + " ";
      EXPECT_TRUE(touched.empty()) << "written: " << names;
      EXPECT_FALSE(Exists(world->StoredPackage()));
    }
  }
}

// The announced size is bounded by a setting of the installation key: a
// larger package is refused before the host is asked for it, so nothing is
// sized or written on disk.
TEST_F(UpdateCore, AnnouncedSizeAboveTheBoundFetchesNothing) {
  const int64_t size = static_cast<int64_t>(world->package.size());
  struct Case {
    const char* what;
    int64_t announced;  // versionSize
    DWORD bound;        // UpdateMaxPackageBytes, 0: not set (the default)
    bool fetched;
  } cases[] = {
      {"a tebibyte against the default bound", 1LL << 40, 0, false},
      {"just above the default bound", (512LL << 20) + 1, 0, false},
      {"one byte above a set bound", size, static_cast<DWORD>(size - 1), false},
      {"at a set bound", size, static_cast<DWORD>(size), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(world->orbo);
    MakeDirs(world->orbo);
    if (c.bound)
      SetMachineNumber(L"UpdateMaxPackageBytes", c.bound);
    else
      DeleteMachineValue(L"UpdateMaxPackageBytes");
    world->Serve(2, "\"versionSize\":" + std::to_string(c.announced));
    const std::string log = OpenLog("update-size.log");
    CUpdate up;
    ASSERT_TRUE(up.HasNewVersion());
    const size_t asked = PackageRequests();
    FolderWatch watch(world->orbo);
    ASSERT_TRUE(watch.Watching());
    EXPECT_EQ(up.DownloadSilently(), c.fetched);
    EXPECT_EQ(PackageRequests(), asked + (c.fetched ? 1 : 0));
    const std::string text = ReadFile(log);
    if (c.fetched) {
      EXPECT_EQ(ReadFile(world->StoredPackage()), world->package);
      EXPECT_EQ(text.find("更新包过大"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(watch.Touched().empty());
      EXPECT_TRUE(Listing().empty());
      EXPECT_NE(text.find("更新包过大，不下载：versionSize " + std::to_string(c.announced)),
                std::string::npos)
          << text;
    }
  }
}

// A host that keeps a download alive with a trickle is given up once the
// rate stays under the set minimum for the set window (small here, a minute
// by default), and the partial file goes with it.
TEST_F(UpdateCore, ATrickleIsGivenUpAndLeavesNoPartialFile) {
  const std::string kept = world->package;
  world->package += "#" + std::string(3000, 'p') + "\n";
  SetMachineNumber(L"UpdateMinBytesPerSecond", 1u << 20);
  SetMachineNumber(L"UpdateSlowSeconds", 1);
  // A healthy download clears the same rule.
  world->Serve(2);
  {
    CUpdate up;
    ASSERT_TRUE(up.HasNewVersion());
    EXPECT_TRUE(up.DownloadSilently());
    EXPECT_EQ(ReadFile(world->StoredPackage()), world->package);
  }
  RemoveTree(world->orbo);
  MakeDirs(world->orbo);
  // One byte every 20 ms: a minute for the whole package, far less than a
  // mebibyte a second.
  zavo_peer::Reply trickle;
  trickle.body = world->package;
  trickle.trickleMs = 20;
  trickle.contentType = "application/octet-stream";
  world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", trickle);
  const std::string log = OpenLog("update-trickle.log");
  CUpdate up;
  ASSERT_TRUE(up.HasNewVersion());
  FolderWatch watch(world->orbo);
  ASSERT_TRUE(watch.Watching());
  EXPECT_FALSE(up.DownloadSilently());
  // The download had begun writing its partial file, which is gone now.
  std::string partial;
  for (const std::string& name : watch.Touched())
    if (name.find(".download.") != std::string::npos) partial = name;
  EXPECT_NE(partial, "") << "the watch saw no partial file";
  EXPECT_TRUE(Listing().empty());
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("下载过慢，已放弃：1 秒内每秒不足 1048576 字节"), std::string::npos) << text;
  world->package = kept;
}

// A rate above the set minimum still has to move the progress by a percent
// each window: 200 bytes a second for 40 KB (three minutes and more) is a
// bar that stands still, and is given up within a window or two.
TEST_F(UpdateCore, ATrickleAboveTheMinimumThatStallsTheProgressIsGivenUp) {
  const std::string kept = world->package;
  world->package += "#" + std::string(40000, 'p') + "\n";
  SetMachineNumber(L"UpdateMinBytesPerSecond", 1);
  SetMachineNumber(L"UpdateSlowSeconds", 1);
  world->Serve(2);
  zavo_peer::Reply trickle;
  trickle.body = world->package;
  trickle.trickleMs = 5;
  trickle.contentType = "application/octet-stream";
  world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", trickle);
  const std::string log = OpenLog("update-progress.log");
  CUpdate up;
  ASSERT_TRUE(up.HasNewVersion());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(up.DownloadSilently());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_TRUE(Listing().empty());
  const std::string text = ReadFile(log);
  const std::string rule =
      "下载过慢，已放弃：1 秒内每秒不足 " + std::to_string(world->package.size() / 100) + " 字节";
  EXPECT_NE(text.find(rule), std::string::npos) << text;
  world->package = kept;
}

// The whole download's bound leaves a window's slack past what the minimum
// rate would take: a host that pauses for less than a window and then sends
// the rest at once is no trickle. With a mebibyte a second as the minimum
// the package needs no whole second, so only the window and the second more
// (4 s in all) cover the pause of 1.5 s.
TEST_F(UpdateCore, APauseShorterThanTheWindowIsNoTrickle) {
  const std::string kept = world->package;
  world->package += "#" + std::string(20000, 'p') + "\n";
  SetMachineNumber(L"UpdateMinBytesPerSecond", 1u << 20);
  SetMachineNumber(L"UpdateSlowSeconds", 3);
  world->Serve(2);
  zavo_peer::Reply paused;
  paused.pieces = {world->package.substr(0, 1), world->package.substr(1)};
  paused.pieceDelayMs = 1500;
  paused.contentType = "application/octet-stream";
  world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", paused);
  const std::string log = OpenLog("update-paused.log");
  CUpdate up;
  ASSERT_TRUE(up.HasNewVersion());
  EXPECT_TRUE(up.DownloadSilently()) << ReadFile(log);
  EXPECT_TRUE(ReadFile(world->StoredPackage()) == world->package) << "the stored package differs";
  EXPECT_EQ(ReadFile(log).find("下载过慢"), std::string::npos) << ReadFile(log);
  world->package = kept;
}

// Values past their ranges count as the nearest end, and the log says so;
// the rate a download must keep grows with the package.
TEST_F(UpdateCore, DownloadBoundsOutOfRangeAreHeldToTheirRanges) {
  const std::string log = OpenLog("update-bounds.log");
  for (const wchar_t* name :
       {L"UpdateMaxPackageBytes", L"UpdateMinBytesPerSecond", L"UpdateSlowSeconds"})
    SetMachineNumber(name, 0xFFFFFFFFu);
  CUpdate::DownloadBounds b = CUpdate::ReadDownloadBounds();
  EXPECT_EQ(b.maxPackageBytes, 2LL << 30);
  EXPECT_EQ(b.minBytesPerS, 1L << 20);
  EXPECT_EQ(b.slowWindowS, 3600);
  const std::string text = ReadFile(log);
  for (const char* line :
       {"设置 UpdateMaxPackageBytes=4294967295 超出范围 1-2147483648，按 2147483648 计",
        "设置 UpdateMinBytesPerSecond=4294967295 超出范围 1-1048576，按 1048576 计",
        "设置 UpdateSlowSeconds=4294967295 超出范围 1-3600，按 3600 计"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // In range: taken as set, nothing logged.
  SetMachineNumber(L"UpdateSlowSeconds", 30);
  EXPECT_EQ(CUpdate::ReadDownloadBounds().slowWindowS, 30);
  EXPECT_EQ(ReadFile(log).find("UpdateSlowSeconds=30"), std::string::npos);

  CUpdate::DownloadBounds d;  // 1024 bytes a second, a minute
  EXPECT_EQ(CUpdate::MinBytesPerSFor(d, 1 << 20), 1024);
  EXPECT_EQ(CUpdate::MinBytesPerSFor(d, 512LL << 20), 89479);  // a percent a minute
}

// Partial files that a download ended from outside left behind (the
// updater ends with the client) go before the next download starts: ours
// only, by their name, as files, in the package folder itself.
TEST_F(UpdateCore, PartialFilesLeftBehindGoBeforeTheNextDownload) {
  MakeDirs(world->orbo);
  const std::string victim = world->root + "/victim.txt";
  WriteFile(victim, "victim");
  auto guid = [] { return basetool::UnicodeToUtf8(basetool::CMisc::NewGuidText()); };
  struct Entry {
    std::string name;
    char kind;  // 'f' file, 'l' link to the victim, 'd' folder with a file in it
    bool removed;
  } entries[] = {
      {"ZavoSetup-1.0.0.10.exe.download." + guid(), 'f', true},
      {"ZavoSetup-1.0.0.8.exe.download." + guid(), 'f', true},
      {"update_package.download." + guid(), 'f', true},
      {"ZavoSetup-1.0.0.9.exe", 'f', false},
      {"update.log", 'f', false},
      {"notes.download.txt", 'f', false},
      {"x.download.{not-a-guid}", 'f', false},
      {"x.download.{0123456g-89ab-cdef-0123-456789abcdef}", 'f', false},  // not hex
      {"x.download.{01234567_89ab-cdef-0123-456789abcdef}", 'f', false},  // not a GUID's dash
      {"x.download." + guid() + ".bak", 'f', false},
      {".download." + guid(), 'f', false},
      {"link.download." + guid(), 'l', false},
      {"folder.download." + guid(), 'd', false},
  };
  for (const Entry& e : entries) {
    const std::string path = world->orbo + "/" + e.name;
    if (e.kind == 'f') {
      WriteFile(path, "partial", 0600);
    } else if (e.kind == 'l') {
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    } else {
      MakeDirs(path);
      WriteFile(path + "/inner.download." + guid(), "inner", 0600);
    }
  }
  // One as large as a hostile announcement made it.
  const std::string big = world->orbo + "/" + entries[0].name;
  ASSERT_EQ(truncate(big.c_str(), 8LL << 30), 0);

  world->Serve(2);
  CUpdate up;
  ASSERT_TRUE(up.HasNewVersion());
  ASSERT_TRUE(up.DownloadSilently());
  std::vector<std::string> expected = {"ZavoSetup-1.0.0.10.exe"};
  for (const Entry& e : entries)
    if (!e.removed) expected.push_back(e.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(), expected);
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_EQ(ReadFile(world->StoredPackage()), world->package);
  for (const Entry& e : entries)
    if (e.kind == 'd') {
      std::vector<std::string> inner;
      if (DIR* d = opendir((world->orbo + "/" + e.name).c_str())) {
        while (dirent* x = readdir(d)) inner.push_back(x->d_name);
        closedir(d);
      }
      EXPECT_EQ(inner.size(), 3u) << "the folder's file stays";
    }
}

TEST_F(UpdateCore, FolderWritableByOthersFetchesNothing) {
  world->Serve(2);
  MakeDirs(world->orbo);
  chmod(world->orbo.c_str(), 0777);
  size_t before = world->peer.server->requestCount();
  CUpdate up;
  ASSERT_TRUE(up.HasNewVersion());
  EXPECT_FALSE(up.DownloadSilently());
  EXPECT_EQ(world->peer.server->requestCount(), before + 1);  // the check only
  chmod(world->orbo.c_str(), 0700);
}

TEST_F(UpdateCore, WatchAndEndTheInstallationsClientOnly) {
  const std::string decoyDir = world->root + "/elsewhere";
  MakeDirs(decoyDir);
  ASSERT_EQ(system(("cp /bin/sleep '" + decoyDir + "/Zavo'").c_str()), 0);
  ASSERT_TRUE(
      basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(world->install + "/Zavo"), 0));
  ASSERT_TRUE(basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(decoyDir + "/Zavo"), 0));
  CUpdate up;
  auto clientRuns = [&] { return !basetool::CMisc::FindProcessesByPath(up.ClientPath()).empty(); };
  // Started is not yet running as the client: on a busy machine the new
  // process may take seconds to become the program, and a watch started
  // before finds no client to watch. These waits bound a start and an end,
  // they do not time them.
  ASSERT_TRUE(zavo_test::WaitUntil(clientRuns, kLifeMs)) << "the client did not start";
  std::vector<DWORD> decoys;
  ASSERT_TRUE(zavo_test::WaitUntil(
      [&] {
        decoys = basetool::CMisc::FindProcessesByPath(basetool::Utf8ToUnicode(decoyDir + "/Zavo"));
        return !decoys.empty();
      },
      kLifeMs))
      << "the decoy did not start";
  ASSERT_EQ(decoys.size(), 1u);

  std::atomic<bool> exited{false};
  std::atomic<int> watched{-1};
  up.onClientExit = [&] { exited = true; };
  up.onWatching = [&](size_t n) { watched = static_cast<int>(n); };
  up.StartMonitor();
  // The watch looks for the client on its own thread, which on a busy
  // machine may start well after StartMonitor returns: the client ends only
  // once the watch holds it (one that ended before is not reported).
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return watched.load() >= 0; }, kLifeMs));
  EXPECT_EQ(watched.load(), 1);
  // Nothing may be reported while the client runs: this waits on purpose.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(exited.load());
  // The client ends: the watch reports it.
  auto clients = basetool::CMisc::FindProcessesByPath(up.ClientPath());
  ASSERT_EQ(clients.size(), 1u);
  kill(static_cast<pid_t>(clients[0]), SIGKILL);
  EXPECT_TRUE(zavo_test::WaitUntil([&] { return exited.load(); }, kLifeMs));
  up.StopMonitor();
  up.StopMonitor();  // twice is harmless

  // Ending the client for the update: the watch was stopped first, so
  // nothing reports it; the decoy lives on.
  ASSERT_TRUE(
      basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(world->install + "/Zavo"), 0));
  ASSERT_TRUE(zavo_test::WaitUntil(clientRuns, kLifeMs)) << "the client did not start";
  exited = false;
  up.StartMonitor();
  up.StopMonitor();
  EXPECT_EQ(up.EndClient(), 1);
  EXPECT_FALSE(exited.load());
  EXPECT_EQ(kill(static_cast<pid_t>(decoys[0]), 0), 0);
  kill(static_cast<pid_t>(decoys[0]), SIGKILL);
}

}  // namespace
