// The leak suppressions of a desktop run (lsan.supp with lsan-desktop.supp,
// as scripts/run-client puts them together) name the third-party
// allocations they excuse, never a whole library that our own callbacks run
// under: a leak of ours made in a glib callback still fails the instrumented
// run. Meaningful in the instrumented build (CI's); skipped elsewhere.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFiles.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

namespace {

const std::string kSource = ZAVO_SOURCE_DIR;
const std::string kProbe = std::string(ZAVO_TEST_BIN_DIR) + "/glib_leak_probe";

struct Outcome {
  int status = -1;  // the exit code, or -1 when it did not exit
  std::string output;
};

// Runs the probe with the desktop run's sanitizer options, its standard
// error caught.
Outcome RunProbe(const std::string& how, const std::string& dir) {
  std::ofstream supp(dir + "/lsan.supp");
  for (const char* file : {"/tests/sanitizers/lsan.supp", "/tests/sanitizers/lsan-desktop.supp"})
    supp << zavo_test::ReadFile(kSource + file) << "\n";
  supp.close();
  const std::string out = dir + "/" + how + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LSAN_OPTIONS", ("suppressions=" + dir + "/lsan.supp:print_suppressions=0").c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1:intercept_tls_get_addr=0", 1);
    if (!freopen(out.c_str(), "w", stderr)) _exit(126);
    execl(kProbe.c_str(), kProbe.c_str(), how.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome o;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    o.status = WEXITSTATUS(status);
  o.output = zavo_test::ReadFile(out);
  return o;
}

TEST(DesktopLeakSuppressions, ALeakOfOursInAGlibCallbackFailsTheRun) {
  if (!kInstrumented) GTEST_SKIP() << "only the instrumented build checks leaks";
  zavo_test::TempDir dir("lsan-probe");
  const Outcome leak = RunProbe("leak", dir.path());
  EXPECT_NE(0, leak.status) << leak.output;
  EXPECT_NE(std::string::npos, leak.output.find("77 byte(s) leaked")) << leak.output;
  const Outcome clean = RunProbe("keep", dir.path());
  EXPECT_EQ(0, clean.status) << clean.output;
}

// The libraries whose frames lie under every callback of ours on the
// desktop (the main loop, signals, the toolkit's handlers) are never named
// whole in a suppression: each such entry would hide every leak we make in
// a callback. Read from the files themselves, in every build.
TEST(DesktopLeakSuppressions, NoEntryNamesALibraryOurCallbacksRunUnder) {
  for (const char* file : {"/tests/sanitizers/lsan.supp", "/tests/sanitizers/lsan-desktop.supp"}) {
    std::istringstream lines(zavo_test::ReadFile(kSource + file));
    ASSERT_FALSE(lines.str().empty()) << file;
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("leak:", 0) != 0) continue;
      for (const char* library : {"libglib", "libgobject", "libgio", "libgtk", "libgdk"})
        EXPECT_EQ(std::string::npos, line.find(library)) << file << ": " << line;
    }
  }
}

}  // namespace
