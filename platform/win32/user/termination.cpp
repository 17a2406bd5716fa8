// The system's request to end the program, as a quit message. SIGINT and
// SIGTERM are blocked in every thread and taken by one watcher thread, so no
// other thread's sleep or read is cut short by them.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "win32/files.h"
#include "win32/module.h"
#include "win32/quitfirst.h"
#include "win32/sync.h"
#include "win32/window.h"

namespace win32 {
namespace {

std::mutex g_lock;
std::thread g_watcher;
std::atomic<bool> g_stop{false};

void Watch(sigset_t signals, DWORD threadId, LoopEndedFn loopEnded) {
  SetCurrentThreadName("zavo-signals");
  bool quitPosted = false;
  while (!g_stop) {
    // Wakes at least every 200 ms so that it can be stopped at the end.
    timespec wait{0, 200 * 1000 * 1000};
    const int sig = sigtimedwait(&signals, nullptr, &wait);
    if (sig <= 0) continue;
    if (!quitPosted && !(loopEnded && loopEnded())) {
      // Ahead of what waits in the queue: a flood that keeps posting to the
      // thread must not hold the program's end back.
      quitPosted = true;
      PostQuitFirst(threadId, 0);
      continue;
    }
    std::string program = ToNativePath(ProgramPath());
    program = program.substr(program.rfind('/') + 1);
    char line[256];
    const int n = std::snprintf(line, sizeof line, "%s: %s during shut-down, exiting at once\n",
                                program.c_str(), sig == SIGINT ? "SIGINT" : "SIGTERM");
    if (n > 0) {
      ssize_t ignored = write(STDERR_FILENO, line, std::strlen(line));
      (void)ignored;
    }
    _exit(128 + sig);
  }
}

}  // namespace

bool QuitOnTermination(DWORD threadId, LoopEndedFn loopEnded) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_watcher.joinable()) return false;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Every thread started later inherits the mask, so only the watcher ever
  // takes these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  g_stop = false;
  try {
    g_watcher = std::thread(Watch, signals, threadId, loopEnded);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopQuitOnTermination() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_watcher.joinable()) return;
  g_stop = true;
  g_watcher.join();
}

}  // namespace win32
