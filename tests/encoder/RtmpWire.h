// A loopback TCP proxy that records what a publisher sends and can cut every
// connection on cue, and a reader of the recorded client-to-server RTMP bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enc_test {

struct RtmpMessage {
  int csid = 0;
  uint8_t type = 0;
  uint32_t timestamp = 0;
  uint32_t streamId = 0;
  int fmt = 0;  // header form of the message's first chunk
  int chunks = 0;
  bool laterChunksFmt3 = true;  // every chunk after the first has the 1-byte header
  std::string body;
  size_t end = 0;  // offset in the parsed bytes just past the message's last chunk
};

struct RtmpParse {
  bool handshakeOk = false;
  std::vector<RtmpMessage> messages;
  std::string error;
};

// Parses the client side of an RTMP session: C0, C1, C2, then chunks.
RtmpParse ParseClientStream(const std::string& bytes);

// AMF0 helper: the keys of the first object (or ECMA array) in a data body.
std::vector<std::string> AmfKeys(const std::string& body);
// AMF0 helper: the value of a string key in the first object, or "".
std::string AmfString(const std::string& body, const std::string& key);
// AMF0 helper: the value of a number key in the first object, or NaN.
double AmfNumber(const std::string& body, const std::string& key);

class CRecordingProxy {
 public:
  CRecordingProxy() = default;
  ~CRecordingProxy() { Stop(); }

  // hangMode: accept and never answer nor forward (a hung server).
  bool Start(int upstreamPort, bool hangMode = false);
  void Stop();
  int Port() const { return m_port; }
  // Shuts down every open connection (the server drops the publisher).
  void DropAll();
  size_t ConnectionCount();
  std::string ClientBytes(size_t connection);
  // Bytes a client sent that this side has not read (what a hung server
  // leaves waiting in its socket).
  size_t UnreadClientBytes(size_t connection);

 private:
  struct Conn {
    int client = -1;
    int upstream = -1;
    std::mutex lock;
    std::string fromClient;
    std::thread pump;
  };
  void acceptLoop();
  void pump(Conn* c);

  int m_listen = -1;
  int m_port = 0;
  int m_upstreamPort = 0;
  bool m_hang = false;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::vector<std::unique_ptr<Conn>> m_conns;
};

}  // namespace enc_test
