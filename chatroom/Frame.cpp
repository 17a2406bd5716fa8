/*
 * Builds outgoing chat frames, queues them between threads and cuts the incoming byte stream back
 * into frames. Outgoing data is copied into a CPacket, waits in CSendQueue under a mutex and is
 * then used up through a moving cursor. Incoming chunks may end anywhere, so CFrame collects them
 * in one growing buffer, hands each complete frame to the callback and keeps the unfinished rest
 * for the next call.
 */
#include "Frame.h"

#include <cstdlib>
#include <cstring>

#include "LogFile.h"

namespace chatframe {

std::vector<uint8_t> Build(uint32_t typeWord, const void* payload, size_t length) {
  std::vector<uint8_t> out(length + kHeaderBytes);
  WriteBE32(out.data(), static_cast<uint32_t>(length + kHeaderBytes));
  WriteBE32(out.data() + 4, typeWord);
  // A payload of length 0 may come with a null pointer, so the copy is skipped and the frame is
  // the bare 8-byte header.
  if (length) memcpy(out.data() + kHeaderBytes, payload, length);
  return out;
}

}  // namespace chatframe

bool CPacket::Build(uint32_t typeWord, const void* payload, int length) {
  if (payload == nullptr || length <= 0) return false;
  size_t total = static_cast<size_t>(length) + chatframe::kHeaderBytes;
  // The storage grows but does not shrink when a packet is rebuilt, so m_remaining, not the
  // vector's size, tells how much belongs to the frame.
  if (m_bytes.size() < total) m_bytes.resize(total);
  chatframe::WriteBE32(m_bytes.data(), static_cast<uint32_t>(total));
  chatframe::WriteBE32(m_bytes.data() + 4, typeWord);
  memcpy(m_bytes.data() + chatframe::kHeaderBytes, payload, static_cast<size_t>(length));
  m_offset = 0;
  m_remaining = total;
  return true;
}

void CPacket::Advance(size_t n) {
  // Clamping keeps the cursor within the frame and m_remaining from wrapping below zero.
  if (n > m_remaining) n = m_remaining;
  m_offset += n;
  m_remaining -= n;
}

bool CSendQueue::Push(uint32_t typeWord, const void* payload, int length) {
  // The payload is copied before the lock is taken, so other threads wait just for the insertion.
  std::unique_ptr<CPacket> packet(new CPacket());
  if (!packet->Build(typeWord, payload, length)) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  m_packets.push_back(std::move(packet));
  return true;
}

// Hands the oldest packet and its ownership to the caller, or null at once when the queue is
// empty; it does not wait.
std::unique_ptr<CPacket> CSendQueue::Pop() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_packets.empty()) return nullptr;
  std::unique_ptr<CPacket> packet = std::move(m_packets.front());
  m_packets.pop_front();
  return packet;
}

size_t CSendQueue::Size() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_packets.size();
}

CFrame::CFrame(Callback callback, uint32_t maxFrameBytes)
    : m_callback(std::move(callback)), m_maxFrameBytes(maxFrameBytes) {}

CFrame::~CFrame() { free(m_buffer); }

bool CFrame::Parse(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) {
    CHATLOG(".\\Frame") << "CFrame::Parse"
                        << " 数据接收出错，pData = "
                        << static_cast<int>(reinterpret_cast<uintptr_t>(data))
                        << " data = " << length;
    return false;
  }
  size_t len = static_cast<size_t>(length);
  if (m_buffer == nullptr) {
    size_t capacity = len * 2 > 1024 ? len * 2 : 1024;
    m_buffer = static_cast<uint8_t*>(calloc(capacity, 1));
    if (m_buffer == nullptr) {
      CHATLOG(".\\Frame") << "CFrame::Parse"
                          << "  申请内存失败";
      return false;
    }
    m_capacity = capacity;
  }
  if (m_held + len > m_capacity) {
    // Doubling the needed size makes repeated growth rare. The held bytes are copied before the
    // old block is freed.
    size_t capacity = 2 * (m_held + len);
    uint8_t* grown = static_cast<uint8_t*>(malloc(capacity));
    if (grown == nullptr) {
      free(m_buffer);
      m_buffer = nullptr;
      m_capacity = m_held = 0;
      return false;
    }
    if (m_held) memcpy(grown, m_buffer, m_held);
    free(m_buffer);
    m_buffer = grown;
    m_capacity = capacity;
  }
  memcpy(m_buffer + m_held, data, len);
  m_held += len;

  size_t pos = 0;
  bool ok = true;
  // The length word alone is not enough to go on; a fifth byte must have arrived before it is
  // read.
  while (m_held - pos > 4) {
    uint32_t total = chatframe::ReadBE32(m_buffer + pos);
    if (total < chatframe::kHeaderBytes) {
      CHATLOG(".\\Frame") << "CFrame::Parse"
                          << " frame length below 8: " << total;
      ok = false;
      break;
    }
    if (total > m_maxFrameBytes) {
      // Refused before the rest of it is waited for or held.
      CHATLOG(".\\Frame") << "CFrame::Parse"
                          << " frame length over the bound: " << total;
      ok = false;
      break;
    }
    // The frame is incomplete: its bytes stay in the buffer until a later call brings the rest.
    if (m_held - pos < total) break;
    // For a 3-byte payload the total is 11 and the callback gets 7 bytes, type word included. The
    // pointer leads into m_buffer, so it must not be kept after the callback returns.
    if (!m_callback(m_buffer + pos + 4, total - 4)) {
      ok = false;
      break;
    }
    pos += total;
  }
  if (!ok) {
    m_held = 0;
    return false;
  }
  if (pos > 0) {
    // Source and destination can overlap, hence memmove rather than memcpy.
    memmove(m_buffer, m_buffer + pos, m_held - pos);
    m_held -= pos;
  }
  return true;
}
