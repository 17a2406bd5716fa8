// The hall window's dialogs: feedback with its result box, the notice, the
// settings dialog with profile editing, and the avatar choice. Each runs
// modally; the tests play the user inside the modal loops and deliver the
// request core's results as the hall window's event handling gets them.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

#include "Wait.h"
#include "ModalBoxes.h"
#include "dialogs/AvatarDlg.h"
#include "CoreFixture.h"
#include "dialogs/FeedbackDlg.h"
#include "RecordingReqCore.h"
#include "stores/Settings.h"
#include "dialogs/SettingDlg.h"
#include "StepPlayer.h"
#include "stores/WebAddress.h"
#include "util/StringEncoding.h"

using namespace mftest;
using namespace mainframe;

namespace {

// Records the arguments of the dialogs' requests; refuses them when told.
class DialogReqMethod : public RecordingReqMethod {
 public:
  // What the last profile request carried. The numbers start at -1, so a field that no request has
  // filled cannot pass for a real value such as sex 0.
  struct Profile {
    std::string name, birthday, address;
    int sex = -1, constellation = -1, province = -1, city = -1;
  };
  // Keeps the arguments in profile and only the name in the call list. A null text is stored as an
  // empty one, so a test that expects "" accepts both. The profile is recorded even when the
  // request is then refused.
  int UpdateMyselfInfo(const char* usid, const char* name, int sex, const char* birthday,
                       int constellation, int province, int city, const char* address,
                       PCtx) override {
    calls.push_back("UpdateMyselfInfo");
    profile = {name ? name : "",
               birthday ? birthday : "",
               address ? address : "",
               sex,
               constellation,
               province,
               city};
    return refuse;
  }
  // Puts session id, type and text into one line, such as "UsersFeedback SID-9 2 卡顿", so that one
  // comparison covers all three. The session id must not be null here.
  int UsersFeedback(const char* usid, int type, const char* info, PCtx) override {
    calls.push_back("UsersFeedback " + std::string(usid) + " " + std::to_string(type) + " " + info);
    return refuse;
  }
  // Records the tag of the context too, because the tag tells which caller the answer belongs to;
  // without a context it is empty.
  int SetUserHidden(const char* usid, int hide, PCtx ctx) override {
    calls.push_back("SetUserHidden " + std::to_string(hide) + " " + (ctx ? ctx->tag : ""));
    return refuse;
  }
  // The path goes into uploaded and not into the call line, so a test can open the file or compare
  // the path on its own.
  int UploadAvatarFile(const char* path, PCtx) override {
    calls.push_back("UploadAvatarFile");
    uploaded = path ? path : "";
    return refuse;
  }
  // Accepts whatever refuse says; a test makes this second half of an avatar change fail through a
  // 903 event or a missing session id instead.
  int UpdateAvatarUrl(const char*, const char* url, PCtx) override {
    calls.push_back("UpdateAvatarUrl " + std::string(url));
    return 0;
  }
  // What the other four requests return: 0 accepts, anything else tells the dialog that the
  // request was not sent, so no result will follow.
  int refuse = 0;
  Profile profile;
  std::string uploaded;
};

// Hands the dialogs the recording methods. It takes no queued messages itself; the tests deliver
// each result as an event once they have seen the request.
class DialogReqCore : public IOrboReqCore {
 public:
  IOrboReqMethod* GetReqMethod() override { return &method; }
  void Reserved() override {}
  bool HandleMsg(const IAPP_msgqueue::TMSGDATA*) override { return false; }
  DialogReqMethod method;
};

// The order matters to BailOut: boxes stand before the dialogs that open them, so inner modal
// loops end first. A new modal window has to be added here, or a failed step would leave its loop
// waiting.
const wchar_t* const kDialogClasses[] = {
    L"UIChangeAvatarResultDlg", L"UIFeedbackStatusDlg", L"OrboDuiMessageBox", L"OfflineTipsWnd",
    L"UIChangeAvatarDlg",       L"UIFeedbackDlg",       L"UINoticeDlg",       L"UISettingDlg"};

// The user most tests start from. They rely on these values when they change one field and expect
// the others back: sex 1, born 15 May 1990, star sign 2, and 44/4403, which the place lists name
// 广东深圳.
RespMyInfo Record() {
  RespMyInfo r;
  wcsncpy(r.masterNick, L"小明", 63);
  r.masterId = 777001;
  r.masterNo = 5005;
  r.jinbi = 1234;
  r.sex = 1;
  wcsncpy(r.birthday, L"19900515", 9);
  r.constellation = 2;
  r.province = 44;
  r.city = 4403;
  wcsncpy(r.address, L"广东深圳", 255);
  return r;
}

// Plays the user and the platform for one dialog at a time. Play queues the steps, RunSettings or
// a message to the hall window opens the dialog and blocks until it closes, and inside it the
// steps click, look at reqCore.method for what was requested, and answer through Result, Msg or
// Failure. Values read by a step go into locals that the test checks after the run.
class DialogTest : public CoreFixture {
 protected:
  // The dialogs under test are modal windows that the steps answer.
  zavo_test::ExpectModal m_expectModal;
  void SetUp() override {
    CoreFixture::SetUp();
    // Set before the window is shown, so the request core is there from the window's first request
    // on.
    SharedCore().Set(L"orbo_reqcore", static_cast<IOrboReqCore*>(&reqCore));
    ASSERT_TRUE(Core().ShowMainWindow());
    network.sid = "SID-9";
  }
  void TearDown() override {
    CSettingDlg::SetUpdaterFolderForTests(L"");
    // reqCore is a member of this fixture, so the shared core must drop its pointer before the
    // object goes.
    SharedCore().Set(L"orbo_reqcore", nullptr);
    CoreFixture::TearDown();
  }

  // Runs the steps one per idle pass of whichever loop runs then: each step
  // schedules the next before it acts, so a step that opens a modal window
  // has the next one played inside that window's loop.
  void Play(std::vector<std::function<void()>> steps) {
    mainframetest::StepPlayer::Play(driver, std::move(steps), [this] { BailOut(); });
  }
  // A step that did not find its window ends every dialog, so no modal loop
  // is left waiting.
  void BailOut() {
    // Repeats each class until no window of it is found, because one class may have several
    // windows open when a step fails.
    for (const wchar_t* cls : kDialogClasses) {
      while (HWND h = W(cls)) DestroyWindow(h);
    }
  }
  HWND W(const wchar_t* cls) { return driver.FindWindowByClass(cls); }
  // Matches by the beginning of the line, so the arguments behind the method name stay in the
  // result and can be compared as well.
  std::vector<std::string> Calls(const std::string& method) {
    std::vector<std::string> out;
    for (const std::string& c : reqCore.method.calls) {
      if (c.compare(0, method.size(), method) == 0) out.push_back(c);
    }
    return out;
  }
  // Event 901 with a message payload and its code.
  void Msg(uintptr_t task, intptr_t code, const wchar_t* text = L"") {
    // The payload lives only during this call, so a dialog that shows the text later must have
    // copied it.
    std::wstring payload(text);
    Result(task, &payload, code);
  }
  // Event 903 says that the request itself failed: it carries the task alone, with neither a
  // payload nor a code.
  void Failure(uintptr_t task) {
    Core().OnEvent(903, reinterpret_cast<void*>(task), nullptr, nullptr, nullptr);
  }

  // Logs in with the record and opens the settings dialog on a tab; the
  // steps play inside it.
  void RunSettings(const RespMyInfo& record, int tab, std::vector<std::function<void()>> steps) {
    // Result takes a pointer to a record it may write to, so it gets a copy and the caller's
    // record stays as it was.
    RespMyInfo copy = record;
    Result(401, &copy, 0, "get_myselfinfo");
    // Cleared after the login and before the dialog opens, so Calls shows only what the dialog has
    // requested.
    reqCore.method.calls.clear();
    // Queued first, because OpenSettingDialog comes back only after a step has closed the dialog.
    // A list whose last step leaves it open would never get past that call.
    Play(std::move(steps));
    Window()->SetLoginReason(1);  // the user record is here: open at once
    Window()->OpenSettingDialog(tab);
    EXPECT_EQ(nullptr, W(L"UISettingDlg")) << "the modal run ended";
    EXPECT_EQ(nullptr, Window()->SettingDialog());
  }
  HWND Settings() { return W(L"UISettingDlg"); }
  CSettingDlg* Dialog() { return Window()->SettingDialog(); }
  DuiLib::CRichEditUI* NickEditor() {
    return static_cast<DuiLib::CRichEditUI*>(driver.Find(Settings(), L"editNickName"));
  }
  void SetNick(const wchar_t* text) {
    DuiLib::CRichEditUI* e = NickEditor();
    // Replaces the text and then sends the change notice by hand, so that the dialog reacts as it
    // does to typing.
    e->SetText(text);
    e->GetManager()->SendNotify(e, DUI_MSGTYPE_TEXTCHANGED);
  }
  // Gives the tag of the chosen entry, which holds its real value such as the year 2000, and not
  // its place in the list. A missing list or one without a choice gives 0.
  int SelectedTag(HWND h, const wchar_t* name) {
    auto* combo = static_cast<DuiLib::CComboUI*>(driver.Find(h, name));
    return combo && combo->GetCurSel() >= 0
               ? static_cast<int>(combo->GetItemAt(combo->GetCurSel())->GetTag())
               : 0;
  }
  // Reads the result box that closes itself, then lets 1.2 s pass.
  void ReadResultBox(std::wstring* text, std::wstring* icon) {
    // Tries both sides of the limit: after 1199 ms the box must still be open, and 1 ms later, at
    // 1200, it must be gone. If it is missing altogether, the fatal check leaves this helper and
    // the player's bailOut closes the other dialogs.
    HWND box = W(L"UIChangeAvatarResultDlg");
    ASSERT_TRUE(box);
    driver.Pump();
    *text = driver.GetText(box, L"labResult").str();
    *icon = driver.Find(box, L"icon")->GetBkImage();
    driver.AdvanceClock(1199);
    ASSERT_TRUE(IsWindow(box)) << "open until 1.2 s have passed";
    driver.AdvanceClock(1);
    driver.Pump();
    EXPECT_FALSE(IsWindow(box));
    if (IsWindow(box)) DestroyWindow(box);  // never leave a loop waiting
  }

  DialogReqCore reqCore;
};

// ---------------------------------------------------------------- feedback

TEST_F(DialogTest, FeedbackSubmitsAndTheResultClosesItAfterTheStatusBox) {
  // One answer to the same submit. Only code 0 shows success; any refusal code and the failure
  // event, for which the code is not used, give the failure text and icon.
  struct Case {
    bool viaFailureEvent;
    intptr_t code;
    const wchar_t* text;
    const wchar_t* icon;
  } cases[] = {{false, 0, L"发送成功，感谢您的意见反馈!", L"Common/success_icon.png"},
               {false, 100005, L"发送失败，感谢您的意见反馈!", L"Common/failure_icon.png"},
               {true, 0, L"发送失败，感谢您的意见反馈!", L"Common/failure_icon.png"}};
  for (const Case& c : cases) {
    reqCore.method.calls.clear();
    bool startsDisabled = false, enabledByText = false, clearedDisables = false, stillOpen = false;
    std::wstring text, icon;
    Play({[&] {
            HWND fb = W(L"UIFeedbackDlg");
            ASSERT_TRUE(fb);
            // The submit button follows the text: off while the field is empty, on after one
            // letter, off again once that letter is deleted.
            startsDisabled = !driver.IsEnabled(fb, L"btnSubmit");
            EXPECT_EQ(L"视频问题", driver.GetText(fb, L"combIssueType").str());
            driver.TypeText(fb, L"editContent", L"a");
            enabledByText = driver.IsEnabled(fb, L"btnSubmit");
            driver.PressKey(fb, VK_BACK);
            driver.Pump();
            clearedDisables = !driver.IsEnabled(fb, L"btnSubmit");
            driver.SelectItem(fb, L"combIssueType", 2);
            driver.TypeText(fb, L"editContent", L"卡顿");
            driver.Click(fb, L"btnSubmit");
          },
          [&] {
            // Submitting has only sent the request, so the dialog must still be there. The answer
            // given next opens the status box modally, and the third step is played inside that
            // call.
            stillOpen = W(L"UIFeedbackDlg") != nullptr;
            if (c.viaFailureEvent)
              Failure(422);
            else
              Msg(422, c.code, L"msg");
          },
          [&] {
            HWND box = W(L"UIFeedbackStatusDlg");
            ASSERT_TRUE(box);
            text = driver.GetText(box, L"labSendResult").str();
            icon = driver.Find(box, L"ctlResultIcon")->GetBkImage();
            driver.Click(box, L"btnOK");
          }});
    // This message opens the feedback dialog and returns when it has closed, so all three steps
    // have run before the checks.
    SendMessageW(Hwnd(), 34769, 0, 0);
    EXPECT_TRUE(startsDisabled);
    EXPECT_TRUE(enabledByText);
    EXPECT_TRUE(clearedDisables);
    EXPECT_TRUE(stillOpen) << "it waits for the result";
    // Compares the whole list, so a second request from the same submit would fail as well. The 2
    // is the index of the issue type chosen above.
    EXPECT_EQ(std::vector<std::string>{"UsersFeedback SID-9 2 卡顿"}, Calls("UsersFeedback"));
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.icon, icon);
    EXPECT_EQ(nullptr, W(L"UIFeedbackDlg"));
    EXPECT_EQ(nullptr, Window()->FeedbackDialog());
  }
}

TEST_F(DialogTest, FeedbackThatCannotBeSentSaysSoAtOnceAndStaysOpen) {
  // One obstacle to sending. With each of them no request is under way, so the dialog has to speak
  // up by itself rather than wait for a result.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const wchar_t* text;
  } cases[] = {
      {"refused", [&] { reqCore.method.refuse = 4; }, L"对不起，发送失败，请稍后重试!"},
      {"no login", [&] { network.sid.clear(); }, L"对不起，发送失败，请稍后重试!"},
      {"no request core", [&] { SharedCore().Set(L"orbo_reqcore", nullptr); },
       L"对不起，发送失败，请稍后重试!"},
  };
  for (const Case& c : cases) {
    // Undoes what the round before arranged, so that each round meets a single obstacle.
    reqCore.method.refuse = 0;
    network.sid = "SID-9";
    SharedCore().Set(L"orbo_reqcore", static_cast<IOrboReqCore*>(&reqCore));
    c.arrange();
    std::wstring text;
    bool open = false, waiting = true;
    Play({[&] {
            HWND fb = W(L"UIFeedbackDlg");
            ASSERT_TRUE(fb);
            driver.TypeText(fb, L"editContent", L"x");
            // The failure box opens inside this click, so the next step is played before the click
            // returns.
            driver.Click(fb, L"btnSubmit");
          },
          [&] {
            HWND box = W(L"UIFeedbackStatusDlg");
            ASSERT_TRUE(box);
            text = driver.GetText(box, L"labSendResult").str();
            driver.Click(box, L"btnOK");
          },
          [&] {
            open = W(L"UIFeedbackDlg") != nullptr;
            // After a failed send the dialog must be ready for another try; still waiting, it
            // would take the unrelated result below for its own.
            waiting = Window()->FeedbackDialog() && Window()->FeedbackDialog()->IsWaiting();
            // A result now belongs to no submit of this dialog.
            Msg(422, 0);
            // Stays true only if the dialog was open both before and after the stray result, which
            // must not close it.
            open = open && W(L"UIFeedbackDlg") != nullptr;
            driver.Click(W(L"UIFeedbackDlg"), L"closebtn");
          }});
    SendMessageW(Hwnd(), 34769, 0, 0);
    EXPECT_EQ(c.text, text) << c.what;
    EXPECT_TRUE(open) << c.what;
    EXPECT_FALSE(waiting) << c.what;
  }
}

// ------------------------------------------------------------------ notice

TEST_F(DialogTest, TheHallPagesNoticeOpensModallyOnItsAddress) {
  web::CPageHost* page = nullptr;
  bool modal = false;
  Play({[&] {
    HWND notice = W(L"UINoticeDlg");
    ASSERT_TRUE(notice);
    // A modal window disables its owner, so a disabled hall window shows that the notice runs
    // modally over it.
    modal = !IsWindowEnabled(Hwnd());
    auto* browser = static_cast<DuiLib::CWebBrowserUI*>(driver.Find(notice, L"brwNoticePage"));
    ASSERT_TRUE(browser);
    page = browser->GetWebBrowser2();
    ASSERT_TRUE(page);
    EXPECT_EQ(L"https://web.test/notice/7.html", page->GetLocationURL());
    // Masks out the two flags in question, so the page may have others set without failing the
    // check.
    EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO),
              page->GetHostFlags() & (DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO));
    driver.Click(notice, L"closebtn");
  }});
  // The notification carries only a pointer to this text. The string outlives the call, and the
  // call lasts as long as the notice is open.
  const std::wstring address = L"https://web.test/notice/7.html";
  Window()->GetPaintManager()->SendNotify(nullptr, L"MSGTYPE_SHOW_NOTICE_DLG",
                                          reinterpret_cast<WPARAM>(address.c_str()), 0);
  EXPECT_TRUE(modal);
  EXPECT_EQ(nullptr, W(L"UINoticeDlg"));
}

// ---------------------------------------------------------------- settings

TEST_F(DialogTest, SettingsOpenFromTheMenuAndTheFaceWithTheirTab) {
  // One way into the settings and the tab it must show: 34768 and the face lead to tab 0, 34772 to
  // tab 3, and the page's notification names its tab in the parameter, here 3.
  struct Case {
    std::function<void()> open;
    int tab;
  } cases[] = {
      {[&] { SendMessageW(Hwnd(), 34768, 0, 0); }, 0},
      {[&] { SendMessageW(Hwnd(), 34772, 0, 0); }, 3},
      {[&] { driver.Click(Hwnd(), L"facefront_ctrl"); }, 0},
      {[&] { Window()->GetPaintManager()->SendNotify(nullptr, L"MSGTYPE_OPEN_SETTING_DLG", 3, 0); },
       3},
  };
  RespMyInfo record = Record();
  Result(401, &record, 0, "get_myselfinfo");
  ShowWindow(Hwnd(), SW_SHOW);
  for (const Case& c : cases) {
    reqCore.method.calls.clear();
    // This must only ask for a fresh record. The steps are queued after that has been checked,
    // since before the answer there is no dialog to play in.
    c.open();
    driver.Pump();
    // Logged in, the record is fetched first; its arrival opens the dialog.
    ASSERT_EQ(std::vector<std::string>{"GetMyselfInfo"}, Calls("GetMyselfInfo"));
    // Stays -1 if the step never runs, so a dialog that did not open cannot pass for one on tab 0.
    int shownTab = -1;
    bool bottom = false;
    Play({[&] {
      HWND s = Settings();
      ASSERT_TRUE(s);
      auto* tabs = static_cast<DuiLib::CTabLayoutUI*>(driver.Find(s, L"tabSettingSwitch"));
      shownTab = tabs->GetCurSel();
      bottom = driver.IsVisible(s, L"btnsBottom");
      driver.Click(s, L"closebtn");
    }});
    // The arriving record opens the dialog, which the step queued above examines and closes.
    Result(401, &record, 0, "update_myselfinfo");
    driver.Pump();
    EXPECT_EQ(c.tab, shownTab);
    EXPECT_EQ(c.tab != 3, bottom) << "the about tab has no buttons";
  }
}

// Apply has to compare the current values with the stored ones, not remember that something was
// touched. Gender, nickname and automatic start are each changed and changed back, which gives on,
// off three times over in states.
TEST_F(DialogTest, ApplyFollowsEveryChangeBackAndForth) {
  bool atStart = true;
  std::vector<bool> states;
  RunSettings(Record(), 0, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                atStart = driver.IsEnabled(s, L"btnApply");
                driver.Click(s, L"btnEditPersonInfo");
                EXPECT_FALSE(driver.IsVisible(s, L"btnEditPersonInfo"));
                EXPECT_TRUE(driver.IsVisible(s, L"vNickName"));
                EXPECT_FALSE(driver.IsVisible(s, L"labNickName"));
                driver.SelectItem(s, L"editGender", 1);  // 女
                states.push_back(driver.IsEnabled(s, L"btnApply"));
                // Entry 0 is the gender of the record, whose sex is 1, so this puts the original
                // value back. The position in the list is not the stored number.
                driver.SelectItem(s, L"editGender", 0);
                states.push_back(driver.IsEnabled(s, L"btnApply"));
                SetNick(L"小明明");
                states.push_back(driver.IsEnabled(s, L"btnApply"));
                SetNick(L"小明");
                states.push_back(driver.IsEnabled(s, L"btnApply"));
                // By now the personal values are back to the stored ones, so on the next tab Apply
                // depends on the automatic start alone.
                driver.Click(s, L"btnBaseSetting");
                driver.Click(s, L"optAutoStart");
                states.push_back(driver.IsEnabled(s, L"btnApply"));
                driver.Click(s, L"optAutoStart");
                states.push_back(driver.IsEnabled(s, L"btnApply"));
                driver.Click(s, L"btnCancel");
              }});
  EXPECT_FALSE(atStart);
  EXPECT_EQ((std::vector<bool>{true, false, true, false, true, false}), states);
  EXPECT_TRUE(Calls("UpdateMyselfInfo").empty()) << "cancel sends nothing";
}

// OK with a pending save keeps the dialog open until the platform agrees. The steps choose new
// values and press OK, then deliver code 0, which must close the dialog; nobody clicks Cancel, so
// the run ends only if that works.
TEST_F(DialogTest, OkWaitsForTheProfileResultThenTheRecordAndHallTakeIt) {
  bool openAfterOk = false, closesAfterSave = false;
  RunSettings(Record(), 0,
              {[&] {
                 HWND s = Settings();
                 ASSERT_TRUE(s);
                 driver.Click(s, L"btnEditPersonInfo");
                 SetNick(L"新 名字");
                 driver.SelectItem(s, L"combLocationProvince", 10);  // 江苏, first city 南京
                 driver.Click(s, L"btnOK");
               },
               [&] {
                 openAfterOk = Settings() != nullptr;
                 // Tells an OK from an Apply: both send the same request, and this flag decides
                 // whether a good answer also closes the dialog.
                 closesAfterSave = Dialog() && Dialog()->ClosesAfterSave();
                 Msg(402, 0, L"ok");
               }});
  EXPECT_TRUE(openAfterOk);
  EXPECT_TRUE(closesAfterSave);
  const DialogReqMethod::Profile& p = reqCore.method.profile;
  // The blank inside the typed name is removed before sending: "新 名字" becomes "新名字".
  EXPECT_EQ("新名字", p.name);
  EXPECT_EQ(1, p.sex);
  EXPECT_EQ("19900515", p.birthday);
  EXPECT_EQ(2, p.constellation);
  // Entry 10 of the list stands for province 32. Choosing it also selects that province's first
  // city, 3201, and the address is put together from the two names.
  EXPECT_EQ(32, p.province);
  EXPECT_EQ(3201, p.city);
  EXPECT_EQ("江苏南京", p.address);
  // The user record is changed by the good answer, so it and the hall window's label must now show
  // the new values without another fetch.
  const RespMyInfo* user = Window()->GetUserRecord();
  EXPECT_STREQ(L"新名字", user->masterNick);
  EXPECT_STREQ(L"江苏南京", user->address);
  EXPECT_EQ(32, user->province);
  EXPECT_EQ(L"新名字", driver.GetText(Hwnd(), L"nickname_lab").str());
}

TEST_F(DialogTest, OnlyTheGenderChangedSendsAnEmptyNameAndAMunicipalityShowsOnce) {
  RespMyInfo record = Record();
  record.province = 11;  // 北京: the city is the province
  record.city = 11;
  std::wstring location;
  // One step is enough here: Apply leaves the dialog open, so its answer can be given right after
  // the click and Cancel ends the run.
  RunSettings(record, 0, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                location = driver.GetText(s, L"labLocation").str();
                driver.Click(s, L"btnEditPersonInfo");
                driver.SelectItem(s, L"editGender", 1);
                driver.Click(s, L"btnApply");
                Msg(402, 0);
                driver.Click(s, L"btnCancel");
              }});
  // Province and city are both 11. Their names put together would read 北京北京, so an equal pair must
  // show its name once, in the view and in the address that is sent.
  EXPECT_EQ(L"北京", location);
  // An unchanged nickname is sent as an empty text, while the other fields go out with their
  // current values.
  EXPECT_EQ("", reqCore.method.profile.name);
  EXPECT_EQ(0, reqCore.method.profile.sex);
  EXPECT_EQ("北京", reqCore.method.profile.address);
  EXPECT_EQ(0, Window()->GetUserRecord()->sex);
}

// The view shows where the user is: the lists' names when the record's
// codes name a place in them, else the location the platform stored.
TEST_F(DialogTest, TheLocationViewShowsTheStoredPlaceWhereTheListsLackIt) {
  // The first row differs in spelling between lists and stored address, which shows that the lists
  // win when they know both codes. In the second the province is known but city 1 is not, so the
  // view shows the stored text while the editor can still select 浙江. In the third neither code is
  // known and the editor selects nothing.
  const struct {
    int province, city;
    const wchar_t* address;
    const wchar_t* shown;
    const wchar_t* provinceInEdit;
  } cases[] = {
      {44, 4403, L"广东 深圳市", L"广东深圳", L"广东"},  // the lists name it
      {33, 1, L"浙江 杭州", L"浙江 杭州", L"浙江"},      // a city the lists lack
      {99, 9901, L"海外", L"海外", L""},                 // a province they lack
      {0, 0, L"", L"", L""},
  };
  for (const auto& c : cases) {
    RespMyInfo record = Record();
    record.province = c.province;
    record.city = c.city;
    wcsncpy(record.address, c.address, 255);
    std::wstring shown, province;
    bool viewShown = false;
    RunSettings(record, 0, {[&] {
                  HWND s = Settings();
                  ASSERT_TRUE(s);
                  shown = driver.GetText(s, L"labLocation").str();
                  // The label has to be visible in the last row too, where it has no text to show.
                  viewShown = driver.IsVisible(s, L"labLocation");
                  driver.Click(s, L"btnEditPersonInfo");
                  province = driver.GetText(s, L"combLocationProvince").str();
                  driver.Click(s, L"btnCancel");
                }});
    EXPECT_EQ(c.shown, shown) << c.province << "/" << c.city;
    EXPECT_TRUE(viewShown) << c.province << "/" << c.city;
    EXPECT_EQ(c.provinceInEdit, province) << c.province << "/" << c.city;
  }
}

TEST_F(DialogTest, RefusedNicknamesKeepEditModeWithTheirReason) {
  // Each of these codes names a fault in the nickname itself, so its text appears beside the
  // editor and not in a box.
  const std::pair<int, const wchar_t*> cases[] = {{100016, L"长度超出!"},
                                                  {100017, L"昵称已被占用,换一个吧!"},
                                                  {100018, L"非法字符!"},
                                                  {100019, L"敏感字!"}};
  for (const auto& c : cases) {
    std::wstring reason;
    bool editing = false, reasonShown = false, stillOpen = false, hiddenByTyping = false;
    RunSettings(Record(), 0, {[&] {
                  HWND s = Settings();
                  ASSERT_TRUE(s);
                  driver.Click(s, L"btnEditPersonInfo");
                  SetNick(L"占用的名字");
                  // OK asks for closing after the save, and the refusal below has to call that
                  // off; with Apply the dialog would stay open in either case.
                  driver.Click(s, L"btnOK");
                  Msg(402, c.first, L"refused");
                  // Lets window messages run first, so a close that was wrongly posted would take
                  // effect before the dialog is looked at.
                  driver.Pump();
                  stillOpen = IsWindow(s);
                  reason = driver.GetText(s, L"labNickErrorInfo").str();
                  reasonShown = driver.IsVisible(s, L"labNickErrorInfo");
                  editing = driver.IsVisible(s, L"vNickName");
                  // Any new text makes the old reason out of date, so it must vanish at once and
                  // not wait for the next save.
                  SetNick(L"别的名字");
                  hiddenByTyping = !driver.IsVisible(s, L"labNickErrorInfo");
                  driver.Click(s, L"btnCancel");
                }});
    EXPECT_TRUE(stillOpen) << "OK does not close over a refusal";
    EXPECT_EQ(c.second, reason);
    EXPECT_TRUE(reasonShown);
    EXPECT_TRUE(editing);
    EXPECT_TRUE(hiddenByTyping);
    EXPECT_STREQ(L"小明", Window()->GetUserRecord()->masterNick);
  }
}

TEST_F(DialogTest, AFailedOrRefusedProfileSaveShowsTheResultBox) {
  // Three ways to fail. A refusal is known at once and needs no event; the 903 event has no text,
  // so both show 内部错误; any other code shows the text that came with the message.
  struct Case {
    const char* what;
    int refuse;
    bool failureEvent;
    const wchar_t* text;
  } cases[] = {{"903", 0, true, L"内部错误"},
               {"refused", 3, false, L"内部错误"},
               {"other code", 0, false, L"系统繁忙"}};
  for (const Case& c : cases) {
    reqCore.method.refuse = c.refuse;
    std::wstring text, icon;
    bool saving = true;
    RunSettings(Record(), 0,
                {[&] {
                   HWND s = Settings();
                   ASSERT_TRUE(s);
                   driver.Click(s, L"btnEditPersonInfo");
                   driver.SelectItem(s, L"editGender", 1);
                   driver.Click(s, L"btnApply");  // a refusal's box opens here
                 },
                 [&] {
                   // For a refusal the box has already opened inside the Apply click, and this
                   // step is being played in the box's loop, so there is nothing to deliver. In
                   // the other rounds the delivery below opens the box, and the next step reads
                   // it.
                   if (c.refuse) return;
                   saving = Dialog()->IsSavingPersonalInfo();
                   if (c.failureEvent)
                     Failure(402);
                   else
                     Msg(402, 5001, L"系统繁忙");
                 },
                 [&] { ReadResultBox(&text, &icon); },
                 [&] {
                   // The pending mark must be cleared by a failure too, or the dialog would wait
                   // for an answer that has already come.
                   EXPECT_FALSE(Dialog()->IsSavingPersonalInfo()) << c.what;
                   driver.Click(Settings(), L"btnCancel");
                 }});
    EXPECT_EQ(c.text, text) << c.what;
    EXPECT_EQ(L"Common\\failure_icon.png", icon) << c.what;
    // With a refusal the step leaves before it sets saving, so the value means something only in
    // the other two rounds.
    if (!c.refuse) {
      EXPECT_TRUE(saving) << c.what;
    }
  }
}

TEST_F(DialogTest, AnEmptyNicknameIsRefusedWithABox) {
  RunSettings(Record(), 0,
              {[&] {
                 HWND s = Settings();
                 ASSERT_TRUE(s);
                 driver.Click(s, L"btnEditPersonInfo");
                 // Blanks and a tab alone count as an empty name. The box therefore opens inside
                 // the OK click, and no request may be sent.
                 SetNick(L" \t ");
                 driver.Click(s, L"btnOK");
               },
               [&] {
                 HWND box = W(L"OrboDuiMessageBox");
                 ASSERT_TRUE(box);
                 EXPECT_EQ(L"错误", driver.GetText(box, L"label_caption").str());
                 // Destroying the box ends its modal loop, so the OK click of the first step
                 // returns and the settings dialog is usable again.
                 DestroyWindow(box);
               },
               [&] {
                 EXPECT_TRUE(Settings()) << "still open";
                 driver.Click(Settings(), L"btnCancel");
               }});
  EXPECT_TRUE(Calls("UpdateMyselfInfo").empty());
}

// A Chinese character counts 2 and a Latin letter 1. The test goes to the limit of 16 by typing,
// by replacing a selection and by pasting, since each brings text in by another way.
TEST_F(DialogTest, TheNicknameStopsAtWidthSixteen) {
  std::wstring full, replaced, pasted;
  RunSettings(Record(), 0, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                driver.Click(s, L"btnEditPersonInfo");
                DuiLib::CRichEditUI* e = NickEditor();
                // Eight characters of width 2 make exactly 16, so the typed a, which would make it
                // 17, has to be rejected.
                SetNick(L"一二三四五六七八");
                driver.TypeText(s, L"editNickName", L"a");
                full = e->GetText().str();
                // Selects the eighth character. Replacing it frees 2, so 14 plus the two letters
                // gives 16 again and both must be taken; a check that ignored the selection would
                // refuse them.
                e->SetSel(7, 8);
                driver.TypeImeText(s, L"editNickName", L"ab");
                replaced = e->GetText().str();
                SetNick(L"");
                if (OpenClipboard(nullptr)) {
                  EmptyClipboard();
                  // Ten characters have width 20. The paste is cut after the eighth and not
                  // dropped as a whole.
                  const std::wstring text = L"一二三四五六七八九十";
                  // The clipboard needs movable memory with a terminated text. After
                  // SetClipboardData the system owns the block, so it is not freed here.
                  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
                  memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
                  GlobalUnlock(mem);
                  SetClipboardData(CF_UNICODETEXT, mem);
                  CloseClipboard();
                }
                driver.PressKey(s, 'V', DuiLib::CUiTestDriver::kCtrl);
                driver.Pump();
                pasted = e->GetText().str();
                driver.Click(s, L"btnCancel");
              }});
  EXPECT_EQ(L"一二三四五六七八", full);
  EXPECT_EQ(L"一二三四五六七ab", replaced);
  EXPECT_EQ(L"一二三四五六七八", pasted);
}

TEST_F(DialogTest, BirthdaysThatDoNotExistShowTheMonthsLastDay) {
  // 2000 is divisible by 400 and so a leap year: 30 February becomes the 29th. 1900 is divisible
  // by 100 but not by 400, so its 29 February becomes the 28th. The last row exists and stays as
  // it is.
  struct Case {
    const wchar_t* stored;
    int year, month, day, days;
    const wchar_t* label;
    std::string sent;
  } cases[] = {
      {L"20000230", 2000, 2, 29, 29, L"2000年02月29日", "20000229"},
      {L"19000229", 1900, 2, 28, 28, L"1900年02月28日", "19000228"},
      {L"19881224", 1988, 12, 24, 31, L"1988年12月24日", "19881224"},
  };
  for (const Case& c : cases) {
    RespMyInfo record = Record();
    wcsncpy(record.birthday, c.stored, 9);
    int y = 0, m = 0, d = 0, days = 0;
    bool applyAtStart = true;
    std::wstring label;
    RunSettings(record, 0, {[&] {
                  HWND s = Settings();
                  ASSERT_TRUE(s);
                  y = SelectedTag(s, L"combBirthdyYear");
                  m = SelectedTag(s, L"combBirthdyMon");
                  d = SelectedTag(s, L"combBirthdyDay");
                  days =
                      static_cast<DuiLib::CComboUI*>(driver.Find(s, L"combBirthdyDay"))->GetCount();
                  label = driver.GetText(s, L"labBirthday").str();
                  // Correcting the stored day is not a change made by the user, so Apply must be
                  // off although the date shown differs from the record.
                  applyAtStart = driver.IsEnabled(s, L"btnApply");
                  driver.Click(s, L"btnEditPersonInfo");
                  // The gender is changed only to have something to send; the request then shows
                  // that the corrected date goes out, not the stored one.
                  driver.SelectItem(s, L"editGender", 1);
                  driver.Click(s, L"btnApply");
                  driver.Click(s, L"btnCancel");
                }});
    EXPECT_EQ(c.year, y);
    EXPECT_EQ(c.month, m);
    EXPECT_EQ(c.day, d);
    EXPECT_EQ(c.days, days);
    EXPECT_EQ(c.label, label);
    EXPECT_FALSE(applyAtStart);
    EXPECT_EQ(c.sent, reqCore.method.profile.birthday);
  }
}

TEST_F(DialogTest, DatesDriveDaysAndStarSign) {
  RespMyInfo record = Record();
  record.birthday[0] = 0;  // none stored: this year, 1 January
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  int year = 0, days = 0, sign = 0, lateSign = 0, keptDay = 0;
  std::wstring label;
  RunSettings(record, 0, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                year = SelectedTag(s, L"combBirthdyYear");
                label = driver.GetText(s, L"labBirthday").str();
                driver.Click(s, L"btnEditPersonInfo");
                // The entries count from 0, so entry 11 is the twelfth month, entry 21 the 22nd
                // day, and so on below.
                driver.SelectItem(s, L"combBirthdyMon", 11);  // December
                driver.SelectItem(s, L"combBirthdyDay", 21);  // 22nd
                // The star sign follows the date without being chosen: the 22nd still gives 9 and
                // the 25th gives 10, so the change of sign lies between them.
                sign = SelectedTag(s, L"combConstellation");
                driver.SelectItem(s, L"combBirthdyDay", 24);  // 25th
                lateSign = SelectedTag(s, L"combConstellation");
                driver.SelectItem(s, L"combBirthdyDay", 30);  // 31st
                // Changing the month shortens the list of days while the 31st is selected. The
                // selection has to move to the last day left, not disappear or keep an entry that
                // is gone.
                driver.SelectItem(s, L"combBirthdyMon", 1);   // February
                days =
                    static_cast<DuiLib::CComboUI*>(driver.Find(s, L"combBirthdyDay"))->GetCount();
                keptDay = SelectedTag(s, L"combBirthdyDay");
                driver.Click(s, L"btnCancel");
              }});
  const int y = local.tm_year + 1900;
  EXPECT_EQ(y, year);
  EXPECT_EQ(std::to_wstring(y) + L"年01月01日", label);
  EXPECT_EQ(9, sign) << "22 December: 射手座";
  EXPECT_EQ(10, lateSign) << "25 December: 摩羯座";
  // The leap-year rule written out for the current year: 2024 gives 29, 2100 gives 28.
  EXPECT_EQ(((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : 28, days);
  EXPECT_EQ(days, keptDay) << "the 31st becomes February's last day";
}

TEST_F(DialogTest, BadgesByIdentityAndLevels) {
  // Levels up to 25 use a still picture and 26 an animated button, 36 and -1 show none, and fan
  // level 0 still has a badge. In the fourth row the identity is 0, so master level 25 shows
  // nothing. Where both VIP bits, 32 and 16, are set, only the purple badge appears.
  struct Case {
    int identity, masterLevel, fanLevel;
    std::vector<std::wstring> shown;
    std::wstring glory;
  } cases[] = {
      {2, 25, 3, {L"ctlGloryLevel", L"ctlWealthLevel"}, L"SettingDlg/artisan_level_icons/25.png"},
      {2, 26, 36, {L"btnGloryLevel"}, L"SettingDlg/artisan_level_icons/26.gif"},
      {2, 36, 30, {L"btnWealthLevel"}, L""},
      {0, 25, 0, {L"ctlWealthLevel"}, L""},
      {32 | 16 | 8 | 4, -1, -1, {L"btnPurpleVip", L"ctlPatrol", L"ctlAgent"}, L""},
      {16, -1, -1, {L"btnYellowVip"}, L""},
  };
  // Listed in the order in which the expected badges are written above, because shown is filled in
  // this order and the vectors are compared entry by entry. The three medals are included and must
  // stay hidden in every row.
  const wchar_t* badges[] = {L"btnPurpleVip",   L"btnYellowVip",   L"ctlPatrol",
                             L"ctlAgent",       L"ctlGloryLevel",  L"btnGloryLevel",
                             L"ctlWealthLevel", L"btnWealthLevel", L"ctlMedal1",
                             L"ctlMedal2",      L"ctlMedal3"};
  for (const Case& c : cases) {
    RespMyInfo record = Record();
    record.identity = c.identity;
    record.masterLevel = c.masterLevel;
    record.fanLevel = c.fanLevel;
    std::vector<std::wstring> shown;
    std::wstring glory;
    // Read from the first badge shown, whichever that is: the hidden ones before it must not leave
    // a gap at the start of the row.
    int firstPadding = -1;
    RunSettings(record, 0, {[&] {
                  HWND s = Settings();
                  ASSERT_TRUE(s);
                  for (const wchar_t* b : badges) {
                    if (driver.Find(s, b)->IsVisible()) shown.push_back(b);
                  }
                  if (driver.Find(s, L"ctlGloryLevel")->IsVisible()) {
                    glory = driver.Find(s, L"ctlGloryLevel")->GetBkImage();
                  }
                  if (driver.Find(s, L"btnGloryLevel")->IsVisible()) {
                    auto* gif =
                        static_cast<DuiLib::CButtonGifUI*>(driver.Find(s, L"btnGloryLevel"));
                    glory = gif->GetNormalGifFile();
                    EXPECT_TRUE(gif->IsPlaying());
                  }
                  if (!shown.empty())
                    firstPadding = driver.Find(s, shown[0].c_str())->GetPadding().left;
                  driver.Click(s, L"btnCancel");
                }});
    EXPECT_EQ(c.shown, shown) << c.identity << " " << c.masterLevel;
    EXPECT_EQ(c.glory, glory);
    if (!shown.empty()) {
      EXPECT_EQ(0, firstPadding) << "the first badge starts the row";
    }
  }
}

TEST_F(DialogTest, TheHiddenOptionNeedsAVipOrPatrolAndSavesThroughTheRecord) {
  bool lockedForOthers = true;
  // The record has no special identity here, so the option must be locked; the rounds below use
  // identity 32.
  RunSettings(Record(), 1, {[&] {
                ASSERT_TRUE(Settings());
                lockedForOthers = !driver.IsEnabled(Settings(), L"optCloaking");
                driver.Click(Settings(), L"btnCancel");
              }});
  EXPECT_TRUE(lockedForOthers);

  // A null box means that no result box is expected. A refusal adds the platform's text to the
  // message, while a 903 has none and uses the general one.
  struct Case {
    intptr_t code;
    const wchar_t* box;
    bool failureEvent;  // the request failed before any reply (903)
  } cases[] = {{0, nullptr, false},
               {7, L"保存隐身设置失败,忙", false},
               {0, L"保存隐身设置失败,内部错误", true}};
  for (const Case& c : cases) {
    RespMyInfo record = Record();
    record.identity = 32;
    bool saving = false, applyAfter = true;
    std::wstring text, icon;
    std::vector<std::function<void()>> steps = {[&] {
      HWND s = Settings();
      ASSERT_TRUE(s);
      EXPECT_TRUE(driver.IsEnabled(s, L"optCloaking"));
      driver.Click(s, L"optCloaking");
      driver.Click(s, L"btnApply");
      // Read between the click and the answer, the only moment at which the save is pending.
      saving = Dialog()->IsSavingHidden();
      if (c.failureEvent)
        Failure(437);
      else
        Msg(437, c.code, L"忙");
    }};
    // Added only where a box is due: ReadResultBox fails fatally without one, and the step that
    // follows would then be played after the dialogs have been ended.
    if (c.box) steps.push_back([&] { ReadResultBox(&text, &icon); });
    steps.push_back([&] {
      applyAfter = driver.IsEnabled(Settings(), L"btnApply");
      driver.Click(Settings(), L"btnCancel");
    });
    RunSettings(record, 1, steps);
    EXPECT_TRUE(saving);
    EXPECT_EQ(std::vector<std::string>{"SetUserHidden 1 SaveCloakingEnterLiveRoom"},
              Calls("SetUserHidden"));
    EXPECT_EQ(c.box ? c.box : L"", text);
    EXPECT_EQ(1, Window()->GetUserRecord()->hidden) << "the record keeps the user's choice";
    // Since the record now holds the choice, even after a failure, dialog and record agree again
    // and there is nothing left to apply.
    EXPECT_FALSE(applyAfter);
  }
}

TEST_F(DialogTest, BaseSettingsAreWrittenAndAutomaticLoginOffForgetsTheToken) {
  // The stored values are set before the dialog opens, because it shows them from the start. Each
  // is the opposite of what the test ends with, so the checks cannot pass on values that were
  // never written.
  SetAutoLogin(true);
  SetHideWhenClose(true);
  SetTipsWhenClose(true);
  SaveLoginToken("TOKEN-kept-5");
  bool autoLoginShown = false;
  RunSettings(Record(), 2, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                autoLoginShown = driver.IsSelected(s, L"optAutoLogin");
                EXPECT_TRUE(driver.IsSelected(s, L"optHideWhenClose"));
                driver.Click(s, L"optAutoLogin");
                // This one choice has to clear two settings, hiding on close and asking on close.
                driver.Click(s, L"optExitWhenClose");
                // No request goes out for these local settings, so OK closes the dialog at once
                // and no further step is needed.
                driver.Click(s, L"btnOK");
              }});
  EXPECT_TRUE(autoLoginShown);
  EXPECT_FALSE(GetAutoLogin());
  EXPECT_EQ("", LoadLoginToken()) << "no token is kept without automatic login";
  EXPECT_FALSE(GetHideWhenClose());
  EXPECT_FALSE(GetTipsWhenClose());
}

TEST_F(DialogTest, CheckUpdateClosesOnlyWhenTheUpdaterStarted) {
  const std::string log = Root() + "/update.log";
  // Counts how often the updater has noted a manual start. The log may hold lines from earlier
  // runs, so the test compares the count with the one taken before and does not expect an exact
  // number.
  auto manualStarts = [&] {
    const std::string text = ReadFile(log);
    size_t n = 0;
    for (size_t at = text.find("update_manual"); at != std::string::npos;
         at = text.find("update_manual", at + 1))
      ++n;
    return n;
  };
  const size_t before = manualStarts();
  bool openAfterFailure = false;
  RunSettings(Record(), 3, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                // Points to a folder that does not exist, so the start must fail and the dialog
                // has to stay open.
                CSettingDlg::SetUpdaterFolderForTests(
                    Util::StringEncoding::utf8ToUnicode(Root() + "/none"));
                driver.Click(s, L"btnCheckUpdate");
                driver.Pump();
                openAfterFailure = IsWindow(s);
                CSettingDlg::SetUpdaterFolderForTests(L"");
                // With the updater found, this click alone has to close the dialog: no step
                // presses Cancel, so the run would not end otherwise.
                driver.Click(s, L"btnCheckUpdate");
              }});
  EXPECT_TRUE(openAfterFailure);
  // The updater writes its line in its own time after the dialog has closed, so the log is polled
  // for up to 5 seconds.
  EXPECT_TRUE(zavo_test::WaitUntil([&] { return manualStarts() > before; }, 5000));
}

TEST_F(DialogTest, RechargeAndPasswordOpenTheirPagesThroughTheRedirect) {
  // From here on addresses land in g_opened instead of a browser. The opener is set for the whole
  // program, so it is taken back after the run.
  RecordBrowserOpens();
  BuildLoginRedirect("T");
  RunSettings(Record(), 0, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                driver.Click(s, L"btnRecharge");
                driver.Click(s, L"btnBaseSetting");
                driver.Click(s, L"btnChangePsw");
                driver.Click(s, L"btnCancel");
              }});
  ClearLoginRedirect();
  win32::SetBrowserOpener(nullptr, nullptr);
  // Has to be fatal, because the checks below index both entries. They stand in the order of the
  // clicks: recharge first, then the password page.
  ASSERT_EQ(2u, g_opened.size());
  EXPECT_NE(std::wstring::npos, g_opened[0].find(L"b_paymentonline.action"));
  // Position 0 means that the address starts with the redirect; the page itself is looked for
  // anywhere behind it.
  EXPECT_EQ(0u, g_opened[1].find(L"https://web.test/client/redirect.action?chipher="));
  EXPECT_NE(std::wstring::npos, g_opened[1].find(L"view_masterBaseInfo.action"));
}

// The kick comes while the settings dialog is open, so two modal loops are nested. Answering the
// notice must also end the dialog below it: no step closes that one, and RunSettings checks that
// it is gone.
TEST_F(DialogTest, AForcedLogoutClosesTheOpenDialog) {
  bool noticeOverDialog = false;
  RunSettings(Record(), 0,
              {[&] {
                 ASSERT_TRUE(Settings());
                 RespHeartItem item{};
                 item.code = 100001;
                 // Delivers one record with code 100001. The call opens the offline notice and
                 // returns only after the next step has answered it.
                 Result(423, &item, 1, "keep_heart_beat");
               },
               [&] {
                 HWND notice = W(L"OfflineTipsWnd");
                 ASSERT_TRUE(notice);
                 noticeOverDialog = Settings() != nullptr;
                 driver.Click(notice, L"O_OKBtn");
               }});
  EXPECT_TRUE(noticeOverDialog);
  EXPECT_FALSE(Window()->IsLoggedInFlag());
  EXPECT_EQ(nullptr, Window()->GetUserRecord());
  // Results that arrive afterwards find no dialog.
  Msg(402, 0);
  Msg(437, 0);
  Result(415, nullptr, 0);
}

TEST_F(DialogTest, TheDecoratedNumberPictureReachesOnlyTheDialogThatAskedForIt) {
  RespMyInfo record = Record();
  wcsncpy(record.masterNoIcon, L"https://img.test/no/5005.gif", 511);
  // A picture that exists in the skins takes the place of a downloaded one, so the button has a
  // real file to load.
  const std::wstring gif = Util::StringEncoding::utf8ToUnicode(std::string(ZAVO_SOURCE_DIR)) +
                           L"/skins/SettingDlg/wealth_level_icons/26.gif";
  std::wstring shownFile, numberText;
  bool gifShown = false, labelHidden = false;
  size_t request = 0;
  RunSettings(record, 0, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                ASSERT_FALSE(rc.requests.empty());
                // The dialog's request is the latest one in the list. Its index is kept outside
                // the step, because the same request is completed again after this dialog is gone.
                // The check above rules out an empty list, where the subtraction would wrap
                // around.
                request = rc.requests.size() - 1;
                EXPECT_EQ(L"https://img.test/no/5005.gif", rc.requests[request].info->getUrl());
                EXPECT_EQ(7, rc.requests[request].info->getKind());
                auto* button = static_cast<DuiLib::CButtonGifUI*>(driver.Find(s, L"gifAccountNo"));
                // Checked before the picture arrives: the decorated number replaces the plain
                // label from the start and shows the digits as its text in the meantime.
                gifShown = button->IsVisible() && driver.IsVisible(s, L"ctlAccountNo");
                labelHidden = !driver.IsVisible(s, L"labAccountNo");
                numberText = button->GetText().str();
                rc.Complete(request, RcMgr::RC_STATE_READY, gif);
                shownFile = button->GetNormalGifFile();
                driver.Click(s, L"btnCancel");
              }});
  EXPECT_TRUE(gifShown);
  EXPECT_TRUE(labelHidden);
  EXPECT_EQ(L"5005", numberText);
  EXPECT_EQ(gif, shownFile);
  // The same picture again after the dialog closed, and for a newer
  // dialog that did not ask: nobody reads a gone dialog.
  rc.Complete(request, RcMgr::RC_STATE_READY, gif);
  // Starts with a text that no picture could have, so the empty result proves that the step has
  // really read the button.
  std::wstring otherFile = L"unset";
  // This record has no picture address, so the second dialog did not ask for one, and a late
  // answer meant for the first must leave its button empty.
  RunSettings(Record(), 0, {[&] {
                rc.Complete(request, RcMgr::RC_STATE_READY, gif);
                otherFile =
                    static_cast<DuiLib::CButtonGifUI*>(driver.Find(Settings(), L"gifAccountNo"))
                        ->GetNormalGifFile();
                driver.Click(Settings(), L"btnCancel");
              }});
  EXPECT_EQ(L"", otherFile);
}

// ------------------------------------------------------------------ avatar

TEST_F(DialogTest, AvatarScrollChooseUploadAndTheSelfClosingResult) {
  std::vector<std::wstring> afterRight, wrapRight, wrapLeft;
  std::wstring text, icon, head;
  bool uploadedFileExists = false;
  // Reads the file names on the three buttons from left to right, so that one comparison covers
  // the whole visible group.
  auto pictures = [&](HWND a) {
    std::vector<std::wstring> out;
    for (const wchar_t* b : {L"btnFirstAvatar", L"btnSecondAvatar", L"btnThirdAvatar"}) {
      out.push_back(driver.Find(a, b)->GetBkImage());
    }
    return out;
  };
  RunSettings(Record(), 0,
              {[&] { driver.Click(Settings(), L"btnChangeAvatar"); },
               [&] {
                 HWND a = W(L"UIChangeAvatarDlg");
                 ASSERT_TRUE(a);
                 // A scroll moves by a whole group of three: 1 to 3 become 4 to 6.
                 driver.Click(a, L"btnRightScroll");
                 afterRight = pictures(a);
                 // Fifteen more scrolls add 45, so the first picture goes from 4 to 49. The next
                 // one reaches 52, the last picture, and fills the group with 1 and 2.
                 for (int i = 0; i < 15; ++i) driver.Click(a, L"btnRightScroll");  // up to 49..51
                 driver.Click(a, L"btnRightScroll");                               // 52, 1, 2
                 wrapRight = pictures(a);
                 // Back twice from 52: first to 49, then to 46, so going left undoes the wrap
                 // instead of counting on from 1.
                 driver.Click(a, L"btnLeftScroll");
                 driver.Click(a, L"btnLeftScroll");
                 wrapLeft = pictures(a);
                 driver.Click(a, L"btnSecondAvatar");
                 struct stat st {};
                 // The picture is uploaded from a file in the picture cache. It must exist and
                 // have content by the time the request is made, so it is looked at right after
                 // the click.
                 uploadedFileExists =
                     stat(reqCore.method.uploaded.c_str(), &st) == 0 && st.st_size > 0;
                 std::wstring address = L"https://img.test/a/7.png";
                 // The first of two answers: the upload returns the new address, and the dialog
                 // must pass it on at once in a second request. Only the answer to that one
                 // completes the change.
                 Result(414, &address, 0);
                 EXPECT_EQ(std::vector<std::string>{"UpdateAvatarUrl https://img.test/a/7.png"},
                           Calls("UpdateAvatarUrl"));
                 // Success opens the result box inside this call. The next step reads it there,
                 // and when it closes the avatar dialog goes with it.
                 Result(415, nullptr, 0);
               },
               [&] { ReadResultBox(&text, &icon); },
               [&] {
                 EXPECT_EQ(nullptr, W(L"UIChangeAvatarDlg")) << "closed after the box";
                 head = driver.Find(Settings(), L"hUserHeadImage")->GetBkImage();
                 driver.Click(Settings(), L"btnCancel");
               }});
  const std::wstring p = L"SettingDlg\\avatars\\avatar_";
  EXPECT_EQ((std::vector<std::wstring>{p + L"4.png", p + L"5.png", p + L"6.png"}), afterRight);
  EXPECT_EQ((std::vector<std::wstring>{p + L"52.png", p + L"1.png", p + L"2.png"}), wrapRight);
  EXPECT_EQ((std::vector<std::wstring>{p + L"46.png", p + L"47.png", p + L"48.png"}), wrapLeft);
  EXPECT_NE(std::string::npos, reqCore.method.uploaded.find("/PicCache/avatar/avatar_47.png"));
  EXPECT_TRUE(uploadedFileExists);
  EXPECT_EQ(L"更改成功", text);
  EXPECT_EQ(L"Common\\success_icon.png", icon);
  // The head picture is the local file that was uploaded, so neither the dialog nor the hall
  // window has to fetch it back from the address.
  EXPECT_EQ(Util::StringEncoding::utf8ToUnicode(reqCore.method.uploaded), head);
  EXPECT_EQ(head, Window()->AvatarPath()) << "the hall window shows it too";
}

TEST_F(DialogTest, AFailedAvatarChangeSaysSoAndKeepsThePicture) {
  // The change can fail at either of its two requests: at the upload, by an event or by a code, or
  // at the address, by an event or because no session id is left to send it with. All four must
  // look the same to the user.
  struct Case {
    const char* what;
    std::function<void()> fail;
  } cases[] = {
      {"upload 903", [&] { Failure(414); }},
      {"upload refused by the platform",
       [&] {
         std::wstring none;
         Result(414, &none, 10003);
       }},
      {"address 903",
       [&] {
         std::wstring address = L"https://img.test/a/1.png";
         Result(414, &address, 0);
         Failure(415);
       }},
      {"address without login",
       [&] {
         network.sid.clear();
         std::wstring address = L"https://img.test/a/1.png";
         Result(414, &address, 0);
       }},
  };
  for (const Case& c : cases) {
    std::wstring text, icon, head;
    RunSettings(Record(), 0,
                {[&] { driver.Click(Settings(), L"btnChangeAvatar"); },
                 [&] {
                   HWND a = W(L"UIChangeAvatarDlg");
                   ASSERT_TRUE(a);
                   driver.Click(a, L"btnFirstAvatar");
                   // Called right after the click, while the upload is pending. The last failure
                   // it delivers opens the result box, which the next step reads.
                   c.fail();
                 },
                 [&] { ReadResultBox(&text, &icon); },
                 [&] {
                   // One of the cases clears the session id, so it is put back for the round that
                   // follows.
                   network.sid = "SID-9";
                   EXPECT_EQ(nullptr, W(L"UIChangeAvatarDlg"));
                   head = driver.Find(Settings(), L"hUserHeadImage")->GetBkImage();
                   driver.Click(Settings(), L"btnCancel");
                 }});
    EXPECT_EQ(L"更改失败", text) << c.what;
    EXPECT_EQ(L"Common\\failure_icon.png", icon) << c.what;
    // Still the default picture: the chosen one may be shown only after both requests have
    // succeeded.
    EXPECT_EQ(L"SettingDlg/user_image.png", head) << c.what;
  }
}

TEST_F(DialogTest, ARefusedUploadSaysSoAndTheDialogStaysForAnotherTry) {
  // The upload is refused before it starts, so the box opens inside the click on the third
  // picture. Unlike a failure that comes later, this one leaves the avatar dialog open.
  reqCore.method.refuse = 2;
  std::wstring text, icon;
  bool open = false;
  RunSettings(Record(), 0,
              {[&] { driver.Click(Settings(), L"btnChangeAvatar"); },
               [&] { driver.Click(W(L"UIChangeAvatarDlg"), L"btnThirdAvatar"); },
               [&] { ReadResultBox(&text, &icon); },
               [&] {
                 open = W(L"UIChangeAvatarDlg") != nullptr;
                 // Clicked to leave the avatar dialog, so that the last step finds the settings
                 // dialog on top and can cancel it.
                 if (open) driver.Click(W(L"UIChangeAvatarDlg"), L"Test");
               },
               [&] { driver.Click(Settings(), L"btnCancel"); }});
  EXPECT_EQ(L"更改失败", text);
  EXPECT_TRUE(open);
}

// ---------------------------------------------------------------- snapshot

TEST_F(DialogTest, PersonalTabSnapshot) {
  RespMyInfo record = Record();
  // Identity bits 2 and 16 together with both levels bring several kinds of badges into the
  // picture.
  record.identity = 2 | 16;
  record.masterLevel = 12;
  record.fanLevel = 20;
  RunSettings(record, 0, {[&] {
                HWND s = Settings();
                ASSERT_TRUE(s);
                const std::string dir = std::string(ZAVO_FIXTURE_DIR) + "/snapshots/";
                // With the variable set, the picture is written into the fixture folder and
                // replaces the one kept there; without it, it goes where PictureFile says. The
                // test itself checks only that the picture could be saved.
                const std::string file = getenv("ZAVO_UPDATE_SNAPSHOTS")
                                             ? dir + "settings_personal.png"
                                             : PictureFile("settings_personal.png");
                EXPECT_TRUE(driver.SavePng(s, DuiLib::Utf8ToWide(file).c_str()));
                driver.Click(s, L"btnCancel");
              }});
}

}  // namespace
