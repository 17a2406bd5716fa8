// Program entry of the launcher. SIGINT and SIGTERM end the message loop as a
// quit message would, so the shut-down runs its whole course; one arriving
// once the loop has ended ends the process at once, so a hung shut-down can
// be stopped.
#include <windows.h>

#include "Launcher.h"
#include "MessageLoop.h"

int main() {
  // The queue first, so that a signal at once finds it to quit; then the
  // watcher, before any other thread exists, so that every later thread
  // inherits the blocked signals.
  win32::EnsureThreadQueue();
  win32::QuitOnTermination(win32::CurrentThreadId(), &MessageLoopEnded);
  const int code = LauncherMain(GetModuleHandleW(nullptr));
  win32::StopQuitOnTermination();
  return code;
}
