// The road test's harness: the loopback platform, the real client started
// from a copy of the program folder with the driver plug-in, and a client of
// that driver (JSON lines over a Unix socket).
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "RoadPlatform.h"

namespace road {

using Hwnd = uint64_t;  // a window of the client process, 0 for none

// JSON-lines requests to the driver plug-in inside the running client.
class RoadClient {
 public:
  RoadClient();
  ~RoadClient();
  RoadClient(const RoadClient&) = delete;
  RoadClient& operator=(const RoadClient&) = delete;

  // {"cmd":cmd, ...args} -> the reply; reply["ok"] false with reply["error"]
  // on failure or time-out.
  Json::Value Call(const std::string& cmd, const Json::Value& args = Json::Value(Json::objectValue),
                   int timeoutMs = 10000);
  Hwnd WaitWindow(const std::string& className, const std::string& title = "",
                  int timeoutMs = 15000);
  bool WaitGone(Hwnd hwnd, int timeoutMs = 15000);
  bool Click(Hwnd hwnd, const std::string& control);
  bool Type(Hwnd hwnd, const std::string& control, const std::string& utf8);
  std::string Text(Hwnd hwnd, const std::string& control);
  bool Visible(Hwnd hwnd, const std::string& control);

  // The harness's side: the connection the driver made (takes the socket).
  void Attach(int fd);
  void Detach();
  bool Connected() const;

 private:
  mutable std::mutex m_lock;
  int m_fd = -1;
  uint64_t m_nextId = 1;
  std::string m_buffer;  // bytes read past the last full line
};

// How a road run starts its client; the defaults are the road test's.
struct RoadRunOptions {
  // The X display (":N") the client shows its windows on; "" runs it
  // headless. On a display the client plays the room's stream and shows its
  // pages in the web engine.
  std::string display;
  // The chat server's steady audience (its gifts pop up over the room).
  bool audience = true;
};

class RoadRun {
 public:
  RoadRun();
  explicit RoadRun(const RoadRunOptions& options);
  ~RoadRun();  // stops the client (and what it started) and the platform
  RoadRun(const RoadRun&) = delete;
  RoadRun& operator=(const RoadRun&) = delete;

  // Starts the loopback platform; false with the reason.
  bool Prepare(std::string* error);

  zavo_road::RoadPlatform& Platform();
  RoadClient& Client();                  // the driver in the running client
  bool StartClient(std::string* error);  // with the road's folders and env; waits for the driver
  int WaitClientExit(int timeoutMs);     // exit code; -1 on time-out (then killed)
  void KillClient();                     // the client and everything it started
  bool ClientRunning() const { return m_pid > 0; }
  pid_t ClientPid() const { return m_pid; }  // -1 when none runs
  std::string ClientLog() const;             // the client's own log so far
  std::string ClientStderr() const;          // what it wrote to standard error
  const std::string& RunDir() const;  // user folders, machine folder (ZAVO_MACHINE_DIR), logs
  std::string BinDir() const;         // the program folder the client runs from
  std::string HomeDir() const { return m_runDir + "/home"; }
  std::string ConfigDir() const { return m_runDir + "/home/.config"; }
  std::string MachineDir() const { return m_runDir + "/machine"; }
  // Waits until cond() holds, polling every 50 ms; false on time-out.
  static bool WaitUntil(const std::function<bool()>& cond, int timeoutMs);

 private:
  RoadRunOptions m_options;
  std::string m_runDir;
  std::string m_socketPath;
  int m_listenFd = -1;
  pid_t m_pid = -1;
  std::unique_ptr<zavo_road::RoadPlatform> m_platform;
  RoadClient m_client;
};

// The values every step may need.
using zavo_test::ReadFile;
// A short text of what the platform was asked (paths, one a line), for
// failure messages.
std::string RequestedPaths(zavo_road::RoadPlatform& platform);
// The chat frames the chat server received, one a line, for failure messages.
std::string ChatFramesSeen(zavo_road::RoadPlatform& platform);
// Driver arguments naming a window, and a control in it.
Json::Value Args(Hwnd hwnd);
Json::Value Named(Hwnd hwnd, const std::string& control);
// A plain bounded GET of an http://127.0.0.1:PORT/path address; the body of a
// 200 answer, "" otherwise.
std::string HttpGet(const std::string& url);
// Fetches a path of the web host over HTTP (loopback); "" on failure.
std::string FetchWeb(zavo_road::RoadPlatform& platform, const std::string& path);
// The value of a variable in the platform's client environment, "" if none.
std::string ClientEnvValue(zavo_road::RoadPlatform& platform, const std::string& name);
// Waits for the hall with the road's user logged in, enters the road's room
// through its tile on the hall page and waits until the chat server saw the
// room's session enter; false with the reason.
bool EnterRoadRoom(RoadRun& run, std::string* error);
// The same up to asking the hall for the room (its entry may then fail).
bool AskToEnterRoadRoom(RoadRun& run, std::string* error);

}  // namespace road
