// The road's hall steps: logged in from the stored token, into the room from
// the hall page, and out again (leave, log out, log in through the login
// page, exit) with no secret left in any file of the run.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "RoadSteps.h"
#include "stores/Settings.h"

namespace {

using road::Args;
using road::Hwnd;
using road::Named;
using road::RoadRun;

const char kMainClass[] = "MainOrboWindow";
const char kRoomClass[] = "UILiveRoomWnd";
const char kPlayerClass[] = "PlayerWnd";
const char kLoginClass[] = "LoginWindow";
const char kTrayTip[] = "Zavo互动娱乐";
const unsigned kTrayExitCommand = 34870;  // the tray menu's "退出"

// A web browser of a window by the page it shows (browsers of the hall carry no name).
Json::Value BrowserShowing(Hwnd hwnd, const std::string& urlPart) {
  // The result is a plain argument object: it finds the browser for a "browser" call as it stands,
  // and the room step adds "method" and "args" to the same object to make an "external" call of
  // it.
  Json::Value a = Args(hwnd);
  a["class"] = "WebBrowserUI";
  a["url"] = urlPart;
  return a;
}

// A form field of a recorded request: a multipart part, else a field of the
// url-encoded body or query.
std::string Field(const zavo_peer::RecordedRequest& r, const std::string& name) {
  // A part that exists wins even when its data is empty; the text search below runs just for
  // requests without such a part.
  if (const zavo_peer::FormPart* p = r.part(name)) return p->data;
  for (const std::string& text : {r.body, r.query}) {
    std::smatch m;
    // The name must stand at the start or right after "&", so "id" does not match inside
    // "roomId=7", while "a=1&roomId=7" gives "7" for "roomId". The name goes into the pattern
    // unescaped, so pass plain names. The value comes back as sent, with percent escapes left in
    // place.
    const std::regex re("(?:^|&)" + name + "=([^&]*)");
    if (std::regex_search(text, m, re)) return m[1];
  }
  // A missing field and an empty one look the same to the caller.
  return std::string();
}

// Copies of the matching requests in the order the platform lists them, so a count taken earlier
// can later serve as the index of the first new one.
std::vector<zavo_peer::RecordedRequest> Requests(RoadRun& run, const std::string& path) {
  std::vector<zavo_peer::RecordedRequest> out;
  for (const auto& r : run.Platform().Api().requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// A request to that path whose field holds the value has come, within the time.
bool WaitRequest(RoadRun& run, const std::string& path, const std::string& field,
                 const std::string& value, size_t after = 0, int timeoutMs = 20000) {
  // The first "after" requests of the path are skipped. With one login already seen, after = 1
  // starts at index 1, so the earlier login cannot pass for the new one even though it carried the
  // same token. An empty field name accepts a request whatever it holds.
  return RoadRun::WaitUntil(
      [&] {
        std::vector<zavo_peer::RecordedRequest> rs = Requests(run, path);
        for (size_t i = after; i < rs.size(); ++i)
          if (field.empty() || Field(rs[i], field) == value) return true;
        return false;
      },
      timeoutMs);
}

std::string Text(RoadRun& run, Hwnd hwnd, const std::string& name) {
  return run.Client().Text(hwnd, name);
}

bool WaitText(RoadRun& run, Hwnd hwnd, const std::string& name, const std::string& want,
              int timeoutMs = 15000) {
  // The text has to be equal as a whole, not just contain the wanted words; a timeout gives false,
  // and the callers then print what is shown instead.
  return RoadRun::WaitUntil([&] { return Text(run, hwnd, name) == want; }, timeoutMs);
}

bool WaitVisible(RoadRun& run, Hwnd hwnd, const std::string& name, bool want,
                 int timeoutMs = 15000) {
  return RoadRun::WaitUntil(
      [&] {
        // The driver's "ok" is needed for both answers: a control that cannot be queried does not
        // count as hidden when want is false.
        Json::Value r = run.Client().Call("visible", Named(hwnd, name));
        return r["ok"].asBool() && r["value"].asBool() == want;
      },
      timeoutMs);
}

// Waits for a visible hall window and gives 0 when none comes in time. The steps assert on that
// first, because each later query needs the handle. Later steps pass a shorter time, since the
// window is already up by then.
Hwnd MainWindow(RoadRun& run, int timeoutMs = 20000) {
  Json::Value a(Json::objectValue);
  a["class"] = kMainClass;
  a["visible"] = true;
  a["timeout_ms"] = timeoutMs;
  Json::Value r = run.Client().Call("wait_window", a, timeoutMs);
  return r["ok"].asBool() ? r["hwnd"].asUInt64() : 0;
}

// The hall page's tile for a room: the arguments its click gives "intoRoom".
bool TileArguments(const std::string& page, int64_t roomId, std::string* name) {
  std::smatch m;
  // The quotes around the number belong to the match, so room 12 does not find the tile of room
  // 123. The pattern takes in the whole tag, whichever order its attributes have.
  const std::regex tile("<[^>]*data-room=\"" + std::to_string(roomId) + "\"[^>]*>");
  if (!std::regex_search(page, m, tile)) return false;
  // The tag is copied into a variable because the second match points into it. Searching just this
  // tag keeps the name of a neighbouring tile out.
  const std::string tag = m[0];
  std::smatch n;
  // A tile without data-name still counts as found and leaves *name as it was, so the caller sets
  // a fallback beforehand.
  if (std::regex_search(tag, n, std::regex("data-name=\"([^\"]*)\""))) *name = n[1];
  return true;
}

}  // namespace

// Checks the login from both ends: the requests the platform received, then what the title bar,
// tray and hall page show. Only the missing window ends the step, as the other checks depend on
// its handle; the rest are reported together.
ROAD_STEP(1, "login") {
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  const Hwnd main = MainWindow(run);
  ASSERT_NE(0u, main) << "no hall window (\"" << kMainClass
                      << "\") shown; the platform was asked:\n"
                      << road::RequestedPaths(run.Platform());
  EXPECT_TRUE(WaitRequest(run, "/client/login.action", "ppinf", rec.token))
      << "the platform saw no token login with the stored token; it was asked:\n"
      << road::RequestedPaths(run.Platform());
  EXPECT_TRUE(WaitRequest(run, "/c/masterInfo.action", "usid", rec.sessionId))
      << "the platform was not asked for the user's record with the session id; it was asked:\n"
      << road::RequestedPaths(run.Platform());
  EXPECT_TRUE(WaitText(run, main, "nickname_lab", rec.nick))
      << "the title bar shows the name \"" << Text(run, main, "nickname_lab") << "\", not \""
      << rec.nick << "\"";
  EXPECT_TRUE(WaitVisible(run, main, "myface_ctrl", true))
      << "no avatar in the title bar; the platform was asked:\n"
      << road::RequestedPaths(run.Platform());
  EXPECT_TRUE(WaitVisible(run, main, "logout_btn", true))
      << "the title bar does not offer the logout";
  // Asked once without waiting, which works because the wait for the logout button has just ended.
  EXPECT_FALSE(run.Client().Visible(main, "login_btn")) << "the title bar still offers the login";
  Json::Value tray;
  // The last answer is kept outside the lambda so that a failure can print the tray's state.
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        tray = run.Client().Call("tray");
        return tray["visible"].asBool() && tray["tip"].asString() == kTrayTip;
      },
      10000))
      << "tray icon: " << tray.toStyledString();
  Json::Value hall = run.Client().Call("browser", BrowserShowing(main, "/c/ic_indexClient.action"));
  EXPECT_TRUE(hall["ok"].asBool()) << "the hall shows no hall page: " << hall["error"].asString();
}

ROAD_STEP(2, "room") {
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  const Hwnd main = MainWindow(run, 5000);
  ASSERT_NE(0u, main) << "no hall window";
  // What a click on the room's tile of the hall page passes to the bridge.
  const std::string page = road::FetchWeb(run.Platform(), "/c/ic_indexClient.action");
  // The fallback name, kept when the tile carries none.
  std::string roomName = rec.hostNick;
  ASSERT_TRUE(TileArguments(page, rec.roomId, &roomName))
      << "the web host's hall page has no tile for room " << rec.roomId << ":\n"
      << page;
  Json::Value call = BrowserShowing(main, "/c/ic_indexClient.action");
  call["method"] = "intoRoom";
  call["args"].append(static_cast<Json::Int64>(rec.roomId));
  call["args"].append(roomName);
  // Taken before the tile's action: an Enter that arrived between the action and a later count
  // would be missed, and the wait below would run out.
  const size_t chatEntersBefore = static_cast<size_t>(run.Platform().Chat().EntersSeen());
  Json::Value r = run.Client().Call("external", call, 20000);
  ASSERT_TRUE(r["ok"].asBool()) << "intoRoom(" << rec.roomId << ", \"" << roomName
                                << "\"): " << r["error"].asString();

  // The same object serves for the player window further down, where just the class is replaced;
  // visibility and the time limit carry over.
  Json::Value wait(Json::objectValue);
  wait["class"] = kRoomClass;
  wait["visible"] = true;
  wait["timeout_ms"] = 20000;
  Json::Value room = run.Client().Call("wait_window", wait, 20000);
  ASSERT_TRUE(room["ok"].asBool()) << "no room window shown; the platform was asked:\n"
                                   << road::RequestedPaths(run.Platform());
  EXPECT_TRUE(WaitRequest(run, "/c/single/init.action", "roomId", std::to_string(rec.roomId)))
      << "the platform saw no room initialisation for " << rec.roomId << "; it was asked:\n"
      << road::RequestedPaths(run.Platform());
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] { return static_cast<size_t>(run.Platform().Chat().EntersSeen()) > chatEntersBefore; },
      20000))
      << "the chat server saw no Enter; it received:\n"
      << road::ChatFramesSeen(run.Platform());
  // The session is the viewer's (the chat server answers as uid 1001); the
  // Enter names the room.
  bool enterOfRoom = false;
  // Both texts must be in one frame. The quotes around the room number keep a longer number with
  // the same beginning from matching.
  for (const auto& f : run.Platform().Chat().Received())
    if (f.payload.find("\"Enter\"") != std::string::npos &&
        f.payload.find("\"rid\":\"" + std::to_string(rec.roomId) + "\"") != std::string::npos)
      enterOfRoom = true;
  EXPECT_TRUE(enterOfRoom) << "no Enter of room " << rec.roomId
                           << " reached the chat server; it received:\n"
                           << road::ChatFramesSeen(run.Platform());

  wait["class"] = kPlayerClass;
  Json::Value player = run.Client().Call("wait_window", wait, 20000);
  ASSERT_TRUE(player["ok"].asBool()) << "no player window: " << player["error"].asString();
  const Hwnd playerWnd = player["hwnd"].asUInt64();
  const std::string playUrl = run.Platform().PlayUrl();
  Json::Value flash;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        // The movie's calls come as lists of parts. The address is searched for within each part,
        // so it is found even when it is embedded in a longer argument.
        flash = run.Client().Call("flash", Named(playerWnd, "flashUI"));
        for (const Json::Value& c : flash["calls"])
          for (const Json::Value& part : c)
            if (part.asString().find(playUrl) != std::string::npos) return true;
        return false;
      },
      20000))
      << "the player was not given " << playUrl << "; its movie was asked:\n"
      << flash.toStyledString() << "the platform was asked:\n"
      << road::RequestedPaths(run.Platform());
}

namespace {

// The forms a secret can take in a file: as text, as UTF-16 (the settings
// file), and inside the login redirect's Base64 payload.
std::vector<std::pair<std::string, std::string>> SecretForms(const std::string& name,
                                                             const std::string& secret) {
  // The labels go with the forms so that a failure can name the form found without printing the
  // secret.
  std::string utf16;
  // Low byte first, then a zero: "ab" becomes 61 00 62 00. This equals UTF-16 just for ASCII
  // secrets.
  for (char c : secret) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Base64 output depends on where a byte falls in its group of three, so the secret is encoded
  // together with the text before it. The prefix has 11 bytes, which puts the secret's first byte
  // at the end of the fourth group.
  const std::string plain = "ppinf58285=" + secret;
  std::string b64;
  // Whole groups only: the characters of an unfinished last group would depend on what follows the
  // secret in the real payload. With a 20-byte secret the text has 31 bytes, giving 10 groups, 40
  // characters and one byte left out.
  for (size_t i = 0; i + 2 < plain.size(); i += 3) {
    // The casts keep a char above 0x7F from being sign-extended over the other two bytes.
    const uint32_t v =
        (uint8_t(plain[i]) << 16) | (uint8_t(plain[i + 1]) << 8) | uint8_t(plain[i + 2]);
    // Four 6-bit values, highest first: "ppi" is 70 70 69 in hex, which splits into 28, 7, 1 and
    // 41 and gives "cHBp".
    for (int k = 18; k >= 0; k -= 6) b64.push_back(kAlphabet[(v >> k) & 63]);
  }
  return {{name, secret}, {name + " as UTF-16", utf16}, {name + " in the login redirect", b64}};
}

// Every regular file below the folder (links are not followed: the program
// folder links to the build).
void ListFiles(const std::string& dir, std::vector<std::string>* out) {
  std::error_code ec;
  // With the error code, a folder that cannot be read ends the walk instead of throwing, and the
  // list holds what was found until then. The caller's count of scanned files catches a walk that
  // found next to nothing.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // This test has to come before the one for regular files, which follows links and would list a
    // linked file as the run's own.
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec)) out->push_back(it->path().string());
  }
}

// Lines of the client's log at error level ([1] to [3]) that nothing on
// the road explains.
std::vector<std::string> UnexplainedErrors(const std::string& log) {
  // The level must come right after the time stamp at the start of the line: [2] there counts, [4]
  // does not, and a continuation line without a stamp is passed over.
  static const std::regex kError(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-3]\] )");
  // Known and expected on this road, with why.
  static const std::vector<std::string> kExplained = {};
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, kError)) continue;
    bool explained = false;
    // An entry excuses a line that contains it anywhere, so a short one could hide unrelated
    // errors. While the list is empty, no error line is excused.
    for (const std::string& e : kExplained)
      explained = explained || line.find(e) != std::string::npos;
    if (!explained) out.push_back(line);
  }
  return out;
}

}  // namespace

// The order matters: leaving needs the room from the earlier steps, the second login needs the
// logout, and the log and files are judged after the client has ended.
ROAD_STEP(8, "leave") {
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  const Hwnd main = MainWindow(run, 5000);
  ASSERT_NE(0u, main) << "no hall window";

  // Leave the room: the title bar's leave button.
  Json::Value roomWait(Json::objectValue);
  roomWait["class"] = kRoomClass;
  roomWait["timeout_ms"] = 2000;
  // The handle is looked up before the click, since a closed window could not be found afterwards.
  // Without a room window just the wait for its end is skipped; the leave button is still
  // required.
  Json::Value room = run.Client().Call("wait_window", roomWait, 2000);
  ASSERT_TRUE(run.Client().Click(main, "quit_btn")) << "the title bar offers no leave button";
  if (room["ok"].asBool()) {
    EXPECT_TRUE(run.Client().WaitGone(room["hwnd"].asUInt64(), 15000))
        << "the room window stays after leaving";
  }
  EXPECT_TRUE(WaitVisible(run, main, "appinfo_layout", true))
      << "the title bar is not back to the hall";
  EXPECT_TRUE(WaitVisible(run, main, "hMainArea", true)) << "the hall area is not shown again";
  EXPECT_TRUE(
      RoadRun::WaitUntil([&] { return run.Platform().Chat().OpenConnections() == 0; }, 15000))
      << "the chat connection stays open after leaving the room; the chat server received:\n"
      << road::ChatFramesSeen(run.Platform());

  // Log out: the stored login goes, the title bar offers the login.
  ASSERT_TRUE(run.Client().Click(main, "logout_btn")) << "no logout button";
  EXPECT_TRUE(WaitVisible(run, main, "login_btn", true))
      << "the title bar does not offer the login after logout";
  EXPECT_EQ("", Text(run, main, "nickname_lab")) << "the user's name stays after logout";
  // Read by the test's own process from the store, so this checks what was saved and not what the
  // client still has in memory.
  EXPECT_EQ("", mainframe::LoadLoginToken()) << "the stored login token stays after logout";

  // The login window, and the login page's bridge as its form uses it.
  const size_t loginsBefore = Requests(run, "/client/login.action").size();
  Json::Value click = Named(main, "login_btn");
  Json::Value clicked = run.Client().Call("click", click, 10000);
  ASSERT_TRUE(clicked["ok"].asBool()) << clicked["error"].asString();
  Json::Value loginWait(Json::objectValue);
  loginWait["class"] = kLoginClass;
  loginWait["title"] = "登录";
  loginWait["visible"] = true;
  loginWait["timeout_ms"] = 15000;
  Json::Value login = run.Client().Call("wait_window", loginWait, 15000);
  ASSERT_TRUE(login["ok"].asBool())
      << "no login window after the login button: " << login["error"].asString();
  const Hwnd loginWnd = login["hwnd"].asUInt64();
  Json::Value page = run.Client().Call("browser", Named(loginWnd, "L_LoginWebBrowser"));
  ASSERT_TRUE(page["ok"].asBool()) << page["error"].asString();
  EXPECT_NE(std::string::npos, page["url"].asString().find("/c/ic_showClientLogin.action"))
      << "the login window shows " << page["url"].asString();
  const std::string loginPage = road::FetchWeb(run.Platform(), "/c/ic_showClientLogin.action");
  // The bridge is called by hand below; this makes sure that the page served really uses that
  // method.
  ASSERT_NE(std::string::npos, loginPage.find("AutoLogin")) << "the web host's login page:\n"
                                                            << loginPage;
  // The form's submit: the "remember me" box as the client ticked it, then the answer page.
  Json::Value autoLogin = Named(loginWnd, "L_LoginWebBrowser");
  autoLogin["method"] = "AutoLogin";
  autoLogin["args"].append(1);
  Json::Value r = run.Client().Call("external", autoLogin);
  EXPECT_TRUE(r["ok"].asBool()) << "AutoLogin(1): " << r["error"].asString();
  const std::string answerPath =
      "/c/login_success.html?run=client&msg=login_success&t=" +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
  // The test fetches the answer itself, checks it for the token and then hands this very text to
  // the client's browser.
  const std::string answer = road::FetchWeb(run.Platform(), answerPath);
  ASSERT_NE(std::string::npos, answer.find(rec.token)) << "the web host's login answer:\n"
                                                       << answer;
  const std::string answerUrl = road::ClientEnvValue(run.Platform(), "ZAVO_WEB_HOST") + answerPath;
  Json::Value content = Named(loginWnd, "L_LoginWebBrowser");
  // The content is registered under the same address the browser is then sent to, and before it
  // goes there; the two strings must stay identical.
  content["page"] = answerUrl;
  content["html"] = answer;
  ASSERT_TRUE(run.Client().Call("page_content", content)["ok"].asBool());
  Json::Value go = Named(loginWnd, "L_LoginWebBrowser");
  go["to"] = answerUrl;
  r = run.Client().Call("page_navigate", go, 15000);
  EXPECT_TRUE(r["ok"].asBool()) << "the login page's move to its answer: " << r["error"].asString();
  EXPECT_TRUE(WaitRequest(run, "/client/login.action", "ppinf", rec.token, loginsBefore))
      << "the platform saw no second token login; it was asked:\n"
      << road::RequestedPaths(run.Platform());
  EXPECT_TRUE(run.Client().WaitGone(loginWnd, 15000)) << "the login window stays after the login";
  EXPECT_TRUE(WaitText(run, main, "nickname_lab", rec.nick))
      << "the title bar shows \"" << Text(run, main, "nickname_lab") << "\" after the login";
  // Polled, because the client is another process and may save the token after the title bar has
  // changed.
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return mainframe::LoadLoginToken() == rec.token; }, 5000))
      << "the login with \"remember me\" stored no token";

  // The picture before the client goes.
  std::string why;
  EXPECT_TRUE(road::SavePicture(run, road::PicturePath(8, "leave"), &why)) << why;

  // Exit through the tray menu's command, which ends the client whatever the close setting.
  Json::Value exitCmd = Args(main);
  exitCmd["msg"] = kTrayExitCommand;
  ASSERT_TRUE(run.Client().Call("post", exitCmd)["ok"].asBool());
  const int code = run.WaitClientExit(30000);
  EXPECT_EQ(0, code) << "the client's exit; its output:\n" << run.ClientStderr();

  // Read after the exit, so the last lines of the shut-down are in it. The files below are listed
  // after it for the same reason: what the client writes while ending is scanned too.
  const std::string log = run.ClientLog();
  EXPECT_NE(std::string::npos, log.find("end Orbo.")) << "the log has no end of the run:\n" << log;
  const std::vector<std::string> errors = UnexplainedErrors(log);
  std::string errorText;
  for (const std::string& e : errors) errorText += "  " + e + "\n";
  EXPECT_TRUE(errors.empty()) << "error lines in the client's log:\n" << errorText;

  // No secret in any file the run left. The platform's own folder is the
  // server's side, which issues them; the stored login holds the token only
  // in its protected form.
  std::vector<std::string> files;
  ListFiles(run.RunDir(), &files);
  // The closing slash limits the exception to this folder; a neighbour whose name merely begins
  // with "platform" is still scanned.
  const std::string platformDir = run.RunDir() + "/platform/";
  std::vector<std::pair<std::string, std::string>> forms =
      SecretForms("the login token", rec.token);
  for (const auto& f : SecretForms("the session id", rec.sessionId)) forms.push_back(f);
  size_t scanned = 0;
  for (const std::string& file : files) {
    if (file.compare(0, platformDir.size(), platformDir) == 0) continue;
    const std::string data = road::ReadFile(file);
    ++scanned;
    for (const auto& form : forms)
      EXPECT_EQ(std::string::npos, data.find(form.second)) << form.first << " is in " << file;
  }
  // Without this, a scan that met no files would pass as if no secret had been found.
  EXPECT_GT(scanned, 3u) << "the run left almost no files to scan";
  std::string settings;
  for (const std::string& file : files)
    if (std::filesystem::path(file).filename() == "settings.ini") settings = road::ReadFile(file);
  // The length is given because the text holds zero bytes: without it the string would end after
  // the first "p". Ten bytes are the five letters of "ppinf" in UTF-16, the key under which the
  // login is kept.
  EXPECT_NE(std::string::npos, settings.find(std::string("p\0p\0i\0n\0f\0", 10)))
      << "the settings file holds no stored login";
  // Completes the scan above: the token is not in the file in a searched form, yet loading it
  // gives the same token back.
  EXPECT_EQ(rec.token, mainframe::LoadLoginToken())
      << "the stored login is not the token in its protected form";
}
