// Gift movies named by web address draw the picture fetched from beside
// them (NAME.swf -> NAME.png) from the loopback platform server: drawn after
// the pump, nothing at all (no stand-in block, no clicks taken) until it is
// here and whenever the picture is not a good one, the movie's load
// completing (and its play time starting) only once the picture is here,
// no late picture for a player that is gone or shows another movie, one
// fetch per address, and no fetch at all headless unless tests turn it on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <UIFlash.h>
#include <wingdi.h>
#include <zlib.h>

#include "Wait.h"
#include "DrawTarget.h"
#include "PlatformServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kBlock = 0xFFFF8000u;  // the stand-in's block in the middle
const uint32_t kNothing = 0u;         // the area left as it was

// The PNG file of a picture; the picture is released.
std::string PngBytes(cairo_surface_t* s) {
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

std::string Png(int w, int h, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  return PngBytes(s);
}

zavo_peer::Reply PngReply(const std::string& body) {
  zavo_peer::Reply r;
  r.body = body;
  r.contentType = "image/png";
  return r;
}

// A picture green on its left half and blue on its right.
std::string TwoColourPng() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.0, 0.8, 0.2);
  cairo_rectangle(cr, 0, 0, 10, 10);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.0, 0.0, 1.0);
  cairo_rectangle(cr, 10, 0, 10, 10);
  cairo_fill(cr);
  cairo_destroy(cr);
  return PngBytes(s);
}

// What the player draws at a point of an 80 x 40 area.
uint32_t DrawnAt(flash::CFlashPlayer& player, int x, int y) {
  CDrawTarget target(80, 40);
  player.Draw(target.dc(), RECT{0, 0, 80, 40});
  return target.at(x, y);
}

uint32_t Centre(flash::CFlashPlayer& player) { return DrawnAt(player, 40, 20); }

// Pumps until the player has its picture or gave up on it (bounded).
bool Settle(flash::CFlashPlayer& player,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return zavo_test::PumpUntil(
      player, [&] { return !player.AwaitsPicture(); }, static_cast<int>(timeout.count()));
}

class GiftPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.start());
    m_server.setDefaultReply([] {
      zavo_peer::Reply r;
      r.status = 404;
      r.body = "not here";
      r.contentType = "text/plain";
      return r;
    }());
    flash::SetFetchMoviePictures(true);
  }
  void TearDown() override {
    flash::SetFetchMoviePictures(false);
    flash::SetMoviePictureTimeout(0);
    flash::ClearMovieScripts();
    m_server.stop();
  }
  std::wstring Url(const std::string& path) const {
    const std::string url = m_server.baseUrl() + path;
    return std::wstring(url.begin(), url.end());
  }
  size_t RequestsFor(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : m_server.requests()) n += r.path == path;
    return n;
  }

  zavo_peer::PlatformServer m_server;
};

TEST_F(GiftPictureTest, ThePictureBesideTheMovieIsDrawnAfterThePump) {
  m_server.setReply("/gifts/rose.png", PngReply(TwoColourPng()));
  flash::CFlashPlayer player;
  player.PutWMode(L"transparent");
  int redraws = 0;
  player.SetRedraw([&] { ++redraws; });
  // The query and fragment are the movie's own, a user part is never sent.
  ASSERT_EQ(player.LoadMovie(0, Url("/gifts/rose.swf?v=2#top").c_str()), S_OK);
  EXPECT_EQ(Centre(player), kNothing) << "nothing until the picture is here";
  EXPECT_FALSE(player.HitTest(RECT{0, 0, 80, 40}, POINT{40, 20})) << "nor does it take clicks";
  ASSERT_TRUE(Settle(player));
  // The movie's area is 70 x 30 from (5, 5): the 2:1 picture is 60 x 30
  // from (10, 5), its halves meeting at x = 40.
  EXPECT_EQ(DrawnAt(player, 25, 20), 0xFF00CC33u);
  EXPECT_EQ(DrawnAt(player, 55, 20), 0xFF0000FFu);
  EXPECT_EQ(DrawnAt(player, 6, 20) >> 24, 0u) << "beside the picture";
  EXPECT_EQ(redraws, 1);
  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/gifts/rose.png");
  EXPECT_EQ(requests[0].header("Cookie"), "");
  EXPECT_EQ(requests[0].header("Authorization"), "");

  const std::string withUser =
      "http://zavo:secret@" + m_server.baseUrl().substr(7) + "/gifts/lily.swf";
  m_server.setReply("/gifts/lily.png", PngReply(Png(10, 10, 0.0, 0.0, 1.0)));
  ASSERT_EQ(player.LoadMovie(0, std::wstring(withUser.begin(), withUser.end()).c_str()), S_OK);
  ASSERT_TRUE(Settle(player));
  EXPECT_EQ(Centre(player), 0xFF0000FFu);
  ASSERT_EQ(m_server.requestCount(), 2u);
  EXPECT_EQ(m_server.requests()[1].header("Authorization"), "");
}

// Anything but a PNG of a gift's size with status 200 shows nothing (an
// effect is never a room-sized block), and nothing waits longer than the
// fetch's time-out.
TEST_F(GiftPictureTest, AnythingButAGoodPictureShowsNothing) {
  flash::SetMoviePictureTimeout(1000);
  const std::string png = Png(10, 10, 1.0, 0.0, 0.0);
  zavo_peer::Reply missing = PngReply(png);
  missing.status = 404;
  zavo_peer::Reply text;
  text.body = "<html>a gift</html>";
  text.contentType = "text/html";
  zavo_peer::Reply huge = PngReply(png + std::string((4u << 20) + 1, '\0'));
  // A header claiming a picture far beyond a gift's size.
  std::string wide = png;
  wide[16] = 0x7F;
  zavo_peer::Reply tooWide = PngReply(wide);
  zavo_peer::Reply cut = PngReply(png.substr(0, png.size() / 2));
  zavo_peer::Reply silent;
  silent.silent = true;
  zavo_peer::Reply away;
  away.status = 302;
  away.headers.push_back({"Location", "ftp://127.0.0.1/gifts/x.png"});
  const struct {
    const char* name;
    zavo_peer::Reply reply;
  } cases[] = {{"missing", missing}, {"text", text},     {"huge", huge}, {"wide", tooWide},
               {"cut", cut},         {"silent", silent}, {"away", away}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.setReply(std::string("/gifts/") + c.name + ".png", c.reply);
    flash::CFlashPlayer player;
    player.PutWMode(L"transparent");
    const auto start = Clock::now();
    ASSERT_EQ(player.LoadMovie(0, Url(std::string("/gifts/") + c.name + ".swf").c_str()), S_OK);
    ASSERT_TRUE(Settle(player, std::chrono::seconds(8)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(Centre(player), kNothing);
    EXPECT_FALSE(player.HitTest(RECT{0, 0, 80, 40}, POINT{40, 20}));
  }
  // A failure is not kept: the next showing asks again.
  flash::CFlashPlayer again;
  m_server.setReply("/gifts/missing.png", PngReply(png));
  ASSERT_EQ(again.LoadMovie(0, Url("/gifts/missing.swf").c_str()), S_OK);
  ASSERT_TRUE(Settle(again));
  EXPECT_EQ(Centre(again), 0xFFFF0000u);
}

// The picture is decoded by the kit's bounded decoder: a picture of a
// thousand text chunks is drawn (its chunks skipped unread), and so is one
// whose file ends right after its image data (nothing after the last row is
// read). The pictures the cache keeps count in the kit's one picture budget;
// with no room in it, the cache drops its least recently used pictures.
TEST_F(GiftPictureTest, KeptPicturesAreDecodedByTheKitAndCountInItsBudget) {
  using DuiLib::CPaintManagerUI;
  const std::string plain = Png(64, 64, 1.0, 0.0, 0.0);
  // A text chunk (keyword "c", a few bytes of text) a thousand times, before
  // the image data.
  std::string chunk("\0\0\0\x05tEXtc\0abc", 13);
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 9);
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
  std::string texts = plain.substr(0, 33);
  for (int i = 0; i < 1000; ++i) texts += chunk;
  texts += plain.substr(33);
  const std::string noEnd = Png(64, 64, 0.0, 1.0, 0.0);
  m_server.setReply("/gifts/texts.png", PngReply(texts));
  m_server.setReply("/gifts/noend.png", PngReply(noEnd.substr(0, noEnd.size() - 12)));
  m_server.setReply("/gifts/third.png", PngReply(Png(64, 64, 0.0, 0.0, 1.0)));
  const size_t each = 64 * 64 * 4;
  const auto shared = [] { return CPaintManagerUI::GetPictureStats().sharedBytes; };
  {
    flash::CFlashPlayer player;
    ASSERT_EQ(player.LoadMovie(0, Url("/gifts/texts.swf").c_str()), S_OK);
    ASSERT_TRUE(Settle(player));
    EXPECT_EQ(Centre(player), 0xFFFF0000u);
    EXPECT_GE(shared(), each) << "counted while it is kept";
  }
  {
    flash::CFlashPlayer player;
    ASSERT_EQ(player.LoadMovie(0, Url("/gifts/noend.swf").c_str()), S_OK);
    ASSERT_TRUE(Settle(player));
    EXPECT_EQ(Centre(player), 0xFF00FF00u);
    EXPECT_GE(shared(), 2 * each);
  }

  // Room for one picture: the third takes the place of all the others.
  CPaintManagerUI::SetPictureBudget(each + each / 2);
  {
    flash::CFlashPlayer player;
    ASSERT_EQ(player.LoadMovie(0, Url("/gifts/third.swf").c_str()), S_OK);
    ASSERT_TRUE(Settle(player));
    EXPECT_EQ(Centre(player), 0xFF0000FFu);
    EXPECT_GE(shared(), each);
    EXPECT_LE(shared(), each + each / 2);
  }
  flash::CFlashPlayer again;
  ASSERT_EQ(again.LoadMovie(0, Url("/gifts/texts.swf").c_str()), S_OK);
  EXPECT_TRUE(again.AwaitsPicture()) << "dropped from the cache";
  ASSERT_TRUE(Settle(again));
  EXPECT_EQ(Centre(again), 0xFFFF0000u);
  EXPECT_EQ(RequestsFor("/gifts/texts.png"), 2u);
  EXPECT_LE(shared(), each + each / 2);
  CPaintManagerUI::SetPictureBudget(0);
}

TEST_F(GiftPictureTest, AGiftPlayedAgainIsNotFetchedAgain) {
  zavo_peer::Reply slow = PngReply(Png(10, 10, 1.0, 0.0, 0.0));
  slow.delayMs = 300;
  m_server.setReply("/gifts/car.png", slow);
  flash::CFlashPlayer first, second;
  ASSERT_EQ(first.LoadMovie(0, Url("/gifts/car.swf").c_str()), S_OK);
  // A second player while the first fetch runs joins it.
  ASSERT_EQ(second.LoadMovie(0, Url("/gifts/car.swf?again").c_str()), S_OK);
  ASSERT_TRUE(Settle(first));
  ASSERT_TRUE(Settle(second));
  EXPECT_EQ(Centre(first), 0xFFFF0000u);
  EXPECT_EQ(Centre(second), 0xFFFF0000u);
  // Later showings draw it at once, from the cache.
  flash::CFlashPlayer third;
  ASSERT_EQ(third.LoadMovie(0, Url("/gifts/car.swf").c_str()), S_OK);
  EXPECT_FALSE(third.AwaitsPicture());
  EXPECT_EQ(Centre(third), 0xFFFF0000u);
  EXPECT_EQ(RequestsFor("/gifts/car.png"), 1u);
}

// A movie whose picture is on its way has not completed its load: its play
// time starts once the picture is here, so a picture slower than the whole
// play time is still shown before the movie's end call.
TEST_F(GiftPictureTest, AMovieCompletesAndPlaysOnceItsPictureIsHere) {
  flash::TMovieScript script;
  script.playTime_ms = 100;
  flash::SetMovieScript(L"slow.swf", script);
  zavo_peer::Reply slow = PngReply(Png(10, 10, 1.0, 0.0, 0.0));
  slow.delayMs = 800;  // longer than the movie plays
  m_server.setReply("/gifts/slow.png", slow);
  flash::CFlashPlayer player;
  player.PutWMode(L"transparent");
  bool pictured = false;
  player.SetRedraw([&] { pictured = true; });
  ASSERT_EQ(player.LoadMovie(0, Url("/gifts/slow.swf").c_str()), S_OK);
  auto ended = [&] {
    for (const flash::TFlashEvent& e : player.Events())
      if (e.kind == L"FlashCall" && e.value.find(L"FlashEnd") != std::wstring::npos) return true;
    return false;
  };
  bool completeWithout = false, endedWithout = false;
  ASSERT_TRUE(zavo_test::PumpUntil(
      player,
      [&] {
        if (player.AwaitsPicture() &&
            (player.ReadyState() == flash::en_ReadyComplete || player.IsPlaying()))
          completeWithout = true;
        if (ended() && !pictured) endedWithout = true;
        return ended();
      },
      10000));
  EXPECT_FALSE(completeWithout)
      << "the load completed (and the movie played) before its picture was here";
  EXPECT_FALSE(endedWithout) << "the movie ended before its picture was drawn";
  // It still ends by itself, and a finished transparent movie draws nothing.
  EXPECT_EQ(Centre(player), kNothing);
}

// A player gone, or showing another movie, while the fetch runs is never
// touched by its result.
TEST_F(GiftPictureTest, ALatePictureReachesNeitherAGonePlayerNorANewerMovie) {
  zavo_peer::Reply slow = PngReply(Png(10, 10, 1.0, 0.0, 0.0));
  slow.delayMs = 300;
  m_server.setReply("/gifts/late.png", slow);
  auto gone = std::make_unique<flash::CFlashPlayer>();
  flash::CFlashPlayer reloaded;
  ASSERT_EQ(gone->LoadMovie(0, Url("/gifts/late.swf").c_str()), S_OK);
  ASSERT_EQ(reloaded.LoadMovie(0, Url("/gifts/late.swf").c_str()), S_OK);
  ASSERT_TRUE(m_server.waitForRequests(1, 5000));
  gone.reset();
  // The newer movie has no picture (404).
  ASSERT_EQ(reloaded.LoadMovie(0, Url("/gifts/plain.swf").c_str()), S_OK);
  ASSERT_TRUE(Settle(reloaded));
  // The late picture lands (another player sees it) ...
  flash::CFlashPlayer witness;
  ASSERT_EQ(witness.LoadMovie(0, Url("/gifts/late.swf").c_str()), S_OK);
  ASSERT_TRUE(Settle(witness));
  EXPECT_EQ(Centre(witness), 0xFFFF0000u);
  // ... but not in the player that moved on.
  reloaded.Pump();
  EXPECT_EQ(Centre(reloaded), kNothing);
}

// The process ends normally while a fetch waits on a server that never
// answers.
TEST_F(GiftPictureTest, ExitDoesNotWaitForARunningFetch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zavo_peer::Reply silent;
  silent.silent = true;
  m_server.setReply("/gifts/stuck.png", silent);
  EXPECT_EXIT(
      {
        // Far beyond the suite's own time-out: waiting for the fetch would
        // hang the exit.
        flash::SetMoviePictureTimeout(3600 * 1000);
        flash::CFlashPlayer player;
        player.LoadMovie(0, Url("/gifts/stuck.swf").c_str());
        if (!m_server.waitForRequests(1, 5000)) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Headless, loads fetch nothing unless tests turn fetching on.
TEST_F(GiftPictureTest, HeadlessLoadsFetchNothingWithTheSwitchOff) {
  m_server.setReply("/gifts/off.png", PngReply(Png(10, 10, 1.0, 0.0, 0.0)));
  m_server.setReply("/gifts/on.png", PngReply(Png(10, 10, 1.0, 0.0, 0.0)));
  flash::SetFetchMoviePictures(false);
  flash::CFlashPlayer off;
  ASSERT_EQ(off.LoadMovie(0, Url("/gifts/off.swf").c_str()), S_OK);
  EXPECT_FALSE(off.AwaitsPicture());
  off.Pump();
  EXPECT_EQ(Centre(off), kBlock);
  // A load with the switch on after it is the only request the server sees.
  flash::SetFetchMoviePictures(true);
  flash::CFlashPlayer on;
  ASSERT_EQ(on.LoadMovie(0, Url("/gifts/on.swf").c_str()), S_OK);
  ASSERT_TRUE(Settle(on));
  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/gifts/on.png");
}

}  // namespace
