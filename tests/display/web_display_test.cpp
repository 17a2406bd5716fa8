// Web pages in the real engine under Xvfb: the page's `window.external`
// reaching the window's handler and the answer reaching the page, pages of
// other hosts getting neither bridge nor cookie, only web addresses loading,
// headless runs loading no WebKit, and the real client logging in through
// the login page of the loopback web host.
#include <dirent.h>

#include <cstring>

#include "PlatformServer.h"
#include "XTest.h"

namespace {

using namespace zavo_xtest;

const char kWebProbe[] = ZAVO_TEST_BIN_DIR "/web_probe";

zavo_peer::Reply Html(const std::string& body) {
  zavo_peer::Reply r;
  r.body = body;
  r.contentType = "text/html; charset=utf-8";
  return r;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class WebDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    ASSERT_TRUE(m_server.start());
    m_self = m_server.baseUrl();
    m_other = "http://localhost:" + std::to_string(m_server.port());
  }
  void TearDown() override {
    DisplayTest::TearDown();
    m_server.stop();
  }
  // A page; "@SELF@" and "@OTHER@" become the web host's and the other
  // host's addresses.
  void Page(const std::string& path, const std::string& html) {
    m_server.setReply(path, Html(Replace(Replace(html, "@SELF@", m_self), "@OTHER@", m_other)));
  }
  std::map<std::string, std::string> WebEnv(const std::string& url) const {
    auto env = ProbeEnv();
    env["ZAVO_PROBE_URL"] = url;
    env["ZAVO_PROBE_WEB_HOST"] = m_self;
    return env;
  }
  std::string Out() const { return ReadAll(m_out); }

  zavo_peer::PlatformServer m_server;
  std::string m_self, m_other;
};

TEST_F(WebDisplayTest, BridgeReachesTheHandlerAndAnswersAndOnlyWebAddressesLoad) {
  Page("/bridge.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
    <body style="background: #30c060"><p>bridge</p><script>
    function probeState() { return "ready:" + typeof window.external.echo; }
    window.addEventListener("load", function () {
      window.external.echo("你好", 42, 1.5, true, null).then(function (r) {
        return window.external.add(2, 3).then(function (s) { window.external.report(r + "|" + s); });
      }).then(function () {
        return window.external.nosuch().then(function () { window.external.report("nosuch-resolved"); },
                                             function () { window.external.report("nosuch-rejected"); });
      }).then(function () {
        location.href = "file:///etc/hostname";
        setTimeout(function () {
          location.href = "data:text/html,<p>data</p>";
          setTimeout(function () { window.external.report("still:" + location.pathname); }, 500);
        }, 500);
      });
    });
  </script></body></html>)");
  auto env = WebEnv(m_self + "/bridge.html");
  env["ZAVO_PROBE_REFUSE"] = "file:///etc/hostname";
  m_probe = Spawn({kWebProbe}, env);
  ASSERT_TRUE(
      WaitFor([&] { return HasEvent("report:still:/bridge.html"); }, std::chrono::seconds(40)))
      << Out();
  const std::string out = Out();
  EXPECT_TRUE(HasEvent("engine:webkit")) << out;
  // Arguments arrive with their types (text, whole number, number, flag,
  // nothing); the handler's values come back to the page.
  EXPECT_TRUE(HasEvent("external:echo:你好|42|1.5|1|")) << out;
  EXPECT_TRUE(HasEvent("external:add:2|3")) << out;
  EXPECT_TRUE(HasEvent("report:echoed:你好|5")) << out;
  EXPECT_TRUE(HasEvent("report:nosuch-rejected")) << out;
  EXPECT_TRUE(HasEvent("state:ready:function")) << out;
  // The client's own file: address is refused, as are the page's.
  EXPECT_TRUE(HasEvent("navigate:file:///etc/hostname:80070005")) << out;
  EXPECT_EQ(out.find("complete:file:"), std::string::npos) << out;
  EXPECT_EQ(out.find("complete:data:"), std::string::npos) << out;
  // The page shows on the screen where the control is (below the probe
  // window's 30-pixel caption).
  uint32_t shown = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        cairo_surface_t* s = Screenshot("page");
        if (!s) return false;
        shown = Pixel(s, 40 + 240, 50 + 300);
        cairo_surface_destroy(s);
        return ChannelDistance(shown, 0x30C060) <= 24;
      },
      std::chrono::seconds(10)))
      << std::hex << shown;
}

TEST_F(WebDisplayTest, CallsMadeTogetherCrossInFewMessagesInOrderEachWithItsAnswer) {
  // A chat page shows a line and names its viewer for each of a burst of
  // entries, all in one go.
  Page("/burst.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
    <body><script>
    window.addEventListener("load", function () {
      var calls = [];
      for (var i = 0; i < 300; ++i) calls.push(window.external.echo("n" + i));
      Promise.all(calls).then(function (answers) {
        var wrong = answers.filter(function (a, i) { return a !== "echoed:n" + i; }).length;
        return window.external.report("burst:" + answers.length + ":" + wrong);
      }).then(function () { window.external.messages(); });
    });
  </script></body></html>)");
  m_probe = Spawn({kWebProbe}, WebEnv(m_self + "/burst.html"));
  ASSERT_TRUE(WaitFor([&] { return Out().find("messages:") != std::string::npos; },
                      std::chrono::seconds(40)))
      << Out();
  const std::string out = Out();
  // Every call reached the handler once, in the order made, and every
  // promise got its own call's answer.
  size_t at = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string line = "external:echo:n" + std::to_string(i) + "\n";
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "call " << i << " missing or out of order\n" << out;
    ASSERT_EQ(out.find(line, found + 1), std::string::npos) << "call " << i << " twice";
    at = found + line.size();
  }
  EXPECT_TRUE(HasEvent("report:burst:300:0")) << out;
  // The 300 calls crossed in two messages (at most 200 each), then the
  // report and the count in one each.
  const size_t m = out.find("messages:");
  EXPECT_LE(std::stoi(out.substr(m + 9)), 4) << out;
}

TEST_F(WebDisplayTest, PagesOfOtherHostsGetNoBridgeAndNoCookie) {
  // The web host's page holds a frame of another host; once its cookie is
  // set and the frame has tried the bridge, it moves to the other host.
  Page("/frame.html", R"(<!DOCTYPE html><html><body>
    <iframe src="@OTHER@/framed.html"></iframe>
    <script>
      var frameDone = false;
      window.addEventListener("message", function (ev) { if (ev.data === "frame-done") frameDone = true; });
      var timer = setInterval(function () {
        if (!frameDone || document.cookie.indexOf("zavo_probe=1") < 0) return;
        clearInterval(timer);
        window.external.report("frame-done").then(function () { location.href = "@OTHER@/other.html"; });
      }, 100);
    </script></body></html>)");
  const std::string tries = R"(
      try { window.webkit.messageHandlers.zavoExternal.postMessage({origin: "@SELF@", name: "echo", args: ["forged-WHERE"]}); } catch (e) {}
      try { window.external.echo("own-WHERE"); } catch (e) {}
      try { parent.external.echo("parent-WHERE"); } catch (e) {}
      document.dispatchEvent(new CustomEvent("zavo-external-call",
          {detail: JSON.stringify({id: 1, name: "echo", args: ["event-WHERE"]})}));)";
  Page("/framed.html", "<!DOCTYPE html><html><body><script>" + Replace(tries, "WHERE", "frame") +
                           "parent.postMessage('frame-done', '*');</script></body></html>");
  Page("/other.html", R"(<!DOCTYPE html><html><body><script>
      function probeState() {
        return "echo=" + typeof (window.external && window.external.echo) + ";cookie=" + document.cookie;
      })" + Replace(tries, "WHERE", "top") +
                          "</script></body></html>");
  m_probe = Spawn({kWebProbe}, WebEnv(m_self + "/frame.html"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return HasEvent("complete:" + m_other + "/other.html") &&
               Out().find("\ncookie:", Out().find("complete:" + m_other)) != std::string::npos;
      },
      std::chrono::seconds(40)))
      << Out();
  // A forged call that got through would be reported within moments of
  // the page's load, and nothing marks the end of what the page may still
  // send: watched for half a second.
  EXPECT_FALSE(WaitFor([&] { return Out().find("external:echo") != std::string::npos; },
                       std::chrono::milliseconds(500)))
      << Out();
  const std::string out = Out();
  EXPECT_TRUE(HasEvent("putcookie:00000000")) << out;
  EXPECT_TRUE(HasEvent("report:frame-done")) << out;
  EXPECT_EQ(out.find("external:echo"), std::string::npos) << out;
  // The other host's page: no bridge, not the web host's cookie, and no
  // token cookie for it.
  EXPECT_TRUE(HasEvent("state:echo=undefined;cookie=")) << out;
  EXPECT_TRUE(HasEvent("puttoken:80070005")) << out;
  const size_t other = out.find("complete:" + m_other + "/other.html");
  EXPECT_EQ(out.find("zavo_probe=1", other), std::string::npos) << out;
  EXPECT_EQ(out.find("probe-secret"), std::string::npos) << out;
}

// Headless (ZAVO_HEADLESS set), a window with a web page loads no engine,
// even with a display present.
TEST_F(WebDisplayTest, HeadlessRunsLoadNoWebEngine) {
  auto env = WebEnv(m_self + "/none.html");
  env["ZAVO_HEADLESS"] = "1";
  m_probe = Spawn({kWebProbe}, env);
  ASSERT_TRUE(WaitFor([&] {
    return HasEvent("engine:none") && Out().find("complete:") != std::string::npos;
  })) << Out();
  const std::string maps = ReadAll("/proc/" + std::to_string(m_probe) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* lib :
       {"zavo_webkit", "libwebkit2gtk", "libjavascriptcoregtk", "zavo_display", "libgtk-3"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
}

// Every file of the loopback web host's folder as the platform serves it.
void ServeWebFolder(zavo_peer::PlatformServer& server, const std::string& root,
                    const std::string& rel = "") {
  DIR* dir = opendir((root + rel).c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel + "/" + name;
    struct stat st {};
    if (stat((root + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ServeWebFolder(server, root, path);
    else
      server.setReply(path, Html(Replace(ReadAll(root + path), "@SELF@", server.baseUrl())));
  }
  closedir(dir);
}

class ClientLoginTest : public WebDisplayTest {
 protected:
  const char* Screen() const override { return "1280x1024x24"; }
  void TearDown() override {
    if (m_client > 0) {
      kill(m_client, SIGTERM);
      if (WaitExit(m_client, std::chrono::seconds(20)) < 0) {
        kill(m_client, SIGKILL);
        WaitExit(m_client, std::chrono::seconds(5));
      }
    }
    WebDisplayTest::TearDown();
  }
  pid_t m_client = -1;
};

TEST_F(ClientLoginTest, LoginPageLogsTheClientInThroughTheBridge) {
  ServeWebFolder(m_server, ZAVO_SOURCE_DIR "/tests/fixtures/run/web");
  auto env = ProbeEnv();
  env["ZAVO_API_HOST"] = m_self;
  env["ZAVO_WEB_HOST"] = m_self;
  env["ZAVO_STATS_HOST"] = m_self;
  env["ZAVO_PING_HOST"] = "127.0.0.1:" + std::to_string(m_server.port());
  m_client = Spawn({ZAVO_BIN_DIR "/Zavo"}, env);
  cairo_surface_t* kit = nullptr;
  RECT4 hall;
  ASSERT_TRUE(
      WaitFor([&] { return ReadDump("MainOrboWindow", &kit, &hall); }, std::chrono::seconds(40)))
      << "no hall window was shown";
  cairo_surface_destroy(kit);
  // The hall page came from the web host.
  ASSERT_TRUE(m_server.waitForRequests(1, 20000));
  // The caption's login button: right of the nick name, left of the
  // register button, in the box that ends 192 pixels left of the right edge.
  const int x = static_cast<int>(hall.r) - 316, y = static_cast<int>(hall.t) + 20;
  RECT4 login;
  std::vector<RECT4> views;
  ASSERT_TRUE(WaitFor(
      [&] {
        RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                ToolEnv());
        if (!WaitFor(
                [&] {
                  cairo_surface_t* k = nullptr;
                  if (!ReadDump("LoginWindow", &k, &login)) return false;
                  cairo_surface_destroy(k);
                  views = ReadViews(m_dump, "LoginWindow");
                  return !views.empty();
                },
                std::chrono::seconds(5)))
          return false;
        return true;
      },
      std::chrono::seconds(30)))
      << "no login window with its page";
  // Where the account field is once the page is drawn: the page's white
  // from its top row down to the field, the first thing drawn left of the
  // page's middle (the labels sit further left), and the login button below
  // it. A page not drawn yet shows what lay there before, where no field
  // is. Read again before each try: the window centres itself after it
  // shows.
  RECT4 page;
  int fx = 0, fy = -1;
  auto findField = [&] {
    cairo_surface_t* k = nullptr;
    if (!ReadDump("LoginWindow", &k, &login)) return false;
    cairo_surface_destroy(k);
    views = ReadViews(m_dump, "LoginWindow");
    if (views.empty()) return false;
    page = views.front();
    const int cx = static_cast<int>(login.l + (page.l + page.r) / 2);
    cairo_surface_t* s = Screenshot("login");
    if (!s) return false;
    bool button = false;
    int fieldY = -1;
    for (long y = login.t + page.t; y < login.t + page.b && y < 1024; ++y) {
      const uint32_t p = Pixel(s, cx - 100, static_cast<int>(y));
      if (fieldY < 0 && ChannelDistance(p, 0xFFFFFF) > 30) fieldY = static_cast<int>(y);
      button = button || (fieldY >= 0 && ChannelDistance(p, 0xC2185B) <= 24);
    }
    if (const char* keep = std::getenv("ZAVO_KEEP_SHOT")) cairo_surface_write_to_png(s, keep);
    cairo_surface_destroy(s);
    // The form's padding and the field's label lie above the field.
    if (!button || fieldY < login.t + page.t + 16) return false;
    fx = cx;
    fy = fieldY + 12;
    return true;
  };
  auto submitted = [&] {
    for (const auto& r : m_server.requests())
      if (r.path == "/c/login_success.html" &&
          r.query.find("msg=login_success") != std::string::npos)
        return true;
    return false;
  };
  // Typed again only while the page has not taken the keys: once it
  // submits (it asks for the success page), the client's login follows.
  for (int attempt = 0; attempt < 5 && !submitted(); ++attempt) {
    ASSERT_TRUE(WaitFor(findField, std::chrono::seconds(30))) << "the login page did not show";
    RunTool({"xdotool", "mousemove", std::to_string(fx), std::to_string(fy), "click", "1"},
            ToolEnv());
    RunTool({"xdotool", "key", "ctrl+a"}, ToolEnv());
    RunTool({"xdotool", "type", "--delay", "20", "xiaohang"}, ToolEnv());
    RunTool({"xdotool", "key", "Tab"}, ToolEnv());
    RunTool({"xdotool", "type", "--delay", "20", "secret"}, ToolEnv());
    RunTool({"xdotool", "key", "Return"}, ToolEnv());
    WaitFor(submitted, std::chrono::seconds(10));
  }
  auto seen = [&] {
    std::string out;
    for (const auto& r : m_server.requests()) out += r.method + " " + r.target + "\n";
    return out;
  };
  const bool successPage = submitted();
  EXPECT_TRUE(successPage) << "typed at " << fx << "," << fy << " into the page at "
                           << login.l + page.l << "," << login.t + page.t << "\n"
                           << seen();
  // The success page's token logs the client in.
  const bool requested = successPage && WaitFor([&] {
                           for (const auto& r : m_server.requests())
                             if (r.path == "/client/login.action" &&
                                 r.body.find("ROAD-TOKEN-7f3c91e2") != std::string::npos)
                               return true;
                           return false;
                         });
  EXPECT_TRUE(requested) << "the client did not log in with the success page's token\n" << seen();
  if (const char* keep = std::getenv("ZAVO_KEEP_SHOT")) {
    cairo_surface_t* s = Screenshot("typed");
    if (s) cairo_surface_write_to_png(s, keep);
    if (s) cairo_surface_destroy(s);
  }
}

}  // namespace
