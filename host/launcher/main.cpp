// Program entry of the launcher. SIGINT and SIGTERM end the message loop as
// a quit message would, so the shut-down runs its whole course.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <windows.h>

#include "Launcher.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the watcher thread does the rest.
  ssize_t ignored = write(g_signalPipe[1], &byte, 1);
  (void)ignored;
}

// Waits for the signal pipe and posts WM_QUIT to the UI thread. Wakes at
// least every 200 ms so that it can be stopped at shut-down.
class SignalWatcher {
 public:
  explicit SignalWatcher(DWORD uiThreadId) : m_uiThreadId(uiThreadId) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    m_thread = std::thread([this] { Run(); });
  }
  ~SignalWatcher() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "zavo-signals");
    while (!m_stop) {
      pollfd fd{g_signalPipe[0], POLLIN, 0};
      if (poll(&fd, 1, 200) <= 0) continue;
      char buffer[16];
      if (read(g_signalPipe[0], buffer, sizeof buffer) > 0) PostThreadMessageW(m_uiThreadId, WM_QUIT, 0, 0);
    }
  }

  DWORD m_uiThreadId;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

int main() {
  win32::EnsureThreadQueue();
  SignalWatcher watcher(win32::CurrentThreadId());
  return LauncherMain(GetModuleHandleW(nullptr));
}
