// The broadcast strip and its composer in the real room, on the manual clock.
#include <cstdlib>

#include "TempFiles.h"
#include "RoomTestEnv.h"
#include "UI/Chat/FaceWnd.h"
#include "UI/HostTools/BroadcastWnd.h"

using namespace DuiLib;

namespace roomtest {
namespace {

// Builds a record whose user id and time are fixed, so tests vary just the sender, text, room and
// type. The fixed time matters: the markup test expects the shown text to end in "(21:30:05)".
BroadcastInfo Record(const std::wstring& name, const std::wstring& msg, int64_t roomId,
                     const std::wstring& type = L"broadcast", int64_t gameType = 0) {
  BroadcastInfo r;
  r.userId = 5000000060;
  r.userName = name;
  r.msg = msg;
  r.roomId = roomId;
  r.timestamp = L"21:30:05";
  r.msgType = type;
  r.gameType = gameType;
  return r;
}

// Each row pairs a raw text with the markup expected from it. A code turns into a picture when the
// text between the brackets names a known face, and that text becomes the file name. An unknown
// name, an unclosed bracket, a stray closing bracket and an empty text come back unchanged. In
// "a[b[汗]c" the candidate is "b[汗", which is no face, so the whole text stays.
TEST(BroadcastFaces, CodesBecomePictures) {
  struct Row {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {
      {L"热[汗]了", L"热<i file='ChatRoomWnd\\face\\汗.gif'>了"},
      {L"[汗][晕]", L"<i file='ChatRoomWnd\\face\\汗.gif'><i file='ChatRoomWnd\\face\\晕.gif'>"},
      {L"a[不是表情]b", L"a[不是表情]b"},
      {L"a[b[汗]c", L"a[b[汗]c"},  // the candidate runs from the first "["
      {L"末尾[汗", L"末尾[汗"},
      {L"单独的[", L"单独的["},
      {L"]先[汗]", L"]先<i file='ChatRoomWnd\\face\\汗.gif'>"},
      {L"", L""},
  };
  // Streaming the input names the failing row, and EXPECT lets the remaining rows run.
  for (const Row& r : rows) EXPECT_EQ(r.out, FormatBroadcastFaces(r.in)) << r.in;
}

// Puts each test into an entered room with its strip at hand. The strip pointer is borrowed from
// the room, so a test that leaves and enters again must fetch it anew.
class BroadcastTest : public RoomTest {
 protected:
  // The order matters: the base environment comes first, then the entry, then the strip taken from
  // the room. A failed ASSERT here makes gtest skip the test body, so no test runs with a null
  // strip.
  void SetUp() override {
    RoomTest::SetUp();
    EnterAndWait();
    ASSERT_TRUE(room());
    strip = dynamic_cast<CBroadCastWnd*>(room()->Broadcast());
    ASSERT_NE(nullptr, strip);
    m_driver->AdvanceClock(50);  // the layout timer places the send area
  }
  // Reads the position the item is fixed at, in the strip's own coordinates. The index must be
  // below Count(), because the item is dereferenced without a check.
  int X(int i) { return strip->Layout()->GetItemAt(i)->GetFixedXY().cx; }
  int Right(int i) { return X(i) + strip->Layout()->GetItemAt(i)->GetFixedWidth(); }
  int Count() { return strip->Layout()->GetCount(); }
  // A client rectangle starts at zero, so its right edge is also the strip's width.
  int ClientRight() {
    RECT rc{};
    GetClientRect(strip->GetHWND(), &rc);
    return rc.right;
  }
  // Advances in separate 100 ms ticks, so that n is the number of scroll steps taken.
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) m_driver->AdvanceClock(100);
  }
  CBroadCastWnd* strip = nullptr;
};

TEST_F(BroadcastTest, StripLiesOverItsPlaceholder) {
  const RECT place = room()->GetPaintManager()->FindControl(L"broadcast")->GetPos();
  RECT rc{};
  GetWindowRect(strip->GetHWND(), &rc);
  // The placeholder's position is in the room's client coordinates while GetWindowRect gives
  // screen coordinates, so the corner is converted before the two are compared.
  POINT origin{place.left, place.top};
  ClientToScreen(room()->GetHWND(), &origin);
  EXPECT_EQ(origin.x, rc.left);
  EXPECT_EQ(place.right - place.left, rc.right - rc.left);
  const RECT send = strip->GetPaintManager()->FindControl(L"send_layout")->GetPos();
  EXPECT_EQ(ClientRight(), send.right);
  EXPECT_EQ(ClientRight() - 72, send.left);
}

// A record first waits in a queue, then becomes an item at the right edge, moves left and is
// removed. The test follows two records through these stages by counting ticks.
TEST_F(BroadcastTest, MessagesScrollOneAfterAnotherAndLeave) {
  strip->AddBroadcast(Record(L"甲", L"第一条", 9002));
  strip->AddBroadcast(Record(L"乙", L"第二条", 9003));
  Step();
  ASSERT_EQ(1, Count());
  // The first tick only places the item at the right edge; movement starts with the next one. The
  // second record is still queued.
  EXPECT_EQ(ClientRight(), X(0));
  EXPECT_EQ(1u, strip->Waiting());
  Step();
  EXPECT_EQ(ClientRight() - CBroadCastWnd::kStep, X(0));  // 2 pixels per 100 ms
  // The limit of 1000 ticks ends the loop if the second item never enters; the assertion after it
  // then fails instead of the test hanging.
  int steps = 0;
  while (Count() < 2 && steps++ < 1000) Step();
  ASSERT_EQ(2, Count());
  // The second enters only once the gap exceeds 100 pixels.
  const int gap = X(1) - Right(0);
  // The gap grows by one step per tick, so on entry it can exceed the limit by no more than one
  // step: with 100 and 2, it is 101 or 102.
  EXPECT_GT(gap, CBroadCastWnd::kGap);
  EXPECT_LE(gap, CBroadCastWnd::kGap + CBroadCastWnd::kStep);
  EXPECT_EQ(0u, strip->Waiting());
  // The first leaves once its right edge has passed the left border.
  const int leave = Right(0) / CBroadCastWnd::kStep + 1;
  Step(leave - 1);
  EXPECT_EQ(2, Count());
  Step(1);
  EXPECT_EQ(1, Count());
}

TEST_F(BroadcastTest, MarkupFromSendersShowsAsText) {
  const std::wstring name = L"<b>\"Ace\"</b> 🎮";
  const std::wstring msg = L"来玩 {i file='x.png'} [汗] \"快\" 🎲";
  strip->AddBroadcast(Record(name, msg, 5000000000LL, L"game", 10));
  Step();
  ASSERT_EQ(1, Count());
  CControlUI* b = strip->Layout()->GetItemAt(0);
  const std::wstring text = b->GetText().str();
  // Escaping must come before the face replacement. In the other order the picture tags would be
  // escaped too and show as text. The name is escaped but gets no face replacement.
  EXPECT_EQ(CRenderEngine::EscapeMarkup(name.c_str()).str() + L"：" +
                FormatBroadcastFaces(CRenderEngine::EscapeMarkup(msg.c_str()).str()) +
                L"(21:30:05)",
            text);
  EXPECT_NE(std::wstring::npos, text.find(L"<i file='ChatRoomWnd\\face\\汗.gif'>"));
  // Measured on the raw text.
  const std::wstring raw = name + L"：" + msg + L"(21:30:05)";
  // The width comes from the unescaped text, so escape sequences do not widen the item, plus 10
  // pixels. A face code counts with its literal characters.
  EXPECT_EQ(strip->GetPaintManager()->GetTextSize(raw.c_str(), -1, DT_SINGLELINE).cx + 10,
            b->GetFixedWidth());
  EXPECT_EQ(L"game", b->GetUserData().str());
  EXPECT_EQ(10u, b->GetTag());
  const std::string out = zavo_test::SnapshotDir(w().home);
  // At 2 pixels per tick, 200 ticks bring the text 400 pixels into the strip before the picture is
  // taken.
  Step(200);
  EXPECT_TRUE(m_driver->SaveWindowPng(strip->GetHWND(),
                                      Utf8ToWide(out + "/liveroom-broadcast.png").c_str()));
}

TEST_F(BroadcastTest, ClickGoesToTheWholeRoomId) {
  // The id does not fit in 32 bits; cut to that size it would arrive as 705032704.
  strip->AddBroadcast(Record(L"甲", L"来我的房间", 5000000000LL));
  Step(150);  // clear of the send area
  ASSERT_EQ(1, Count());
  ASSERT_TRUE(m_driver->Click(strip->Layout()->GetItemAt(0)));
  // Entering the room in SetUp accounts for the first request, so the click's request is the
  // second, at index 1.
  ASSERT_TRUE(w().PumpUntil([&] { return w().Requests("/c/single/init.action").size() == 2; }));
  EXPECT_EQ("5000000000", World::Fields(w().Requests("/c/single/init.action")[1])["roomId"]);
}

TEST_F(BroadcastTest, GameClickOpensTheGameOfItsType) {
  zavo_peer::Reply games;
  games.body =
      "{\"code\":0,\"msg\":\"ok\",\"obj\":[{\"id\":1,\"desc\":\"A\",\"add\":\"\",\"url\":\"http://"
      "127.0.0.1:1/a?x=1\"},"
      "{\"id\":2,\"desc\":\"B\",\"add\":\"\",\"url\":\"http://127.0.0.1:1/b?x=1\"}]}";
  w().server->setReply("/c/game.action", games);
  // The games reply has to be set before the room is entered, hence the exit and second entry.
  // Waiting for both games ensures the click has a list to choose from.
  core().ExitLiveRoom();
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(w().PumpUntil([&] { return room()->Games().size() == 2; }));
  strip = dynamic_cast<CBroadCastWnd*>(room()->Broadcast());
  strip->AddBroadcast(Record(L"甲", L"玩", 1, L"game", 10));  // type 10: the second game
  Step(150);
  ASSERT_TRUE(m_driver->Click(strip->Layout()->GetItemAt(0)));
  m_driver->Pump();
  EXPECT_NE(nullptr, m_driver->FindWindowByClass(L"GameBroswerWnd"));
}

// One composer goes through all stages in order, and its text and the server's reply carry over
// from one to the next.
TEST_F(BroadcastTest, ComposerChecksAndSends) {
  CSendBroadCastWnd* composer = strip->Composer();
  ASSERT_NE(nullptr, composer);
  const HWND c = composer->GetHWND();
  mf().loggedIn = false;
  ASSERT_TRUE(m_driver->Click(strip->GetHWND(), L"send_btn"));
  // Comparing the whole vector proves that exactly one login was requested. The composer stays
  // hidden until the user is logged in.
  EXPECT_EQ(std::vector<int>{5}, mf().logins);
  EXPECT_FALSE(IsWindowVisible(c));

  mf().loggedIn = true;
  ASSERT_TRUE(m_driver->Click(strip->GetHWND(), L"send_btn"));
  ASSERT_TRUE(IsWindowVisible(c));
  EXPECT_EQ(CSendBroadCastWnd::kHint, m_driver->GetText(c, L"content_edt").str());
  // Sending the hint.
  m_driver->Click(c, L"send_btn");
  EXPECT_TRUE(m_driver->IsVisible(c, L"tip_lab"));
  EXPECT_EQ(L"请输入内容", m_driver->GetText(c, L"tip_lab").str());
  // Focus clears the hint; 101 characters are too many.
  m_driver->TypeText(c, L"content_edt", std::wstring(101, L'x').c_str());
  m_driver->Pump();
  EXPECT_FALSE(m_driver->IsVisible(c, L"tip_lab"));
  m_driver->Click(c, L"send_btn");
  EXPECT_EQ(L"超过了100个字符", m_driver->GetText(c, L"tip_lab").str());
  // An emoticon from the picker is appended.
  static_cast<CEditUI*>(m_driver->Find(c, L"content_edt"))->SetText(L"大家好");
  // SendMessageW returns after the handler has run, so the text can be checked at once. The heap
  // string is handed over with the message; the test keeps no pointer to it.
  SendMessageW(c, WM_FACE_SELECTED, 0, reinterpret_cast<LPARAM>(new std::wstring(L"[汗]")));
  EXPECT_EQ(L"大家好[汗]", m_driver->GetText(c, L"content_edt").str());
  // Without a session id nothing is sent.
  w().network.sid = "";
  m_driver->Click(c, L"send_btn");
  // Pumping until idle gives a wrongly sent request time to show up. The empty list also makes
  // index 0 below the refused request.
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(w().Requests("/c/speaker.action").empty());
  // Refused: the server's text; the content stays.
  w().network.sid = "sid-1";
  zavo_peer::Reply refused;
  refused.body = "{\"code\":200000,\"msg\":\"余额不足\"}";
  w().server->setReply("/c/speaker.action", refused);
  m_driver->Click(c, L"send_btn");
  ASSERT_TRUE(w().PumpUntil([&] { return m_driver->GetText(c, L"tip_lab") == L"余额不足"; }));
  auto f = World::Fields(w().Requests("/c/speaker.action")[0]);
  // The field still holds percent-encoded UTF-8 here: 大 is %E5%A4%A7 and the brackets are %5B and
  // %5D.
  EXPECT_EQ("%E5%A4%A7%E5%AE%B6%E5%A5%BD%5B%E6%B1%97%5D",
            f["msg"]);  // encoded once more by the request core
  EXPECT_EQ("9001", f["roomId"]);
  EXPECT_EQ(L"大家好[汗]", m_driver->GetText(c, L"content_edt").str());
  // Accepted: the success tip for 2 seconds.
  zavo_peer::Reply ok;
  ok.body = "{\"code\":0,\"msg\":\"ok\"}";
  w().server->setReply("/c/speaker.action", ok);
  m_driver->Click(c, L"send_btn");
  ASSERT_TRUE(w().PumpUntil([&] { return m_driver->IsVisible(c, L"tip_ctl"); }));
  // The two advances bracket the 2 seconds: the tip is still there at 1900 ms and gone by 2100 ms.
  m_driver->AdvanceClock(1900);
  EXPECT_TRUE(m_driver->IsVisible(c, L"tip_ctl"));
  m_driver->AdvanceClock(200);
  EXPECT_FALSE(m_driver->IsVisible(c, L"tip_ctl"));
  // Hiding the room hides the composer.
  room()->ShowPopups(false);
  EXPECT_FALSE(IsWindowVisible(c));
}

}  // namespace
}  // namespace roomtest
