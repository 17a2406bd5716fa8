// zavo-platform-server: the loopback platform server for the run command.
//
//   zavo-platform-server [--port N] [--tls CERT KEY] [--make-pki DIR]
//                        [--reply PATH=FILE]... [--reply-list FILE]
//                        [--var NAME=VALUE]...
// --make-pki writes ca.pem, server.pem and server.key into DIR and serves TLS
// with them. Every path answers {"code":0,...} unless --reply names a file
// whose text answers that path. --reply-list reads "PATH FILE" lines (FILE
// relative to the list's folder; blank lines and "#" lines skipped). In every
// reply text "@SELF@" becomes the server's own address and "@NAME@" the value
// of --var NAME=VALUE, so replies can name pictures and the chat server.
// Runs until SIGINT or SIGTERM.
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
  std::vector<std::pair<std::string, std::string>> vars;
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
    } else if (a == "--reply-list" && i + 1 < argc) {
      std::string list = argv[++i];
      std::ifstream in(list);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", list.c_str());
        return 1;
      }
      size_t slash = list.rfind('/');
      std::string dir = slash == std::string::npos ? "." : list.substr(0, slash);
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, file;
        if (!(fields >> path) || path[0] == '#') continue;
        if (!(fields >> file)) {
          std::fprintf(stderr, "%s: \"%s\" names no file\n", list.c_str(), line.c_str());
          return 2;
        }
        replies.emplace_back(path, dir + "/" + file);
      }
    } else if (a == "--var" && i + 1 < argc) {
      std::string spec = argv[++i];
      size_t eq = spec.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--var wants NAME=VALUE\n");
        return 2;
      }
      vars.emplace_back("@" + spec.substr(0, eq) + "@", spec.substr(eq + 1));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--port N] [--tls CERT KEY] [--make-pki DIR] [--reply PATH=FILE]...\n"
                   "          [--reply-list FILE] [--var NAME=VALUE]...\n",
                   argv[0]);
      return 2;
    }
  }
  zavo_peer::PlatformServer server(options);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  if (!server.start()) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  // Replies are set once the address is known, which "@SELF@" names.
  vars.emplace_back("@SELF@", server.baseUrl());
  for (const auto& r : replies) {
    std::ifstream in(r.second, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", r.second.c_str());
      server.stop();
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    zavo_peer::Reply reply;
    reply.body = text.str();
    for (const auto& v : vars) {
      for (size_t at = reply.body.find(v.first); at != std::string::npos;
           at = reply.body.find(v.first, at + v.second.size())) {
        reply.body.replace(at, v.first.size(), v.second);
      }
    }
    server.setReply(r.first, reply);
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
