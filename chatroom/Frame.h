// Chat frames: a big-endian total length (these 4 bytes included), a big-
// endian type word (action in bits 31..24, msgtype in bits 23..16) and the
// payload. CFrame cuts a byte stream into frames; CPacket and CSendQueue hold
// outgoing frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace chatframe {
// A frame may carry at most this much payload. Checked before any memory is
// reserved for it; inflated bodies are held to the same bound.
const uint32_t kMaxBodyBytes = 256 * 1024;
const uint32_t kHeaderBytes = 8;
const uint32_t kMaxFrameBytes = kMaxBodyBytes + kHeaderBytes;

inline uint32_t TypeWord(int msgtype, int action) {
  return (static_cast<uint32_t>(action & 0xFF) << 24) |
         (static_cast<uint32_t>(msgtype & 0xFF) << 16);
}
inline int MsgType(uint32_t typeWord) { return static_cast<int>((typeWord >> 16) & 0xFF); }
inline int Action(uint32_t typeWord) { return static_cast<int>((typeWord >> 24) & 0xFF); }
inline uint32_t ReadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void WriteBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// A whole frame (length, type word, payload) as bytes.
std::vector<uint8_t> Build(uint32_t typeWord, const void* payload, size_t length);
}  // namespace chatframe

// One outgoing frame.
class CPacket {
 public:
  // Refuses a null payload or a length of 0 or less.
  bool Build(uint32_t typeWord, const void* payload, int length);
  const uint8_t* Cursor() const { return m_bytes.data() + m_offset; }
  size_t Remaining() const { return m_remaining; }
  void Advance(size_t n);
  size_t Capacity() const { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_offset = 0;
  size_t m_remaining = 0;
};

class CSendQueue {
 public:
  bool Push(uint32_t typeWord, const void* payload, int length);
  std::unique_ptr<CPacket> Pop();
  size_t Size();

 private:
  std::mutex m_lock;
  std::deque<std::unique_ptr<CPacket>> m_packets;
};

class CFrame {
 public:
  // Gets a pointer to the type word of one complete frame and the frame's
  // length minus 4; false stops the parsing and breaks the stream.
  typedef std::function<bool(const uint8_t*, uint32_t)> Callback;

  explicit CFrame(Callback callback, uint32_t maxFrameBytes = chatframe::kMaxFrameBytes);
  ~CFrame();
  CFrame(const CFrame&) = delete;
  CFrame& operator=(const CFrame&) = delete;

  // False means the stream is broken and the connection must be closed.
  bool Parse(const uint8_t* data, int length);

  size_t Capacity() const { return m_capacity; }
  size_t Held() const { return m_held; }

 private:
  Callback m_callback;
  uint32_t m_maxFrameBytes;
  uint8_t* m_buffer = nullptr;
  size_t m_capacity = 0;
  size_t m_held = 0;
};
