// The uninstaller's worker in a temporary root: the command-line rule, the
// installation check, the removal and its reports against real peers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "PrivateMounts.h"
#include "Wait.h"
#include "TidvarFixture.h"
#include "Tidvar.h"
#include "basetool/LogFile.h"
#include "basetool/Misc.h"
#include <limits.h>
#include <shlobj.h>

using namespace setup_test;

namespace {

// The tests share one TidvarWorld for the whole suite, and SetUp installs into it afresh before
// each test. A test may therefore destroy the installation, but what it changes elsewhere in the
// root (links, folder modes, environment variables) stays for the tests after it unless it is
// undone.
class TidvarCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new TidvarWorld();
    ASSERT_TRUE(world->Start("tidvar-core-"));
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  void SetUp() override { world->Install(); }
  // The fixture keeps its paths as UTF-8 strings while the worker takes wide ones, so paths go
  // through here on their way in.
  static std::wstring W(const std::string& s) { return basetool::Utf8ToUnicode(s); }
  static TidvarWorld* world;
};
TidvarWorld* TidvarCore::world = nullptr;

// The two flags follow different rules. Silent is found inside a longer word and in capitals, so
// "x_tidvar_silence_y" sets it. Keep needs the exact word right after the program name: "Tidvar
// other tidvar_silence" is silent, yet the user data go.
TEST(TidvarCommandLine, SilentAnywhereKeepOnlyAsExactFirstArgument) {
  struct Case {
    const wchar_t* line;
    bool silent, keep;
  } cases[] = {{L"Tidvar", false, false},
               {L"Tidvar tidvar_silence", true, true},
               {L"Tidvar other tidvar_silence", true, false},
               {L"Tidvar TIDVAR_SILENCE", true, false},
               {L"Tidvar x_tidvar_silence_y", true, false},
               {L"Tidvar tidvar_silence extra", true, true},
               {L"Tidvar silence", false, false}};
  for (const Case& c : cases) {
    TidvarCommand cmd = ParseTidvarCommand(c.line);
    EXPECT_EQ(cmd.silent, c.silent) << c.line;
    EXPECT_EQ(cmd.keepUserData, c.keep) << c.line;
  }
}

TEST_F(TidvarCore, ValidationTable) {
  const std::string home = world->root + "/home";
  WriteFile(home + "/Zavo", "client in home");
  // The sibling and the program folder get a client of their own. Without one, their rows could be
  // refused for the missing client and would prove nothing about the rule they name.
  if (system(("cp /bin/sleep '" + world->sibling + "/Zavo'").c_str()) != 0) FAIL();
  if (system(("cp /bin/sleep '" + world->programFiles + "/Zavo'").c_str()) != 0) FAIL();
  const std::string link = world->root + "/link-to-install";
  // symlink fails when the name is already taken, so a leftover link goes first.
  unlink(link.c_str());
  ASSERT_EQ(symlink(world->install.c_str(), link.c_str()), 0);
  // Each row pairs the folder named as the installation with the path of the running uninstaller.
  // The valid rows have the uninstaller directly inside that folder. The sibling rows try a
  // mismatch both ways, where comparing the paths as bare string prefixes would not be enough.
  struct Case {
    const char* what;
    std::string install, self;
    bool ok;
  } cases[] = {
      {"valid", world->install, world->install + "/Tidvar", true},
      {"valid, trailing separator", world->install + "/", world->install + "/Tidvar", true},
      {"missing", world->root + "/none", world->root + "/none/Tidvar", false},
      {"outside", world->install, world->outside + "/Tidvar", false},
      {"parent", world->programFiles, world->programFiles + "/Tidvar", false},
      {"root", "/", "/Tidvar", false},
      {"home", home, home + "/Tidvar", false},
      {"prefix-sharing sibling", world->install, world->sibling + "/Tidvar", false},
      {"sibling named, uninstaller inside", world->sibling, world->install + "/Tidvar", false},
      {"link", link, world->install + "/Tidvar", false},
      {"no client", world->outside, world->outside + "/Tidvar", false},
  };
  for (const Case& c : cases) {
    std::wstring reason;
    EXPECT_EQ(CTidvar::ValidateInstallPath(W(c.install), W(c.self), &reason), c.ok) << c.what;
    if (!c.ok) {
      // The refusals in this table share one reason; missing rights have a different one, tested
      // at the end.
      EXPECT_EQ(reason, kTidvarInvalidPath) << c.what;
    }
  }
  unlink((home + "/Zavo").c_str());
  unlink((world->programFiles + "/Zavo").c_str());
  unlink(link.c_str());

  // A folder that strictly holds a guarded one (its parent, or further up).
  const std::string holder = world->root + "/holder";
  // Two levels below the holder, so that a guarded folder can be placed as a direct child (/a) or
  // deeper (/a/b).
  MakeDirs(holder + "/a/b", 0755);
  if (system(("cp /bin/sleep '" + holder + "/Zavo'").c_str()) != 0) FAIL();
  // The root needs a client too, so that the last row is refused for the folders it holds.
  if (system(("cp /bin/sleep '" + world->root + "/Zavo'").c_str()) != 0) FAIL();
  // Removing a folder also removes what lies below it, so one that contains the home, runtime,
  // data or temporary folder must be refused even when it has a client and the uninstaller inside.
  // In the second row HOME is holder/a/b and the installation is holder.
  struct Holds {
    const char* what;
    const char* env;  // moved below the holder for the row; none: as it is
    std::string guarded, install;
  } holds[] = {
      {"holds the home folder", "HOME", holder + "/a", holder},
      {"holds the home folder two levels down", "HOME", holder + "/a/b", holder},
      {"holds the runtime folder", "XDG_RUNTIME_DIR", holder + "/a", holder},
      {"holds the data folder", "XDG_DATA_HOME", holder + "/a/b", holder},
      {"holds the temporary folder", "TMPDIR", holder + "/a", holder},
      {"holds home, runtime and machine folders", nullptr, "", world->root},
  };
  for (const Holds& h : holds) {
    // The old value is copied because the pointer from getenv may no longer be valid after setenv.
    std::string saved;
    const char* old = h.env ? getenv(h.env) : nullptr;
    if (old) saved = old;
    if (h.env) setenv(h.env, h.guarded.c_str(), 1);
    std::wstring reason;
    EXPECT_FALSE(CTidvar::ValidateInstallPath(W(h.install), W(h.install + "/Tidvar"), &reason))
        << h.what;
    EXPECT_EQ(reason, kTidvarInvalidPath) << h.what;
    // A variable that was unset before is unset again, not left empty, since the two can mean
    // different things to the code that reads it.
    if (h.env && old)
      setenv(h.env, saved.c_str(), 1);
    else if (h.env)
      unsetenv(h.env);
  }
  // The same holder with nothing guarded below it is a valid installation.
  {
    // The counter-check: with the environment restored, the same folder passes, so the refusals
    // above came from the guarded folders and not from the holder itself.
    std::wstring reason;
    EXPECT_TRUE(CTidvar::ValidateInstallPath(W(holder), W(holder + "/Tidvar"), &reason));
  }
  unlink((holder + "/Zavo").c_str());
  unlink((world->root + "/Zavo").c_str());
  // Root is not bound by the folder's mode bits, so this part can only be tested as another user.
  // Deleting a folder needs write permission on its parent, which is why the program folder is
  // made read-only and not the installation.
  if (geteuid() != 0) {
    // Without the right to remove the folder: a clear reason, nothing deleted.
    chmod(world->programFiles.c_str(), 0555);
    std::wstring reason;
    EXPECT_FALSE(
        CTidvar::ValidateInstallPath(W(world->install), W(world->install + "/Tidvar"), &reason));
    EXPECT_EQ(reason, kTidvarNeedsRights);
    CTidvar t;
    // The running process is the test binary, which lies outside the installation, so the worker
    // is told which path to take as its own.
    t.SetSelfPathForTest(W(world->install + "/Tidvar"));
    std::vector<std::pair<std::wstring, int>> steps;
    t.onStep = [&](const std::wstring& s, int p) { steps.emplace_back(s, p); };
    EXPECT_FALSE(t.Run());
    // The mode is restored before the next ASSERT, which would leave the function on failure and
    // keep the folder read-only for later tests.
    chmod(world->programFiles.c_str(), 0755);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().first, kTidvarNeedsRights);
    EXPECT_TRUE(world->Untouched());
  }
}

TEST_F(TidvarCore, InvalidInstallationDeletesNothing) {
  struct Case {
    const char* what;
    std::string installPath;
    std::string self;
    const wchar_t* last;
  } cases[] = {
      {"missing folder", world->root + "/gone", world->install + "/Tidvar", L"注册表数据无效"},
      {"uninstaller elsewhere", world->install, world->outside + "/Tidvar", L"卸载路径无效"}};
  for (const Case& c : cases) {
    // Run takes the installation folder from this machine value, so the first row points it at a
    // folder that does not exist, while the second keeps it valid and moves the uninstaller
    // instead.
    SetMachineValue(L"InstallPath", W(c.installPath));
    CTidvar t;
    t.SetSelfPathForTest(W(c.self));
    std::vector<std::pair<std::wstring, int>> steps;
    t.onStep = [&](const std::wstring& s, int p) { steps.emplace_back(s, p); };
    EXPECT_FALSE(t.Run()) << c.what;
    // Exactly two steps, both at 0 percent: the check and its refusal. A third would mean that the
    // removal had gone on. The texts differ between a bad registry value and an uninstaller in the
    // wrong place.
    ASSERT_EQ(steps.size(), 2u) << c.what;
    EXPECT_EQ(steps[0], std::make_pair(std::wstring(L"正在校验"), 0));
    EXPECT_EQ(steps[1], std::make_pair(std::wstring(c.last), 0));
    // The test's own change is undone first, so that Untouched judges what Run did.
    SetMachineValue(L"InstallPath", W(world->install));
    EXPECT_TRUE(world->Untouched()) << c.what;
  }
}

TEST_F(TidvarCore, FullRemovalInOrder) {
  // The installation's client runs, and a "Zavo" elsewhere.
  if (system(("cp /bin/sleep '" + world->outside + "/Zavo'").c_str()) != 0) FAIL();
  // Both clients are copies of sleep and run for 60 seconds, long enough to be found by path
  // during the removal.
  ASSERT_TRUE(basetool::CMisc::RunProcess(L"60", W(world->install + "/Zavo"), 0));
  ASSERT_TRUE(basetool::CMisc::RunProcess(L"60", W(world->outside + "/Zavo"), 0));
  std::vector<DWORD> decoy;
  // A started process may not show up under its program path at once, so the test waits for both
  // before Run; otherwise the removal could miss a client still starting.
  zavo_test::WaitUntil(
      [&] {
        decoy = basetool::CMisc::FindProcessesByPath(W(world->outside + "/Zavo"));
        return !decoy.empty() &&
               !basetool::CMisc::FindProcessesByPath(W(world->install + "/Zavo")).empty();
      },
      2000);
  ASSERT_EQ(decoy.size(), 1u);
  // Earlier requests are dropped so that the one read at the end belongs to this run.
  world->stats->clearRequests();

  CTidvar t;
  t.SetSelfPathForTest(W(world->install + "/Tidvar"));
  std::vector<std::pair<std::wstring, int>> steps;
  t.onStep = [&](const std::wstring& s, int p) { steps.emplace_back(s, p); };
  ASSERT_TRUE(t.Run());
  // Texts, percentages and order are compared as a whole, so a step that is added, dropped or
  // moved must be changed here too.
  const std::vector<std::pair<std::wstring, int>> expected = {
      {L"正在校验", 0},          {L"开始卸载", 10},           {L"正在删除文件", 20},
      {L"正在删除快捷方式", 80}, {L"正在删除注册表数据", 90}, {L"正在删除用户数据", 94},
      {L"卸载完成", 100}};
  EXPECT_EQ(steps, expected);

  EXPECT_FALSE(Exists(world->install));
  EXPECT_TRUE(basetool::CMisc::FindProcessesByPath(W(world->install + "/Zavo")).empty());
  // Signal 0 sends nothing and only asks whether the process exists. The other "Zavo" must still
  // be there, which shows that clients are ended by full path and not by name. It is then killed
  // so that it does not outlive the test.
  EXPECT_EQ(kill(static_cast<pid_t>(decoy[0]), 0), 0);
  kill(static_cast<pid_t>(decoy[0]), SIGKILL);
  EXPECT_EQ(ReadFile(world->outside + "/target.txt"), "target");
  EXPECT_EQ(ReadFile(world->sibling + "/keep.txt"), "sibling");
  EXPECT_FALSE(Exists(world->desktop + "/Zavo互动娱乐.lnk"));
  EXPECT_FALSE(Exists(world->desktop + "/Zavo秀场.lnk"));
  EXPECT_TRUE(Exists(world->desktop + "/other.lnk"));
  EXPECT_FALSE(Exists(world->programs + "/Zavo互动娱乐"));
  EXPECT_FALSE(TidvarWorld::InstallKeyPresent());
  EXPECT_FALSE(TidvarWorld::HasValue(
      HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Zavo"));
  EXPECT_FALSE(TidvarWorld::HasValue(
      HKEY_CURRENT_USER,
      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION",
      L"Zavo.exe"));
  EXPECT_FALSE(Exists(world->userData));
  // In the chat log folder just the chatroom file goes; a log with another name stays.
  EXPECT_FALSE(Exists(world->chatLogs + "/chatroom_2026_1_1_1_1_1.log"));
  EXPECT_TRUE(Exists(world->chatLogs + "/other.log"));
  EXPECT_EQ(t.FinishUrl(), L"https://www.zavo.live/bye?x=再见");

  // The report may reach the peer after Run has returned, hence the wait of up to 10 seconds.
  ASSERT_TRUE(world->stats->waitForRequests(1, 10000));
  auto pv = world->stats->requests().back();
  EXPECT_EQ(pv.path, "/pv");
  EXPECT_NE(pv.query.find("currevent=uninstall_success"), std::string::npos) << pv.query;
  EXPECT_NE(pv.query.find("channel=chan42"), std::string::npos) << pv.query;
}

TEST_F(TidvarCore, SilentKeepLeavesUserData) {
  // The true argument asks to keep the user data: the program goes, while settings and chat logs
  // stay.
  CTidvar t(true);
  t.SetSelfPathForTest(W(world->install + "/Tidvar"));
  ASSERT_TRUE(t.Run());
  EXPECT_FALSE(Exists(world->install));
  EXPECT_TRUE(Exists(world->userData + "/settings.ini"));
  EXPECT_TRUE(Exists(world->chatLogs + "/chatroom_2026_1_1_1_1_1.log"));
}

// A link placed in a parent of the data folders (or of the Start-menu
// folder) must not carry the removal, or the log, to its target.
TEST_F(TidvarCore, LinksAboveTheDataFoldersAreNotFollowed) {
  // The victim mirrors the layout of the real folders, with orbo, orbo/log and the same kinds of
  // file names, so a removal that followed a link would find something to delete.
  const std::string victim = world->root + "/victim";
  const std::string machineZavo = world->root + "/machine/ProgramData/Zavo";
  const std::string localZavo = world->root + "/home/.local/share/Zavo";
  const std::string startMenu = world->programs + "/Zavo互动娱乐";
  MakeDirs(victim + "/orbo/log", 0700);
  MakeDirs(victim + "/menu", 0755);
  WriteFile(victim + "/orbo/precious.txt", "precious");
  WriteFile(victim + "/orbo/log/chatroom_1.log", "precious log");
  WriteFile(victim + "/menu/Zavo互动娱乐.lnk", "someone else's");
  // The real folders must go first, because a link cannot be made over an existing name.
  ASSERT_EQ(
      system(("rm -rf '" + machineZavo + "' '" + localZavo + "' '" + startMenu + "'").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), machineZavo.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), localZavo.c_str()), 0);
  ASSERT_EQ(symlink((victim + "/menu").c_str(), startMenu.c_str()), 0);

  const std::wstring machine = basetool::CMisc::GetSpecialFolder(CSIDL_COMMON_APPDATA);
  // Links are looked for below the given base. Opening the log with that base must fail as well,
  // before a file appears in the victim.
  EXPECT_FALSE(basetool::CMisc::NoLinkBelow(machine, machine + L"/Zavo/orbo/tidvar.log"));
  EXPECT_FALSE(basetool::CLogFile::Instance().Open((machine + L"/Zavo/orbo/tidvar.log").c_str(),
                                                   machine.c_str()));
  EXPECT_FALSE(Exists(victim + "/orbo/tidvar.log"));

  CTidvar t;
  t.SetSelfPathForTest(W(world->install + "/Tidvar"));
  t.stepPauseMs = 0;
  // A link in the way does not fail the run: the program is still removed and the linked folders
  // are passed over.
  ASSERT_TRUE(t.Run());
  EXPECT_FALSE(Exists(world->install));
  EXPECT_EQ(ReadFile(victim + "/orbo/precious.txt"), "precious");
  EXPECT_EQ(ReadFile(victim + "/orbo/log/chatroom_1.log"), "precious log");
  EXPECT_EQ(ReadFile(victim + "/menu/Zavo互动娱乐.lnk"), "someone else's");

  // Given the link's own name, rm removes the link and leaves its target alone.
  ASSERT_EQ(system(("rm -f '" + machineZavo + "' '" + localZavo + "' '" + startMenu + "'").c_str()),
            0);
  // Below real folders the data folder is removed as before, and the log opens.
  MakeDirs(world->userData, 0700);
  WriteFile(world->userData + "/x.txt", "x");
  EXPECT_TRUE(CTidvar::DeleteDataFolder(machine, W(world->userData)));
  EXPECT_FALSE(Exists(world->userData));
  EXPECT_TRUE(basetool::CLogFile::Instance().Open((machine + L"/Zavo/orbo/tidvar.log").c_str(),
                                                  machine.c_str()));
  // Parts of a path that do not exist yet are accepted, since the log's folder may still have to
  // be made. A path with ".." is refused even though this one leads back to the same folder, and
  // so is a path outside the base.
  EXPECT_TRUE(basetool::CMisc::NoLinkBelow(machine, machine + L"/Zavo/not/yet/made"));
  EXPECT_FALSE(basetool::CMisc::NoLinkBelow(machine, machine + L"/../ProgramData/Zavo"));
  EXPECT_FALSE(basetool::CMisc::NoLinkBelow(machine, W(world->outside)));
}

// A folder from outside bound into the program folder, and another file
// system mounted there: the removal empties neither, leaves their mount
// points and the folders holding them, logs each, and removes the rest.
TEST_F(TidvarCore, RemovalStaysOffWhatIsMountedInTheProgramFolder) {
  const std::string bound = world->install + "/plugins/mounted";
  const std::string tmpfs = world->install + "/cache";
  MakeDirs(bound, 0755);
  MakeDirs(tmpfs, 0755);
  MakeDirs(world->outside + "/deep", 0755);
  WriteFile(world->outside + "/deep/more.txt", "more");
  // The log lies outside the program folder, so it can be read after the removal.
  const std::string log = world->root + "/tidvar-mounts.log";
  ASSERT_TRUE(basetool::CLogFile::Instance().Open(W(log).c_str()));
  bool ran = false;
  // What the tmpfs holds vanishes when it is unmounted, so the file is read inside the callback
  // and checked later.
  std::string tmpfsAfter;
  const std::string whyNot = zavo_test::RunWithPrivateMounts([&] {
    // An empty string means success, and each step runs only if the one before it succeeded.
    // Without both mounts Run is not started.
    std::string failed = zavo_test::BindMount(world->outside, bound);
    if (failed.empty()) failed = zavo_test::TmpfsMount(tmpfs);
    if (failed.empty()) WriteFile(tmpfs + "/cached.bin", "cached");
    EXPECT_EQ(failed, "");
    if (failed.empty()) {
      CTidvar t;
      t.SetSelfPathForTest(W(world->install + "/Tidvar"));
      t.stepPauseMs = 0;
      ran = t.Run();
      tmpfsAfter = ReadFile(tmpfs + "/cached.bin");
    }
    zavo_test::Unmount(tmpfs);
    zavo_test::Unmount(bound);
  });
  // Where private mounts are not possible, the returned text gives the reason and the test is
  // skipped before its results are checked.
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  EXPECT_TRUE(ran);
  EXPECT_EQ(ReadFile(world->outside + "/target.txt"), "target");
  EXPECT_EQ(ReadFile(world->outside + "/deep/more.txt"), "more");
  EXPECT_EQ(tmpfsAfter, "cached");
  // The mount points stay, and so must the folders above them: plugins holds one, and the
  // installation holds both. Run still counts as successful.
  for (const std::string& kept : {bound, tmpfs, world->install + "/plugins", world->install})
    EXPECT_TRUE(Exists(kept)) << kept;
  for (const char* gone : {"/Zavo", "/Tidvar", "/plugins/OrboNetwork.so", "/plugins/outside"})
    EXPECT_FALSE(Exists(world->install + gone)) << gone;
  const std::string text = ReadFile(log);
  for (const std::string& m : {bound, tmpfs})
    EXPECT_NE(text.find("basetool::CMisc::DeleteFolder " + m + " 是挂载点"), std::string::npos)
        << m << "\n"
        << text;
  // The rest of the removal went on.
  EXPECT_FALSE(TidvarWorld::InstallKeyPresent());
  EXPECT_FALSE(Exists(world->userData));
}

// Without a desktop folder the shortcut step deletes nothing where the
// process happens to stand.
TEST_F(TidvarCore, MissingDesktopDeletesNothingInTheCurrentFolder) {
  // The files carry the shortcuts' names, so an empty desktop path joined with such a name would
  // hit them as a relative path.
  const std::string here = world->root + "/cwd";
  MakeDirs(here, 0755);
  WriteFile(here + "/Zavo互动娱乐.lnk", "mine");
  WriteFile(here + "/Zavo秀场.lnk", "mine");
  // The current folder belongs to the whole process, so it is saved and restored. The checks in
  // between are EXPECT, which do not leave the function before the way back.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_TRUE(CTidvar::DeleteShortcutsIn(L"", W(world->programs)));
  EXPECT_TRUE(CTidvar::DeleteShortcutsIn(L"", L""));
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(Exists(here + "/Zavo互动娱乐.lnk"));
  EXPECT_TRUE(Exists(here + "/Zavo秀场.lnk"));
  EXPECT_FALSE(Exists(world->programs + "/Zavo互动娱乐")) << "the Start-menu entries still go";
  EXPECT_TRUE(Exists(world->desktop + "/Zavo互动娱乐.lnk"));
}

TEST_F(TidvarCore, FailedFinishPageRequestLeavesTheUrlEmpty) {
  // Nested deeper than any reader allows: refused, never a throw.
  const std::string deep =
      "{\"code\":\"000000\",\"obj\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
  const std::string program = world->install + "/Zavo";
  // Builds a reply that is well formed and successful, so that in the rows using it bare the
  // address alone is the cause of the refusal.
  auto finish = [](const std::string& url) {
    return "{\"code\":\"000000\",\"obj\":{\"unload_finish\":\"" + url + "\"}}";
  };
  for (const std::string& body :
       {std::string(), std::string("not json"),
        std::string("{\"code\":\"1\",\"obj\":{\"unload_finish\":\"https://x\"}}"), deep,
        std::string("[") + finish("https://x") + "]",
        std::string("{\"code\":\"000000\",\"obj\":[1]}"),
        // Only web addresses: a program or another scheme is never handed on.
        finish(program), finish("file://" + program), finish("javascript:alert(1)"),
        finish("ftp://x/y"), finish("http://")}) {
    zavo_peer::Reply r;
    r.body = body;
    world->peer.server->setReply("/c/spread.action", r);
    // A new worker for each body, so an address cannot carry over from an earlier row.
    // RequestParam is called directly, without a removal.
    CTidvar t;
    EXPECT_FALSE(t.RequestParam()) << body.substr(0, 80);
    EXPECT_TRUE(t.FinishUrl().empty()) << body.substr(0, 80);
  }
}

}  // namespace
