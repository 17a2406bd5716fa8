// zavo-platform-server: the loopback platform server for the run command.
//
//   zavo-platform-server [--port N] [--tls CERT KEY] [--make-pki DIR]
//                        [--reply PATH=FILE]...
// --make-pki writes ca.pem, server.pem and server.key into DIR and serves TLS
// with them. Every path answers {"code":0,...} unless --reply names a file
// whose text answers that path. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "PlatformServer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  zavo_peer::PlatformServer::Options options;
  std::vector<std::pair<std::string, std::string>> replies;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (a == "--tls" && i + 2 < argc) {
      options.tls = true;
      options.certFile = argv[++i];
      options.keyFile = argv[++i];
    } else if (a == "--make-pki" && i + 1 < argc) {
      std::string dir = argv[++i];
      if (!zavo_peer::MakeTestPki(dir)) {
        std::fprintf(stderr, "cannot write certificates into %s\n", dir.c_str());
        return 1;
      }
      options.tls = true;
      options.certFile = dir + "/server.pem";
      options.keyFile = dir + "/server.key";
    } else if (a == "--reply" && i + 1 < argc) {
      std::string spec = argv[++i];
      size_t eq = spec.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--reply wants PATH=FILE\n");
        return 2;
      }
      replies.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--port N] [--tls CERT KEY] [--make-pki DIR] [--reply PATH=FILE]...\n",
                   argv[0]);
      return 2;
    }
  }
  zavo_peer::PlatformServer server(options);
  for (const auto& r : replies) {
    std::ifstream in(r.second, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", r.second.c_str());
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    zavo_peer::Reply reply;
    reply.body = text.str();
    server.setReply(r.first, reply);
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  if (!server.start()) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("%s\n", server.baseUrl().c_str());
  std::fflush(stdout);
  while (!g_stop) {
    struct timespec t = {0, 100 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  server.stop();
  return 0;
}
