// The paid-room and password dialogs, modal, against the loopback server.
#include "ModalBoxes.h"
#include "RoomTestEnv.h"
#include "UI/EntryDialogs.h"

using namespace DuiLib;

namespace roomtest {
namespace {

class EntryTest : public RoomTest {
 protected:
  // The entry dialogs under test are modal windows the tests answer.
  zavo_test::ExpectModal m_expectModal;
  // Runs the dialog modally; `inside` runs in its loop.
  int Run(CEntryDialogBase* dlg, std::function<void()> inside) {
    m_dlg = dlg;
    m_driver->RunWhenIdle(std::move(inside));
    const int r = dlg->DoModal(mf().hwnd);
    delete dlg;
    m_dlg = nullptr;
    return r;
  }
  HWND H() { return static_cast<CWindowWnd*>(static_cast<CShadowWndBase*>(m_dlg))->GetHWND(); }
  CControlUI* Ctl(const wchar_t* name) {
    return static_cast<CShadowWndBase*>(m_dlg)->GetPaintManager()->FindControl(name);
  }
  // Clicks "btnEnter" and waits for the request to reach the server; its
  // form parts by name.
  std::map<std::string, std::string> Enter() {
    const size_t before = w().Requests("/c/single/comein.action").size();
    EXPECT_TRUE(m_driver->Click(H(), L"btnEnter"));
    EXPECT_TRUE(
        w().PumpUntil([&] { return w().Requests("/c/single/comein.action").size() > before; }));
    std::map<std::string, std::string> out;
    const auto all = w().Requests("/c/single/comein.action");
    if (all.empty()) return out;
    for (const zavo_peer::FormPart& p : all.back().parts) out[p.name] = p.data;
    if (out.empty()) out = World::Fields(all.back());
    return out;
  }
  CEntryDialogBase* m_dlg = nullptr;
};

TEST_F(EntryTest, PaidRoomResults) {
  struct Row {
    int code;
    int result;
    const wchar_t* box;  // text of the box shown, or null
  } rows[] = {{0, 6, nullptr}, {-1, 32000, L"网络超时"}, {100, 2, L"房间已关闭"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    mf().boxes.clear();
    const int result = Run(new CChargeRoomRemindDlg(5000000000LL, 1, 0), [&] {
      EXPECT_EQ(L"0晶币", Ctl(L"labChargeNum")->GetText().str());
      auto f = Enter();
      EXPECT_EQ("5000000000", f["roomId"]);
      EXPECT_EQ("1", f["type"]);
      EXPECT_EQ("", f["pwd"]);
      // While the request is out a second click sends nothing.
      EXPECT_FALSE(Ctl(L"btnEnter")->IsEnabled());
      m_driver->Click(H(), L"btnEnter");
      ASSERT_TRUE(w().PumpUntilIdle());
      m_dlg->OnEnterResult(r.code, L"房间已关闭");
    });
    EXPECT_EQ(r.result, result);
    if (r.box) {
      ASSERT_EQ(1u, mf().boxes.size());
      EXPECT_EQ(L"进入直播间失败", mf().boxes[0].caption);
      EXPECT_EQ(r.box, mf().boxes[0].text);
    } else {
      EXPECT_TRUE(mf().boxes.empty());
    }
  }
  EXPECT_EQ(3u, w().Requests("/c/single/comein.action").size());
}

TEST_F(EntryTest, PaidRoomStaysWhenCoinsAreShortAndForPayment) {
  const int result = Run(new CChargeRoomRemindDlg(9001, 1, 88), [&] {
    EXPECT_EQ(L"88晶币", Ctl(L"labChargeNum")->GetText().str());
    m_driver->Click(H(), L"btnGoCharge");
    EXPECT_EQ(1, mf().payment);
    Enter();
    m_dlg->OnEnterResult(200000, L"");
    EXPECT_TRUE(Ctl(L"labErrorText")->IsVisible());
    EXPECT_EQ(L"您的晶币不够", Ctl(L"labErrorText")->GetText().str());
    EXPECT_TRUE(Ctl(L"btnEnter")->IsEnabled());
    m_driver->Click(H(), L"btnCancel");
  });
  EXPECT_EQ(2, result);
}

TEST_F(EntryTest, PasswordRoom) {
  const int result = Run(new CRoomPswInputDlg(9001, 2), [&] {
    // Empty: a box, nothing sent.
    m_driver->Click(H(), L"btnEnter");
    ASSERT_EQ(1u, mf().boxes.size());
    EXPECT_EQ(L"密码不能为空", mf().boxes[0].text);
    m_driver->Click(H(), L"rePswInputTip");
    EXPECT_FALSE(Ctl(L"rePswInputTip")->IsVisible());
    ASSERT_TRUE(m_driver->TypeText(H(), L"rePswInput", L"a&roomId=1"));
    m_driver->Pump();
    auto f = Enter();
    EXPECT_EQ("a&roomId=1", f["pwd"]);
    EXPECT_EQ("9001", f["roomId"]);
    m_dlg->OnEnterResult(100002, L"");
    EXPECT_TRUE(Ctl(L"labErrorText")->IsVisible());
    ASSERT_TRUE(m_driver->TypeText(H(), L"rePswInput", L"x"));
    m_driver->Pump();
    EXPECT_FALSE(Ctl(L"labErrorText")->IsVisible());
    Enter();
    m_dlg->OnEnterResult(-1, L"");
  });
  EXPECT_EQ(32000, result);
  EXPECT_EQ(1u, mf().boxes.size());  // a failed request closes silently
}

// A transport failure of the entry request reaches the open dialog as a
// failed request: the room shows its retry screen instead of waiting.
TEST_F(EntryTest, LostReplyShowsTheRetryScreen) {
  SetInitReply(RoomBody("", ",\"limit\":2"));
  bool inDialog = false;
  m_driver->RunWhenIdle([&] {
    inDialog = room() && room()->EntryDialog();
    Event(IAPP_interface::E_EVENT_HCODE_ORBO_CMD_ERROR, ORBOCMD_COME_INTO_ROOM, nullptr, 0,
          nullptr);
  });
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  EXPECT_TRUE(inDialog);
  EXPECT_TRUE(Visible(L"vLoadFailureScreen"));
}

}  // namespace
}  // namespace roomtest
