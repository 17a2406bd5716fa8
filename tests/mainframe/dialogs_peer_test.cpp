// The dialogs against the loopback platform server, through the real
// application core, request core and HTTP engine: feedback, the hidden
// setting, a refused profile update and an avatar upload whose multipart
// file part the server records.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ModalBoxes.h"
#include "AppCoreLoader.h"
#include "Pump.h"
#include "Fakes.h"
#include "IAppCore.h"
#include "IMsgQueue.h"
#include "IOrboReqCore.h"
#include "IOrbocast.h"
#include "IPluginMagr.h"
#include "windows/MainWindow.h"
#include "core/MainWndCore.h"
#include "PlatformServer.h"
#include "StepPlayer.h"
#include "dialogs/SettingDlg.h"
#include "TestEnv.h"
#include "core/Threads.h"
#include "ui/UITestDriver.h"
#include "util/StringEncoding.h"

using namespace mftest;
using namespace mainframe;

namespace {

// Shared with QueueAdapter, which has no link to the fixture. SetUp fills both pointers and
// TearDown clears them once the application core is destroyed; the adapter tests each for null, so
// a message handed over outside that span is dropped.
IAPP_interface::IAppCore* g_core = nullptr;
IOrboReqCore* g_req = nullptr;

// Queued results reach the request core first, then the event handlers, as
// the network plug-in's adapter hands them over in the client.
class QueueAdapter final : public IAPP_msgqueue::IMsgCallBack {
 public:
  void OnMsg(const IAPP_msgqueue::TMSGDATA* msg) override {
    IAPP_msgqueue::TMSGDATA copy = *msg;
    // True means the request core has taken the message, and no event goes out. Only the others
    // reach the event handlers, with their four parameters and level range unchanged.
    if (g_req && g_req->HandleMsg(&copy)) return;
    if (g_core) g_core->SendEvent(copy.id, copy.p1, copy.p2, copy.p3, copy.p4, copy.levelRange);
  }
};

// A form field as sent (multipart part); empty when missing.
std::string Field(const zavo_peer::RecordedRequest& r, const std::string& name) {
  // A missing part and an empty one give the same empty string, so only a comparison with a
  // non-empty value proves that the field was sent.
  const zavo_peer::FormPart* part = r.part(name);
  return part ? part->data : std::string();
}

zavo_peer::Reply Json(const std::string& body) {
  zavo_peer::Reply r;
  r.body = body;
  return r;
}

// Builds the client around a local server in the order the parts need each other: server,
// application core, queue and network, request core, main window. TearDown takes them away again.
// A test sets the server's replies, plays the user through Play, lets PumpUntil bring the answers
// in and then reads the recorded requests with Last.
class DialogPeerTest : public ::testing::Test {
 protected:
  // The dialogs under test are modal windows that the steps answer.
  zavo_test::ExpectModal m_expectModal;
  void SetUp() override {
    ResetUserFiles();
    // One hour in milliseconds. Once in their pause, the background threads do not wake again
    // during the test and add no repeated requests to those the server records.
    SetThreadPeriodMs(3600 * 1000);
    ASSERT_TRUE(server.start());
    // Possible only now, because the address comes from the running server, and needed before the
    // client is started below.
    orbocast::OrboSettings::setApiBase(server.baseUrl().c_str());
    orbocast::OrboSettings::setTimeouts(3000, 5);
    ASSERT_TRUE(m_app.Open()) << m_app.error();
    g_core = m_app.core();
    m_queue.reset(new IAPP_msgqueue::CMsgQueue());
    // Queue and network are registered before the request core is loaded, so both can be found
    // when it starts. The cookies are kept because TearDown needs them to unregister.
    m_queueCookie = g_core->RegisterComponent(
        L"core_msgqueue", static_cast<IAPP_msgqueue::IMsgQueue*>(m_queue.get()));
    network.sid = "SID-PEER";
    m_networkCookie = g_core->RegisterComponent(L"core_network",
                                                static_cast<IAPP_interface::INetwork*>(&network));
    m_client = orbocast::OrboFactory::getOrbocast();
    ASSERT_EQ(0, m_client->start());
    ASSERT_EQ(0, m_app.Load("OrboRequestCore"));
    g_req = m_app.Query<IOrboReqCore>(L"orbo_reqcore");
    ASSERT_TRUE(g_req);
    // Attached after g_req is set, so that no result can pass the adapter while the request core
    // is still unknown to it.
    m_queue->AddCallBack(&m_adapter);
    ASSERT_EQ(0, Core().Init(g_core));
    ASSERT_TRUE(Core().ShowMainWindow());
  }
  void TearDown() override {
    // The main window goes first, while queue, request core and server still exist, so that
    // stopping its threads and closing its windows finds everything they may use.
    Core().Uninit();
    driver.Pump();
    MSG msg;
    // Takes out a quit message that closing the window may have left. Still in the queue, it would
    // end the next message loop as soon as that loop started.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
    if (m_queue) {
      // Delivers what is left, 16 at a time, while g_core and g_req still point to live objects.
      while (m_queue->CallMsgQueue(16) > 0) {}
    }
    if (g_core) {
      // The core lives as long as the process: the test's own components
      // leave it before they go.
      g_core->UnregisterComponent(m_queueCookie);
      g_core->UnregisterComponent(m_networkCookie);
      m_app.Destroy();
      g_core = nullptr;
      g_req = nullptr;
    }
    if (m_queue) {
      m_queue->RemoveAll(false);
      m_queue->RemoveCallBack(&m_adapter);
      m_queue.reset();
    }
    m_client.reset();
    server.stop();
    // These settings are static and outlive the fixture, so they are reset here; the next test
    // would otherwise begin with the address of a stopped server.
    orbocast::OrboSettings::setApiBase(nullptr);
    orbocast::OrboSettings::setTimeouts(0, 0);
    ResetUserFiles();
  }
  static CMainWndCore& Core() { return CMainWndCore::Instance(); }
  HWND W(const wchar_t* cls) { return driver.FindWindowByClass(cls); }

  // The idle pass of the client: queued results and window messages, until
  // done() holds; false after the watchdog.
  bool PumpUntil(const std::function<bool()>& done) {
    // Empties the result queue, then handles the window messages, and repeats until done() holds
    // or 10 seconds are over. The steps run on the window thread, so while one of them waits, this
    // is what keeps results and dialogs moving.
    return zavo_test::WaitUntil(done, 10000, [this] {
      while (m_queue->CallMsgQueue(16) > 0) {}
      zavo_test::PumpMessages();
    });
  }
  // As the dialog tests: each step schedules the next before it acts.
  void Play(std::vector<std::function<void()>> steps) {
    mainframetest::StepPlayer::Play(driver, std::move(steps), [this] {
      // Boxes come before the dialogs that opened them, so the innermost modal loop ends first.
      // Each class is looked up until no window of it is left.
      for (const wchar_t* cls : {L"UIChangeAvatarResultDlg", L"UIFeedbackStatusDlg",
                                 L"UIChangeAvatarDlg", L"UIFeedbackDlg", L"UISettingDlg"}) {
        while (HWND h = W(cls)) DestroyWindow(h);
      }
    });
  }
  // Returns the latest request for the path, or null if there was none. The pointer leads into
  // m_requests, which the next call replaces, so use one result up before asking for another.
  const zavo_peer::RecordedRequest* Last(const std::string& path) {
    const zavo_peer::RecordedRequest* found = nullptr;
    m_requests = server.requests();
    for (const auto& r : m_requests) {
      if (r.path == path) found = &r;
    }
    return found;
  }
  void Login(int identity) {
    RespMyInfo info;
    wcsncpy(info.masterNick, L"小明", 63);
    info.identity = identity;
    info.masterNo = 5005;
    info.sex = 1;
    wcsncpy(info.birthday, L"19900515", 9);
    info.province = 44;
    info.city = 4403;
    // Record and context live on this stack frame only, so whatever the core wants to keep it must
    // copy before OnEvent returns.
    ReqTaskContext ctx = MakeReqTaskContext("get_myselfinfo");
    Core().OnEvent(901, reinterpret_cast<void*>(ORBOCMD_GET_MYSELF_INFO), &info, nullptr, &ctx);
  }
  void OpenSettings() {
    // With the user record present, reason 1 opens the dialog at once. OpenSettingDialog returns
    // only when the dialog has closed, so the steps have to be queued before.
    Window()->SetLoginReason(1);
    Window()->OpenSettingDialog(0);
  }
  CMainWindow* Window() { return Core().MainWindow(); }

  DuiLib::CUiTestDriver driver;
  zavo_peer::PlatformServer server;
  FakeNetwork network;

 private:
  zavo_test::AppCoreLoader m_app;
  void* m_queueCookie = nullptr;
  void* m_networkCookie = nullptr;
  std::unique_ptr<IAPP_msgqueue::CMsgQueue> m_queue;
  QueueAdapter m_adapter;
  boost::shared_ptr<orbocast::IOrbocast> m_client;
  std::vector<zavo_peer::RecordedRequest> m_requests;
};

TEST_F(DialogPeerTest, TheDialogsRequestsReachThePlatformAndTheirAnswersComeBack) {
  // The replies are set before any dialog opens. The nickname is refused with 100017 and all else
  // accepted, so one Apply has to cope with a refusal and a success together.
  server.setReply("/c/feedBack.action", Json("{\"code\":0,\"msg\":\"ok\"}"));
  server.setReply("/c/updateInfo.action", Json("{\"code\":100017,\"msg\":\"nick used\"}"));
  server.setReply("/c/uhidden.action", Json("{\"code\":0,\"msg\":\"ok\"}"));
  // The upload answers with an address on this server; the client must send that address on in
  // upLoadPhoto, which the last check of the test looks for.
  server.setReply("/image_upload.action",
                  Json("{\"code\":0,\"obj\":\"" + server.baseUrl() + "/a/7.png\"}"));
  server.setReply("/c/upLoadPhoto.action", Json("{\"code\":0,\"msg\":\"ok\"}"));
  // Identity 32 makes the hidden option available; for a user without such a right it is locked.
  Login(32);

  // Feedback: sent with the login's session id, accepted, status box, closed.
  std::wstring status;
  // The second step only pumps. The third is already scheduled by then, so it is played while the
  // second still waits: the answer opens the status box, the third step reads its text, and the
  // filled status ends the wait.
  Play({[&] {
          HWND fb = W(L"UIFeedbackDlg");
          ASSERT_TRUE(fb);
          driver.SelectItem(fb, L"combIssueType", 1);
          driver.TypeText(fb, L"editContent", L"画面卡住了");
          driver.Click(fb, L"btnSubmit");
        },
        [&] { EXPECT_TRUE(PumpUntil([&] { return !status.empty(); })); },
        [&] {
          HWND box = W(L"UIFeedbackStatusDlg");
          ASSERT_TRUE(box);
          status = driver.GetText(box, L"labSendResult").str();
          driver.Click(box, L"btnOK");
        }});
  // Opens the feedback dialog modally: the call returns after the steps have closed it, so the
  // checks below see the finished run.
  SendMessageW(Core().GetHWND(), 34769, 0, 0);
  EXPECT_EQ(L"发送成功，感谢您的意见反馈!", status);
  const zavo_peer::RecordedRequest* feedback = Last("/c/feedBack.action");
  ASSERT_TRUE(feedback);
  EXPECT_EQ("SID-PEER", Field(*feedback, "usid"));
  EXPECT_EQ("1", Field(*feedback, "type"));
  EXPECT_EQ("画面卡住了", Field(*feedback, "info"));

  // Settings: a refused nickname keeps edit mode, the hidden setting is
  // saved, and an avatar is uploaded as a file part.
  const std::string token = "TOKEN-PEER";
  // No login runs against the server in this test, so the token is handed straight to the client.
  orbocast::OrboFactory::getOrbocast()->getMethod()->OnLoginVerifyToken(token.c_str(), "vid",
                                                                        nullptr);
  std::wstring reason, avatarText;
  bool hiddenSaved = false;
  Play({[&] {
          HWND s = W(L"UISettingDlg");
          ASSERT_TRUE(s);
          driver.Click(s, L"btnEditPersonInfo");
          auto* e = static_cast<DuiLib::CRichEditUI*>(driver.Find(s, L"editNickName"));
          e->SetText(L"大明");
          // Tells the dialog that the text has changed, so that it treats the nickname as edited
          // and Apply has something to send.
          e->GetManager()->SendNotify(e, DUI_MSGTYPE_TEXTCHANGED);
          driver.Click(s, L"btnPrivacySetting");
          driver.Click(s, L"optCloaking");
          driver.Click(s, L"btnApply");
          // Apply sends the profile and the hidden setting as two requests whose answers may come
          // in either order, so the step waits until neither is pending.
          EXPECT_TRUE(PumpUntil([&] {
            CSettingDlg* dlg = Window()->SettingDialog();
            return !dlg->IsSavingHidden() && !dlg->IsSavingPersonalInfo();
          }));
          driver.Click(s, L"btnPersonalInfo");
          // Read only while it is visible; a reason that is not shown leaves the string empty and
          // fails the check below.
          if (driver.IsVisible(s, L"labNickErrorInfo"))
            reason = driver.GetText(s, L"labNickErrorInfo").str();
          hiddenSaved = Window()->GetUserRecord()->hidden == 1;
          // Opens the avatar dialog modally, so the following steps are played inside this click.
          driver.Click(s, L"btnChangeAvatar");
        },
        [&] {
          HWND a = W(L"UIChangeAvatarDlg");
          ASSERT_TRUE(a);
          driver.Click(a, L"btnSecondAvatar");
          EXPECT_TRUE(PumpUntil([&] { return !avatarText.empty(); }));
        },
        [&] {
          HWND box = W(L"UIChangeAvatarResultDlg");
          ASSERT_TRUE(box);
          avatarText = driver.GetText(box, L"labResult").str();
          // The result box closes itself after 1.2 seconds; moving the driver's clock by 1200 ms
          // gets there without a real wait.
          driver.AdvanceClock(1200);
        },
        [&] { driver.Click(W(L"UISettingDlg"), L"btnCancel"); }});
  OpenSettings();
  EXPECT_EQ(L"昵称已被占用,换一个吧!", reason);
  EXPECT_TRUE(hiddenSaved);
  EXPECT_EQ(L"更改成功", avatarText);
  const zavo_peer::RecordedRequest* update = Last("/c/updateInfo.action");
  ASSERT_TRUE(update);
  // Only the nickname was edited, yet the birthday from the login record is sent as well: an
  // update carries the whole profile.
  EXPECT_EQ("19900515", Field(*update, "birthday"));
  EXPECT_EQ("SID-PEER", Field(*update, "usid"));
  const zavo_peer::RecordedRequest* hidden = Last("/c/uhidden.action");
  ASSERT_TRUE(hidden);
  EXPECT_EQ("SID-PEER", Field(*hidden, "usid"));
  const zavo_peer::RecordedRequest* upload = Last("/image_upload.action");
  ASSERT_TRUE(upload);
  const zavo_peer::FormPart* file = upload->part("file");
  ASSERT_TRUE(file);
  EXPECT_EQ("avatar_2.png", file->fileName);
  // Compares the whole file with the skin's picture, so a part that was cut short or altered on
  // its way is noticed.
  EXPECT_EQ(ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/SettingDlg/avatars/avatar_2.png"),
            file->data);
  const zavo_peer::RecordedRequest* photo = Last("/c/upLoadPhoto.action");
  ASSERT_TRUE(photo);
  EXPECT_NE(std::string::npos, Field(*photo, "url").find("7.png"));
}

}  // namespace
