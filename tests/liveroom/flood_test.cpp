// A flood from the real chat server peer through the real chat plug-in into
// the room: what waits for the window stays bounded (the chat reader is held
// back instead), the window answers between batches, a chat line and a
// present to the viewer amid the flood still arrive, and leaving during a
// backlog does not work through it.
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Wait.h"
#include "ChatPeerRoom.h"
#include "web/PageHost.h"

using namespace roomtest;

namespace {

// The presents that reach the gift show manager, by receiver and sender.
class PresentRecorder final : public IPresentShowSlot {
 public:
  struct Seen {
    int64_t toUserId;
    std::wstring userName;
  };
  static std::vector<Seen>& Presents() {
    static std::vector<Seen> presents;
    return presents;
  }
  void OnPictureReady(const std::wstring&, uintptr_t) override {}
  void ShowGiftWindows(bool) override {}
  void RepositionGiftWindows() override {}
  void OnReciveUserEnterLiveRoomMsg(HWND, const UserEnterInfo&) override {}
  void OnRecvNewNormalGiftMsg(HWND, const PresentInfo& r) override {
    Presents().push_back({r.toUserId, r.userName});
  }
  void OnRecvLuckyPresentWinMsg(const std::vector<LuckyPresentWin>&, HWND) override {}
  void OnGiftWindowMessage(UINT, WPARAM, LPARAM) override {}
};

std::string Write(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// A present element as the chat server sends it ("ct" as JSON text).
std::string PresentBody(int i, int64_t toUserId, const std::string& from) {
  Json::Value ct;
  ct["giftCount"] = 3;
  ct["giftId"] = 1;
  ct["showFlash"] = 1;
  ct["giftEffect"] = 0;
  ct["roomId"] = 9001;
  ct["userId"] = 300000 + i;
  ct["toUserId"] = static_cast<Json::Int64>(toUserId);
  ct["giftIcon"] = "";
  ct["userName"] = from;
  ct["toUserName"] = toUserId == 7 ? "me" : "host";
  ct["giftName"] = "rose";
  ct["wDynamicEffect"] = "http://127.0.0.1/gifts/rose.swf";
  Json::Value element;
  element["timestamp"] = "20:15:07";
  element["action"] = "3";
  element["ct"] = Write(ct);
  Json::Value body;
  body["retcode"] = "000000";
  body["msg"].append(element);
  return Write(body);
}

// A public chat line; `text` is letters and digits, which the chat escape
// keeps as they are.
std::string ChatLineBody(int i, const std::string& text) {
  Json::Value element;
  element["msgtype"] = "2";
  element["action"] = "0";
  element["ct"] = text;
  element["masterId"] = std::to_string(300000 + i);
  element["masterNick"] = "fan" + std::to_string(i);
  element["timestamp"] = "12:00:02";
  Json::Value body;
  body["retcode"] = "000000";
  body["msg"].append(element);
  return Write(body);
}

std::string CountBody(int count) {
  Json::Value element;
  element["ct"] = std::to_string(count);
  Json::Value body;
  body["retcode"] = "000000";
  body["msg"].append(element);
  return Write(body);
}

// Waits in real time without running the window's thread; false after 10 s.
bool WaitWithoutPumping(const std::function<bool()>& done) {
  return zavo_test::WaitUntil(done, 10000);
}

const char kMarker[] = "floodmarker42";

}  // namespace

class FloodTest : public ChatPeerRoomTest {
 protected:
  void SetUp() override {
    ChatPeerRoomTest::SetUp();
    web::SetDefaultWebHost(web::OriginOf(L"http://web.test"));
    PresentRecorder::Presents().clear();
    CLiveRoomWnd::Makers().presentShow = [](CLiveRoomWnd*,
                                            DuiLib::CPaintManagerUI*) -> IPresentShowSlot* {
      return new PresentRecorder;
    };
  }
  void EnterRoomAndChat() {
    EnterAndWait();
    ASSERT_NE(nullptr, room());
    ASSERT_TRUE(w().PumpUntil([&] { return m_peer->EntersSeen() >= 1; }));
    ASSERT_TRUE(PumpUntilChatHandled());
  }
  // `frames` chat frames: presents to the host and chat lines from many
  // users, viewer counts; near the end one marked chat line and one present
  // to the viewer (user 7).
  void Flood(int frames) {
    for (int i = 0; i < frames; ++i) {
      if (i == frames - 150) {
        m_peer->SendBody(2, 0, ChatLineBody(i, kMarker));
      } else if (i == frames - 149) {
        m_peer->SendBody(1, 3, PresentBody(i, 7, "for-me"));
      } else if (i % 10 == 0) {
        m_peer->SendBody(11, 0, CountBody(i));
      } else if (i % 2) {
        m_peer->SendBody(1, 3, PresentBody(i, 5, "fan" + std::to_string(i)));
      } else {
        m_peer->SendBody(2, 0, ChatLineBody(i, "line" + std::to_string(i)));
      }
    }
  }
  bool MarkerFed() {
    web::CPageHost* page =
        room() && room()->ChatWeb() ? room()->ChatWeb()->GetWebBrowser2() : nullptr;
    if (!page) return false;
    for (const web::TScriptCall& c : page->ScriptCalls()) {
      if (c.function != L"InsertChatInfo" || c.args.size() != 4) continue;
      if (c.args[3].find(L"floodmarker42") != std::wstring::npos) return true;
    }
    return false;
  }
  // What the chat page and the gift show were handed so far.
  size_t Fed() {
    web::CPageHost* page =
        room() && room()->ChatWeb() ? room()->ChatWeb()->GetWebBrowser2() : nullptr;
    return (page ? page->ScriptCalls().size() : 0) + PresentRecorder::Presents().size();
  }
  bool PresentToMeShown() {
    for (const auto& p : PresentRecorder::Presents())
      if (p.toUserId == 7 && p.userName == L"for-me") return true;
    return false;
  }
};

TEST_F(FloodTest, BacklogIsBoundedTheWindowAnswersAndNothingOfTheViewersIsLost) {
  EnterRoomAndChat();
  // The window is held on purpose below, for as long as the waits take.
  const ChatHandOffLimits limits = PatientHandOff();
  CChatHandOff& handOff = room()->ChatHandOff();
  handOff.SetLimitsForTest(limits);
  const int frames = 2000;
  Flood(frames);
  // The window does not run: the hand-off fills to its bound and the
  // listener waits there, holding the chat reader back.
  ASSERT_TRUE(WaitWithoutPumping([&] {
    const CChatHandOff::Counters c = handOff.GetCounters();
    return c.depth >= limits.items && c.waits >= 1;
  })) << handOff.GetCounters().depth;
  // Nothing may grow meanwhile: this waits the whole time on purpose.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CChatHandOff::Counters held = handOff.GetCounters();
  EXPECT_EQ(held.depth, limits.items) << "the listener waits instead of adding more";
  EXPECT_LE(held.bytes, limits.bytes);
  EXPECT_EQ(held.overflows, 0u);

  // A message to the window, and a quit, while the backlog waits: each is
  // taken after one batch of chat items at most, not behind the backlog.
  const HWND h = room()->GetHWND();
  struct Probe {
    const char* what;
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
  } probes[] = {{"a message to the window", h, WM_NULL, 0x5a5a},
                {"a quit", nullptr, WM_QUIT, 0x5a5b}};
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.what);
    const uint64_t takenBefore = handOff.GetCounters().taken;
    if (probe.hwnd) {
      ASSERT_TRUE(PostMessageW(probe.hwnd, probe.msg, probe.wParam, 0));
    } else {
      ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), probe.msg, probe.wParam, 0));
    }
    uint64_t takenAtProbe = UINT64_MAX;
    ASSERT_TRUE(WaitWithoutPumping([&] {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.hwnd == probe.hwnd && m.message == probe.msg && m.wParam == probe.wParam) {
          takenAtProbe = handOff.GetCounters().taken;
          return true;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      return false;
    }));
    EXPECT_LE(takenAtProbe - takenBefore, 64u);
    EXPECT_GE(handOff.GetCounters().depth, limits.items / 2) << "the backlog was still there";
  }

  // The rest of the flood comes through: the marked line reaches the chat
  // page and the present to the viewer the gift show. On a loaded machine
  // the backlog takes longer than one watchdog: the wait holds while the
  // window keeps taking chat items and feeding the page and the show.
  ASSERT_TRUE(w().PumpWhileProgressing(
      [&] { return MarkerFed() && PresentToMeShown(); },
      [&] { return static_cast<long long>(handOff.GetCounters().taken + Fed()); }))
      << "taken " << handOff.GetCounters().taken;
  const CChatHandOff::Counters end = handOff.GetCounters();
  EXPECT_LE(end.maxDepth, limits.items);
  EXPECT_LE(end.maxBytes, limits.bytes);
  EXPECT_GE(end.coalesced, 1u) << "waiting viewer counts were replaced by newer ones";
  EXPECT_EQ(end.overflows, 0u);
  // The gift record list holds one list's worth of lines at most.
  DuiLib::CListUI* records = static_cast<DuiLib::CListUI*>(
      room()->GetPaintManager()->FindControl(L"lstPresentGiftRecord"));
  ASSERT_NE(nullptr, records);
  EXPECT_LE(records->GetCount(), 30);
  EXPECT_GT(records->GetCount(), 0);
}

TEST_F(FloodTest, LeavingDuringABacklogDropsItAtOnce) {
  EnterRoomAndChat();
  const ChatHandOffLimits limits;
  CChatHandOff& handOff = room()->ChatHandOff();
  Flood(2000);
  ASSERT_TRUE(WaitWithoutPumping([&] {
    const CChatHandOff::Counters c = handOff.GetCounters();
    return c.depth >= limits.items && c.waits >= 1;
  }));
  const size_t presentsBefore = PresentRecorder::Presents().size();
  // Leaving ends the chat session, whose dispatch thread waits in the
  // listener: the close must release it rather than wait for the window.
  std::atomic<bool> left{false};
  std::thread watchdog([&] {
    if (!zavo_test::WaitUntil([&] { return left.load(); }, 10000)) {
      ADD_FAILURE() << "leaving waits behind the backlog";
      std::abort();
    }
  });
  core().ExitLiveRoom();
  left = true;
  watchdog.join();
  EXPECT_EQ(nullptr, room());
  // Nothing of the backlog (half of it presents) was handled on the way
  // out; it was freed (LSan checks).
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(PresentRecorder::Presents().size(), presentsBefore);
  ASSERT_TRUE(m_peer->WaitFor([&] { return m_peer->OpenConnections() == 0; }, 5000));
}
