// The room of the real client on a real X server (Xvfb): the launcher runs
// from the road's program folder against the loopback platform, with the
// road's folders and stored login, but shows its windows on the test's
// display. Entered from the hall page, the room's player plays the test
// stream that ffmpeg publishes to nginx-rtmp: the movie reports that it
// plays and a time that moves, the room window is on the screen, and the
// player's place on the screen is lit and changes. A gift of the audience
// shows the gift's picture in its animation window on the screen, and the
// hall window has the round corners of its skin. Leaving the room and
// exiting through the tray end the client cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Peers.h"
#include "RoadData.h"
#include "RoadHarness.h"
#include "XRoot.h"
#include "XTest.h"
#include "XWm.h"

namespace {

using road::Args;
using road::HttpGet;
using road::Hwnd;
using road::Named;
using road::RoadClient;
using road::RoadRun;
using zavo_xtest::Pixel;

const char kMainClass[] = "MainOrboWindow";
const char kRoomClass[] = "UILiveRoomWnd";
const char kPlayerClass[] = "PlayerWnd";
const unsigned kTrayExitCommand = 34870;  // the tray menu's "退出"

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

Json::Value WaitShown(RoadRun& run, const std::string& cls, int timeoutMs) {
  Json::Value a(Json::objectValue);
  a["class"] = cls;
  a["visible"] = true;
  a["timeout_ms"] = timeoutMs;
  return run.Client().Call("wait_window", a, timeoutMs);
}

// A control's place once its window has been laid out (further down).
Json::Value PlaceOf(RoadRun& run, Hwnd hwnd, const std::string& control, int index = -1);

// The player movie's reports as the driver gives them: [name, args...].
std::vector<double> PlayTimes(const Json::Value& flash) {
  std::vector<double> out;
  for (const Json::Value& e : flash["events"])
    if (e.size() >= 2 && e[0].asString() == "FlashPlayTime")
      out.push_back(std::atof(e[1].asString().c_str()));
  return out;
}

bool Reported(const Json::Value& flash, const std::string& name) {
  for (const Json::Value& e : flash["events"])
    if (e.size() >= 1 && e[0].asString() == name) return true;
  return false;
}

// The visible windows of the client on the X server, by their geometry.
std::vector<Rect> XWindows(const std::string& display) {
  std::vector<Rect> out;
  for (const zavo_xtest::XRect& r : zavo_xtest::ViewableWindows(display, "Zavo"))
    out.push_back(Rect{r.x, r.y, r.w, r.h});
  return out;
}

// A screenshot of the whole X screen, also written to `path` for a person
// to look at after a failure; null when it could not be had.
cairo_surface_t* Screenshot(const std::string& display, const std::string& path) {
  cairo_surface_t* s = zavo_xtest::GrabRoot(display);
  if (s) cairo_surface_write_to_png(s, path.c_str());
  return s;
}

// Share of the rectangle's pixels (every second one) that are clearly not black.
double LitShare(cairo_surface_t* screen, const Rect& r) {
  long lit = 0, all = 0;
  for (int y = r.y; y < r.y + r.h; y += 2)
    for (int x = r.x; x < r.x + r.w; x += 2, ++all) {
      const uint32_t p = Pixel(screen, x, y);
      if (((p >> 16) & 0xFF) > 48 || ((p >> 8) & 0xFF) > 48 || (p & 0xFF) > 48) ++lit;
    }
  return all ? static_cast<double>(lit) / all : 0.0;
}

// Share of the rectangle's pixels (every second one) that differ between two shots.
double ChangedShare(cairo_surface_t* a, cairo_surface_t* b, const Rect& r) {
  long changed = 0, all = 0;
  for (int y = r.y; y < r.y + r.h; y += 2)
    for (int x = r.x; x < r.x + r.w; x += 2, ++all)
      if (zavo_xtest::ChannelDistance(Pixel(a, x, y), Pixel(b, x, y)) > 24) ++changed;
  return all ? static_cast<double>(changed) / all : 0.0;
}

// Writes the rectangle of a screenshot into a PNG file.
bool SaveCrop(cairo_surface_t* screen, const Rect& r, const std::string& file) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.w, r.h);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_surface(cr, screen, -r.x, -r.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(out, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  return ok;
}

// Keeps the part of a screenshot a rectangle covers (clipped to the screen)
// in the road's pictures, for a person to look at.
bool KeepScreenPart(cairo_surface_t* screen, const Rect& r, const std::string& name) {
  Rect in = r;
  in.x = std::max(0, in.x);
  in.y = std::max(0, in.y);
  in.w = std::min(in.w, cairo_image_surface_get_width(screen) - in.x);
  in.h = std::min(in.h, cairo_image_surface_get_height(screen) - in.y);
  std::error_code ec;
  std::filesystem::create_directories(ZAVO_ROAD_PICTURE_DIR, ec);
  return in.w > 0 && in.h > 0 &&
         SaveCrop(screen, in, std::string(ZAVO_ROAD_PICTURE_DIR) + "/" + name);
}

// A PNG held in memory as an image; null when it is none.
cairo_surface_t* PngImage(const std::string& bytes) {
  struct Reader {
    const std::string* data;
    size_t at;
  } reader{&bytes, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// The picture beside the movie of the gift the chat server announces for
// the audience at a turn ("gift"; the test's own plays count the turns): its
// path on the platform.
std::string AudienceGiftPicture(const zavo_road::RoadRecords& rec, unsigned turn) {
  zavo_road::RoadContext context;
  context.records = rec;
  int msgtype = 0, action = 0;
  std::string body;
  Json::Value envelope, ct;
  auto parse = [](const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), out, nullptr);
  };
  if (!zavo_road::AudienceMessage(context, "gift", turn, &msgtype, &action, &body) ||
      !parse(body, &envelope) || !parse(envelope["msg"][0].get("ct", "").asString(), &ct))
    return std::string();
  // No address in the context: the path alone.
  std::string movie = ct.get("wDynamicEffect", "").asString();
  const size_t dot = movie.rfind(".swf");
  return dot == std::string::npos ? std::string() : movie.replace(dot, 4, ".png");
}

// How a gift movie of the stand-in lays out its picture in an area of w x h:
// as large as fits the middle three quarters, centred.
struct PictureLayout {
  double left = 0, top = 0, scale = 0;
};

PictureLayout LayOut(cairo_surface_t* picture, int w, int h) {
  const double ol = w / 8, ot = h / 8, aw = (w - w / 8) - ol, ah = (h - h / 8) - ot;
  const double pw = cairo_image_surface_get_width(picture),
               ph = cairo_image_surface_get_height(picture);
  PictureLayout l;
  l.scale = std::min(aw / pw, ah / ph);
  l.left = ol + (aw - pw * l.scale) / 2;
  l.top = ot + (ah - ph * l.scale) / 2;
  return l;
}

// Share of the picture's solid pixels (opaque, with eight neighbours of the
// same colour) that the screen shows in their colour where the window at
// `at` lays them out; *counted gets how many were compared.
double PictureShare(cairo_surface_t* screen, const Rect& at, cairo_surface_t* picture,
                    int* counted) {
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const int pw = cairo_image_surface_get_width(picture),
            ph = cairo_image_surface_get_height(picture);
  auto argb = [&](int x, int y) {
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  };
  const PictureLayout l = LayOut(picture, at.w, at.h);
  const int sw = cairo_image_surface_get_width(screen), sh = cairo_image_surface_get_height(screen);
  int all = 0, same = 0;
  for (int y = 1; y + 1 < ph; ++y)
    for (int x = 1; x + 1 < pw; ++x) {
      const uint32_t p = argb(x, y);
      if ((p >> 24) != 0xFF) continue;
      bool solid = true;
      for (int dy = -1; dy <= 1 && solid; ++dy)
        for (int dx = -1; dx <= 1 && solid; ++dx) solid = argb(x + dx, y + dy) == p;
      if (!solid) continue;
      const int sx = at.x + static_cast<int>(l.left + (x + 0.5) * l.scale);
      const int sy = at.y + static_cast<int>(l.top + (y + 0.5) * l.scale);
      if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
      ++all;
      if (zavo_xtest::ChannelDistance(Pixel(screen, sx, sy), p & 0xFFFFFF) <= 32) ++same;
    }
  *counted = all;
  return all ? static_cast<double>(same) / all : 0.0;
}

// Share of the middle half of the window (every second pixel) in the
// stand-in's orange block colour.
double BlockShare(cairo_surface_t* screen, const Rect& at) {
  const int sw = cairo_image_surface_get_width(screen), sh = cairo_image_surface_get_height(screen);
  long block = 0, all = 0;
  for (int y = at.y + at.h / 4; y < at.y + at.h - at.h / 4; y += 2)
    for (int x = at.x + at.w / 4; x < at.x + at.w - at.w / 4; x += 2) {
      if (x < 0 || y < 0 || x >= sw || y >= sh) continue;
      ++all;
      if (zavo_xtest::ChannelDistance(Pixel(screen, x, y), 0xFF8000) <= 32) ++block;
    }
  return all ? static_cast<double>(block) / all : 0.0;
}

// Share of a rectangle's pixels (every second one, clipped to the screen)
// that `now` shows near white where `before` was clearly darker: what a
// window painted blank (or a fading picture laid over blank) adds over
// what lies behind it.
double WhitenedShare(cairo_surface_t* before, cairo_surface_t* now, const Rect& r) {
  const int sw =
      std::min(cairo_image_surface_get_width(before), cairo_image_surface_get_width(now));
  const int sh =
      std::min(cairo_image_surface_get_height(before), cairo_image_surface_get_height(now));
  auto least = [](uint32_t p) {
    return static_cast<int>(std::min({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}));
  };
  long whitened = 0, all = 0;
  for (int y = std::max(0, r.y); y < std::min(sh, r.y + r.h); y += 2)
    for (int x = std::max(0, r.x); x < std::min(sw, r.x + r.w); x += 2, ++all) {
      const int was = least(Pixel(before, x, y)), is = least(Pixel(now, x, y));
      if (is >= 200 && is >= was + 80) ++whitened;
    }
  return all ? static_cast<double>(whitened) / all : 0.0;
}

// How many play (not publish) connections nginx serves for the stream now;
// -1 when its statistics cannot be read.
int Players(zavo_road::RoadPlatform& platform, const std::string& stream) {
  const std::string xml = HttpGet(platform.NginxStatUrl());
  if (xml.find("<rtmp>") == std::string::npos) return -1;
  int players = 0;
  for (size_t at = xml.find("<stream>"); at != std::string::npos;
       at = xml.find("<stream>", at + 8)) {
    const size_t end = xml.find("</stream>", at);
    if (end == std::string::npos) break;
    const std::string block = xml.substr(at, end - at);
    if (block.find("<name>" + stream + "</name>") == std::string::npos) continue;
    for (size_t c = block.find("<client>"); c != std::string::npos;
         c = block.find("<client>", c + 8)) {
      const size_t ce = block.find("</client>", c);
      if (ce == std::string::npos) break;
      if (block.substr(c, ce - c).find("<publishing/>") == std::string::npos) ++players;
    }
  }
  return players;
}

// The log's lines at error level ([0] to [3]).
std::vector<std::string> ErrorLines(const std::string& log) {
  static const std::regex kError(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-3]\] )");
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (std::regex_search(line, kError)) out.push_back(line);
  return out;
}

const int kScreenW = 1280, kScreenH = 1024;

// The road's client on the test's own X server, logged in from the stored
// token, with the room entered from the hall page until its movie plays.
class RoadDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_x.Start("1280x1024x24")) << "Xvfb did not start";
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    road::RoadRunOptions options;
    options.display = m_x.Display();
    // Gifts of the audience would pop up over the player: only the stream
    // moves there, unless the test sits in a playing room.
    options.audience = Audience();
    m_run = std::make_unique<RoadRun>(options);
    std::string why;
    ASSERT_TRUE(m_run->Prepare(&why)) << why;
    ASSERT_TRUE(m_run->StartClient(&why)) << why;
  }
  virtual bool Audience() const { return false; }
  // What runs on the screen besides the client (none: a bare X server).
  virtual void StartDesktop() {}
  // The client (its whole process group) and the platform stop before the
  // X server, also after a failure.
  void TearDown() override { m_run.reset(); }

  std::string ClientSaid() const {
    return "\n---- the client's output ----\n" + m_run->ClientStderr() + "\n---- its log ----\n" +
           m_run->ClientLog();
  }

  // Enters the room and waits until its player's movie reports that it plays.
  void EnterRoom() {
    RoadRun& run = *m_run;
    const Json::Value main = WaitShown(run, kMainClass, 30000);
    ASSERT_TRUE(main["ok"].asBool())
        << "no hall window: " << main["error"].asString() << ClientSaid();
    m_main = main["hwnd"].asUInt64();
    m_main_title = main["title"].asString();
    const zavo_road::RoadRecords& rec = run.Platform().Records();
    // The login from the stored token first: when it completes, the hall
    // shows itself again and would take the room away.
    ASSERT_TRUE(RoadRun::WaitUntil(
        [&] { return run.Client().Text(m_main, "nickname_lab") == rec.nick; }, 20000))
        << "the stored login did not complete" << ClientSaid();
    Json::Value into = Args(m_main);
    into["class"] = "WebBrowserUI";
    into["url"] = "/c/ic_indexClient.action";
    into["method"] = "intoRoom";
    into["args"].append(static_cast<Json::Int64>(rec.roomId));
    into["args"].append(rec.hostNick);
    Json::Value r;
    ASSERT_TRUE(RoadRun::WaitUntil(
        [&] {
          r = run.Client().Call("external", into, 10000);
          return r["ok"].asBool();
        },
        20000))
        << "intoRoom(" << rec.roomId << "): " << r["error"].asString() << ClientSaid();

    m_room = WaitShown(run, kRoomClass, 20000);
    ASSERT_TRUE(m_room["ok"].asBool())
        << "no room window: " << m_room["error"].asString() << "\nthe platform was asked:\n"
        << road::RequestedPaths(run.Platform()) << ClientSaid();
    const Json::Value player = WaitShown(run, kPlayerClass, 20000);
    ASSERT_TRUE(player["ok"].asBool())
        << "no player window: " << player["error"].asString() << ClientSaid();
    m_player = player["hwnd"].asUInt64();

    // The movie is asked to play once the room has the stream's address (a
    // request of its own); from then on the player reports a start or a
    // failure within its own bound (20 s), which this wait covers.
    ASSERT_TRUE(RoadRun::WaitUntil(
        [&] {
          m_flash = run.Client().Call("flash", Named(m_player, "flashUI"));
          for (const Json::Value& c : m_flash["calls"])
            if (c.size() >= 1 && c[0].asString() == "play") return true;
          return false;
        },
        20000))
        << "the player's movie was not asked to play:\n"
        << m_flash.toStyledString() << "\nthe platform was asked:\n"
        << road::RequestedPaths(run.Platform()) << ClientSaid();
    ASSERT_TRUE(RoadRun::WaitUntil(
        [&] {
          m_flash = run.Client().Call("flash", Named(m_player, "flashUI"));
          return Reported(m_flash, "FlashPlayOK") || Reported(m_flash, "FlashPlayFailed");
        },
        25000))
        << "the player's movie reported no start; it was asked and said:\n"
        << m_flash.toStyledString() << ClientSaid();
    ASSERT_TRUE(Reported(m_flash, "FlashPlayOK")) << m_flash.toStyledString() << ClientSaid();
    // The client is in the room's chat: what the chat server plays from now
    // on reaches it (a gift or a status played before would be lost).
    ASSERT_TRUE(RoadRun::WaitUntil([&] { return run.Platform().Chat().EntersSeen() > 0; }, 20000))
        << "the client did not enter the room's chat" << ClientSaid();
  }

  // Exits through the tray menu's command: code 0, the run's end logged and
  // no error line in the log.
  void ExitThroughTray() {
    RoadRun& run = *m_run;
    Json::Value exitCmd = Args(m_main);
    exitCmd["msg"] = kTrayExitCommand;
    ASSERT_TRUE(run.Client().Call("post", exitCmd)["ok"].asBool());
    const int code = run.WaitClientExit(30000);
    EXPECT_EQ(0, code) << "the client's exit" << ClientSaid();
    const std::string log = run.ClientLog();
    EXPECT_NE(std::string::npos, log.find("end Orbo.")) << "the log has no end of the run:\n"
                                                        << log;
    std::string errors;
    for (const std::string& line : ErrorLines(log)) errors += "  " + line + "\n";
    EXPECT_TRUE(errors.empty()) << "error lines in the client's log:\n" << errors;
  }

  zavo_xtest::XServer m_x;
  std::unique_ptr<RoadRun> m_run;
  Hwnd m_main = 0, m_player = 0;
  std::string m_main_title;
  Json::Value m_room;
  Json::Value m_flash;  // the player movie's record when it started
};

TEST_F(RoadDisplay, RoomPlaysTheStreamOnTheScreen) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RoadRun& run = *m_run;
  zavo_xtest::XServer& x = m_x;
  auto clientSaid = [&] { return ClientSaid(); };
  const Hwnd mainWnd = m_main, playerWnd = m_player;
  const Json::Value room = m_room;
  const Hwnd roomWnd = room["hwnd"].asUInt64();
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  Json::Value flash = m_flash;

  // The movie draws the stream's picture, in the player's viewing panel.
  EXPECT_TRUE(flash["shows_stream"].asBool()) << flash.toStyledString();
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return run.Client().Visible(playerWnd, "viewing"); }, 10000))
      << "the player does not show its viewing panel";
  EXPECT_FALSE(run.Client().Visible(playerWnd, "loading"))
      << "the player still shows its loading panel";
  EXPECT_TRUE(run.Client().Visible(playerWnd, "flashUI")) << "the player's movie is hidden";
  // The playback time moves on.
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        flash = run.Client().Call("flash", Named(playerWnd, "flashUI"));
        const std::vector<double> t = PlayTimes(flash);
        return t.size() >= 2 && t.back() >= t.front() + 1.0;
      },
      15000))
      << "the playback time does not advance:\n"
      << flash.toStyledString();

  // The room window is on the X screen: it lies in the hall window (its
  // parent), which is a window of the X server where the client placed it.
  const Json::Value all = run.Client().Call("windows");
  Rect mainRect;
  for (const Json::Value& w : all["windows"])
    if (w["hwnd"].asUInt64() == mainWnd)
      mainRect = Rect{w["x"].asInt(), w["y"].asInt(), w["w"].asInt(), w["h"].asInt()};
  const Json::Value roomNow = WaitShown(run, kRoomClass, 2000);
  const Rect roomRect{roomNow["x"].asInt(), roomNow["y"].asInt(), roomNow["w"].asInt(),
                      roomNow["h"].asInt()};
  ASSERT_GT(mainRect.w, 0) << all.toStyledString();
  ASSERT_GT(roomRect.w, 0) << roomNow.toStyledString();
  EXPECT_TRUE(roomNow["visible"].asBool()) << roomNow.toStyledString();
  EXPECT_TRUE(roomRect.x >= mainRect.x && roomRect.y >= mainRect.y &&
              roomRect.x + roomRect.w <= mainRect.x + mainRect.w &&
              roomRect.y + roomRect.h <= mainRect.y + mainRect.h)
      << "the room at " << roomRect << " lies outside the hall window at " << mainRect;
  std::vector<Rect> shown;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        shown = XWindows(x.Display());
        for (const Rect& s : shown)
          if (s.x == mainRect.x && s.y == mainRect.y && s.w == mainRect.w && s.h == mainRect.h)
            return true;
        return false;
      },
      10000))
      << "no window of the client on the X screen at " << mainRect << "; it shows " << shown.size()
      << " windows";

  // nginx serves the stream to the client.
  int players = -1;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        players = Players(run.Platform(), rec.streamName);
        return players >= 1;
      },
      10000))
      << "nginx serves " << players << " players of " << rec.streamName;

  // The player's place on the screen: the movie's control, clipped to the screen.
  const Json::Value place = PlaceOf(run, playerWnd, "flashUI");
  ASSERT_TRUE(place["ok"].asBool()) << place.toStyledString();
  Rect video{place["screen_x"].asInt(), place["screen_y"].asInt(), place["w"].asInt(),
             place["h"].asInt()};
  video.w = std::min(video.w, kScreenW - video.x);
  video.h = std::min(video.h, kScreenH - video.y);
  ASSERT_TRUE(video.x >= 0 && video.y >= 0 && video.w > 40 && video.h > 40)
      << place.toStyledString();

  // Two shots of it: lit (the test picture, not black) and different (it moves).
  const std::string shots = run.RunDir() + "/logs";
  cairo_surface_t* first = nullptr;
  double lit = 0;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        if (first) cairo_surface_destroy(first);
        first = Screenshot(x.Display(), shots + "/frame-a.png");
        lit = first ? LitShare(first, video) : 0;
        return lit > 0.3;
      },
      15000))
      << "the player at " << video << " is dark: " << lit << " of it lit";
  double changed = 0;
  EXPECT_TRUE(first && RoadRun::WaitUntil(
                           [&] {
                             cairo_surface_t* second =
                                 Screenshot(x.Display(), shots + "/frame-b.png");
                             if (!second) return false;
                             changed = ChangedShare(first, second, video);
                             lit = LitShare(second, video);
                             cairo_surface_destroy(second);
                             return lit > 0.3 && changed > 0.01;
                           },
                           15000))
      << "the player at " << video << " does not move: " << changed << " of it changed, " << lit
      << " lit";

  // A picture of the room on the screen for a person to look at.
  if (first) {
    EXPECT_TRUE(KeepScreenPart(first, roomRect, "display-room.png"));
    cairo_surface_destroy(first);
  }

  // Leaving with the stream live: the room goes, the hall comes back.
  ASSERT_TRUE(run.Client().Click(mainWnd, "quit_btn")) << "the title bar offers no leave button";
  EXPECT_TRUE(run.Client().WaitGone(roomWnd, 15000))
      << "the room window stays after leaving" << clientSaid();
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        Json::Value v = run.Client().Call("visible", Named(mainWnd, "hMainArea"));
        return v["ok"].asBool() && v["value"].asBool();
      },
      15000))
      << "the hall area is not shown again" << clientSaid();
  // The stream's connection closes with the room, while the client runs on.
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        players = Players(run.Platform(), rec.streamName);
        return players == 0;
      },
      15000))
      << "nginx still serves " << players << " players of " << rec.streamName << " after leaving";

  // The tray menu's exit ends the client.
  ExitThroughTray();
}

// Exiting while the room's stream plays ends the client as cleanly, and the
// stream's connection closes with it.
TEST_F(RoadDisplay, ExitWithTheStreamPlaying) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  const zavo_road::RoadRecords& rec = m_run->Platform().Records();
  int players = -1;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        players = Players(m_run->Platform(), rec.streamName);
        return players >= 1;
      },
      10000))
      << "nginx serves " << players << " players of " << rec.streamName;
  ASSERT_NO_FATAL_FAILURE(ExitThroughTray());
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        players = Players(m_run->Platform(), rec.streamName);
        return players == 0;
      },
      10000))
      << "nginx still serves " << players << " players of " << rec.streamName << " after the exit";
}

// A person's hand on the screen, further down.
::testing::AssertionResult ClickControl(RoadRun& run, const std::string& display, Hwnd hwnd,
                                        const std::string& control, int button = 1, int index = -1);
void ClosePopups(RoadRun& run, const std::string& display, Hwnd mainWnd);

// The visible windows of the gift and entrance effects, as the driver lists
// them; *titles (if given) gets their titles in the same order.
std::vector<Rect> EffectWindows(RoadRun& run, std::vector<std::string>* titles = nullptr) {
  std::vector<Rect> out;
  if (titles) titles->clear();
  const Json::Value reply = run.Client().Call("windows");
  for (const Json::Value& w : reply["windows"]) {
    const std::string title = w.get("title", "").asString();
    if ((title == "TransparentFlashWnd" || title == "PngWnd") && w.get("visible", false).asBool()) {
      out.push_back(Rect{w["x"].asInt(), w["y"].asInt(), w["w"].asInt(), w["h"].asInt()});
      if (titles) titles->push_back(title);
    }
  }
  return out;
}

// How many showings of gift and entrance movies the room has started, as
// its log tells.
size_t ShowingsStarted(RoadRun& run) {
  const std::string log = run.ClientLog();
  size_t n = 0;
  for (size_t at = log.find("ShowNextFlash | shows "); at != std::string::npos;
       at = log.find("ShowNextFlash | shows ", at + 1))
    ++n;
  return n;
}

// A window of the client by its title, as the driver lists it; its screen
// rectangle, or an empty one while there is no visible such window.
Rect VisibleWindowTitled(RoadRun& run, const std::string& title) {
  const Json::Value reply = run.Client().Call("windows");
  for (const Json::Value& w : reply["windows"])
    if (w.get("title", "").asString() == title && w.get("visible", false).asBool())
      return Rect{w["x"].asInt(), w["y"].asInt(), w["w"].asInt(), w["h"].asInt()};
  return Rect();
}

// What the client's visible window of that title was last given as its
// layered picture: "updates" (pictures given), "opaque" (pixels of at least
// half alpha in the last one); "ok" false without such a window.
Json::Value LayeredPicture(RoadRun& run, const std::string& title) {
  const Json::Value reply = run.Client().Call("windows");
  for (const Json::Value& w : reply["windows"])
    if (w.get("title", "").asString() == title && w.get("visible", false).asBool()) {
      Json::Value args(Json::objectValue);
      args["hwnd"] = w["hwnd"];
      return run.Client().Call("layered", args);
    }
  return Json::Value(Json::objectValue);
}

// Gifts of the audience, sent through the chat server, play their movies over
// the room: the gift window is on the X screen and, once the picture beside
// each movie has come from the platform, shows that picture, not the
// stand-in's block nor the gift before. The hall window on the screen has
// the round corners of its skin: its corner pixels show the root (black).
TEST_F(RoadDisplay, AudienceGiftShowsItsPictureOnTheScreen) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RoadRun& run = *m_run;
  const std::string shots = run.RunDir() + "/logs";

  const Json::Value main = WaitShown(run, kMainClass, 2000);
  const Rect mainRect{main["x"].asInt(), main["y"].asInt(), main["w"].asInt(), main["h"].asInt()};
  ASSERT_TRUE(mainRect.x >= 0 && mainRect.y >= 0 && mainRect.w > 8 &&
              mainRect.x + mainRect.w <= kScreenW && mainRect.y + mainRect.h <= kScreenH)
      << "the hall window at " << mainRect
      << " is not wholly on the screen: " << main.toStyledString();
  const int right = mainRect.x + mainRect.w - 1;
  uint32_t corners[3] = {};
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        cairo_surface_t* shot = Screenshot(m_x.Display(), shots + "/corners.png");
        if (!shot) return false;
        corners[0] = Pixel(shot, mainRect.x, mainRect.y);
        corners[1] = Pixel(shot, right, mainRect.y);
        corners[2] = Pixel(shot, mainRect.x + mainRect.w / 2, mainRect.y);
        cairo_surface_destroy(shot);
        return corners[0] == 0 && corners[1] == 0 && corners[2] != 0;
      },
      10000))
      << "the hall window at " << mainRect << " shows its corners square: top left #" << std::hex
      << corners[0] << ", top right #" << corners[1] << ", top middle #" << corners[2] << std::dec;

  // Two gifts of the chat server, each of five (its movie shows five times,
  // 3 s each: a busy machine has time to draw it), and the pictures beside
  // their movies, as the platform serves them.
  const unsigned turns[] = {4, 9};
  std::vector<std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>> pictures;
  std::vector<std::string> icons;
  for (unsigned turn : turns) {
    icons.push_back(AudienceGiftPicture(run.Platform().Records(), turn));
    ASSERT_FALSE(icons.back().empty()) << "the chat server announces no gift";
    pictures.emplace_back(PngImage(road::FetchWeb(run.Platform(), icons.back())),
                          cairo_surface_destroy);
    ASSERT_NE(pictures.back(), nullptr) << "the platform serves no PNG at " << icons.back();
  }
  ASSERT_NE(icons[0], icons[1]) << "the two gifts have the same picture";

  // The room's red packet, announced when it is entered, sits in the middle
  // of the room over the gift's picture until it is closed or its time is up.
  ClosePopups(run, m_x.Display(), m_main);
  ASSERT_TRUE(run.Platform().Play("gift", turns[0]));
  Rect gift;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        gift = VisibleWindowTitled(run, "TransparentFlashWnd");
        return gift.w > 40 && gift.h > 40;
      },
      10000))
      << "no gift animation window; windows: " << run.Client().Call("windows").toStyledString()
      << ClientSaid();
  // The picture arrives in the background; the window is drawn again then.
  // The next gift, played after the first one's showings in the same
  // window, shows its own picture, not the one before and not the block;
  // its wait also covers what is left of the first gift's 15 s.
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(run.Platform().Play("gift", turns[i]));
    }
    double share = 0, block = 0;
    int counted = 0, looks = 0, listed = 0, onX = 0;
    // What the movie's window was given, at the first look and the last.
    Json::Value firstGiven, lastGiven;
    cairo_surface_t* last = nullptr;
    const bool pictured = RoadRun::WaitUntil(
        [&] {
          ++looks;
          lastGiven = LayeredPicture(run, "TransparentFlashWnd");
          if (looks == 1) firstGiven = lastGiven;
          std::vector<std::string> titles;
          const std::vector<Rect> effects = EffectWindows(run, &titles);
          Rect now;
          for (size_t e = 0; e < effects.size(); ++e)
            if (titles[e] == "TransparentFlashWnd") now = effects[e];
          if (now.w > 0) {
            gift = now;
            ++listed;
            const std::vector<Rect> x = XWindows(m_x.Display());
            onX += std::any_of(x.begin(), x.end(), [&](const Rect& r) {
              return r.x == now.x && r.y == now.y && r.w == now.w && r.h == now.h;
            });
          }
          // Not written out each time: on a busy machine that took as
          // long as the movie shows.
          cairo_surface_t* shot = zavo_xtest::GrabRoot(m_x.Display());
          if (!shot) return false;
          if (last) cairo_surface_destroy(last);
          last = shot;
          share = PictureShare(shot, gift, pictures[i].get(), &counted);
          block = BlockShare(shot, gift);
          return now.w > 0 && counted >= 20 && share >= 0.9 && block < 0.02;
        },
        i == 0 ? 15000 : 30000);
    // A failure keeps the last look beside the road's pictures; the client
    // asks for the picture again after each failed fetch.
    if (!pictured && last)
      KeepScreenPart(last, Rect{0, 0, kScreenW, kScreenH}, "display-gift-failed.png");
    size_t asked = 0;
    for (const auto& r : run.Platform().Api().requests()) asked += r.path == icons[i];
    EXPECT_TRUE(pictured) << "the gift window at " << gift << " shows " << share
                          << " of the picture " << icons[i] << " (" << counted
                          << " pixels compared) and " << block
                          << " of its middle in the block's orange; of " << looks << " looks "
                          << listed << " found it listed and " << onX
                          << " on the X screen; the platform was asked for the picture " << asked
                          << " times (once by this test); its window was given "
                          << firstGiven.get("updates", -1).asInt()
                          << " pictures at the first look, " << lastGiven.get("updates", -1).asInt()
                          << " at the last, that one with " << lastGiven.get("opaque", -1).asInt()
                          << " opaque pixels" << ClientSaid();
    // The first gift's window on the screen, for a person to look at.
    if (last && i == 0) KeepScreenPart(last, gift, "display-gift.png");
    if (last) cairo_surface_destroy(last);
  }

  ExitThroughTray();
}

// ---- a person's session ----------------------------------------------------------

// Runs xdotool on the display: the pointer and the keys go through the X
// server as a person's do. False when it failed.
::testing::AssertionResult XDo(const std::string& display,
                               std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"env", "DISPLAY=" + display, "xdotool"};
  argv.insert(argv.end(), args);
  std::string said;
  const auto t0 = std::chrono::steady_clock::now();
  const int code = enc_test::RunCapture(argv, std::chrono::seconds(10), &said);
  if (code == 0) return ::testing::AssertionSuccess();
  std::string words;
  for (const std::string& a : args) words += " " + a;
  return ::testing::AssertionFailure() << "xdotool" << words << ": exit " << code << " after "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - t0)
                                              .count()
                                       << " ms: " << said;
}

// Moves the real pointer there and waits until the server has it there.
// xdotool's --sync waits for the pointer to leave where it was, for 15 s
// when it is already there (a second click on the same control).
::testing::AssertionResult MovePointer(const std::string& display, int x, int y) {
  int atX = -1, atY = -1;
  if (zavo_xtest::PointerPlace(display, &atX, &atY) && atX == x && atY == y)
    return ::testing::AssertionSuccess();
  return XDo(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

// A control's place as the driver gives it, read once its window has been
// laid out at its size and painted: a window just shown has placed none of
// its controls yet (each 0 x 0 until its first paint).
Json::Value PlaceOf(RoadRun& run, Hwnd hwnd, const std::string& control, int index) {
  Json::Value args = Named(hwnd, control);
  if (index >= 0) args["index"] = index;
  Json::Value r;
  RoadRun::WaitUntil(
      [&] {
        r = run.Client().Call("rect", args);
        return !r["ok"].asBool() || r["laid_out"].asBool();
      },
      10000);
  return r;
}

// A control's rectangle on the screen; empty while it has none or is hidden.
Rect ScreenRect(RoadRun& run, Hwnd hwnd, const std::string& control, int index = -1) {
  const Json::Value r = PlaceOf(run, hwnd, control, index);
  if (!r["ok"].asBool() || !r["visible"].asBool()) return Rect();
  return Rect{r["screen_x"].asInt(), r["screen_y"].asInt(), r["w"].asInt(), r["h"].asInt()};
}

// A click of a mouse button (1 left, 3 right) in the middle of a control, with
// the real pointer.
::testing::AssertionResult ClickControl(RoadRun& run, const std::string& display, Hwnd hwnd,
                                        const std::string& control, int button, int index) {
  const Rect r = ScreenRect(run, hwnd, control, index);
  if (r.w <= 0 || r.h <= 0)
    return ::testing::AssertionFailure() << control << " has no place on the screen: "
                                         << PlaceOf(run, hwnd, control, index).toStyledString();
  ::testing::AssertionResult moved = MovePointer(display, r.x + r.w / 2, r.y + r.h / 2);
  if (!moved) return moved;
  // An effect's movie takes the clicks on what it draws, as over the room's
  // pop-ups, and a window manager's frame around it takes them where the
  // movie drew a moment before, until the frame follows the movie's new
  // shape (on a busy machine that is a while): a person waits for the movie
  // to pass before clicking there.
  std::string over;
  if (!RoadRun::WaitUntil(
          [&] {
            over = zavo_xtest::NameUnderPointer(display);
            return over != "TransparentFlashWnd" && over != "PngWnd";
          },
          15000))
    return ::testing::AssertionFailure()
           << "an effect (" << over << ") stays over " << control << " at " << r;
  return XDo(display, {"click", std::to_string(button)});
}

// A click into the chat input, as a person makes it: one that an effect
// took (its window came over the input as the button went down) leaves no
// caret in the input, and the person clicks again. True once the chat
// window has the kit's keyboard focus with the input as its focused control.
::testing::AssertionResult ClickIntoChatInput(RoadRun& run, const std::string& display, Hwnd chat) {
  Json::Value focus;
  auto caret = [&] {
    focus = run.Client().Call("focus", road::Args(chat));
    return focus["focus"].asUInt64() == chat && focus["control"].asString() == "edit_sendmsg";
  };
  for (int click = 0; click < 3; ++click) {
    ::testing::AssertionResult clicked = ClickControl(run, display, chat, "edit_sendmsg");
    if (!clicked) return clicked;
    if (RoadRun::WaitUntil(caret, 10000)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "three clicks left no caret in the chat input: " << focus.toStyledString();
}

// Gives the client's visible X window of that title the keyboard focus.
bool FocusWindowTitled(const std::string& display, const std::string& title) {
  return XDo(display,
             {"search", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync"});
}

std::string XFocusInfo(const std::string& display) {
  std::string focus, where;
  enc_test::RunCapture({"env", "DISPLAY=" + display, "xdotool", "getwindowfocus", "-f"},
                       std::chrono::seconds(5), &focus);
  enc_test::RunCapture({"env", "DISPLAY=" + display, "xdotool", "getmouselocation", "--shell"},
                       std::chrono::seconds(5), &where);
  return "; X focus " + focus + ", pointer " + where;
}

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

std::vector<zavo_peer::RecordedRequest> GiftRequests(RoadRun& run) {
  std::vector<zavo_peer::RecordedRequest> out;
  for (zavo_peer::RecordedRequest& r : run.Platform().Api().requests())
    if (r.path == "/c/sendgift.action") out.push_back(std::move(r));
  return out;
}

// The chat lines the chat server received from the client, as their "ct".
std::vector<std::string> ChatLinesSent(RoadRun& run) {
  std::vector<std::string> out;
  for (const chatpeer::ReceivedFrame& f : run.Platform().Chat().Received()) {
    if (f.msgtype != 2) continue;
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(f.payload.data(), f.payload.data() + f.payload.size(), &v, nullptr) &&
        v.isObject())
      out.push_back(v.get("ct", "").asString());
  }
  return out;
}

// Saves the part of the screen a rectangle covers in the road's pictures.
void KeepPicture(const std::string& display, const std::string& scratch, const Rect& r,
                 const std::string& name) {
  cairo_surface_t* shot = Screenshot(display, scratch);
  if (!shot) return;
  KeepScreenPart(shot, r, name);
  cairo_surface_destroy(shot);
}

// Closes the room's activity pop-ups (red packet, lucky draw, sign-in, box
// notices) with their close button, as a person clears the way.
void ClosePopups(RoadRun& run, const std::string& display, Hwnd mainWnd) {
  const Json::Value reply = run.Client().Call("windows");
  for (const Json::Value& w : reply["windows"]) {
    const Hwnd h = w["hwnd"].asUInt64();
    if (h == mainWnd || !w.get("visible", false).asBool()) continue;
    bool clicked = false;
    for (const char* close : {"close_btn", "closebtn"}) {
      if (!run.Client().Call("exists", Named(h, close))["value"].asBool()) continue;
      clicked = ClickControl(run, display, h, close) || clicked;
    }
    // Only a clicked pop-up goes: the effects' windows have no close button.
    if (clicked) run.Client().WaitGone(h, 3000);
  }
}

// Keeps the maximised room's picture once the screen shows an effect where
// its window lies: a gift's movie (its window) as "gift", a special
// present's banner as "present"; each once. A window listed but not yet
// drawn shows the room as before, which is no picture of either. The movie's
// window spans the room, where the stream, the chat and the gift list change
// all the time: the movie shows when the screenshot shows the gift's
// picture where the movie lays it out (`movieShown`). `looks` counts what
// was seen, for a failure's message.
struct EffectLooks {
  int gift = 0, giftOnX = 0, giftShown = 0, banner = 0, bannerOnX = 0;
  double bannerChanged = 0;
};

void KeepEffectPicture(const std::string& display, cairo_surface_t* before, cairo_surface_t* shot,
                       const Rect& effect, const std::string& title, const Rect& room,
                       bool movieShown, bool* giftKept, bool* presentKept, EffectLooks* looks) {
  bool* kept = title == "PngWnd"                ? presentKept
               : title == "TransparentFlashWnd" ? giftKept
                                                : nullptr;
  if (!kept || *kept) return;
  const bool gift = kept == giftKept;
  ++(gift ? looks->gift : looks->banner);
  const std::vector<Rect> onX = XWindows(display);
  if (std::none_of(onX.begin(), onX.end(), [&](const Rect& x) {
        return x.x == effect.x && x.y == effect.y && x.w == effect.w && x.h == effect.h;
      }))
    return;
  ++(gift ? looks->giftOnX : looks->bannerOnX);
  looks->giftShown += gift && movieShown;
  Rect on = effect;
  on.x = std::max(0, on.x);
  on.y = std::max(0, on.y);
  on.w = std::min(on.x + on.w, cairo_image_surface_get_width(shot)) - on.x;
  on.h = std::min(on.y + on.h, cairo_image_surface_get_height(shot)) - on.y;
  if (on.w <= 0 || on.h <= 0) return;
  if (gift) {
    if (!movieShown) return;
  } else {
    const double changed = ChangedShare(before, shot, on);
    looks->bannerChanged = std::max(looks->bannerChanged, changed);
    if (changed < 0.05) return;
  }
  *kept = KeepScreenPart(shot, room,
                         kept == presentKept ? "display-session-maximised-present.png"
                                             : "display-session-maximised-gift.png");
}

// The room with its audience playing: gifts, entrances, chat, activities.
class RoadDisplaySession : public RoadDisplay {
 protected:
  bool Audience() const override { return true; }
};

// A person stays in the playing room and acts only through the X server's
// mouse and keyboard: after several gift and entrance effects the gift store
// still sends a gift, the chat input still sends a line with Enter, a right
// click on a user opens the user menu; finished effects leave nothing on
// the screen; at the default size every area of the room shows whole with
// ten lines of chat; maximised, the player fills its place and the effects
// stay inside the room.
TEST_F(RoadDisplaySession, APersonStaysInThePlayingRoom) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RoadRun& run = *m_run;
  RoadClient& c = run.Client();
  const std::string display = m_x.Display();
  const std::string scratch = run.RunDir() + "/logs/session.png";
  const Hwnd roomWnd = m_room["hwnd"].asUInt64();
  auto room = [&] {
    const Json::Value r = WaitShown(run, kRoomClass, 2000);
    return Rect{r["x"].asInt(), r["y"].asInt(), r["w"].asInt(), r["h"].asInt()};
  };

  // At the default size every area lies whole in the room, the notice line
  // has room for its text and the chat view for ten lines: a 12-pixel line
  // takes at most 20 pixels, the page adds its padding and its 30-pixel bar.
  const Rect atDefault = room();
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return ScreenRect(run, roomWnd, "chat_web").h > 0; }, 10000))
      << "the chat view is not shown";
  for (const char* area :
       {"room_bar", "notice_txt", "btnsigin", "btnopenbox", "vCenterTop", "vUnderPlayerArea",
        "broadcast", "vRunWayArea", "GiftStore", "UserList", "vGiftPresentRecordArea", "adver_btn",
        "vRankingListArea", "chat_web", "right"}) {
    const Rect r = ScreenRect(run, roomWnd, area);
    EXPECT_TRUE(r.w > 0 && r.h > 0 && Inside(r, atDefault))
        << area << " at " << r << " in the room at " << atDefault;
  }
  const Rect chatView = ScreenRect(run, roomWnd, "chat_web");
  EXPECT_GE(chatView.h, 10 * 20 + 12 + 30)
      << "the chat view at " << chatView << " holds fewer than ten lines";
  // The runway's banner holds up to 430 pixels of names beside its button.
  EXPECT_GE(ScreenRect(run, roomWnd, "vRunWayArea").w, 430 + 28 + 8);
  // The notice: its prefix and the room's text, 12 pixels a character at most.
  const std::string notice = c.Text(roomWnd, "notice_txt");
  size_t characters = 0;
  bool inTag = false;  // the line is markup: a link around the text
  for (unsigned char ch : notice) {
    if (ch == '<' || ch == '>')
      inTag = ch == '<';
    else if (!inTag)
      characters += (ch & 0xC0) != 0x80;
  }
  EXPECT_GT(characters, 3u) << "no notice: \"" << notice << "\"";
  EXPECT_GE(ScreenRect(run, roomWnd, "notice_txt").w, static_cast<int>(characters) * 12) << notice;
  KeepPicture(display, scratch, atDefault, "display-session-room.png");

  // The room announces its sign-in: the calendar opens once, a click on its
  // close button shuts it, and it stays shut (the status is not repeated).
  // The audience announces it in its turn; a session that comes here first
  // announces it now. Either way the status goes out once in the run.
  auto signinQueries = [&] {
    size_t n = 0;
    for (const zavo_peer::RecordedRequest& r : run.Platform().Api().requests())
      n += r.path == "/c/query.action";
    return n;
  };
  run.Platform().AnnounceSignin();
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return signinQueries() > 0; }, 15000))
      << "the client did not ask for its sign-in record after the room's sign-in status; the "
         "platform was asked:\n"
      << road::RequestedPaths(run.Platform());
  const Json::Value calendar = WaitShown(run, "SignInWnd", 10000);
  EXPECT_TRUE(calendar["ok"].asBool())
      << "no sign-in calendar after the room's sign-in status" << ClientSaid();
  if (calendar["ok"].asBool()) {
    EXPECT_TRUE(ClickControl(run, display, calendar["hwnd"].asUInt64(), "closebtn"));
    EXPECT_TRUE(
        RoadRun::WaitUntil([&] { return !WaitShown(run, "SignInWnd", 100)["ok"].asBool(); }, 5000))
        << "the calendar stays after a click on its close button";
  }
  EXPECT_EQ(signinQueries(), 1u) << "one sign-in status, one request for the record";

  // Several effects play: the audience's gifts and rich users' entrances.
  int effectsSeen = 0;
  bool showing = false;
  std::vector<Rect> effectPlaces;  // where effect windows showed
  size_t listed = 0;               // effect windows the last look found
  auto watchEffects = [&] {
    const std::vector<Rect> now = EffectWindows(run);
    listed = now.size();
    for (const Rect& e : now)
      if (std::none_of(effectPlaces.begin(), effectPlaces.end(), [&](const Rect& p) {
            return p.x == e.x && p.y == e.y && p.w == e.w && p.h == e.h;
          }))
        effectPlaces.push_back(e);
    if (!now.empty() && !showing) ++effectsSeen;
    showing = !now.empty();
  };
  for (const char* e : {"gift", "enter", "gift", "enter", "gift"}) {
    ASSERT_TRUE(run.Platform().Play(e));
    RoadRun::WaitUntil(
        [&] {
          watchEffects();
          return false;
        },
        1500);
  }
  // The show plays them one after the other, in the same windows.
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        watchEffects();
        return effectsSeen >= 1;
      },
      15000))
      << "no effect showed; windows: " << c.Call("windows").toStyledString();
  // A finished effect leaves no window: neither the client's list nor the
  // X screen shows one where effects showed. The show plays what the room
  // has one showing after the other (a gift of five plays its movie five
  // times), which on a busy machine takes longer than the audience's pace
  // allows: the audience holds its events until the show has ended. The
  // show must keep going: the wait fails once no showing started and no
  // effect window came or went for 30 s. The audience stays quiet for the
  // rest of the session: the gifts below are the test's own.
  run.Platform().QuietAudience(true);
  std::vector<Rect> left;
  size_t started = ShowingsStarted(run), wasListed = listed;
  auto movedAt = std::chrono::steady_clock::now(), readAt = movedAt;
  bool ended = false;
  RoadRun::WaitUntil(
      [&] {
        watchEffects();
        const auto now = std::chrono::steady_clock::now();
        // The log is read once a second.
        if (now - readAt >= std::chrono::seconds(1)) {
          readAt = now;
          const size_t nowStarted = ShowingsStarted(run);
          if (nowStarted != started) movedAt = now;
          started = nowStarted;
        }
        if (listed != wasListed) movedAt = now;
        wasListed = listed;
        left.clear();
        if (!showing) {
          for (const Rect& x : XWindows(display))
            for (const Rect& p : effectPlaces)
              if (x.x == p.x && x.y == p.y && x.w == p.w && x.h == p.h) left.push_back(x);
          ended = left.empty();
        }
        return ended || std::chrono::steady_clock::now() - movedAt > std::chrono::seconds(30);
      },
      300000);
  EXPECT_TRUE(ended) << "an effect stays: " << EffectWindows(run).size()
                     << " effect windows listed, " << left.size()
                     << " on the X screen, the first at " << (left.empty() ? Rect() : left[0])
                     << "; " << started << " showings started" << ClientSaid();

  // The gift store, clicked: the common tab, a gift tile, "赠送".
  ClosePopups(run, display, m_main);
  const Hwnd store = c.WaitWindow("CGiftStoreWnd");
  ASSERT_NE(store, 0u);
  ASSERT_TRUE(ClickControl(run, display, store, "common_opt"));
  std::string tile;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        for (const zavo_road::RoadGift& g : zavo_road::GiftTable())
          if (ScreenRect(run, store, g.name).w > 0) {
            tile = g.name;
            return true;
          }
        return false;
      },
      10000))
      << "no gift of the platform shows in the store";
  ASSERT_TRUE(ClickControl(run, display, store, tile));
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] { return c.Call("selected", Named(store, tile))["value"].asBool(); }, 3000))
      << "the click on the tile \"" << tile << "\" did not choose it";
  const size_t giftsBefore = GiftRequests(run).size();
  ASSERT_TRUE(ClickControl(run, display, store, "sendgift_btn"));
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return GiftRequests(run).size() > giftsBefore; }, 10000))
      << "the click on 赠送 sent no gift; the platform was asked:\n"
      << road::RequestedPaths(run.Platform());

  // A line typed into the chat input and sent with Enter.
  ClosePopups(run, display, m_main);
  const Hwnd chat = c.WaitWindow("ChatRoomWnd");
  ASSERT_NE(chat, 0u);
  // The desktop's window manager gives the clicked window the keyboard; the
  // test's X server has none, so the test does it.
  ASSERT_TRUE(FocusWindowTitled(display, m_main_title));
  ASSERT_TRUE(ClickIntoChatInput(run, display, chat));
  const std::string line = "personline" + std::to_string(getpid() % 10000);
  ASSERT_TRUE(XDo(display, {"type", "--delay", "40", line}));
  KeepPicture(display, scratch, atDefault, "display-session-typed.png");
  ASSERT_TRUE(XDo(display, {"key", "Return"}));
  std::vector<std::string> sent;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        sent = ChatLinesSent(run);
        return std::find(sent.begin(), sent.end(), line) != sent.end();
      },
      10000))
      << "the chat server did not get \"" << line << "\"; it got " << sent.size()
      << " lines, the input holds \"" << c.Text(chat, "edit_sendmsg") << "\"" << XFocusInfo(display)
      << "; the keyboard focus: " << c.Call("focus", road::Args(m_main)).toStyledString()
      << " the chat window: " << chat
      << "; the room's children: " << c.Call("children", road::Args(roomWnd)).toStyledString();

  // The chat page shows the audience's lines decoded, with their speaker.
  std::string html;
  Json::Value page;
  static const std::regex kSpoken(
      R"(class="nick" data-uid="\d+">[^<]+</span><span>：[^<%]+</span>)");
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        page = c.Call("page_html", Named(roomWnd, "chat_web"));
        html = page["value"].asString();
        // The lines only, not the page's script.
        const size_t from = html.find("<div id=\"lines\""), to = html.find("<div id=\"bar\"");
        html = from != std::string::npos && to != std::string::npos && to > from
                   ? html.substr(from, to - from)
                   : "";
        return std::regex_search(html, kSpoken);
      },
      15000))
      << "the chat page shows no decoded line with its speaker: " << page["error"].asString()
      << "\n"
      << html.substr(0, 4000);
  EXPECT_EQ(std::string::npos, html.find("%u")) << "escapes on the chat page:\n"
                                                << html.substr(0, 4000);

  // A right click on a user of the list opens the user menu.
  ClosePopups(run, display, m_main);
  const Hwnd users = c.WaitWindow("UserListWnd");
  ASSERT_NE(users, 0u);
  ASSERT_TRUE(
      RoadRun::WaitUntil([&] { return ScreenRect(run, users, "nickname_lab", 0).w > 0; }, 10000))
      << "the user list shows no user";
  ASSERT_TRUE(ClickControl(run, display, users, "nickname_lab", 3, 0));
  const Json::Value menu = WaitShown(run, "MenuWnd", 5000);
  EXPECT_TRUE(menu["ok"].asBool())
      << "no user menu after the right click at " << ScreenRect(run, users, "nickname_lab", 0)
      << "; windows: " << c.Call("windows").toStyledString();
  if (!menu["ok"].asBool()) KeepPicture(display, scratch, atDefault, "display-session-menu.png");
  if (menu["ok"].asBool()) {
    // Kept once the menu is drawn on the screen (its light items over the
    // dark room): on a busy machine the draw follows the window's show.
    const Rect place{menu["x"].asInt(), menu["y"].asInt(), menu["w"].asInt(), menu["h"].asInt()};
    cairo_surface_t* shot = nullptr;
    RoadRun::WaitUntil(
        [&] {
          if (shot) cairo_surface_destroy(shot);
          shot = zavo_xtest::GrabRoot(display);
          long light = 0, all = 0;
          for (int y = std::max(0, place.y); shot && y < std::min(kScreenH, place.y + place.h);
               y += 2)
            for (int x = std::max(0, place.x); x < std::min(kScreenW, place.x + place.w);
                 x += 2, ++all) {
              const uint32_t p = Pixel(shot, x, y);
              light += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
            }
          return all > 0 && light * 2 > all;
        },
        10000);
    if (shot) {
      KeepScreenPart(shot, atDefault, "display-session-menu.png");
      cairo_surface_destroy(shot);
    }
    // A click beside it, on the room's bar between two buttons, closes it.
    const Rect box = ScreenRect(run, roomWnd, "btnopenbox");
    EXPECT_TRUE(MovePointer(display, box.x - 4, box.y + box.h / 2) && XDo(display, {"click", "1"}));
    EXPECT_TRUE(
        RoadRun::WaitUntil([&] { return !WaitShown(run, "MenuWnd", 100)["ok"].asBool(); }, 5000))
        << "a click beside the user menu leaves it open";
  }

  // Maximised: the room fills the screen, the player its place in it.
  ASSERT_TRUE(ClickControl(run, display, m_main, "max_btn"));
  Rect maxed;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        maxed = room();
        return maxed.w > atDefault.w + 40 && maxed.h > atDefault.h + 40;
      },
      10000))
      << "the room stays at " << maxed << " after maximising";
  Rect container, player;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        container = ScreenRect(run, roomWnd, "hPlayContainer");
        player = ScreenRect(run, m_player, "flashUI");
        return container.w > 0 && container.w == player.w && container.h == player.h &&
               container.x == player.x && container.y == player.y;
      },
      10000))
      << "the player at " << player << " does not fill its place " << container;
  EXPECT_GT(container.h, chatView.h / 2) << "the player took none of the room's extra height";
  // The chat page is laid out again after the player's place.
  int chatHeight = 0;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        chatHeight = ScreenRect(run, roomWnd, "chat_web").h;
        return chatHeight > chatView.h;
      },
      10000))
      << "the chat view took none of the extra height: " << chatHeight << " pixels, " << chatView.h
      << " before";
  // On the screen the picture, kept in its proportions, sits in the middle
  // of the whole place (a player left at its old size would show it high up).
  int litTop = -1, litBottom = -1;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        cairo_surface_t* shot = Screenshot(display, scratch);
        if (!shot) return false;
        litTop = litBottom = -1;
        for (int y = container.y; y < container.y + container.h; y += 2) {
          if (LitShare(shot, Rect{container.x, y, container.w, 1}) < 0.3) continue;
          if (litTop < 0) litTop = y;
          litBottom = y;
        }
        cairo_surface_destroy(shot);
        const int middle = container.y + container.h / 2;
        return litTop >= 0 && litBottom - litTop >= container.h * 2 / 5 &&
               std::abs((litTop + litBottom) / 2 - middle) <= container.h / 8;
      },
      10000))
      << "the picture lies between rows " << litTop << " and " << litBottom << " of the place "
      << container;
  KeepPicture(display, scratch, maxed, "display-session-maximised.png");
  cairo_surface_t* beforeGift = Screenshot(display, scratch);
  ASSERT_NE(beforeGift, nullptr);

  // The effects sit inside the maximised room.
  ASSERT_TRUE(run.Platform().Play("gift"));
  auto giftPlayed = std::chrono::steady_clock::now();
  std::vector<Rect> effects;
  std::vector<std::string> titles;
  EXPECT_TRUE(
      RoadRun::WaitUntil([&] { return !(effects = EffectWindows(run, &titles)).empty(); }, 10000))
      << "no effect window after a gift";
  for (const Rect& e : effects)
    EXPECT_TRUE(Inside(e, maxed)) << "an effect at " << e << " outside the room " << maxed;
  // The screens looked at are not written out: on a busy machine writing
  // each took about as long as a banner shows.
  // The pictures beside the gifts' movies (every gift of the platform comes
  // at one of four turns in a row): a gift's movie shows on the screen when
  // its picture does where the movie lays it out, whatever the room under
  // the movie's window does meanwhile. Read off the screenshot itself, so a
  // movie that ends between a look at the window and the screenshot is not
  // taken for shown.
  std::vector<std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>> giftPictures;
  for (unsigned turn = 0; turn < 4; ++turn) {
    const std::string icon = AudienceGiftPicture(run.Platform().Records(), turn);
    cairo_surface_t* picture =
        icon.empty() ? nullptr : PngImage(road::FetchWeb(run.Platform(), icon));
    if (picture) giftPictures.emplace_back(picture, cairo_surface_destroy);
  }
  ASSERT_FALSE(giftPictures.empty()) << "the platform serves no gift picture";
  auto movieShows = [&](cairo_surface_t* shot, const Rect& at) {
    for (const auto& picture : giftPictures) {
      int counted = 0;
      if (PictureShare(shot, at, picture.get(), &counted) >= 0.9 && counted >= 20) return true;
    }
    return false;
  };
  cairo_surface_t* firstShot = effects.empty() ? nullptr : zavo_xtest::GrabRoot(display);
  // From its first showing to its end no effect window is a blank block
  // over the room: where it draws nothing the room shows through, so the
  // screen over it is not whitened (its own white is a few letters). Gifts
  // are played until one is a special present (a gift at every third turn
  // of the chat server is one of 99; with the audience quiet, one of three
  // gifts in a row is), whose banner is watched until it has faded.
  double whitest = 0;
  Rect whitestAt;
  std::string whitestTitle;
  int samples = 0, idle = 0, gifts = 1;
  bool banner = false, bannerShot = false, giftShot = false;
  EffectLooks effectLooks;
  cairo_surface_t* whitestShot = nullptr;
  RoadRun::WaitUntil(
      [&] {
        std::vector<Rect> now = effects;
        std::vector<std::string> named = titles;
        cairo_surface_t* shot = firstShot;
        firstShot = nullptr;
        if (!shot) {
          now = EffectWindows(run, &named);
          shot = zavo_xtest::GrabRoot(display);
        }
        if (!shot) return false;
        ++samples;
        bool kept = false;
        for (size_t i = 0; i < now.size(); ++i) {
          if (named[i] == "PngWnd") banner = true;
          bool movieShown = false;
          if (named[i] == "TransparentFlashWnd" && !giftShot) movieShown = movieShows(shot, now[i]);
          KeepEffectPicture(display, beforeGift, shot, now[i], named[i], maxed, movieShown,
                            &giftShot, &bannerShot, &effectLooks);
          const double share = WhitenedShare(beforeGift, shot, now[i]);
          if (share <= whitest) continue;
          whitest = share;
          whitestAt = now[i];
          whitestTitle = named[i];
          if (whitestShot && !kept) cairo_surface_destroy(whitestShot);
          whitestShot = shot;
          kept = true;
        }
        if (!kept) cairo_surface_destroy(shot);
        idle = now.empty() ? idle + 1 : 0;
        const auto since = std::chrono::steady_clock::now() - giftPlayed;
        // Gifts go on until both a banner and a gift's movie were seen: on
        // a busy machine a banner may come before any movie showed.
        if ((!banner || !giftShot) && gifts < 10 && since > std::chrono::milliseconds(1500)) {
          run.Platform().Play("gift");
          giftPlayed = std::chrono::steady_clock::now();
          ++gifts;
          return false;
        }
        return banner && giftShot && idle >= 2 && since > std::chrono::seconds(4);
      },
      60000);
  EXPECT_TRUE(banner) << "no special present's banner after " << gifts << " gifts";
  EXPECT_TRUE(giftShot) << "no gift's movie showed on the screen: of " << effectLooks.gift
                        << " looks at its window " << effectLooks.giftOnX
                        << " found it on the X screen, " << effectLooks.giftShown
                        << " of those with its gift's picture";
  EXPECT_TRUE(bannerShot) << "no special present's banner showed on the screen: of "
                          << effectLooks.banner << " looks at it " << effectLooks.bannerOnX
                          << " found it on the X screen, changing at most "
                          << effectLooks.bannerChanged << " of the room there";
  EXPECT_LT(whitest, 0.2) << "the effect window " << whitestTitle << " at " << whitestAt
                          << " whitens " << whitest << " of the room under it (" << samples
                          << " screens looked at)";
  if (whitestShot) {
    if (whitest >= 0.2) KeepScreenPart(whitestShot, maxed, "display-session-white-effect.png");
    cairo_surface_destroy(whitestShot);
  }
  cairo_surface_destroy(beforeGift);

  ExitThroughTray();
}

// ---- the room on a desktop with a window manager ----------------------------------

// The playing room on a desktop as a new user has it: openbox and a tray.
class RoadDisplayWmSession : public RoadDisplaySession {
 protected:
  void StartDesktop() override {
    const std::string& d = m_x.Display();
    ASSERT_TRUE(zavo_xtest::KeyRepeatOff(d));
    m_wm = zavo_xtest::Spawn(
        {"openbox", "--sm-disable"},
        {{"DISPLAY", d}, {"HOME", m_home.Path()}, {"XDG_CONFIG_HOME", m_home.Path() + "/config"}});
    ASSERT_TRUE(zavo_xtest::WaitFor([&] { return zavo_xtest::WindowManagerRuns(d); }))
        << "openbox did not start";
    m_tray = zavo_xtest::Spawn({"trayer", "--edge", "bottom", "--align", "right", "--height", "24"},
                               {{"DISPLAY", d}, {"HOME", m_home.Path()}});
  }
  void TearDown() override {
    RoadDisplaySession::TearDown();
    zavo_xtest::Stop(m_tray);
    zavo_xtest::Stop(m_wm);
  }

  // The main window as the client has it: its screen rectangle and title.
  Rect MainRect(std::string* title = nullptr) {
    const Json::Value w = WaitShown(*m_run, kMainClass, 2000);
    if (title) *title = w["title"].asString();
    return Rect{w["x"].asInt(), w["y"].asInt(), w["w"].asInt(), w["h"].asInt()};
  }
  // The main window's X window, by its title as the desktop has it (UTF-8,
  // _NET_WM_NAME); 0 while it is not on the screen. Not by xdotool's
  // search: an effect's window that goes while it looks ends it with
  // nothing found.
  unsigned long MainX() {
    std::string title;
    MainRect(&title);
    if (title.empty()) return 0;
    return zavo_xtest::VisibleWindowTitled(m_x.Display(), title);
  }
  // The main window's X window once it is found; 0 when it is not within
  // the bound (a busy client can outlast the look at its window).
  unsigned long WaitMainX() {
    unsigned long x = 0;
    RoadRun::WaitUntil([&] { return (x = MainX()) != 0; }, 20000);
    return x;
  }
  // The window manager is told the skin's least size (1140 x 640).
  void ExpectLeastSizeHint(const char* where) {
    int w = 0, h = 0;
    EXPECT_TRUE(RoadRun::WaitUntil(
        [&] {
          const unsigned long x = MainX();
          return x && zavo_xtest::MinSizeHint(m_x.Display(), x, &w, &h) && w == 1140 && h == 640;
        },
        10000))
        << where << ": the window manager is told the least size " << w << "x" << h;
  }
  // Waits until the window manager's size for the main window and the
  // client's agree and differ from `from` (when given), and the main
  // window's layout has that size: its caption bar spans it, with its last
  // button at its right edge when `wholeCaption`, and the room fills it
  // below the caption.
  ::testing::AssertionResult SettledAt(zavo_xtest::WinGeometry* g, const Rect* from,
                                       bool wholeCaption) {
    Rect client, bar, close, room;
    const bool settled = RoadRun::WaitUntil(
        [&] {
          const unsigned long x = MainX();
          if (!x || !zavo_xtest::Geometry(m_x.Display(), x, g)) return false;
          client = MainRect();
          if (from && g->w == from->w && g->h == from->h) return false;
          if (client.w != g->w || client.h != g->h) return false;
          bar = ScreenRect(*m_run, m_main, "title_bar");
          // In the room the caption's last button leaves the room.
          close = ScreenRect(*m_run, m_main, "quit_btn");
          const Json::Value r = WaitShown(*m_run, kRoomClass, 2000);
          room = Rect{r["x"].asInt(), r["y"].asInt(), r["w"].asInt(), r["h"].asInt()};
          const bool lastButton = close.w > 0 && close.x + close.w == client.x + client.w;
          return bar.w == g->w && (lastButton || !wholeCaption) && room.w == g->w &&
                 room.h == g->h - 40;
        },
        20000);
    if (settled) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the window manager has " << g->w << "x" << g->h << ", the client " << client
           << ", its caption bar " << bar << ", its last button " << close << ", the room " << room;
  }

  zavo_xtest::TempDir m_home;
  pid_t m_wm = -1, m_tray = -1;
};

// A person types chat lines as a person types while gifts, entrances and
// the sign-in pop-up come over the room: every line reaches the chat server
// whole, and the room's window keeps the keyboard throughout. The window
// manager knows the main window's least size, in the hall and in the room,
// and keeps it when asked for less; maximised and restored by the window
// manager while gifts come, the main window and the room are laid out at
// each new size.
TEST_F(RoadDisplayWmSession, ChatLinesTypedWhileEffectsComeArriveWholeAndTheWindowKeepsItsLimits) {
  ASSERT_TRUE(WaitShown(*m_run, kMainClass, 30000)["ok"].asBool()) << "no hall" << ClientSaid();
  ExpectLeastSizeHint("the hall");
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RoadRun& run = *m_run;
  RoadClient& c = run.Client();
  const std::string display = m_x.Display();
  ClosePopups(run, display, m_main);
  const Hwnd chat = c.WaitWindow("ChatRoomWnd");
  ASSERT_NE(chat, 0u);
  // The window manager gives the clicked window the keyboard.
  ASSERT_TRUE(ClickIntoChatInput(run, display, chat));
  // The room's X window, looked for again at each turn: on a busy machine
  // the search itself can outlast its bound.
  std::string ids;
  unsigned long focused = 0;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        ids.clear();
        enc_test::RunCapture({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible",
                              "--name", "^" + m_main_title + "$"},
                             std::chrono::seconds(10), &ids);
        focused = std::strtoul(ids.c_str(), nullptr, 10);
        return focused && zavo_xtest::FocusedWindow(display) == focused;
      },
      15000))
      << "the click on the chat input did not give the room (" << focused << ", found as \"" << ids
      << "\") the keyboard but "
      << zavo_xtest::WindowName(display, zavo_xtest::FocusedWindow(display)) << XFocusInfo(display);
  const std::string tag = std::to_string(getpid() % 10000);
  const std::vector<std::string> lines{"first line " + tag, "second one here " + tag,
                                       "and a third " + tag, "four " + tag, "last of five " + tag};
  const char* comes[] = {"gift", "enter", "signin", "gift", "enter"};
  unsigned long focusMoved = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(run.Platform().Play(comes[i]));
    ASSERT_TRUE(XDo(display, {"type", "--delay", "60", lines[i]}));
    ASSERT_TRUE(XDo(display, {"key", "Return"}));
    const unsigned long now = zavo_xtest::FocusedWindow(display);
    if (now != focused && !focusMoved) focusMoved = now;
  }
  // The client sends a line escaped (a space as %20).
  auto unescaped = [](const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '%' && i + 2 < in.size() &&
          std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += in[i];
      }
    }
    return out;
  };
  // The client handles what it was given in order on its window thread:
  // the keys, the effects, the sign-in pop-up and its request. On a busy
  // machine that runs many seconds behind the typing, and must lose nothing:
  // one wait for all five lines, 10 s a line.
  std::vector<std::string> sent, missing;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        sent.clear();
        for (const std::string& s : ChatLinesSent(run)) sent.push_back(unescaped(s));
        missing.clear();
        for (const std::string& line : lines)
          if (std::find(sent.begin(), sent.end(), line) == sent.end()) missing.push_back(line);
        return missing.empty();
      },
      10000 * static_cast<int>(lines.size())))
      << "the chat server did not get " << ::testing::PrintToString(missing) << "; it got "
      << ::testing::PrintToString(sent) << ", the input holds \"" << c.Text(chat, "edit_sendmsg")
      << "\"" << XFocusInfo(display)
      << "; the keyboard focus: " << c.Call("focus", road::Args(m_main)).toStyledString()
      << "; windows: " << c.Call("windows").toStyledString() << ClientSaid();
  EXPECT_EQ(focusMoved, 0ul) << "the keyboard went to "
                             << zavo_xtest::WindowName(display, focusMoved);

  // A program's request for 300 x 150: the window stops at its least size.
  // (There the room's title, as wide as its name, may push the caption's
  // last button out: it is looked at only at the sizes below.)
  ExpectLeastSizeHint("the room");
  const Rect before = MainRect();
  const unsigned long xMain = WaitMainX();
  ASSERT_NE(xMain, 0ul);
  ASSERT_TRUE(XDo(display, {"windowsize", std::to_string(xMain), "300", "150"}));
  zavo_xtest::WinGeometry g;
  EXPECT_TRUE(SettledAt(&g, &before, false));
  EXPECT_GE(g.w, 1140);
  EXPECT_GE(g.h, 640);
  // Back to its size, then maximised and restored by the window manager
  // while gifts come.
  const Rect least = MainRect();
  const unsigned long xLeast = WaitMainX();
  ASSERT_NE(xLeast, 0ul);
  ASSERT_TRUE(XDo(display, {"windowsize", std::to_string(xLeast), std::to_string(before.w),
                            std::to_string(before.h)}));
  EXPECT_TRUE(SettledAt(&g, &least, true));
  for (const bool maximise : {true, false}) {
    SCOPED_TRACE(maximise ? "maximised" : "restored");
    ASSERT_TRUE(run.Platform().Play("gift"));
    const Rect from = MainRect();
    const unsigned long x = WaitMainX();
    ASSERT_NE(x, 0ul);
    ASSERT_TRUE(zavo_xtest::AskWmState(display, x, maximise, "_NET_WM_STATE_MAXIMIZED_VERT",
                                       "_NET_WM_STATE_MAXIMIZED_HORZ"));
    EXPECT_TRUE(SettledAt(&g, &from, true));
    if (maximise) {
      EXPECT_GT(g.w, before.w);
    } else {
      EXPECT_EQ(g.w, before.w);
      EXPECT_EQ(g.h, before.h);
    }
  }
  ExitThroughTray();
}

}  // namespace
