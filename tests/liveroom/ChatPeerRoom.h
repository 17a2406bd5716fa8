// A room whose init reply names a loopback chat server, with the real chat
// plug-in lent to the world as "core_OrboChatRoom". The server acknowledges
// the room record's own user (7).
#pragma once

#include <memory>
#include <string>

#include "ChatPeerServer.h"
#include "RoomTestEnv.h"

namespace roomtest {

// Sends a viewer count no other frame carries and pumps until the room
// showed it, then until idle. The chat plug-in hands frames to its
// listeners in order on one thread, so every frame sent before it has
// reached the room and what it caused has been done. False on time-out.
bool PumpUntilChatHandled(chatpeer::CChatPeerServer& peer);

class ChatPeerRoomTest : public RoomTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The normal room's init reply with its chat server on `port`.
  static std::string BodyWithChatPort(long port);

  bool PumpUntilChatHandled() { return roomtest::PumpUntilChatHandled(*m_peer); }

  std::unique_ptr<chatpeer::CChatPeerServer> m_peer;
  void* m_cookie = nullptr;
};

}  // namespace roomtest
