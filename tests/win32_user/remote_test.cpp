// Top-level windows seen from another process of the same user, with a real
// second process (win32_user_peer) on the per-user runtime folder.
#include "test_util.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

extern char** environ;

using namespace testutil;

namespace {

const UINT kPeerDone = WM_APP + 950;

class Remote : public WindowTest {
 protected:
  // Starts the peer and pumps this thread until it exits (the peer's
  // requests are served on this thread), within a bound. Returns its exit
  // code, or -1 when it had to be killed.
  int RunPeer(const std::vector<std::string>& args) {
    std::string path = std::string(ZAVO_TEST_BIN_DIR) + "/win32_user_peer";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -2;
    const DWORD me = win32::CurrentThreadId();
    std::atomic<int> status{-1};
    std::atomic<bool> exited{false};
    std::thread waiter([&] {
      int st = 0;
      if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) status = WEXITSTATUS(st);
      exited = true;
      PostThreadMessageW(me, kPeerDone, 0, 0);
    });
    bool ok = PumpUntil([&] { return exited.load(); }, 15000);
    if (!ok) kill(pid, SIGKILL);
    waiter.join();
    MSG m;
    while (PeekMessageW(&m, (HWND)(LONG_PTR)-1, kPeerDone, kPeerDone, PM_REMOVE)) {}
    return ok ? status.load() : -1;
  }
};

TEST_F(Remote, SecondProcessFindsPostsRestoresAndActivates) {
  // Titles such as the updater's travel as they are.
  HWND h = MakeWindow(L"Zavo互动娱乐升级程序", WS_POPUP | WS_VISIBLE);
  HWND other = MakeWindow(L"another", WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(h && other);
  // The registered class name is what the peer looks for, as a second
  // instance looks for the main window's class.
  ShowWindow(h, SW_MINIMIZE);
  SetForegroundWindow(other);
  ASSERT_TRUE(IsIconic(h));
  const UINT msg = WM_APP + 0x123;
  int rc = RunPeer({"poke", "ZavoTestWindow", std::to_string(msg), "Zavo互动娱乐升级程序"});
  EXPECT_EQ(rc, 0);
  // The posted message may still be queued behind the peer's end.
  ASSERT_TRUE(PumpUntil([&] { return !Recorder::Get().Of(msg).empty(); }, 5000));
  auto got = Recorder::Get().Of(msg);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, h);
  EXPECT_EQ(got[0].wParam, 7u);
  EXPECT_EQ(got[0].lParam, -9);
  EXPECT_EQ(got[0].tid, win32::CurrentThreadId());  // delivered on the owner thread
  EXPECT_TRUE(Recorder::Get().Of(WM_SETTEXT).empty());
  EXPECT_FALSE(IsIconic(h));
  EXPECT_EQ(GetForegroundWindow(), h);
}

TEST_F(Remote, OnlyExistingWindowsAreFound) {
  HWND h = MakeWindow(L"present");
  EXPECT_EQ(RunPeer({"find", "NoSuchZavoClass"}), 2);
  EXPECT_EQ(RunPeer({"find", "ZavoTestWindow"}), 0);
  DestroyWindow(h);  // the published list follows
  EXPECT_EQ(RunPeer({"find", "ZavoTestWindow"}), 2);
}

TEST_F(Remote, EntriesOfDeadProcessesAreIgnoredAndRemoved) {
  const std::string folder = win32::GetWindowRegistryFolder();
  ASSERT_FALSE(folder.empty());
  pid_t before = 0;
  {
    // The peer leaves its entry behind; find out its name by its pid.
    std::string path = std::string(ZAVO_TEST_BIN_DIR) + "/win32_user_peer";
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("orphan"),
                    const_cast<char*>("ZavoOrphanClass"), nullptr};
    ASSERT_EQ(posix_spawn(&before, path.c_str(), nullptr, nullptr, argv, environ), 0);
    int st = 0;
    ASSERT_EQ(waitpid(before, &st, 0), before);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
  }
  const std::string entry = folder + "/" + std::to_string(before) + ".win";
  struct stat st;
  ASSERT_EQ(stat(entry.c_str(), &st), 0) << entry;
  EXPECT_EQ(FindWindowW(L"ZavoOrphanClass", nullptr), nullptr);
  EXPECT_NE(stat(entry.c_str(), &st), 0);  // the stale entry is gone
  HWND fake = reinterpret_cast<HWND>((static_cast<uintptr_t>(before) << 32) | 2);
  EXPECT_FALSE(IsWindow(fake));
  EXPECT_FALSE(PostMessageW(fake, WM_APP, 0, 0));
  EXPECT_EQ(GetWindowThreadProcessId(fake, nullptr), 0u);
}

TEST_F(Remote, RegistryIsPrivateToTheUser) {
  MakeWindow(L"published");
  const std::string folder = win32::GetWindowRegistryFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder, std::string(getenv("XDG_RUNTIME_DIR")) + "/zavo-windows");
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string sock = folder + "/" + std::to_string(getpid()) + ".sock";
  ASSERT_EQ(lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  const std::string entry = folder + "/" + std::to_string(getpid()) + ".win";
  ASSERT_EQ(lstat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

}  // namespace
