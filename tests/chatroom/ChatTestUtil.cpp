/*
 * Turns chat room messages into one-line texts, keeps them for tests to wait on and inspect, and
 * builds binary frames from fixtures. A message arrives as a type and an untyped pointer; Summary
 * picks the struct by the type, and the recorder stores the type with the text. The callback and
 * the readers share one event list under one mutex, and each new event wakes the waiting tests. On
 * the input side, a fixture is loaded, its body compressed and framed, and the leading bytes of
 * the frame cut off.
 */
#include "ChatTestUtil.h"

#include <cstdlib>
#include <ftw.h>
#include <sstream>
#include <unistd.h>

#include "ChatText.h"

namespace chattest {

// Wide strings go through here because a narrow stream can't print them as text.
std::string U8(const std::wstring& w) { return WideToUtf8(w); }

namespace {

// Formats a user as one braced block that the summaries embed. The five roles are printed without
// separators, so 1, 0, 0, 0, 0 reads "roles=10000". Tests compare this text, so a change of order
// or spelling changes what they must expect.
std::string User(const ChatRoomUserInfo& u) {
  std::ostringstream s;
  s << "{id=" << u.masterId << " uid=" << u.userId << " no=" << u.masterNo
    << " nick=" << U8(u.masterNick) << " lvl=" << u.masterLevel << " agent=" << u.agent
    << " roles=" << u.roomRole1 << u.roomRole2 << u.roomRole3 << u.roomRole4 << u.roomRole5
    << " vo=" << u.voTime << " fx=" << u.enterEffectType << ":" << u.enterEffectClientPath
    << " medals=";
  for (const ChatRoomMedal& m : u.medals) s << m.medalId << ":" << U8(m.medalName) << ";";
  s << "}";
  return s.str();
}

}  // namespace

// Nothing checks that the type fits the pointer: a wrong pair reads memory as the wrong struct.
// The text is complete on return and keeps no reference to the payload. A new message type needs
// its own case with the exact payload type, or it comes out as "?".
std::string Summary(MESSAGE_TYPE type, const void* p) {
  std::ostringstream s;
  // Tested before the switch, since most cases bind a reference to the payload straight away.
  if (p == nullptr) return "null";
  switch (type) {
    // Holds two user blocks, the sender's first and then the recipient's.
    case CHAT_MSG: {
      auto& r = *static_cast<const ChatMsgInfo*>(p);
      s << "action=" << r.action << " ct=" << U8(r.ct) << " from=" << r.masterId << "/"
        << U8(r.masterNick) << " to=" << r.toMasterId << "/" << U8(r.toMasterNick)
        << " no=" << r.masterNo << " ts=" << r.timestamp << " first=" << r.isFirst
        << " user=" << User(r.userInfo) << " toUser=" << User(r.toUserInfo);
      break;
    }
    case USER_LIST: {
      auto& r = *static_cast<const UserListInfo*>(p);
      s << "ucount=" << r.ucount << " next=" << r.nextflag << " pno=" << r.pno << " users=";
      // Users follow each other with no separator but their braces.
      for (auto& u : r.users) s << User(u);
      break;
    }
    case SYS_NOTICE: {
      auto& r = *static_cast<const NoticeInfo*>(p);
      s << "broad=" << r.broad << " mes=" << U8(r.mes) << " links=" << U8(r.links);
      break;
    }
    // These four types carry a bare int, so the summary is just the number.
    case CHATROOM_FAILED:
    case USER_COUNT:
    case GUEST_COUNT:
    case SYS_GRAD_RED_PACKET:
      s << *static_cast<const int*>(p);
      break;
    case ERROR_MSG: {
      auto& r = *static_cast<const ErrorMsgInfo*>(p);
      s << "retcode=" << r.retcode << " ct=" << U8(r.ct) << " retmsg=" << U8(r.retmsg);
      break;
    }
    case USER_ENTER: {
      auto& r = *static_cast<const UserEnterInfo*>(p);
      s << "id=" << r.masterId << " nick=" << U8(r.masterNick) << " ts=" << r.timestamp
        << " user=" << User(r.user);
      break;
    }
    // Unlike USER_ENTER, this has no user block.
    case USER_LEAVE: {
      auto& r = *static_cast<const UserLeaveInfo*>(p);
      s << "id=" << r.masterId << " nick=" << U8(r.masterNick) << " ts=" << r.timestamp;
      break;
    }
    // Gift and count are joined by an x: gift 5 sent three times reads "gift=5x3".
    case SYS_PRESENT: {
      auto& r = *static_cast<const PresentInfo*>(p);
      s << "gift=" << r.giftId << "x" << r.giftCount << " room=" << r.roomId << " from=" << r.userId
        << "/" << U8(r.userName) << " to=" << r.toUserId << "/" << U8(r.toUserName)
        << " name=" << U8(r.giftName) << " path=" << U8(r.giftPath) << " flash=" << r.showFlash
        << " style=" << r.giftStyle << " action=" << r.action << " ts=" << r.timestamp;
      break;
    }
    // The timestamp here is wide text and needs U8, while in SYS_PRESENT it is streamed directly.
    case SYS_BROADCAST: {
      auto& r = *static_cast<const BroadcastInfo*>(p);
      s << "user=" << r.userId << "/" << U8(r.userName) << " msg=" << U8(r.msg)
        << " type=" << U8(r.msgType) << " game=" << r.gameType << " ts=" << U8(r.timestamp);
      break;
    }
    case SYS_ROOM_NOTICE: {
      auto& r = *static_cast<const RoomNoticeInfo*>(p);
      s << "text=" << U8(r.text) << " link=" << U8(r.link) << " ts=" << U8(r.timestamp);
      break;
    }
    case SYS_LIVE_START: {
      auto& r = *static_cast<const LiveStartInfo*>(p);
      s << "master=" << r.masterId << " time=" << U8(r.masterLiveTime)
        << " nick=" << U8(r.nickName);
      break;
    }
    case SYS_LIVE_STOP: {
      auto& r = *static_cast<const LiveStopInfo*>(p);
      s << "code=" << r.code << " master=" << r.masterId << " nick=" << U8(r.nickName)
        << " end=" << U8(r.endTime);
      break;
    }
    case SYS_ROOM_ADMIN: {
      auto& r = *static_cast<const RoomAdminInfo*>(p);
      s << "role=" << r.role << " type=" << r.type << " op=" << r.operatorUserId << "/"
        << U8(r.operatorUserName) << " target=" << r.targetUserId << "/" << U8(r.targetUserName);
      break;
    }
    case USER_OPERATE: {
      auto& r = *static_cast<const UserOperateInfo*>(p);
      s << "action=" << r.action << " from=" << r.masterId << " to=" << r.toMasterId << "/"
        << U8(r.toMasterNick) << " user=" << User(r.userInfo);
      break;
    }
    case SYS_RANKING_LIST: {
      auto& r = *static_cast<const RankingListInfo*>(p);
      s << "items=";
      // Each item ends in a semicolon, so an empty list leaves just "items=".
      for (auto& i : r.items) s << i.liveId << ":" << i.sum << ":" << U8(i.fromNickname) << ";";
      break;
    }
    case SYS_LUCKY_PRESENT: {
      auto& r = *static_cast<const LuckyPresentInfo*>(p);
      s << "user=" << r.userId << "/" << U8(r.nickName) << " gift=" << U8(r.giftName)
        << " back=" << r.totalReturnGiftCount << " hits=";
      // The count comes before the gift number, so "2x10;" is a count of 2 and a giftNum of 10.
      for (auto& h : r.hitResult) s << h.count << "x" << h.giftNum << ";";
      break;
    }
    // The payload is the vector itself, not a struct that holds one.
    case SYS_LUCKY_PRESENT_WIN: {
      auto& r = *static_cast<const std::vector<LuckyPresentWin>*>(p);
      s << "wins=";
      for (auto& w : r) s << w.userId << ":" << U8(w.nickName) << ":" << w.giftNum << ";";
      break;
    }
    case SYS_ATTENTION_UPDATE: {
      auto& r = *static_cast<const AttentionUpdateInfo*>(p);
      s << "count=" << r.count << " master=" << r.masterId;
      break;
    }
    case SYS_RUNWAY: {
      auto& r = *static_cast<const RunwayInfo*>(p);
      s << "room=" << r.roomId << " " << U8(r.roomName) << " gift=" << U8(r.giftName) << "x"
        << r.giftCount << " from=" << U8(r.userName) << " to=" << U8(r.toUserName);
      break;
    }
    case SYS_OFFLINE_VIDEO: {
      auto& r = *static_cast<const OfflineVideoInfo*>(p);
      s << "master=" << r.masterId << "/" << U8(r.masterNick) << " offline=" << U8(r.offline);
      break;
    }
    case SYS_TURN_PUBLIC_CHAT: {
      auto& r = *static_cast<const TurnPublicChatInfo*>(p);
      s << "flag=" << r.flag << " room=" << r.roomId << " user=" << r.userId << "/"
        << U8(r.userName) << " ts=" << U8(r.timestamp);
      break;
    }
    // Two user blocks again, first the operator's and then the target's.
    case SYS_TURN_MIC: {
      auto& r = *static_cast<const TurnMicInfo*>(p);
      s << "master=" << r.masterId << " to=" << r.toMasterId << " mute=" << r.isMute
        << " op=" << User(r.opUser) << " toUser=" << User(r.toUser);
      break;
    }
    // The old level comes first, so a rise from 3 to 4 reads "level=3->4".
    case SYS_UPGRADE: {
      auto& r = *static_cast<const UpgradeInfo*>(p);
      s << "level=" << r.oldLevel << "->" << r.level << " user=" << r.userId << "/"
        << U8(r.userName) << " info=" << User(r.userInfo);
      break;
    }
    case SYS_FIREWORKS: {
      auto& r = *static_cast<const FireworksInfo*>(p);
      s << "gift=" << r.giftId << " icon=" << r.giftIcon << " from=" << r.userId
        << " to=" << r.toUserId << " income=" << r.income;
      break;
    }
    case SYS_MOVE_VIEWER: {
      auto& r = *static_cast<const MoveViewerInfo*>(p);
      s << "mno=" << r.mno << " no=" << r.no << " url=" << r.url;
      break;
    }
    case SYS_BLOCK_IP: {
      auto& r = *static_cast<const BlockIpInfo*>(p);
      s << "target=" << r.targetUserId << "/" << U8(r.targetNickname) << " ip=" << U8(r.ip);
      break;
    }
    // The text is a narrow string, so size() counts bytes and no conversion is needed. Its content
    // is added only for message type 8; other types show just their length, as in "3/1 120 bytes".
    case RAW_MSG: {
      auto& r = *static_cast<const RawMsgInfo*>(p);
      s << r.msgtype << "/" << r.action << " " << r.text.size() << " bytes";
      if (r.msgtype == 8) s << " " << r.text;
      break;
    }
    case SYS_USER_RENAME: {
      auto& r = *static_cast<const UserRenameInfo*>(p);
      s << "user=" << r.userId << " name=" << U8(r.name);
      break;
    }
    // Prints the opened count over the needed one, such as "open=2/5".
    case SYS_LUCKY_DRAW: {
      auto& r = *static_cast<const LuckyDrawInfo*>(p);
      s << "status=" << r.status << " open=" << r.hasOpenCount << "/" << r.needCount
        << " remain=" << r.remainTime;
      break;
    }
    case SYS_MASTER_EXP: {
      auto& r = *static_cast<const MasterExpInfo*>(p);
      s << "master=" << r.masterId << " exp=" << r.masterExp;
      break;
    }
    case SYS_LUCKY_DRAW_RESULT: {
      auto& r = *static_cast<const LuckyDrawResultInfo*>(p);
      s << "winners=";
      for (auto& w : r.result)
        s << w.masterId << ":" << U8(w.nickName) << ":" << U8(w.prizeName) << ";";
      break;
    }
    // Carries a 64-bit value, so it can't join the int cases above, which would read only part of
    // it.
    case SYS_SIGNIN_UPDATE_USER_COUNT:
      s << *static_cast<const int64_t*>(p);
      break;
    case SYS_SIGNIN_STATUS: {
      auto& r = *static_cast<const SigninStatusInfo*>(p);
      s << "uid=" << r.uid << " status=" << r.status;
      break;
    }
    case SYS_SIGNIN_AWARD_GIVE: {
      auto& r = *static_cast<const SigninAwardInfo*>(p);
      s << "name=" << U8(r.name) << " coin=" << U8(r.coin) << " rank=" << U8(r.rank);
      break;
    }
    // Lists gift id and number, such as "7x2;". SYS_MY_GIFTS_ADD below lists name, price and
    // income instead.
    case SYS_MY_GIFTS_NUMBER: {
      auto& r = *static_cast<const MyGiftsNumberInfo*>(p);
      s << "gifts=";
      for (auto& g : r.gifts) s << g.giftId << "x" << g.number << ";";
      break;
    }
    case SYS_MY_GIFTS_ADD: {
      auto& r = *static_cast<const MyGiftsAddInfo*>(p);
      s << "gifts=";
      for (auto& g : r.gifts)
        s << g.giftId << ":" << U8(g.giftName) << ":" << g.price << ":income" << g.income << ";";
      break;
    }
    case SYS_RED_PACKET_RESULT: {
      auto& r = *static_cast<const RedPacketResultInfo*>(p);
      s << "total=" << r.totalCount << " players=";
      for (auto& x : r.redBagPlayersList)
        s << x.playerId << ":" << U8(x.playerName) << ":" << x.money << ":" << x.createTime << ";";
      break;
    }
    case SYS_OPEN_TREASURE_BOX: {
      auto& r = *static_cast<const TreasureBoxInfo*>(p);
      s << "status=" << r.status << " next=" << U8(r.nextTime);
      break;
    }
    case SYS_OPEN_TREASURE_BOX_LUCKY: {
      auto& r = *static_cast<const TreasureBoxLuckyInfo*>(p);
      s << "nick=" << U8(r.nickName) << " type=" << r.msgType << " text=" << U8(r.msgText)
        << " box=" << r.boxId;
      break;
    }
    case SYS_USER_MEDAL_UPDATE: {
      auto& r = *static_cast<const UserMedalUpdateInfo*>(p);
      s << "user=" << r.userId << " medals=";
      // Adds the gift ids, the needed gifts and the creation time, which the medals inside a user
      // block leave out.
      for (auto& m : r.medalList)
        s << m.medalId << ":" << U8(m.medalName) << ":" << U8(m.giftIds) << ":" << m.needGift << ":"
          << m.createtime << ";";
      break;
    }
    case SYS_GAIN_MEDAL: {
      auto& r = *static_cast<const GainMedalInfo*>(p);
      s << "user=" << r.userId << "/" << U8(r.userName) << " msg=" << U8(r.msg)
        << " rich=" << r.richLevel << " fly=" << r.flyId;
      break;
    }
    // The payload isn't read here, so a type without a case can still be recorded and counted.
    default:
      s << "?";
  }
  return s.str();
}

// Formats the payload during the call, so the recorder doesn't depend on it afterwards. The lock
// covers both the formatting and the append, and the result is true for every message.
bool CRecorder::OnChatRoomMsg(MESSAGE_TYPE type, void* payload) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_events.emplace_back(type, Summary(type, payload));
  // Wakes all waiters, since each may wait for a different condition.
  m_changed.notify_all();
  return true;
}

// Checks the condition before it sleeps, so events recorded earlier count too. On a time-out it
// returns what the condition says at that moment. The condition runs with m_lock held and must not
// call Count, Events or First, which would lock the same mutex again; it should use the list it is
// given.
bool CRecorder::WaitFor(const std::function<bool(const std::vector<Event>&)>& done, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return done(m_events); });
}

// Met by at least count events, counted from the start of the recording and not from this call.
// After two USER_ENTER events, waiting for one more means asking for 3. A count of zero succeeds
// at once.
bool CRecorder::WaitForCount(MESSAGE_TYPE type, size_t count, int timeoutMs) {
  return WaitFor(
      [&](const std::vector<Event>& events) {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (auto& e : events) n += e.first == type;
        return n >= count;
      },
      timeoutMs);
}

// Gives the number at this moment without waiting, so it may grow right after the return.
size_t CRecorder::Count(MESSAGE_TYPE type) {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t n = 0;
  for (auto& e : m_events) n += e.first == type;
  return n;
}

std::vector<Event> CRecorder::Events() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns a copy, made while the lock is still held, so the caller can walk it while new events
  // arrive.
  return m_events;
}

// Doesn't wait, so a test should first wait for the event to arrive. "(none)" tells a missing
// event from one with a null payload, which reads "null".
std::string CRecorder::First(MESSAGE_TYPE type) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& e : m_events)
    if (e.first == type) return e.second;
  return "(none)";
}

// Takes the bare fixture name, since folder and extension are added here.
std::string FixturePath(const std::string& name) {
  return chatpeer::FixtureDir() + "/" + name + ".json";
}

// Cuts off the first four bytes of the frame, so a frame of 20 bytes gives 16. The payload goes in
// as given, already compressed if it has to be. FrameBytes must return at least four bytes, or the
// start would lie past the end.
std::vector<uint8_t> BodyFrame(int msgtype, int action, const std::string& payload) {
  std::string bytes = chatpeer::FrameBytes(msgtype, action, payload);
  return std::vector<uint8_t>(bytes.begin() + 4, bytes.end());
}

std::vector<uint8_t> FixtureFrame(const std::string& name) {
  chatpeer::Fixture f;
  std::string error;
  // A fixture that doesn't load gives an empty vector and its error text is dropped, so a caller
  // should check for empty before using the frame.
  if (!chatpeer::LoadFixture(FixturePath(name), f, &error)) return {};
  // The type and action come from the fixture, and only the body is compressed.
  return BodyFrame(f.msgtype, f.action, chatpeer::Compress(f.body));
}

}  // namespace chattest
