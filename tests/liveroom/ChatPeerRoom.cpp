/*
 * Lets room tests talk to a loopback chat server: set-up registers the chat plug-in, starts the
 * server and writes its port into the init reply, while a marker frame shows when the frames sent
 * before it have been handled.
 */
#include "ChatPeerRoom.h"

#include <algorithm>

namespace roomtest {

bool PumpUntilChatHandled(chatpeer::CChatPeerServer& peer) {
  // Far above any count a fixture or a test sends.
  static unsigned next = 900000;
  // The static counter gives each call a fresh number, 900001 first, so a marker left in viewers
  // by an earlier call cannot end the wait early.
  const unsigned marker = ++next;
  peer.SendBody(11, 0,
                "{\"retcode\":\"000000\",\"msg\":[{\"ct\":\"" + std::to_string(marker) + "\"}]}");
  std::vector<unsigned>& seen = World::Get().mainFrame.viewers;
  return World::Get().PumpUntil([&] {
    return std::find(seen.begin(), seen.end(), marker) != seen.end();
  }) && World::Get().PumpUntilIdle();
}

void ChatPeerRoomTest::SetUp() {
  RoomTest::SetUp();
  IOrboChatRoom* chat = ChatPlugin::Get().Chat();
  ASSERT_NE(nullptr, chat);
  m_cookie = w().core->RegisterComponent(L"core_OrboChatRoom", chat);
  ASSERT_NE(nullptr, m_cookie);
  chatpeer::CChatPeerServer::Options options;
  options.uid = 7;  // the reply's "userInfo"."userId"
  m_peer.reset(new chatpeer::CChatPeerServer(options));
  ASSERT_TRUE(m_peer->Start());
  SetInitReply(BodyWithChatPort(m_peer->Port()));
}

void ChatPeerRoomTest::TearDown() {
  RoomTest::TearDown();
  if (m_cookie) w().core->UnregisterComponent(m_cookie);
  m_cookie = nullptr;
  if (m_peer) m_peer->Stop();
  m_peer.reset();
}

std::string ChatPeerRoomTest::BodyWithChatPort(long port) {
  std::string body = RoomBody();
  const std::string from = "\"chatNodePort\":4000";
  // The searched text must occur in RoomBody, since find would otherwise give npos and replace
  // would throw std::out_of_range.
  body.replace(body.find(from), from.size(), "\"chatNodePort\":" + std::to_string(port));
  return body;
}

}  // namespace roomtest
