// What the room keeps of a text from the chat server. The chat module bounds
// a frame (256 KiB), not the texts inside it; a name or message that long
// would only be measured and laid out over and over in the room's records,
// so each copy the room takes of a chat record is capped here, once, before
// it is queued for the window thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "IOrboChatRoom.h"

namespace chattext {

// Names of users, gifts, prizes and rooms.
const size_t kMaxNameChars = 64;
// Messages, notices and other free text.
const size_t kMaxTextChars = 512;

// Cuts text to max characters, the last one an ellipsis; shorter text stays.
void Cap(std::wstring& text, size_t maxChars);

// Caps the shown texts of one record. Records without shown texts stay as
// they are (the catch-all overload).
void CapRecord(PresentInfo& r);
void CapRecord(RunwayInfo& r);
void CapRecord(BroadcastInfo& r);
void CapRecord(RoomNoticeInfo& r);
void CapRecord(ChatRoomUserInfo& r);
void CapRecord(UserListInfo& r);
void CapRecord(UserEnterInfo& r);
void CapRecord(UserLeaveInfo& r);
void CapRecord(LiveStartInfo& r);
void CapRecord(OfflineVideoInfo& r);
void CapRecord(RoomAdminInfo& r);
void CapRecord(TurnPublicChatInfo& r);
void CapRecord(TurnMicInfo& r);
void CapRecord(UserRenameInfo& r);
void CapRecord(LuckyDrawResultInfo& r);
void CapRecord(RedPacketResultInfo& r);
void CapRecord(TreasureBoxLuckyInfo& r);
void CapRecord(SigninAwardInfo& r);
void CapRecord(LiveStopInfo& r);
void CapRecord(ErrorMsgInfo& r);
void CapRecord(RankingListInfo& r);
void CapRecord(MyGiftsAddInfo& r);
void CapRecord(UserMedalUpdateInfo& r);
void CapRecord(GainMedalInfo& r);
void CapRecord(std::vector<LuckyPresentWin>& r);
template <class T>
void CapRecord(T&) {}

// The room's copy of a chat payload (valid only during the listener's call),
// capped before it leaves the chat thread.
template <class T>
std::unique_ptr<T> CappedCopy(const void* payload) {
  std::unique_ptr<T> copy(new T(*static_cast<const T*>(payload)));
  CapRecord(*copy);
  return copy;
}

}  // namespace chattext
