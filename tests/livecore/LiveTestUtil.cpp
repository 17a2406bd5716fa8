#include <dirent.h>
#include "LiveTestUtil.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ObOption.h"

namespace livetest {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/livecore/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

zavo_peer::Reply Body(const std::string& body, int status) {
  zavo_peer::Reply r;
  r.status = status;
  r.body = body;
  return r;
}

zavo_peer::Reply FixtureReply(const std::string& name) { return Body(Fixture(name)); }

std::map<std::string, std::string> Query(const std::string& query) {
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    size_t eq = part.find('=');
    if (!part.empty()) values[decode(part.substr(0, eq))] = eq == std::string::npos ? "" : decode(part.substr(eq + 1));
    start = end + 1;
  }
  return values;
}

std::vector<std::string> Paths(const std::vector<zavo_peer::RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  return paths;
}

std::string MakeTempDir(const char* tag) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zavo-" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

std::string UseOwnEncoderSettings(const std::string& dir) {
  std::string before = ObOption::filePath().toStdString();
  UseEncoderSettingsFile(dir + "/setting.ini");
  return before;
}

void UseEncoderSettingsFile(const std::string& file) { ObOption::setFilePath(QString::fromStdString(file)); }

void ServeBroadcast(zavo_peer::PlatformServer& server) {
  server.setReply("/c/single/settype.action", FixtureReply("settype.json"));
  server.setReply("/show/push", FixtureReply("push.json"));
  server.setReply("/c/single/dispart.action", FixtureReply("ok.json"));
  server.setReply("/c/single/endlive.action", FixtureReply("ok.json"));
  server.setReply("/fd_ordersInfo.action", FixtureReply("orders_live.json"));
  server.setReply("/show/live", FixtureReply("play.json"));
}

static std::string ReadComm(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return "?";
  char buf[64] = {0};
  if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
  fclose(f);
  std::string s = buf;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string ThreadNames() {
  std::string names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      names += ReadComm(std::string("/proc/self/task/") + e->d_name + "/comm") + ",";
    }
    closedir(d);
  }
  return names;
}

bool HasWorkerThread() {
  for (const char* name : {"LiveCoreTask,", "ObAudioEncoder,", "ObVideoEncoder,", "ObRtmpSend,"})
    if (ThreadNames().find(name) != std::string::npos) return true;
  return false;
}

}  // namespace livetest
