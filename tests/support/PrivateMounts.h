// Runs a test step on a thread of its own mount namespace, so the step may
// mount file systems into its temporary folders without anyone else seeing
// them: mounts live only as long as that thread, and go with it even when
// the test dies before it unmounts. Needs the right to make a mount
// namespace (root or CAP_SYS_ADMIN); without it the step does not run and
// the reason is returned for a GTEST_SKIP.
#pragma once

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace zavo_test {

// Empty when `step` ran (on the namespace's thread), else why not.
inline std::string RunWithPrivateMounts(const std::function<void()>& step) {
  std::string whyNot;
  std::thread t([&] {
    // A mount namespace is per thread once the thread's file-system
    // attributes are its own (unshare makes them so).
    if (unshare(CLONE_NEWNS) != 0) {
      whyNot = std::string("no mount namespace: ") + strerror(errno);
      return;
    }
    // Nothing mounted here may travel back to the namespace it came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      whyNot = std::string("mounts not private: ") + strerror(errno);
      return;
    }
    step();
  });
  t.join();
  return whyNot;
}

// A bind mount of `from` onto `onto`, or the reason it failed.
inline std::string BindMount(const std::string& from, const std::string& onto) {
  if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0) return "";
  return "bind mount " + from + " on " + onto + ": " + strerror(errno);
}

// A small tmpfs (another file system) onto `onto`, or the reason it failed.
inline std::string TmpfsMount(const std::string& onto) {
  if (mount("zavo-test", onto.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0) return "";
  return "tmpfs on " + onto + ": " + strerror(errno);
}

// Lazily unmounts `at`; true when it was a mount.
inline bool Unmount(const std::string& at) { return umount2(at.c_str(), MNT_DETACH) == 0; }

}  // namespace zavo_test
