// The programs Update and Tidvar as real processes: exit codes, the watch
// over the client, second instances and the silent removal.
#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>

#include <climits>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Wait.h"
#include "TidvarFixture.h"
#include "UpdateFixture.h"
#include "basetool/Misc.h"

extern char** environ;

using namespace setup_test;

namespace {

const std::string kBin = ZAVO_BIN_DIR;

pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit code, or -1 when it did not end in time (it is then killed).
int WaitExit(pid_t pid, int timeoutMs = 20000) {
  int status = 0;
  if (zavo_test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs))
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

bool StillRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

template <class Cond>
bool WaitFor(Cond cond, int timeoutMs = 20000) {
  return zavo_test::WaitUntil(cond, timeoutMs);
}

class Programs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new UpdateWorld();
    ASSERT_TRUE(world->Start("setup-programs-"));
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  static UpdateWorld* world;
};
UpdateWorld* Programs::world = nullptr;

TEST_F(Programs, UpdateEndsWhenTheClientEndsAndAnswersASecondInstance) {
  EXPECT_EQ(WaitExit(Spawn(kBin + "/Update", {})), 0);  // empty command line

  ASSERT_TRUE(
      basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(world->install + "/Zavo"), 0));
  char resolved[PATH_MAX];
  ASSERT_TRUE(realpath((world->install + "/Zavo").c_str(), resolved));
  const std::wstring client = basetool::Utf8ToUnicode(resolved);
  ASSERT_TRUE(WaitFor([&] { return !basetool::CMisc::FindProcessesByPath(client).empty(); }));

  zavo_peer::Reply same;
  same.body = world->VersionReply(1, world->peer.Url("/pkg/x.exe"), "\"versionNo\":\"1.0.0.9\"");
  world->peer.server->setReply("/c/getCurVersion.action", same);
  world->peer.server->clearRequests();
  pid_t first = Spawn(kBin + "/Update", {"update_manual"});
  ASSERT_GT(first, 0);
  // It checked and now shows the up-to-date page.
  ASSERT_TRUE(world->peer.server->waitForRequests(1, 20000));
  // It must not end by itself meanwhile: this waits the whole time on purpose.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(StillRunning(first));

  EXPECT_EQ(WaitExit(Spawn(kBin + "/Update", {"update_start"})), 1);
  EXPECT_TRUE(StillRunning(first));

  for (DWORD pid : basetool::CMisc::FindProcessesByPath(client))
    kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_EQ(WaitExit(first), 1);
}

// The client exits while a silent download runs: the updater ends with it
// (its watch over the client), leaving its partial file behind; the next
// start removes it before it downloads again.
TEST_F(Programs, ThePartialFileOfAnUpdaterEndedMidDownloadGoesAtTheNextStart) {
  auto partials = [&] {
    std::vector<std::string> names;
    if (DIR* d = opendir(world->orbo.c_str())) {
      while (dirent* e = readdir(d))
        if (strstr(e->d_name, ".download.")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  };
  RemoveTree(world->orbo);
  DeleteMachineValue(L"SilenceUpdate");
  world->Serve(2);
  // The first part of the package, then nothing while the test runs.
  const std::string package = world->package + "#" + std::string(4000, 'q') + "\n";
  zavo_peer::Reply held;
  held.pieces = {package.substr(0, 1000), package.substr(1000)};
  held.pieceDelayMs = 120000;
  held.contentType = "application/octet-stream";
  zavo_peer::Reply version;
  version.body = world->VersionReply(2, world->peer.Url("/pkg/ZavoSetup-1.0.0.10.exe"),
                                     "\"versionSize\":" + std::to_string(package.size()) +
                                         ",\"versionSha256\":\"" + Sha256Hex(package) + "\"");
  world->peer.server->setReply("/c/getCurVersion.action", version);
  world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", held);

  ASSERT_TRUE(
      basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(world->install + "/Zavo"), 0));
  char resolved[PATH_MAX];
  ASSERT_TRUE(realpath((world->install + "/Zavo").c_str(), resolved));
  const std::wstring client = basetool::Utf8ToUnicode(resolved);
  ASSERT_TRUE(WaitFor([&] { return !basetool::CMisc::FindProcessesByPath(client).empty(); }));
  pid_t updater = Spawn(kBin + "/Update", {"update_start"});
  ASSERT_GT(updater, 0);
  ASSERT_TRUE(WaitFor([&] { return partials().size() == 1; })) << "no download began";
  const std::vector<std::string> left = partials();
  for (DWORD pid : basetool::CMisc::FindProcessesByPath(client))
    kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_EQ(WaitExit(updater), 1);  // ended with the client, mid-download
  EXPECT_EQ(partials(), left);

  // The next start, the package whole this time.
  zavo_peer::Reply whole;
  whole.body = package;
  whole.contentType = "application/octet-stream";
  world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", whole);
  EXPECT_EQ(WaitExit(Spawn(kBin + "/Update", {"update_start"})), 0);
  EXPECT_EQ(ReadFile(world->StoredPackage()), package);
  EXPECT_EQ(partials(), std::vector<std::string>());
  const std::string log = ReadFile(world->orbo + "/update.log");
  EXPECT_NE(log.find("删除未完成的下载 " + left[0]), std::string::npos) << log;
  DeleteMachineValue(L"SilenceUpdate");
}

TEST_F(Programs, TidvarSecondInstanceAndSilentRemoval) {
  TidvarWorld tw;
  ASSERT_TRUE(tw.Start("tidvar-programs-"));
  tw.Install();
  // The uninstaller runs from the installation it removes.
  ASSERT_EQ(system(("cp '" + kBin + "/Tidvar' '" + tw.install + "/Tidvar' && chmod 0755 '" +
                    tw.install + "/Tidvar'")
                       .c_str()),
            0);

  pid_t first = Spawn(tw.install + "/Tidvar", {});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return FindWindowW(nullptr, L"Zavo互动娱乐卸载程序") != nullptr; }));
  EXPECT_EQ(WaitExit(Spawn(tw.install + "/Tidvar", {"tidvar_silence"})), 1);
  EXPECT_TRUE(tw.Untouched());
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);

  EXPECT_EQ(WaitExit(Spawn(tw.install + "/Tidvar", {"tidvar_silence"})), 0);
  EXPECT_FALSE(Exists(tw.install));
  EXPECT_EQ(ReadFile(tw.sibling + "/keep.txt"), "sibling");
  EXPECT_EQ(ReadFile(tw.outside + "/target.txt"), "target");
  EXPECT_TRUE(Exists(tw.userData + "/settings.ini"));  // kept: "tidvar_silence" came first
  const std::string log = ReadFile(tw.userData + "/tidvar.log");
  EXPECT_NE(log.find("卸载完成"), std::string::npos) << log;

  // A copy outside the installation removes nothing.
  tw.Install();
  ASSERT_EQ(system(("cp '" + kBin + "/Tidvar' '" + tw.outside + "/Tidvar' && chmod 0755 '" +
                    tw.outside + "/Tidvar'")
                       .c_str()),
            0);
  EXPECT_EQ(WaitExit(Spawn(tw.outside + "/Tidvar", {"x", "TIDVAR_SILENCE"})), 0);
  EXPECT_TRUE(tw.Untouched());
}

// Replies nested far deeper than the reader allows: both programs read them
// as failed requests and end normally (never an abort), the uninstaller
// after the removal, which it still reports in its log.
TEST_F(Programs, DeepRepliesEndBothProgramsNormally) {
  const std::string deep =
      "{\"code\":\"000000\",\"obj\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
  zavo_peer::Reply reply;
  reply.body = deep;
  UpdateWorld uw;  // folders and peer of its own: other tests move the environment
  ASSERT_TRUE(uw.Start("update-deep-"));
  uw.peer.server->setReply("/c/getCurVersion.action", reply);
  EXPECT_EQ(WaitExit(Spawn(kBin + "/Update", {"update_start"})), 0);
  EXPECT_EQ(uw.peer.server->requests().size(), 1u);
  const std::string updateLog = ReadFile(uw.orbo + "/update.log");
  EXPECT_NE(updateLog.find("http response parse fail"), std::string::npos) << updateLog;

  TidvarWorld tw;
  ASSERT_TRUE(tw.Start("tidvar-deep-"));
  tw.Install();
  tw.peer.server->setReply("/c/spread.action", reply);
  ASSERT_EQ(system(("cp '" + kBin + "/Tidvar' '" + tw.install + "/Tidvar' && chmod 0755 '" +
                    tw.install + "/Tidvar'")
                       .c_str()),
            0);
  EXPECT_EQ(WaitExit(Spawn(tw.install + "/Tidvar", {"tidvar_silence"})), 0);
  EXPECT_FALSE(Exists(tw.install));
  const std::string log = ReadFile(tw.userData + "/tidvar.log");
  EXPECT_NE(log.find("http response parse fail"), std::string::npos) << log;
  EXPECT_NE(log.find("卸载完成"), std::string::npos) << log;
}

// A link put in place of the machine data's "Zavo" folder: the silent
// uninstaller neither deletes nor writes its log through it.
TEST_F(Programs, TidvarFollowsNoLinkAboveItsDataFolder) {
  TidvarWorld tw;
  ASSERT_TRUE(tw.Start("tidvar-link-"));
  tw.Install();
  const std::string victim = tw.root + "/victim";
  const std::string zavo = tw.root + "/machine/ProgramData/Zavo";
  MakeDirs(victim + "/orbo", 0700);
  WriteFile(victim + "/orbo/precious.txt", "precious");
  ASSERT_EQ(system(("rm -rf '" + zavo + "'").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), zavo.c_str()), 0);
  ASSERT_EQ(system(("cp '" + kBin + "/Tidvar' '" + tw.install + "/Tidvar' && chmod 0755 '" +
                    tw.install + "/Tidvar'")
                       .c_str()),
            0);
  // Not "tidvar_silence" first: the user data are to be deleted.
  EXPECT_EQ(WaitExit(Spawn(tw.install + "/Tidvar", {"all", "tidvar_silence"})), 0);
  EXPECT_FALSE(Exists(tw.install));
  EXPECT_EQ(ReadFile(victim + "/orbo/precious.txt"), "precious");
  EXPECT_FALSE(Exists(victim + "/orbo/tidvar.log"));
  unlink(zavo.c_str());
}

}  // namespace
