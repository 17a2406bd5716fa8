// Program entry of the launcher. SIGINT and SIGTERM are blocked in every
// thread and taken by one watcher thread, so no other thread's sleep or read
// is cut short by them. The first ends the message loop as a quit message
// would, so the shut-down runs its whole course; one arriving once the loop
// has ended ends the process at once, so a hung shut-down can be stopped.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <windows.h>

#include "Launcher.h"
#include "MessageLoop.h"

namespace {

class SignalWatcher {
 public:
  explicit SignalWatcher(DWORD uiThreadId) : m_uiThreadId(uiThreadId) {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    // Before any other thread exists: every thread started later inherits
    // the mask, so only the watcher ever takes these signals.
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    m_thread = std::thread([this] { Run(); });
  }
  ~SignalWatcher() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run() {
    win32::SetCurrentThreadName("zavo-signals");
    bool quitPosted = false;
    while (!m_stop) {
      // Wakes at least every 200 ms so that it can be stopped at the end.
      timespec wait{0, 200 * 1000 * 1000};
      const int sig = sigtimedwait(&m_signals, nullptr, &wait);
      if (sig <= 0) continue;
      if (!quitPosted && !MessageLoopEnded()) {
        quitPosted = true;
        PostThreadMessageW(m_uiThreadId, WM_QUIT, 0, 0);
        continue;
      }
      char line[128];
      const int n = std::snprintf(line, sizeof line, "Zavo: %s during shut-down, exiting at once\n",
                                  sig == SIGINT ? "SIGINT" : "SIGTERM");
      if (n > 0) {
        ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
        (void)ignored;
      }
      _exit(128 + sig);
    }
  }

  DWORD m_uiThreadId;
  sigset_t m_signals;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

int main() {
  SignalWatcher watcher(win32::CurrentThreadId());
  win32::EnsureThreadQueue();
  return LauncherMain(GetModuleHandleW(nullptr));
}
