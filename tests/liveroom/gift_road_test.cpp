// The road of a gift end to end against the peers: the store sends it (the
// platform server records "isGift=false"), the chat server announces it on
// the room's chat session, the movie starts and ends under one show id, the
// 99 present fades and ends, and the record line shows the gift picture
// fetched from the platform server.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <flash/FlashPlayer.h>

#include "TempFiles.h"
#include "ChatPeerRoom.h"
#include "UI/Gifts/GiftPresentListArea.h"
#include "UI/Gifts/GiftStoreWnd.h"
#include "UI/Gifts/PresentShowManager.h"
#include "UI/Gifts/RunWayArea.h"

using namespace roomtest;

namespace {

struct Report {
  UINT msg;
  WPARAM wParam;
  GUID id;
};

// The room's real show manager, with the gift windows' reports recorded on
// their way to it.
class RecordingShow final : public IPresentShowSlot {
 public:
  static std::vector<Report>& Reports() {
    static std::vector<Report> reports;
    return reports;
  }
  static CPresentShowManager*& Current() {
    static CPresentShowManager* current = nullptr;
    return current;
  }
  RecordingShow(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm)
      : m_real(dynamic_cast<CPresentShowManager*>(CreatePresentShow(room, pm))) {
    Current() = m_real.get();
  }
  ~RecordingShow() override { Current() = nullptr; }
  void OnPictureReady(const std::wstring& p, uintptr_t id) override {
    m_real->OnPictureReady(p, id);
  }
  void ShowGiftWindows(bool show) override { m_real->ShowGiftWindows(show); }
  void RepositionGiftWindows() override { m_real->RepositionGiftWindows(); }
  void OnReciveUserEnterLiveRoomMsg(HWND room, const UserEnterInfo& r) override {
    m_real->OnReciveUserEnterLiveRoomMsg(room, r);
  }
  void OnRecvNewNormalGiftMsg(HWND room, const PresentInfo& r) override {
    m_real->OnRecvNewNormalGiftMsg(room, r);
  }
  void OnRecvLuckyPresentWinMsg(const std::vector<LuckyPresentWin>& r, HWND room) override {
    m_real->OnRecvLuckyPresentWinMsg(r, room);
  }
  void OnGiftWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    Report r{msg, wParam, GUID{}};
    if (msg != WM_GIFT_PRESENT_END && lParam)
      std::memcpy(&r.id, reinterpret_cast<const void*>(lParam), sizeof(GUID));
    Reports().push_back(r);
    m_real->OnGiftWindowMessage(msg, wParam, lParam);
  }

 private:
  std::unique_ptr<CPresentShowManager> m_real;
};

IPresentShowSlot* MakeRecordingShow(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new RecordingShow(room, pm);
}

using zavo_test::ReadFile;

}  // namespace

class GiftRoadTest : public ChatPeerRoomTest {
 protected:
  void SetUp() override {
    ChatPeerRoomTest::SetUp();
    flash::ClearMovieScripts();
    RecordingShow::Reports().clear();
    CLiveRoomWnd::Makers().presentShow = &MakeRecordingShow;
    const std::string base = w().server->baseUrl();
    std::string list =
        ReadFile(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/run/gifts_list.json");
    for (size_t at = list.find("@SELF@"); at != std::string::npos; at = list.find("@SELF@", at))
      list.replace(at, 6, base);
    w().Serve("/c/gift.action", list);
    for (const char* name : {"rose", "car", "clover"}) w().ServeGiftIcon(name);
  }
  void TearDown() override {
    ChatPeerRoomTest::TearDown();
    flash::ClearMovieScripts();
  }
  // Plays a chat fixture of this area, its "@SELF@" naming the platform server.
  void Announce(const std::string& name) {
    chatpeer::Fixture f;
    ASSERT_TRUE(
        chatpeer::LoadFixture(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/chat/" + name, f));
    const std::string base = w().server->baseUrl();
    for (size_t at = f.body.find("@SELF@"); at != std::string::npos; at = f.body.find("@SELF@", at))
      f.body.replace(at, 6, base);
    m_peer->SendBody(f.msgtype, f.action, f.body);
  }
  // Plays a chat fixture whose shown texts (names, messages) are each one
  // unbroken word of a few hundred characters with markup and CJK in it.
  void AnnounceWithLongTexts(const std::string& name) {
    std::string text = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/chat/" + name);
    ASSERT_FALSE(text.empty());
    std::string word = "{b}<i>&amp;";
    for (int i = 0; i < 300; ++i) word += "W";
    for (int i = 0; i < 60; ++i) word += "中";
    word += std::string(200, 'x');
    // The keys of shown texts, with a plain value or, where the fixture
    // holds "ct" as a text already, an escaped one.
    const std::string keys =
        "(userName|toUserName|giftName|nickName|prizeName|playerName|msg|msgText|text|masterNick|"
        "toMasterNick|roomName|name|fromNickname|operatorUserName|targetUserName)";
    static const std::regex plain("\"" + keys + "\" *: *\"(?:[^\"\\\\]|\\\\.)*\"");
    static const std::regex escaped("\\\\\"" + keys +
                                    "\\\\\" *: *\\\\\"(?:[^\\\\]|\\\\[^\"])*\\\\\"");
    std::string changed = std::regex_replace(text, plain, "\"$1\": \"" + word + "\"");
    changed = std::regex_replace(changed, escaped, "\\\"$1\\\": \\\"" + word + "\\\"");
    ASSERT_NE(changed, text);
    const std::string path = w().home + "/long-" + name;
    { std::ofstream(path, std::ios::binary) << changed; }
    chatpeer::Fixture f;
    ASSERT_TRUE(chatpeer::LoadFixture(path, f));
    const std::string base = w().server->baseUrl();
    for (size_t at = f.body.find("@SELF@"); at != std::string::npos; at = f.body.find("@SELF@", at))
      f.body.replace(at, 6, base);
    m_peer->SendBody(f.msgtype, f.action, f.body);
  }
  // Paints the room window and its pop-ups now, as the screen would.
  void Paint() {
    HWND h = room()->GetHWND();
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
    m_driver->Pump();
    ASSERT_TRUE(IsWindow(h));
  }
  // The room's chat window is in its session once the server saw it enter
  // and a frame sent since came through.
  void EnterChat() {
    ASSERT_TRUE(w().PumpUntil([&] { return m_peer->EntersSeen() >= 1; }));
    ASSERT_TRUE(PumpUntilChatHandled());
  }
};

TEST_F(GiftRoadTest, SentGiftComesBackPlaysFadesAndIsListed) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(room(), nullptr);
  auto* store = dynamic_cast<CGiftStoreWnd*>(room()->GiftStore());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(w().PumpUntil([&] { return store->TabSize(CGiftStoreWnd::kCommon) == 3; }));
  EXPECT_EQ(store->TabSize(CGiftStoreWnd::kLucky), 1u);
  EXPECT_EQ(store->TabSize(CGiftStoreWnd::kActivity), 1u);
  EXPECT_EQ(store->TabSize(CGiftStoreWnd::kSpecial), 1u);
  EXPECT_EQ(store->TabSize(CGiftStoreWnd::kExclusive), 1u);
  ASSERT_NO_FATAL_FAILURE(EnterChat());

  // 1: the store sends 99 roses to the host.
  m_driver->Find(store->GetHWND(), L"number_edit")->SetText(L"99");
  ASSERT_TRUE(m_driver->Click(store->GetHWND(), L"sendgift_btn"));
  ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/sendgift.action").empty(); }));
  auto sent = World::Fields(w().Requests("/c/sendgift.action")[0]);
  EXPECT_EQ(sent["isGift"], "false");
  EXPECT_EQ(sent["giftId"], "1");
  EXPECT_EQ(sent["count"], "99");
  EXPECT_EQ(sent["receiverId"], "5");

  // 2: the chat server announces it (names with markup, quotes and emoji).
  Announce("gifts_present_99.json");
  auto* list = dynamic_cast<CGiftPresentListArea*>(room()->PresentList());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(w().PumpUntil([&] {
    return list->List()->GetCount() == 1 && RecordingShow::Current() &&
           RecordingShow::Current()->DigitQueueSize() == 1;
  }));
  CPresentShowManager* show = RecordingShow::Current();
  EXPECT_EQ(show->GiftQueueSize(), 1u) << "giftEffect 300: one showing";

  // 3: the movie starts and ends under one show id.
  m_driver->AdvanceClock(20);
  ASSERT_FALSE(RecordingShow::Reports().empty())
      << show->GiftQueueSize() << " " << (show->GiftFlash() != nullptr);
  const Report start = RecordingShow::Reports()[0];
  EXPECT_EQ(start.msg, static_cast<UINT>(WM_GIFT_FLASH_START));
  EXPECT_EQ(start.wParam, 0u);
  m_driver->AdvanceClock(3000);
  m_driver->AdvanceClock(20);
  bool ended = false;
  for (const Report& r : RecordingShow::Reports())
    if (r.msg == WM_GIFT_FLASH_END) {
      ended = true;
      EXPECT_EQ(std::memcmp(&r.id, &start.id, sizeof(GUID)), 0) << "END names the started showing";
    }
  EXPECT_TRUE(ended);
  EXPECT_EQ(show->GiftQueueSize(), 0u);

  // 4: the 99 present fades and ends.
  for (int i = 0; i < 64 && show->DigitQueueSize() > 0; ++i) m_driver->AdvanceClock(50);
  EXPECT_EQ(show->DigitQueueSize(), 0u);

  // 5: the record line, its picture fetched from the platform server.
  CGiftPresentListItem* line = dynamic_cast<CGiftPresentListItem*>(list->List()->GetItemAt(0));
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(w().PumpUntil([&] { return !line->PicturePath().empty(); }));
  // Fetched from the platform server (now, or earlier into the picture cache).
  EXPECT_EQ(access(DuiLib::WideToUtf8(line->PicturePath()).c_str(), R_OK), 0);
  const std::wstring text = line->Text()->GetText().str();
  EXPECT_NE(text.find(L"99个玫瑰"), std::wstring::npos);
  EXPECT_EQ(text.find(L"<i>"), std::wstring::npos) << "the sender's markup stays text";
  EXPECT_NE(text.find(line->PicturePath()), std::wstring::npos);
}

// Names of one unbroken word far wider than the record's line, with markup
// and CJK in them: the room keeps a capped copy, the record lays each piece
// of the split word out once, and the room paints and goes on.
TEST_F(GiftRoadTest, LongUnbrokenNamesAreCappedAndLaidOutOnce) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  AnnounceWithLongTexts("gifts_present_rose.json");
  auto* list = dynamic_cast<CGiftPresentListArea*>(room()->PresentList());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(w().PumpUntil([&] { return list->List()->GetCount() == 1; }));
  auto* line = dynamic_cast<CGiftPresentListItem*>(list->List()->GetItemAt(0));
  ASSERT_NE(line, nullptr);
  const std::wstring desc = line->Description();
  EXPECT_EQ(desc.find(std::wstring(64, L'W')), std::wstring::npos) << "the names are capped";
  EXPECT_NE(desc.find(std::wstring(50, L'W')), std::wstring::npos);
  EXPECT_LT(desc.size(), 300u);

  // The record's own text, laid out at its own width: every character once.
  m_driver->Pump();
  const RECT pos = line->Text()->GetPos();
  const int width = pos.right - pos.left;
  ASSERT_GT(width, 0);
  const std::wstring markup = line->Text()->GetText().str();
  RECT rc{0, 0, width, 100000};
  DuiLib::THtmlLayout layout = DuiLib::CRenderEngine::LayoutHtmlText(
      line->GetManager(), rc, markup.c_str(), DT_WORDBREAK, 40);
  std::wstring joined;
  for (const auto& it : layout.items) joined += it.text;
  EXPECT_NE(joined.find(L"{b}<i>"), std::wstring::npos) << "the sender's markup shows as text";
  EXPECT_NE(joined.find(std::wstring(50, L'W')), std::wstring::npos);
  EXPECT_EQ(std::count(joined.begin(), joined.end(), L'W'),
            std::count(desc.begin(), desc.end(), L'W'))
      << "each piece of the split name is laid out once";

  // The room paints the line and answers.
  Paint();
  Announce("gifts_present_rose.json");
  ASSERT_TRUE(w().PumpUntil([&] { return list->List()->GetCount() == 2; }));
}

// Every chat record whose texts a markup control shows, with those texts
// one long unbroken word (markup and CJK inside): the room shows them,
// paints, and goes on taking presents.
TEST_F(GiftRoadTest, LongUnbrokenWordsInEveryShownChatText) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  for (const char* name :
       {"gifts_runway.json", "sys_broadcast.json", "sys_room_notice.json",
        "activities_notice_markup_text.json", "activities_lucky_result_four.json",
        "activities_red_packet_nine.json", "activities_box_lucky_type1.json",
        "gifts_user_enter.json", "gifts_lucky_win.json", "sys_room_admin.json",
        "sys_turn_public_chat.json", "sys_user_rename.json", "ranks_ranking_8.json",
        "gifts_present_99.json"}) {
    SCOPED_TRACE(name);
    AnnounceWithLongTexts(name);
    ASSERT_TRUE(PumpUntilChatHandled());
    m_driver->AdvanceClock(CRunWayArea::kTickMs);
    Paint();
  }
  // The picture of the room with them (drawn again for the file).
  const std::string out = zavo_test::SnapshotDir(w().home);
  EXPECT_TRUE(m_driver->SaveWindowPng(
      room()->GetHWND(), DuiLib::Utf8ToWide(out + "/liveroom-long-words.png").c_str()));
  auto* list = dynamic_cast<CGiftPresentListArea*>(room()->PresentList());
  ASSERT_NE(list, nullptr);
  const int before = list->List()->GetCount();
  Announce("gifts_present_rose.json");
  ASSERT_TRUE(w().PumpUntil([&] { return list->List()->GetCount() == before + 1; }));
  EXPECT_TRUE(IsWindow(room()->GetHWND()));
}

TEST_F(GiftRoadTest, RunwayAndStockNumbersArriveFromTheChatServer) {
  w().Serve("/c/myGifts.action",
            ReadFile(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/run/gifts_my_gifts.json"));
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  auto* store = dynamic_cast<CGiftStoreWnd*>(room()->GiftStore());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(w().PumpUntil([&] { return store->TabSize(CGiftStoreWnd::kWarehouse) == 1; }));
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  Announce("gifts_runway.json");
  Announce("gifts_my_gifts_add.json");
  auto* runway = dynamic_cast<CRunWayArea*>(room()->RunWay());
  ASSERT_NE(runway, nullptr);
  ASSERT_TRUE(w().PumpUntil([&] {
    return runway->QueuedCount() == 1 && store->TabSize(CGiftStoreWnd::kWarehouse) == 2;
  }));
  m_driver->AdvanceClock(CRunWayArea::kTickMs);
  ASSERT_NE(runway->Current(), nullptr);
  EXPECT_EQ(runway->Current()->giftCount, 1314);
  EXPECT_TRUE(runway->FromNameShortened());
  // Its picture comes from the platform server through the core.
  ASSERT_TRUE(w().PumpUntil([&] { return !runway->Current()->giftIconPath.empty(); }));
  EXPECT_EQ(core().PendingPictureCount(), 0u) << "the core freed the runway's tag";
}

TEST_F(GiftRoadTest, EntranceLuckyWinsAndStockNumbersFromTheChatServer) {
  w().Serve("/c/myGifts.action",
            ReadFile(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/run/gifts_my_gifts.json"));
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  auto* store = dynamic_cast<CGiftStoreWnd*>(room()->GiftStore());
  ASSERT_NE(store, nullptr);
  // The warehouse tab shows with the gift list, whose answer may come after
  // the one of the user's own gifts; a later list would also reset the tab.
  ASSERT_TRUE(w().PumpUntil([&] {
    return store->TabSize(CGiftStoreWnd::kWarehouse) == 1 &&
           store->TabSize(CGiftStoreWnd::kCommon) == 3;
  }));
  ASSERT_TRUE(m_driver->Click(store->GetHWND(), L"warehouse_opt"));
  ASSERT_EQ(store->Tiles()[0]->Root()->GetText().str(), L"3");
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  Announce("gifts_user_enter.json");
  Announce("gifts_lucky_win.json");
  Announce("gifts_my_gifts_number.json");
  ASSERT_TRUE(w().PumpUntil([&] {
    CPresentShowManager* show = RecordingShow::Current();
    return show && show->EnterQueueSize() == 1 && show->LuckyQueueSize() == 4 &&
           store->Tiles()[0]->Root()->GetText().str() == L"2";
  }));
  CPresentShowManager* show = RecordingShow::Current();
  // The entering member's nick, cut after six characters.
  EXPECT_EQ(show->EnterHead()->userName, L"会员\"小鹿\"...");
  m_driver->AdvanceClock(20);
  ASSERT_FALSE(RecordingShow::Reports().empty());
  EXPECT_EQ(RecordingShow::Reports()[0].msg, static_cast<UINT>(WM_GIFT_FLASH_START));
  // Two wins of count 2: four presents; the first shows once its picture,
  // fetched from the platform server, is there.
  ASSERT_TRUE(w().PumpUntil([&] { return show->LuckyWnd() && show->LuckyWnd()->GetVisible(); }));
  EXPECT_FALSE(show->LuckyHead()->giftIcon.empty());
  EXPECT_EQ(show->LuckyHead()->presentType, 1500);
}
