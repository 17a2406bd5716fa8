// zavo-road-platform: the whole loopback platform for the run command.
//
//   zavo-road-platform --run-dir DIR [--env-file FILE] [--no-stream] [--no-audience]
//
// Starts the API and web host, the chat server with its audience, nginx-rtmp
// with the test stream and the update package host; prints one line per peer
// ("<peer>: <address>"), writes the client's variables into FILE as
// "export NAME='VALUE'" lines once everything is up, and prints "ready".
// Runs until SIGINT or SIGTERM, then stops everything it started.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "RoadPlatform.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

std::string Quoted(const std::string& value) {
  std::string out = "'";
  for (char ch : value) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

int Usage(const char* self) {
  std::fprintf(stderr, "usage: %s --run-dir DIR [--env-file FILE] [--no-stream] [--no-audience]\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zavo_road::RoadOptions options;
  options.sourceDir = ZAVO_SOURCE_DIR;
  options.binDir = ZAVO_BIN_DIR;
  options.testBinDir = ZAVO_TEST_BIN_DIR;
  std::string envFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--run-dir" && i + 1 < argc)
      options.runDir = argv[++i];
    else if (a == "--env-file" && i + 1 < argc)
      envFile = argv[++i];
    else if (a == "--no-stream")
      options.stream = false;
    else if (a == "--no-audience")
      options.audience = false;
    else
      return Usage(argv[0]);
  }
  if (options.runDir.empty()) return Usage(argv[0]);
  // Whoever started the platform takes it down with it, even when killed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  zavo_road::RoadPlatform platform(options);
  std::string error;
  if (!platform.Start(&error)) {
    std::fprintf(stderr, "zavo-road-platform: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& line : platform.PeerLines()) std::printf("%s\n", line.c_str());
  if (!envFile.empty()) {
    const std::string temp = envFile + ".part";
    {
      std::ofstream out(temp, std::ios::trunc);
      for (const auto& v : platform.ClientEnv())
        out << "export " << v.first << "=" << Quoted(v.second) << "\n";
      if (!out) {
        std::fprintf(stderr, "zavo-road-platform: cannot write %s\n", temp.c_str());
        return 1;
      }
    }
    if (std::rename(temp.c_str(), envFile.c_str()) != 0) {
      std::fprintf(stderr, "zavo-road-platform: cannot write %s\n", envFile.c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (!g_stop) {
    struct timespec t = {0, 100 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  platform.Stop();
  return 0;
}
