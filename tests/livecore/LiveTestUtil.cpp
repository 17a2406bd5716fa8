/*
 * Supplies what the broadcast suites share: canned platform replies read from fixture files,
 * recorded requests reduced to their paths, a private encoder settings file and a look at the
 * process's threads. ServeBroadcast loads a server through FixtureReply, which reads a file with
 * Fixture and wraps it with Body. HasWorkerThread searches the text that ThreadNames builds from
 * /proc, so it depends on Linux.
 */
#include <dirent.h>
#include "LiveTestUtil.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ObOption.h"

namespace livetest {

// A file that cannot be opened gives an empty string; no error is raised here.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/livecore/" + name,
                   std::ios::binary);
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

// A "+" in the query stays a plus sign and is not read as a space.
std::map<std::string, std::string> Query(const std::string& query) {
  return zavo_test::FormFields(query, zavo_test::Plus::kLiteral);
}

std::vector<std::string> Paths(const std::vector<zavo_peer::RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  return paths;
}

std::string UseOwnEncoderSettings(const std::string& dir) {
  // Read before the switch, because the caller gets the earlier path back.
  std::string before = ObOption::filePath().toStdString();
  UseEncoderSettingsFile(dir + "/setting.ini");
  return before;
}

void UseEncoderSettingsFile(const std::string& file) {
  ObOption::setFilePath(QString::fromStdString(file));
}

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
  // A thread can end between the directory listing and this open; it then shows up as "?".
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
  // The comma ties a match to the end of a thread's name.
  for (const char* name : {"LiveCoreTask,", "ObAudioEncoder,", "ObVideoEncoder,", "ObRtmpSend,"})
    if (ThreadNames().find(name) != std::string::npos) return true;
  return false;
}

}  // namespace livetest
