// zavo-chat-server: the loopback chat server for the run command and manual
// tests. Acknowledges Enter and heartbeats, answers user-list requests,
// echoes chat lines and, once a client is in, plays the well-formed
// fixtures in turn.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ChatPeerServer.h"

namespace {
// The handler only sets this flag. The loop in main polls it, so the shutdown runs on the main
// thread and not inside a signal handler.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

void Usage() {
  fprintf(stderr,
          "usage: zavo-chat-server [--port N] [--uid ID] [--fixtures DIR] [--interval-ms MS]\n"
          "  --port N         TCP port on 127.0.0.1 (default 0: a free port, printed)\n"
          "  --uid ID         the user id the Enter acknowledgement names (default 1001)\n"
          "  --fixtures DIR   server messages to play, one JSON file each\n"
          "  --interval-ms MS pause between two played messages (default 2000)\n"
          "  --var NAME=VALUE \"@NAME@\" in the fixtures becomes VALUE (e.g. "
          "SELF=http://127.0.0.1:P)\n");
}
}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  chatpeer::CChatPeerServer::Options options;
  std::string fixtures = chatpeer::FixtureDir();
  int intervalMs = 2000;
  std::vector<std::pair<std::string, std::string>> vars;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the argument after the option by advancing the loop's own index, so the loop does not
    // parse the value as an option itself. A missing value ends the program with status 2.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s needs a value\n", name);
        exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port")
      port = static_cast<uint16_t>(atoi(value("--port")));
    else if (arg == "--uid")
      options.uid = strtoll(value("--uid"), nullptr, 10);
    else if (arg == "--fixtures")
      fixtures = value("--fixtures");
    else if (arg == "--interval-ms")
      intervalMs = atoi(value("--interval-ms"));
    else if (arg == "--var") {
      std::string spec = value("--var");
      // Splits at the first '=', so a value may contain more of them: "A=x?b=1" gives "@A@" and
      // "x?b=1". An empty name is refused, an empty value is accepted.
      size_t eq = spec.find('=');
      if (eq == std::string::npos || eq == 0) {
        fprintf(stderr, "--var wants NAME=VALUE\n");
        return 2;
      }
      vars.emplace_back("@" + spec.substr(0, eq) + "@", spec.substr(eq + 1));
    } else {
      Usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  std::vector<std::string> files;
  // A folder that cannot be opened leaves the list empty: the server still answers clients but
  // plays nothing.
  if (DIR* dir = opendir(fixtures.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // The length test comes first because size() - 5 would wrap around for a shorter name.
      if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      // The misbehaving fixtures serve the tests, not a demonstration.
      static const char* const kBroken[] = {"wrong_kind", "error",    "not_json",
                                            "empty",      "unknown",  "ignored",
                                            "one_entry",  "no_entry", "client0"};
      bool broken = false;
      // Matches anywhere in the file name, so a new fixture whose name merely contains one of
      // these words is left out as well.
      for (const char* k : kBroken) broken = broken || name.find(k) != std::string::npos;
      if (!broken) files.push_back(fixtures + "/" + name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting makes the file names decide the playing order.
  std::sort(files.begin(), files.end());

  chatpeer::CChatPeerServer server(options);
  server.SetFixtureVars(vars);
  if (!server.Start(port)) {
    fprintf(stderr, "zavo-chat-server: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  printf("zavo-chat-server listening on 127.0.0.1:%u (uid %lld, %zu fixtures)\n", server.Port(),
         static_cast<long long>(options.uid), files.size());
  // Output to a pipe is usually buffered in full, and a script that waits for the chosen port
  // would not see the line yet.
  fflush(stdout);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  size_t next = 0;
  auto last = std::chrono::steady_clock::now();
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // `last` stays untouched while nobody is in, so the first message can follow an Enter within
    // about one 100 ms tick once the interval has passed.
    if (files.empty() || server.EntersSeen() == 0 || server.OpenConnections() == 0) continue;
    auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(intervalMs)) continue;
    last = now;
    server.SendFixture(files[next++ % files.size()]);
  }
  server.Stop();
  return 0;
}
