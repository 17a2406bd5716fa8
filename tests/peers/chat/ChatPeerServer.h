// A chat server on loopback for tests and the run command, written from the
// protocol: length-prefixed frames with a type word, zlib-compressed JSON
// bodies. It acknowledges Enter and heartbeats, answers user-list requests,
// echoes chat lines, sends server messages from fixtures, and misbehaves on
// cue (no acknowledgements, dropped connections, broken frames and bodies).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

namespace chatpeer {

struct ReceivedFrame {
  int msgtype = 0;
  int action = 0;
  std::string payload;
};

// zlib stream of the text (what the server sends as a body).
std::string Compress(const std::string& text);
// Whole frame bytes: length, type word, payload.
std::string FrameBytes(int msgtype, int action, const std::string& payload);
// A success envelope around the elements: {"retcode":"000000","msg":[...]}.
std::string Envelope(const Json::Value& elements);
// A fixture file: {"msgtype":M,"action":A,"body":{envelope}} where an
// element's "ct" given as an object or array is sent as its JSON text when
// "ctAsText" is true (system messages carry their content as text).
struct Fixture {
  int msgtype = 0;
  int action = 0;
  std::string body;  // the JSON body before compression
};
bool LoadFixture(const std::string& path, Fixture& out, std::string* error = nullptr);
std::string FixtureDir();  // the fixtures folder of the source tree

class CChatPeerServer {
 public:
  struct Options {
    int64_t uid = 1001;  // the user the Enter acknowledgement names
    bool ackEnter = true;
    bool ackHeartbeats = true;
    bool answerUserList = true;
    bool echoChat = true;
    int ackEveryNthHeartbeat = 1;  // 1: every one; N: only every N-th
    std::string nick =
        "peer-user";  // the user's nick in acknowledgements, echoes and the user list
  };

  explicit CChatPeerServer(const Options& options);
  CChatPeerServer();
  ~CChatPeerServer();
  CChatPeerServer(const CChatPeerServer&) = delete;
  CChatPeerServer& operator=(const CChatPeerServer&) = delete;

  // Listens on 127.0.0.1; port 0 picks a free one.
  bool Start(uint16_t port = 0);
  void Stop();
  uint16_t Port() const { return m_port; }

  void SetAckEnter(bool on);
  void SetAckHeartbeats(bool on);
  void SetAckEveryNthHeartbeat(int n);
  void SetUid(int64_t uid);
  void SetNick(const std::string& nick);
  // The users a user-list request gets ("ulist" entries); null (the
  // default): only the user the Enter acknowledgement names.
  void SetUserList(const Json::Value& users);

  // To every open connection.
  void SendBody(int msgtype, int action, const std::string& jsonBody);    // compressed
  void SendPayload(int msgtype, int action, const std::string& payload);  // as is
  void SendBytes(const std::string& bytes);                               // raw stream bytes
  bool SendFixture(const std::string& path);
  // Text replaced in every fixture body SendFixture sends, e.g. "@SELF@"
  // with the platform server's address (gift pictures name it).
  void SetFixtureVars(const std::vector<std::pair<std::string, std::string>>& vars);
  void DropConnections();
  // Sends `count` whole frames to every connection open now, frames[i %
  // frames.size()] the i-th (e.g. FrameBytes(2, 0, Compress(body)), made
  // once), from the server's own thread as fast as each connection takes
  // them; returns at once. Frames are gathered into large writes, and what
  // the server answers meanwhile (acknowledgements, echoes) goes out between
  // two of them, not after the whole flood. A new flood replaces an
  // unfinished one. With 0 < holdAt < count the flood stops after its first
  // `holdAt` frames until ReleaseFlood(): a test can look at it midway
  // whatever the pace of its own thread.
  void Flood(std::vector<std::string> frames, uint64_t count, uint64_t holdAt = 0);
  void ReleaseFlood();
  // Frames of floods written so far, over all connections.
  uint64_t FloodFramesWritten();

  // Observations. Every wait is bounded by its time-out.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs);
  int Accepted();
  int OpenConnections();
  int EntersSeen();
  int HeartbeatsSeen();
  std::vector<ReceivedFrame> Received();
  // How many frames of one type came, without copying them: a wait that
  // polls this holds the peer's lock only for the count.
  size_t ReceivedOf(int msgtype);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  uint16_t m_port = 0;
};

}  // namespace chatpeer
