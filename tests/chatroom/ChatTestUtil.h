// Helpers shared by the chat tests: a one-line summary of every payload (so
// tables compare text), a recording listener with bounded waits, fixture
// frames, and a temporary home folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ChatPeerServer.h"
#include "IOrboChatRoom.h"

namespace chattest {

std::string U8(const std::wstring& w);
std::string Summary(MESSAGE_TYPE type, const void* payload);

typedef std::pair<MESSAGE_TYPE, std::string> Event;

class CRecorder : public IChatRoomCallback {
 public:
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* payload) override;
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done, int timeoutMs);
  bool WaitForCount(MESSAGE_TYPE type, size_t count, int timeoutMs);
  size_t Count(MESSAGE_TYPE type);
  std::vector<Event> Events();
  std::string First(MESSAGE_TYPE type);

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

std::string FixturePath(const std::string& name);
// The fixture as the bytes after the length word (type word and payload),
// which is what the session's dispatch takes.
std::vector<uint8_t> FixtureFrame(const std::string& name);
std::vector<uint8_t> BodyFrame(int msgtype, int action, const std::string& payload);

}  // namespace chattest
