// The chat input window against the real chat plug-in and the loopback chat
// server: entering and leaving the room's chat session, sending lines,
// sign-ins and fly-screen lines, addressees, the private option, guests,
// the server's error replies, the balloon tip and the two pickers.

#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "ChatPeerRoom.h"
#include "RoomTestEnv.h"
#include "UI/Chat/BallonMsgWnd.h"
#include "UI/Chat/ChatRoomWnd.h"
#include "UI/Chat/FaceWnd.h"
#include "UI/Gifts/PresentShowManager.h"

using namespace roomtest;
using DuiLib::CComboUI;
using DuiLib::CControlUI;

namespace {

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// An area as the real ones are: it notes what it sees when it stops.
class RunWayDouble final : public IRunWayAreaSlot, public DuiLib::CNotifyPump {
 public:
  const wchar_t* GetVirtualWndName() const override { return L"RunWayArea"; }
  void Start() override { Log().push_back("start"); }
  void Stop() override {
    CLiveRoomWnd* room = CLiveRoomCore::Instance().GetRoomWnd();
    Log().push_back(room && room->ChatRoomWnd() ? "stop, chat still open" : "stop, chat left");
  }
  void OnGiftIconReady(const std::wstring&, uintptr_t) override {}
};

Json::Value ParsePayload(const std::string& payload) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(payload.data(), payload.data() + payload.size(), &v, nullptr);
  return v;
}

// A present of 99 roses to the viewer as the chat server sends it: a digit
// present, whose picture window comes over the room.
std::string DigitPresentBody() {
  Json::Value ct;
  ct["giftCount"] = 99;
  ct["giftId"] = 1;
  ct["showFlash"] = 0;
  ct["giftEffect"] = 0;
  ct["roomId"] = 9001;
  ct["userId"] = 300001;
  ct["toUserId"] = 7;
  ct["giftIcon"] = "";
  ct["userName"] = "fan";
  ct["toUserName"] = "me";
  ct["giftName"] = "rose";
  ct["wDynamicEffect"] = "http://127.0.0.1/gifts/rose.png";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  Json::Value element;
  element["timestamp"] = "20:15:07";
  element["action"] = "3";
  element["ct"] = Json::writeString(writer, ct);
  Json::Value body;
  body["retcode"] = "000000";
  body["msg"].append(element);
  return Json::writeString(writer, body);
}

}  // namespace

class ChatInputTest : public ChatPeerRoomTest {
 protected:
  void SetUp() override {
    ChatPeerRoomTest::SetUp();
    Log().clear();
    CLiveRoomWnd::Makers().runWay = [](CLiveRoomWnd*,
                                       DuiLib::CPaintManagerUI*) -> IRunWayAreaSlot* {
      return new RunWayDouble;
    };
    zavo_peer::Reply ok;
    ok.body = "{\"code\":0,\"msg\":\"ok\"}";
    w().server->setReply("/c/flyScreen.action", ok);
  }
  // Enters the room and waits until the chat session is in (the server
  // answered the user list, which reaches the main window).
  void EnterChat() {
    EnterAndWait();
    ASSERT_NE(nullptr, room()->ChatRoomWnd());
    ASSERT_TRUE(w().PumpUntil([&] { return !mf().viewers.empty(); }));
    ASSERT_TRUE(w().PumpUntilIdle());  // the chat window's own size
  }
  CChatRoomWnd* Chat() { return room()->ChatRoomWnd(); }
  HWND ChatHwnd() { return Chat()->GetHWND(); }
  CComboUI* Targets() { return static_cast<CComboUI*>(m_driver->Find(ChatHwnd(), L"combo_user")); }
  std::wstring Input() { return m_driver->GetText(ChatHwnd(), L"edit_sendmsg").str(); }
  std::wstring BalloonText() {
    HWND b = Chat()->BalloonWnd();
    return IsWindow(b) ? m_driver->GetText(b, L"label_msg").str() : L"";
  }
  // Frames the chat server received from us with this message type.
  std::vector<Json::Value> Sent(int msgtype) {
    std::vector<Json::Value> out;
    for (const chatpeer::ReceivedFrame& f : m_peer->Received())
      if (f.msgtype == msgtype) out.push_back(ParsePayload(f.payload));
    return out;
  }
  bool WaitSent(int msgtype, size_t n) {
    return w().PumpUntil([&] { return Sent(msgtype).size() >= n; });
  }
  void Type(const wchar_t* text) {
    ASSERT_TRUE(m_driver->TypeText(ChatHwnd(), L"edit_sendmsg", text));
  }
};

TEST_F(ChatInputTest, EntersTheSessionAndLeavesItBeforeTheAreasStop) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  ASSERT_EQ(1, m_peer->EntersSeen());
  const EnterChatRoomInfo& info = Chat()->EnterInfo();
  EXPECT_EQ(L"127.0.0.1", info.host);
  EXPECT_EQ(m_peer->Port(), info.port);
  EXPECT_EQ(L"T", info.token);
  EXPECT_EQ(9001, info.rid);
  EXPECT_EQ(7, info.uid);
  std::vector<Json::Value> enter = Sent(0);
  ASSERT_FALSE(enter.empty());
  EXPECT_EQ("Enter", enter[0]["_method_"].asString());
  EXPECT_EQ("9001", enter[0]["rid"].asString());
  EXPECT_EQ("T", enter[0]["token"].asString());
  // Signed in: the input takes long lines; the selector offers everyone.
  auto* input = static_cast<DuiLib::CRichEditUI*>(m_driver->Find(ChatHwnd(), L"edit_sendmsg"));
  EXPECT_EQ(CChatRoomWnd::kUserLimit, input->GetLimitText());
  EXPECT_FALSE(Chat()->IsGuest());
  ASSERT_EQ(1, Targets()->GetCount());
  EXPECT_EQ(0, Targets()->GetCurSel());
  EXPECT_EQ(L"对所有人", Targets()->GetItemAt(0)->GetText().str());

  core().ExitLiveRoom();
  EXPECT_EQ((std::vector<std::string>{"start", "stop, chat left"}), Log());
  EXPECT_TRUE(m_peer->WaitFor([&] { return m_peer->OpenConnections() == 0; }, 5000));
  EXPECT_EQ(nullptr, FindWindowW(L"ChatRoomWnd", nullptr));
  // A second exit is harmless; the server hears nothing more.
  core().ExitLiveRoom();
  EXPECT_EQ(2u, Log().size());
  EXPECT_EQ(1, m_peer->EntersSeen());
}

TEST_F(ChatInputTest, PortsNoTcpPortCanBeAreRefused) {
  for (long port : {0L, 70000L, -5L}) {
    SCOPED_TRACE(port);
    SetInitReply(BodyWithChatPort(port));
    EnterAndWait();
    ASSERT_NE(nullptr, Chat());
    ASSERT_TRUE(w().PumpUntilIdle());
    EXPECT_EQ(0, m_peer->Accepted());
    EXPECT_EQ(0, Chat()->EnterInfo().port);
    EXPECT_EQ(1u, mf().titles.size());  // the room itself starts
    core().ExitLiveRoom();
    mf().titles.clear();
  }
}

TEST_F(ChatInputTest, LinesGoOutWithTheirKindAndComeBackToThePage) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  web::CPageHost* page = room()->ChatWeb()->GetWebBrowser2();
  page->ClearRecords();
  // The placeholder goes when the input is first focused.
  Type(L"hello room");
  EXPECT_EQ(L"hello room", Input());
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_sendmsg"));
  ASSERT_TRUE(WaitSent(2, 1));
  Json::Value line = Sent(2)[0];
  EXPECT_EQ("SendPubMsg", line["_method_"].asString());
  EXPECT_NE(std::string::npos, line["ct"].asString().find("hello"));
  EXPECT_EQ(L"", Input());
  // The server's echo reaches the page as a raw line, with the own id.
  ASSERT_TRUE(w().PumpUntil([&] { return !page->ScriptCalls().empty(); }));
  const web::TScriptCall& call = page->ScriptCalls()[0];
  EXPECT_EQ(L"InsertChatInfo", call.function);
  ASSERT_EQ(4u, call.args.size());
  EXPECT_EQ(L"2", call.args[0]);
  EXPECT_EQ(L"0", call.args[2]);  // the main window has no user record here
  EXPECT_NE(std::wstring::npos, call.args[3].find(L"hello"));

  // An addressee in public, then in private; Return sends too.
  ASSERT_TRUE(room()->AddChatTarget(L"Bob", 5000000007LL));
  Type(L"hi bob");
  m_driver->PressEnter(ChatHwnd());
  ASSERT_TRUE(WaitSent(2, 2));
  EXPECT_EQ("SendPrvMsg", Sent(2)[1]["_method_"].asString());
  EXPECT_EQ("1", Sent(2)[1]["pub"].asString());
  EXPECT_EQ("5000000007", Sent(2)[1]["toMasterId"].asString());
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"option_private"));
  EXPECT_TRUE(m_driver->IsSelected(ChatHwnd(), L"option_private"));
  Type(L"secret");
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_sendmsg"));
  ASSERT_TRUE(WaitSent(2, 3));
  EXPECT_EQ("0", Sent(2)[2]["pub"].asString());
}

TEST_F(ChatInputTest, EmptyInputAndThePlaceholderSendNothing) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  EXPECT_EQ(CChatRoomWnd::kPlaceholder, Input());
  EXPECT_FALSE(Chat()->SendChatMsg());
  EXPECT_EQ(L"发送内容为空", BalloonText());
  EXPECT_FALSE(Chat()->SendFlyScreen(111));
  EXPECT_EQ(L"飞屏内容为空", BalloonText());
  // Focused once, the placeholder is gone for good.
  Type(L"");
  EXPECT_EQ(L"", Input());
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_sendmsg"));
  EXPECT_EQ(L"发送内容为空", BalloonText());
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(Sent(2).empty());
  EXPECT_TRUE(w().Requests("/c/flyScreen.action").empty());
}

TEST_F(ChatInputTest, PrivateOptionNeedsAnAddressee) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  // With everyone addressed the click is swallowed.
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"option_private"));
  EXPECT_FALSE(m_driver->IsSelected(ChatHwnd(), L"option_private"));
  EXPECT_EQ(L"您没有选中私聊对象", BalloonText());
  // A selected option with no addressee (set by the code) sends nothing.
  room()->AddChatTarget(L"Bob", 42);
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"option_private"));
  ASSERT_TRUE(m_driver->IsSelected(ChatHwnd(), L"option_private"));
  // Choosing everyone clears it.
  ASSERT_TRUE(m_driver->SelectItem(ChatHwnd(), L"combo_user", 1));
  EXPECT_FALSE(m_driver->IsSelected(ChatHwnd(), L"option_private"));
  static_cast<DuiLib::COptionUI*>(m_driver->Find(ChatHwnd(), L"option_private"))->Selected(true);
  Type(L"to nobody");
  EXPECT_FALSE(Chat()->SendChatMsg());
  EXPECT_EQ(L"您没有选中私聊对象", BalloonText());
  // A click on the selected option clears it.
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"option_private"));
  EXPECT_FALSE(m_driver->IsSelected(ChatHwnd(), L"option_private"));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(Sent(2).empty());
}

TEST_F(ChatInputTest, FourRecentAddresseesNewestLast) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  for (int64_t id = 1; id <= 5; ++id) room()->AddChatTarget(L"u" + std::to_wstring(id), id);
  auto items = [&] {
    std::vector<std::wstring> out;
    for (int i = 0; i < Targets()->GetCount(); ++i)
      out.push_back(Targets()->GetItemAt(i)->GetText().str() + L"=" +
                    Targets()->GetItemAt(i)->GetUserData().str());
    return out;
  };
  EXPECT_EQ((std::vector<std::wstring>{L"u2=2", L"u3=3", L"u4=4", L"u5=5", L"对所有人=0"}),
            items());
  EXPECT_EQ(3, Targets()->GetCurSel());
  // Adding one already there moves it to the newest place.
  room()->AddChatTarget(L"u3", 3);
  EXPECT_EQ((std::vector<std::wstring>{L"u2=2", L"u4=4", L"u5=5", L"u3=3", L"对所有人=0"}),
            items());
  EXPECT_EQ(3, Targets()->GetCurSel());
  // 64-bit ids keep every digit.
  room()->AddChatTarget(L"big", 8589934597LL);
  EXPECT_EQ(L"8589934597", Targets()->GetItemAt(3)->GetUserData().str());
  EXPECT_EQ(3, Targets()->GetCurSel());
}

TEST_F(ChatInputTest, GuestsAreSentToTheLoginWindow) {
  mf().loggedIn = false;
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  auto* input = static_cast<DuiLib::CRichEditUI*>(m_driver->Find(ChatHwnd(), L"edit_sendmsg"));
  EXPECT_EQ(CChatRoomWnd::kGuestLimit, input->GetLimitText());
  EXPECT_TRUE(Chat()->IsGuest());
  Type(L"hello");
  for (const wchar_t* button : {L"button_sendmsg", L"button_fly", L"option_private"}) {
    SCOPED_TRACE(button);
    mf().logins.clear();
    ASSERT_TRUE(m_driver->Click(ChatHwnd(), button));
    ASSERT_TRUE(w().PumpUntilIdle());
    EXPECT_EQ(std::vector<int>{5}, mf().logins);
  }
  EXPECT_FALSE(m_driver->IsSelected(ChatHwnd(), L"option_private"));
  EXPECT_FALSE(IsWindow(Chat()->FlyScreenWnd()));
  // A guest's selector holds only everyone, disabled.
  room()->AddChatTarget(L"Bob", 42);
  ASSERT_EQ(1, Targets()->GetCount());
  EXPECT_EQ(L"0", Targets()->GetItemAt(0)->GetUserData().str());
  EXPECT_EQ(-1, Targets()->GetCurSel());
  EXPECT_FALSE(m_driver->IsEnabled(ChatHwnd(), L"combo_user"));
  EXPECT_FALSE(m_driver->IsEnabled(ChatHwnd(), L"option_private"));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(Sent(2).empty());
}

// The login window is modal: a room change or exit inside it must not free
// the chat window under its own click (ASan).
TEST_F(ChatInputTest, LeavingDuringAGuestsLoginTouchesNothingFreed) {
  mf().loggedIn = false;
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  mf().inLogin = [&] { room()->OnChangeLiveRoom(9002, L"", true); };
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_sendmsg"));
  EXPECT_EQ(std::vector<int>{5}, mf().logins);
  ASSERT_TRUE(w().PumpUntil([&] { return mf().titles.size() == 2; }));
  // The old chat window went once its click returned; the new room has one.
  int chats = 0;
  for (HWND h : m_driver->GetChildWindows(room()->GetHWND())) {
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    chats += std::wcscmp(cls, L"ChatRoomWnd") == 0;
  }
  EXPECT_EQ(1, chats);
  ASSERT_NE(nullptr, Chat());
  mf().inLogin = [&] { core().ExitLiveRoom(); };
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_fly"));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(nullptr, room());
  EXPECT_EQ(nullptr, FindWindowW(L"ChatRoomWnd", nullptr));
}

TEST_F(ChatInputTest, ServerRejectionsShowTipsAndGiveTheTextBack) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  // Through the server: a rejected line comes back into the input.
  m_peer->SendBody(2, 0, "{\"retcode\":\"402001\",\"ct\":\"abc\",\"retmsg\":\"\"}");
  ASSERT_TRUE(w().PumpUntil([&] { return !BalloonText().empty(); }));
  EXPECT_EQ(L"您正处于禁言状态", BalloonText());
  EXPECT_EQ(L"abc", Input());

  struct {
    int code;
    bool guest;
    const wchar_t* tip;
    bool restored;
  } cases[] = {
      {401007, false, L"没有得到授权", false},
      {402004, false, L"发送内容为空", false},
      {402005, false, L"字数不能超过120个", true},
      {402008, true, L"游客状态最多发送10个字，登录可不受限制", true},
      {402005, true, L"游客状态最多发送10个字，登录可不受限制", true},
      {402013, false, L"对不起，您的发言间隔不足3秒", true},
      {409005, false, L"您已被踢出房间", false},
      {123456, false, L"错误码123456", false},
  };
  auto* input = static_cast<DuiLib::CRichEditUI*>(m_driver->Find(ChatHwnd(), L"edit_sendmsg"));
  for (auto c : cases) {
    SCOPED_TRACE(c.code);
    input->SetLimitText(c.guest ? CChatRoomWnd::kGuestLimit : CChatRoomWnd::kUserLimit);
    input->SetText(L"before");
    ErrorMsgInfo error;
    error.retcode = c.code;
    error.ct = L"rejected";
    Chat()->HandleErrorMsg(error);
    EXPECT_EQ(c.tip, BalloonText());
    EXPECT_EQ(c.restored ? L"rejected" : L"before", Input());
  }
  // Code 1 shows nothing: the last balloon closes on its own.
  const HWND last = Chat()->BalloonWnd();
  ErrorMsgInfo silent;
  silent.retcode = 1;
  Chat()->HandleErrorMsg(silent);
  EXPECT_EQ(last, Chat()->BalloonWnd());
}

TEST_F(ChatInputTest, BalloonSitsByTheInputAndClosesAfterThreeSeconds) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  Chat()->ShowBalloonTip(L"");
  EXPECT_EQ(nullptr, Chat()->BalloonWnd());
  Chat()->ShowBalloonTip(L"短");
  const HWND first = Chat()->BalloonWnd();
  ASSERT_TRUE(IsWindow(first));
  RECT shortRc, anchor;
  GetWindowRect(first, &shortRc);
  GetWindowRect(ChatHwnd(), &anchor);
  // A new tip replaces the old one.
  Chat()->ShowBalloonTip(L"一条比较长的提示文字");
  const HWND balloon = Chat()->BalloonWnd();
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_FALSE(IsWindow(first));
  // The old one's closing notice does not make the window forget the new one.
  EXPECT_EQ(balloon, Chat()->BalloonWnd());
  ASSERT_TRUE(IsWindow(balloon));
  RECT rc;
  GetWindowRect(balloon, &rc);
  EXPECT_GT(rc.right - rc.left, shortRc.right - shortRc.left);
  EXPECT_EQ(anchor.right - 4, rc.right);
  EXPECT_EQ(anchor.bottom - 34, rc.bottom);
  EXPECT_NE(0, GetWindowLongW(balloon, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_NE(0, GetWindowLongW(balloon, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
  m_driver->AdvanceClock(BALLOON_SHOW_MS - 1);
  m_driver->Pump();
  EXPECT_TRUE(IsWindow(balloon));
  m_driver->AdvanceClock(1);
  m_driver->Pump();
  EXPECT_FALSE(IsWindow(balloon));
  EXPECT_EQ(nullptr, Chat()->BalloonWnd());
}

TEST_F(ChatInputTest, BalloonClosesWhenItLosesTheFocus) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  Chat()->ShowBalloonTip(L"提示");
  const HWND balloon = Chat()->BalloonWnd();
  ASSERT_TRUE(IsWindow(balloon));
  SetFocus(balloon);
  SetFocus(ChatHwnd());
  m_driver->Pump();
  EXPECT_FALSE(IsWindow(balloon));
  EXPECT_EQ(nullptr, Chat()->BalloonWnd());
  // Its timer went with it: advancing the clock reports nothing twice.
  m_driver->AdvanceClock(BALLOON_SHOW_MS);
  m_driver->Pump();
  EXPECT_EQ(nullptr, Chat()->BalloonWnd());
}

// The input covers the room's "right" control, and moves with the resize
// itself: a playing room's queue seldom runs empty for a paint, and the
// strip would sit over the video meanwhile.
TEST_F(ChatInputTest, TheInputCoversTheRoomsRightControl) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  auto covers = [&](const char* when, int width, int height) {
    const RECT want = room()->GetPaintManager()->FindControl(L"right")->GetPos();
    RECT rc;
    GetWindowRect(ChatHwnd(), &rc);
    POINT tl{rc.left, rc.top};
    ScreenToClient(room()->GetHWND(), &tl);
    RECT client;
    GetClientRect(room()->GetHWND(), &client);
    EXPECT_EQ(height - 40, client.bottom) << when << " " << width;
    EXPECT_LT(want.bottom, client.bottom) << when << " " << width;
    EXPECT_GT(want.bottom, client.bottom - 20) << when << " " << width;  // at the room's foot
    EXPECT_EQ(want.left, tl.x) << when << " " << width;
    EXPECT_EQ(want.top, tl.y) << when << " " << width;
    EXPECT_EQ(want.right - want.left, rc.right - rc.left) << when << " " << width;
    EXPECT_EQ(want.bottom - want.top, rc.bottom - rc.top) << when << " " << width;
  };
  const SIZE sizes[] = {{1400, 900}, {1000, 720}, {1600, 1000}};
  for (const SIZE& size : sizes) {
    mf().client = size;
    core().ResizeLiveRoom();
    covers("at once", size.cx, size.cy);
    ASSERT_TRUE(w().PumpUntilIdle());
    m_driver->Pump();
    covers("settled", size.cx, size.cy);
  }
}

TEST_F(ChatInputTest, EmoticonPickerInsertsCodesUntilItLosesTheFocus) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_face"));
  const HWND picker = Chat()->FaceWnd();
  ASSERT_TRUE(IsWindow(picker));
  wchar_t cls[32] = {};
  GetClassNameW(picker, cls, 32);
  EXPECT_STREQ(L"FaceWnd", cls);
  RECT rc, owner;
  GetWindowRect(picker, &rc);
  GetWindowRect(ChatHwnd(), &owner);
  EXPECT_EQ(owner.right - 19, rc.right);
  EXPECT_EQ(owner.bottom - 97, rc.bottom);
  // A second click opens no second picker.
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_face"));
  EXPECT_EQ(picker, Chat()->FaceWnd());
  // The skin holds every code, each with its picture.
  for (int i = 0; i < 27; ++i) {
    CControlUI* button = m_driver->Find(picker, (L"face_" + std::to_wstring(i)).c_str());
    ASSERT_NE(nullptr, button) << i;
    EXPECT_EQ(kFaceCodes[i], button->GetUserData().str());
    auto* gif = static_cast<DuiLib::CButtonGifUI*>(button->GetInterface(L"ButtonGif"));
    ASSERT_NE(nullptr, gif);
    EXPECT_EQ(2, gif->GetFrameCount()) << i;
  }
  ASSERT_TRUE(m_driver->Click(picker, L"face_0"));
  ASSERT_TRUE(m_driver->Click(picker, L"face_26"));
  m_driver->Pump();
  EXPECT_EQ(L"[白眼][晕]", Input());
  EXPECT_TRUE(IsWindow(picker));
  SetFocus(ChatHwnd());
  m_driver->Pump();
  EXPECT_FALSE(IsWindow(picker));
}

TEST_F(ChatInputTest, FlyScreenPickerSendsThePaidLine) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  Type(L"fly!");
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_fly"));
  const HWND picker = Chat()->FlyScreenWnd();
  ASSERT_TRUE(IsWindow(picker));
  RECT rc, owner;
  GetWindowRect(picker, &rc);
  GetWindowRect(ChatHwnd(), &owner);
  EXPECT_EQ(owner.right - 1, rc.right);
  EXPECT_EQ(owner.bottom - 70, rc.bottom);
  ASSERT_TRUE(m_driver->Click(picker, L"button_color_fly"));
  m_driver->Pump();
  EXPECT_FALSE(IsWindow(picker));
  ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/flyScreen.action").empty(); }));
  auto f = World::Fields(w().Requests("/c/flyScreen.action")[0]);
  EXPECT_EQ("112", f["flyId"]);
  EXPECT_EQ("9001", f["roomId"]);
  EXPECT_EQ("fly!", f["msg"]);
  EXPECT_EQ("0", f["receiverId"]);
  EXPECT_EQ("大家", f["receiverName"]);
  EXPECT_EQ("sid-1", f["usid"]);
  // Sent: the input empties, the tip says so and the balance is asked again.
  ASSERT_TRUE(w().PumpUntil([&] { return BalloonText() == L"飞屏发送成功"; }));
  EXPECT_EQ(L"", Input());
  EXPECT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/balance.action").empty(); }));

  // To an addressee, with the private option cleared by the send.
  room()->AddChatTarget(L"Bob", 42);
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"option_private"));
  Type(L"again");
  EXPECT_TRUE(Chat()->SendFlyScreen(113));
  EXPECT_FALSE(m_driver->IsSelected(ChatHwnd(), L"option_private"));
  ASSERT_TRUE(w().PumpUntil([&] { return w().Requests("/c/flyScreen.action").size() == 2; }));
  f = World::Fields(w().Requests("/c/flyScreen.action")[1]);
  EXPECT_EQ("113", f["flyId"]);
  EXPECT_EQ("42", f["receiverId"]);
  EXPECT_EQ("Bob", f["receiverName"]);
}

TEST(ChatPickers, FlyScreenKindsByButtonName) {
  struct {
    const wchar_t* name;
    int kind;
  } cases[] = {{L"button_normal_fly", 111},
               {L"button_color_fly", 112},
               {L"button_luxury_fly", 113},
               {L"button_other", 0},
               {L"", 0}};
  for (auto c : cases) EXPECT_EQ(c.kind, FlyScreenKindOf(c.name)) << c.name;
}

TEST_F(ChatInputTest, SignInGoesOverTheChatConnection) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  const size_t before = m_peer->Received().size();
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnsigin"));
  ASSERT_TRUE(w().PumpUntil([&] {
    for (const auto& f : m_peer->Received()) {
      Json::Value v = ParsePayload(f.payload);
      if (v.isObject() && v["rid"].asString() == "9001" && v["mid"].asString() == "5") return true;
    }
    return false;
  }));
  for (const auto& f : m_peer->Received()) {
    Json::Value v = ParsePayload(f.payload);
    if (!v.isObject() || v["mid"].asString() != "5") continue;
    EXPECT_EQ("7", v["uid"].asString());
    EXPECT_EQ("a1", v["ip"].asString());
  }
  EXPECT_GT(m_peer->Received().size(), before);
}

namespace {

// Another owner of the emoticon picker (the broadcast composer opens it too).
class CodeOwner final : public DuiLib::CWindowWnd {
 public:
  std::vector<std::wstring> codes;
  const wchar_t* GetWindowClassName() const override { return L"ZavoTestCodeOwner"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_FACE_SELECTED) {
      codes.push_back(TakeFaceCode(lParam));
      return 0;
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
};

}  // namespace

TEST_F(ChatInputTest, EmoticonsGoToThePickersOwnOwner) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  CodeOwner owner;
  ASSERT_NE(nullptr,
            owner.Create(mf().hwnd, L"composer", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300));
  const HWND picker = ShowFaceWnd(owner.GetHWND());
  ASSERT_TRUE(IsWindow(picker));
  ASSERT_TRUE(m_driver->Click(picker, L"face_4"));
  m_driver->Pump();
  EXPECT_EQ(std::vector<std::wstring>{L"[蛋疼]"}, owner.codes);
  EXPECT_EQ(CChatRoomWnd::kPlaceholder, Input());
  DestroyWindow(owner.GetHWND());  // the picker goes with its owner
  m_driver->Pump();
  EXPECT_FALSE(IsWindow(picker));
}

// The balloon, a present's window and the emoticon picker come over the
// chat input without taking the keyboard from its window: letters typed
// after the first two land in the input (the picker takes the keys only
// once a person clicks in it).
TEST_F(ChatInputTest, TheBalloonAPresentAndTheEmoticonPickerLeaveTheKeysWithTheInput) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"edit_sendmsg"));
  ASSERT_EQ(ChatHwnd(), GetFocus());
  CControlUI* edit = m_driver->Find(ChatHwnd(), L"edit_sendmsg");
  ASSERT_EQ(edit, DuiLib::CUiTestDriver::GetManager(ChatHwnd())->GetFocus());
  auto typeKey = [&](UINT vk) {
    m_driver->PressKey(GetFocus(), vk);
    m_driver->Pump();
  };
  // Enter in the empty input: the balloon says so.
  typeKey(VK_RETURN);
  ASSERT_EQ(L"发送内容为空", BalloonText());
  ASSERT_TRUE(IsWindowVisible(Chat()->BalloonWnd()));
  EXPECT_EQ(ChatHwnd(), GetFocus());
  typeKey('A');
  EXPECT_EQ(L"a", Input());
  // A present comes over the room while he types.
  m_peer->SendBody(1, 3, DigitPresentBody());
  auto* show = dynamic_cast<CPresentShowManager*>(room()->PresentShow());
  ASSERT_NE(nullptr, show);
  ASSERT_TRUE(w().PumpUntil([&] { return show->DigitWnd() && show->DigitWnd()->GetVisible(); }));
  ASSERT_TRUE(IsWindowVisible(show->DigitWnd()->GetHWND()));
  EXPECT_EQ(ChatHwnd(), GetFocus());
  typeKey('C');
  EXPECT_EQ(L"ac", Input());
  // The picker comes for a click on its button, beside the input.
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_face"));
  const HWND picker = Chat()->FaceWnd();
  ASSERT_TRUE(IsWindowVisible(picker));
  EXPECT_EQ(ChatHwnd(), GetFocus());
  EXPECT_NE(picker, GetActiveWindow());
}

// The emoticon picker animates its faces only while the room shows: the
// main window's minimise hides it with its owner and stops the pictures,
// the restore shows it again and they play on.
TEST_F(ChatInputTest, TheEmoticonPickerStopsWhileTheMainWindowIsMinimised) {
  ASSERT_NO_FATAL_FAILURE(EnterChat());
  ASSERT_TRUE(m_driver->Click(ChatHwnd(), L"button_face"));
  const HWND picker = Chat()->FaceWnd();
  ASSERT_TRUE(IsWindowVisible(picker));
  DuiLib::CPaintManagerUI* pm = DuiLib::CUiTestDriver::GetManager(picker);
  ASSERT_NE(nullptr, pm);
  auto* gif = static_cast<DuiLib::CButtonGifUI*>(
      m_driver->Find(picker, L"face_0")->GetInterface(L"ButtonGif"));
  ASSERT_NE(nullptr, gif);
  pm->Paint();
  ASSERT_TRUE(pm->HasTimer(gif, DuiLib::CButtonGifUI::GIF_TIMER_ID));
  ShowWindow(mf().hwnd, SW_MINIMIZE);
  m_driver->Pump();
  EXPECT_FALSE(IsWindowVisible(picker));
  for (int i = 0; i < 10; ++i) m_driver->AdvanceClock(100);
  EXPECT_FALSE(pm->HasTimer(gif, DuiLib::CButtonGifUI::GIF_TIMER_ID)) << "stopped";
  ShowWindow(mf().hwnd, SW_RESTORE);
  m_driver->Pump();
  ASSERT_TRUE(IsWindow(picker));
  EXPECT_TRUE(IsWindowVisible(picker));
  EXPECT_TRUE(pm->HasTimer(gif, DuiLib::CButtonGifUI::GIF_TIMER_ID)) << "plays on";
}
