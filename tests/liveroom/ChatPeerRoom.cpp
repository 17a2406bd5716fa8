#include "ChatPeerRoom.h"

namespace roomtest {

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
  body.replace(body.find(from), from.size(), "\"chatNodePort\":" + std::to_string(port));
  return body;
}

}  // namespace roomtest
