// Pictures from outside the skin (the picture cache's avatars, icons and
// adverts) are decoded on worker threads: the window keeps handling its
// messages meanwhile and paints the picture when it is ready; decoded
// pictures of the whole process stay within one memory budget; a window
// that closes with pictures pending drops them; a refusal is remembered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KitPump.h"
#include "PictureGate.h"
#include "Pump.h"
#include "TestWindowClass.h"
#include "UIlib.h"
#include "Wait.h"
#include "picture_craft.h"
#include "ui/UIImageDecode.h"
#include "ui_test_util.h"

using namespace DuiLib;
using zavo_test::PumpUntil;

namespace {

constexpr int kWaitMs = 30000;
const UINT kPing = WM_APP + 77;

using CDecodeGate = zavo_test::CPictureDecodeGate;

// A plain window whose kit content is a column of picture cells, each
// `cell` pixels high; it counts kPing messages.
class CPictureWindow {
 public:
  CPictureWindow(size_t cells, int cell = 16) : m_cell(cell) {
    zavo_test::RegisterTestClass(L"UiPictureWindow", Proc);
    m_hwnd = CreateWindowExW(0, L"UiPictureWindow", L"Pictures", WS_POPUP | WS_VISIBLE, 0, 0, 64,
                             static_cast<int>(cells + 1) * cell, nullptr, nullptr, nullptr, this);
    m_pm.Init(m_hwnd);
    auto* root = m_root = new CVerticalLayoutUI();
    for (size_t i = 0; i < cells; ++i) {
      auto* c = new CControlUI();
      c->SetFixedHeight(cell);
      c->SetBkColor(0xFF808080);  // what shows until a picture is ready
      root->Add(c);
      m_cells.push_back(c);
    }
    m_pm.AttachDialog(root);
  }
  ~CPictureWindow() {
    if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  }
  HWND Hwnd() const { return m_hwnd; }
  // A playing GIF button below the cells.
  CButtonGifUI* AddGif(const std::wstring& file) {
    auto* gif = new CButtonGifUI();
    gif->SetFixedHeight(m_cell);
    m_root->Add(gif);
    gif->PlayGif(true);
    gif->SetNormalGifFile(file.c_str());
    return gif;
  }
  CPaintManagerUI& Pm() { return m_pm; }
  void Show(size_t cell, const std::wstring& file) {
    m_cells[cell]->SetBkImage(file.c_str());
    m_cells[cell]->Invalidate();
  }
  // The colour painted at the middle of a cell (0xAARRGGBB).
  uint32_t CellColour(size_t cell) {
    if (!m_pm.GetSurface()) return 0;
    return uitest::PixelAt(m_pm.GetSurface(), 32, static_cast<int>(cell) * m_cell + m_cell / 2);
  }
  int pings = 0;

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<CPictureWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == kPing) {
      ++self->pings;
      return 0;
    }
    if (self && self->m_pm.GetPaintWindow() == h) {
      LRESULT r = 0;
      if (self->m_pm.MessageHandler(msg, w, l, r)) return r;
    }
    if (msg == WM_NCDESTROY) SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    return DefWindowProcW(h, msg, w, l);
  }
  int m_cell;
  HWND m_hwnd = nullptr;
  CPaintManagerUI m_pm;
  CContainerUI* m_root = nullptr;
  std::vector<CControlUI*> m_cells;
};

// At exit, after the store's own exit-time stop (this handler is registered
// before the store exists, so it runs after it): a window that asks for a
// picture then queues it, but no decoding thread starts during the exit.
std::string g_askAtExit;  // the picture to ask for; empty: nothing to do

size_t ThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

void AskAtExit() {
  if (g_askAtExit.empty()) return;
  const size_t before = ThreadCount();
  auto* pm = new CPaintManagerUI();  // left: the process is ending
  const bool shown = pm->GetImageEx(Utf8ToWide(g_askAtExit).c_str()) != nullptr;
  const size_t pending = CPaintManagerUI::GetPictureStats().pending;
  const size_t after = ThreadCount();
  _exit(shown ? 9 : pending != 1 ? 10 : after > before ? 11 : 7);
}

const int kAskAtExitRegistered = std::atexit(AskAtExit);

class PictureDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::UseFixtureSkins();
    // Pictures other tests left in the store do not count here.
    CPaintManagerUI::SetPictureBudget(1);
    CPaintManagerUI::SetPictureBudget(0);
  }
  void TearDown() override {
    EXPECT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
    CPaintManagerUI::SetPictureBudget(0);
  }
  // A one-colour PNG written into the private folder; its absolute path.
  std::wstring Picture(const std::string& name, uint32_t argb, int side = 16) {
    const std::string path = m_home.Path() + "/cache/" + name;
    EXPECT_TRUE(uitest::WriteFile(path, uitest::MakePng(side, side, argb)));
    return Utf8ToWide(path);
  }
  static CPaintManagerUI::TPictureStats Stats() { return CPaintManagerUI::GetPictureStats(); }
  static bool Settled() { return Stats().pending == 0; }

  uitest::CTempHome m_home;
};

TEST_F(PictureDecodeTest, OnlyPicturesFromOutsideTheSkinAreDecodedByWorkers) {
  const std::wstring skins = CPaintManagerUI::GetResourcePath().str();
  const struct {
    std::wstring name;
    bool outside;
  } cases[] = {
      {L"pic.png", false},
      {L"Dialog/pic.png", false},
      {skins + L"pic.png", false},
      {L"/var/cache/zavo/pictures/avatar.png", true},
      {L"\\var\\cache\\zavo\\x.gif", true},
      {L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CPaintManagerUI::IsOutsidePicture(c.name.c_str()), c.outside) << c.name.c_str();
}

// The decode is held on its worker; meanwhile the window answers a message
// and paints what it shows for a picture not yet loaded. Once let go, the
// picture arrives and is painted, decoded once for both cells showing it.
TEST_F(PictureDecodeTest, TheWindowAnswersWhileAPictureIsDecoded) {
  const std::wstring file = Picture("advert.png", 0xFF00C000);
  CDecodeGate gate;
  CPictureWindow wnd(2);
  const size_t decodes = Stats().decodes;
  wnd.Show(0, file);
  wnd.Show(1, file);
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  EXPECT_EQ(wnd.Pm().GetImage(file.c_str()), nullptr);

  PostMessageW(wnd.Hwnd(), kPing, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return wnd.pings == 1 && wnd.Pm().PaintIsCurrent(); }, kWaitMs));
  EXPECT_EQ(wnd.CellColour(0), 0xFF808080u);
  EXPECT_EQ(Stats().pending, 1u);
  const auto threads = gate.Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());

  gate.Release();
  ASSERT_TRUE(PumpUntil(
      [&] {
        return wnd.CellColour(0) == 0xFF00C000u && wnd.CellColour(1) == 0xFF00C000u &&
               wnd.Pm().PaintIsCurrent();
      },
      kWaitMs));
  EXPECT_EQ(Stats().decodes, decodes + 1);
  EXPECT_EQ(gate.Entered(), 1u);
}

// A second window asking for a picture another window is waiting for joins
// that decode; both are repainted when it is ready.
TEST_F(PictureDecodeTest, WindowsWaitingForOnePictureShareOneDecode) {
  const std::wstring file = Picture("avatar.png", 0xFF0000E0);
  CDecodeGate gate;
  CPictureWindow a(1), b(1);
  const size_t decodes = Stats().decodes;
  a.Show(0, file);
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  b.Show(0, file);
  ASSERT_TRUE(PumpUntil([&] { return b.Pm().PaintIsCurrent(); }, kWaitMs));
  gate.Release();
  ASSERT_TRUE(PumpUntil(
      [&] { return a.CellColour(0) == 0xFF0000E0u && b.CellColour(0) == 0xFF0000E0u; }, kWaitMs));
  EXPECT_EQ(Stats().decodes, decodes + 1);
}

// Twelve pictures shown one after another in a store that holds three:
// the held bytes never pass the budget, the least recently shown goes
// first, and a dropped picture is decoded again when shown again.
TEST_F(PictureDecodeTest, DecodedPicturesStayWithinTheBudget) {
  CPictureWindow wnd(1);
  std::vector<std::wstring> files;
  for (int i = 0; i < 12; ++i)
    files.push_back(Picture("p" + std::to_string(i) + ".png", 0xFF000000u | (0x10 * (i + 1)), 32));
  auto showAndWait = [&](size_t i) {
    wnd.Show(0, files[i]);
    const uint32_t want = 0xFF000000u | (0x10 * (static_cast<uint32_t>(i) + 1));
    return PumpUntil([&] { return wnd.CellColour(0) == want && wnd.Pm().PaintIsCurrent(); },
                     kWaitMs);
  };
  ASSERT_TRUE(showAndWait(0));
  const size_t each = Stats().heldBytes;
  ASSERT_GT(each, 32u * 32u * 4u);
  const size_t budget = 3 * each + each / 2;
  CPaintManagerUI::SetPictureBudget(budget);
  ASSERT_TRUE(showAndWait(1));
  ASSERT_TRUE(showAndWait(2));
  EXPECT_EQ(Stats().pictures, 3u);

  // 0 is shown again (no decode), so 1 is now the least recently shown.
  size_t decodes = Stats().decodes;
  const size_t evictions = Stats().evictions;
  ASSERT_TRUE(showAndWait(0));
  EXPECT_EQ(Stats().decodes, decodes);
  ASSERT_TRUE(showAndWait(3));
  EXPECT_EQ(Stats().evictions, evictions + 1);
  decodes = Stats().decodes;
  ASSERT_TRUE(showAndWait(0));
  ASSERT_TRUE(showAndWait(2));
  EXPECT_EQ(Stats().decodes, decodes) << "pictures 0 and 2 stayed";
  ASSERT_TRUE(showAndWait(1));
  EXPECT_EQ(Stats().decodes, decodes + 1) << "picture 1 was dropped and comes back";

  for (size_t i = 4; i < files.size(); ++i) {
    ASSERT_TRUE(showAndWait(i));
    const auto s = Stats();
    EXPECT_LE(s.heldBytes, budget) << i;
    // Once painted, nothing else holds a dropped picture.
    EXPECT_LE(s.liveBytes, budget) << i;
    EXPECT_LE(s.pictures, 3u) << i;
  }
  EXPECT_GE(Stats().evictions, evictions + 9);
}

// A picture dropped from the store during a paint that draws it (here by
// the paint itself, as a worker's new picture would): the paint still holds
// it, its memory still counted, its pixels intact; once the paint is over
// nothing holds it.
class CEvictingCell : public CControlUI {
 public:
  std::wstring file;
  size_t heldDuring = 1, liveDuring = 0;
  uint32_t pixelAfter = 0;
  int paints = 0;
  void DoPaint(HDC hDC, const RECT& rcPaint) override {
    CControlUI::DoPaint(hDC, rcPaint);
    const TImageInfo* info = GetManager()->GetImageEx(file.c_str());
    if (!info || paints > 0) return;
    CPaintManagerUI::SetPictureBudget(1);  // drops every picture of the store
    const auto stats = CPaintManagerUI::GetPictureStats();
    heldDuring = stats.heldBytes;
    liveDuring = stats.liveBytes;
    pixelAfter = uitest::PixelAt(info->frames[0], 1, 1);
    CPaintManagerUI::SetPictureBudget(0);
    ++paints;
  }
};

TEST_F(PictureDecodeTest, APictureDroppedDuringAPaintIsHeldUntilItsEnd) {
  const std::wstring file = Picture("held.png", 0xFF204060u);
  CPictureWindow wnd(1);
  auto* cell = new CEvictingCell();
  cell->file = file;
  cell->SetFixedHeight(16);
  static_cast<CContainerUI*>(wnd.Pm().GetRoot())->Add(cell);
  wnd.Show(0, file);
  ASSERT_TRUE(PumpUntil([&] { return cell->paints > 0; }, kWaitMs));
  EXPECT_EQ(cell->heldDuring, 0u);
  EXPECT_GT(cell->liveDuring, 16u * 16u * 4u);
  EXPECT_EQ(cell->pixelAfter, 0xFF204060u);
  // Asked for again by the next paint, and held by the store alone.
  ASSERT_TRUE(PumpUntil([&] { return Settled() && wnd.CellColour(0) == 0xFF204060u; }, kWaitMs));
  EXPECT_EQ(Stats().liveBytes, Stats().heldBytes);
}

TEST_F(PictureDecodeTest, NoDecodingThreadStartsDuringExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(kAskAtExitRegistered, 0);
  const std::wstring file = Picture("exit.png", 0xFF306090u);
  EXPECT_EXIT(
      {
        // The store exists (its exit-time stop is registered) and has had
        // its workers running.
        CPictureWindow wnd(1);
        wnd.Show(0, file);
        PumpUntil([&] { return wnd.CellColour(0) == 0xFF306090u; }, kWaitMs);
        g_askAtExit = WideToUtf8(Picture("late.png", 0xFF102030u));
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

// Stopping the workers drops the pictures being decoded and those queued,
// and wakes every window that waited for one: each asks again and shows it.
// (The workers are held at the start of their decodes until a moment after
// the stop begins, which waits for them. Held until then, not for a time
// from their start: on a busy machine the third request may take longer to
// be queued than any such time.)
TEST_F(PictureDecodeTest, StoppingTheWorkersWakesEveryWindowThatWaited) {
  const std::wstring a = Picture("sa.png", 0xFF600001u), b = Picture("sb.png", 0xFF600002u),
                     c = Picture("sc.png", 0xFF600003u);
  CPictureWindow first(2), second(1);
  {
    CDecodeGate gate;
    first.Show(0, a);
    first.Show(1, b);
    ASSERT_TRUE(PumpUntil([&] { return gate.Entered() >= 2; }, kWaitMs));
    second.Show(0, c);
    ASSERT_TRUE(PumpUntil([&] { return Stats().pending >= 3; }, kWaitMs));
    gate.ReleaseAfter(500);
    CPaintManagerUI::StopPictureDecoding();
  }
  ASSERT_TRUE(PumpUntil(
      [&] {
        return first.CellColour(0) == 0xFF600001u && first.CellColour(1) == 0xFF600002u &&
               second.CellColour(0) == 0xFF600003u;
      },
      kWaitMs));
}

// Windows made while decodes finish: a worker that finishes a decode looks
// up the window to wake among all windows while this thread adds one. Each
// window is made right after the gate lets its decode go, so nothing orders
// the two but the lock of the window list; the race pass (ThreadSanitizer)
// reports a walk of the list without it. Elsewhere the pictures simply show.
TEST_F(PictureDecodeTest, WindowsMadeWhileDecodesFinishAreSafe) {
  CPictureWindow wnd(1);
  std::vector<std::unique_ptr<CPictureWindow>> made;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t colour = 0xFF300000u + i;
    const std::wstring file = Picture("w" + std::to_string(i) + ".png", colour);
    CDecodeGate gate;
    wnd.Show(0, file);
    // Painted while held: after the release this thread asks the store
    // nothing until the window is made.
    ASSERT_TRUE(
        PumpUntil([&] { return gate.Entered() == 1 && wnd.Pm().PaintIsCurrent(); }, kWaitMs));
    gate.Release();
    made.push_back(std::make_unique<CPictureWindow>(0));
    ASSERT_TRUE(PumpUntil([&] { return wnd.CellColour(0) == colour; }, kWaitMs)) << i;
    if (made.size() > 2) made.erase(made.begin());
  }
}

// A resource read that blocks (here: opening a named pipe nobody writes to
// yet, as a slow disk would) holds up no lookup of another thread: the
// window thread's resource path is answered while the read waits.
TEST_F(PictureDecodeTest, AReadThatWaitsHoldsUpNoLookup) {
  const std::string fifo = m_home.Path() + "/cache/slow.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<pid_t> readerTid{0};
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(syscall(SYS_gettid));
    std::string bytes;
    CPaintManagerUI::LoadResource(Utf8ToWide(fifo).c_str(), &bytes);
  });
  // The reader is in the open of the pipe, blocked until a writer comes.
  auto inOpen = [&] {
    if (!readerTid) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(readerTid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_openat;
  };
  ASSERT_TRUE(zavo_test::WaitUntil(inOpen, kWaitMs));
  std::atomic<bool> answered{false};
  std::thread lookup([&] {
    CPaintManagerUI::GetResourcePath();
    answered = true;
  });
  EXPECT_TRUE(zavo_test::WaitUntil([&] { return answered.load(); }, 10000));
  // A writer lets the read go on (and end: a pipe is not a file it reads).
  const int writer = open(fifo.c_str(), O_WRONLY);
  reader.join();
  lookup.join();
  if (writer >= 0) close(writer);
}

// A window closed while its pictures are decoded: nobody waits for them any
// more, so the decodes stop at their next charge (those in progress) or never
// start (those queued), and nothing is kept or remembered as refused; the
// manager that is gone is not touched.
TEST_F(PictureDecodeTest, AWindowClosedWithPicturesPendingDropsThem) {
  CDecodeGate gate;
  std::vector<std::wstring> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(Picture("c" + std::to_string(i) + ".png", 0xFF400000u + i));
  const auto before = Stats();
  {
    auto wnd = std::make_unique<CPictureWindow>(4);
    for (size_t i = 0; i < files.size(); ++i) wnd->Show(i, files[i]);
    ASSERT_TRUE(PumpUntil([&] { return gate.Entered() >= 1; }, kWaitMs));
    EXPECT_GE(Stats().pending, 1u);
  }
  // Managers made now may take the freed memory; none is woken in its place.
  CPictureWindow other(1);
  gate.Release();
  ASSERT_TRUE(PumpUntil(Settled, kWaitMs));
  EXPECT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
  EXPECT_EQ(Stats().pictures, before.pictures);
  EXPECT_EQ(Stats().refusals, before.refusals);
  EXPECT_EQ(Stats().heldBytes, before.heldBytes);
  // The pictures themselves are fine for whoever shows them next.
  other.Show(0, files[3]);
  ASSERT_TRUE(PumpUntil([&] { return other.CellColour(0) == 0xFF400003u; }, kWaitMs));
}

// A picture the decoder refuses is decoded once and remembered by its file's
// stamp: repaints do not decode it again; a file written again is retried.
TEST_F(PictureDecodeTest, ARefusedPictureIsDecodedOnce) {
  const std::string path = m_home.Path() + "/cache/bad.png";
  ASSERT_TRUE(uitest::WriteFile(path, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x')));
  const std::wstring file = Utf8ToWide(path);
  CPictureWindow wnd(1);
  const auto before = Stats();
  wnd.Show(0, file);
  ASSERT_TRUE(
      PumpUntil([&] { return Stats().refusals == before.refusals + 1 && Settled(); }, kWaitMs));
  for (int paint = 0; paint < 3; ++paint) {
    const int painted = wnd.Pm().GetPaintCount();
    wnd.Pm().Invalidate();
    ASSERT_TRUE(PumpUntil([&] { return wnd.Pm().GetPaintCount() > painted; }, kWaitMs));
    EXPECT_EQ(wnd.Pm().GetImage(file.c_str()), nullptr);
  }
  ASSERT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
  EXPECT_EQ(Stats().decodes, before.decodes + 1);
  EXPECT_EQ(Stats().refused, before.refused + 1);
  EXPECT_EQ(wnd.CellColour(0), 0xFF808080u);

  ASSERT_TRUE(uitest::WriteFile(path, uitest::MakePng(16, 16, 0xFFE0E000)));
  wnd.Pm().Invalidate();
  ASSERT_TRUE(PumpUntil([&] { return wnd.CellColour(0) == 0xFFE0E000u; }, kWaitMs));
  EXPECT_EQ(Stats().decodes, before.decodes + 2);
}

// A file replaced at run time (a new avatar) is read again after
// RemoveImage, by every window.
TEST_F(PictureDecodeTest, ARemovedPictureIsReadAgain) {
  const std::string path = m_home.Path() + "/cache/me.png";
  ASSERT_TRUE(uitest::WriteFile(path, uitest::MakePng(16, 16, 0xFF102030)));
  const std::wstring file = Utf8ToWide(path);
  CPictureWindow a(1), b(1);
  a.Show(0, file);
  b.Show(0, file);
  ASSERT_TRUE(PumpUntil(
      [&] { return a.CellColour(0) == 0xFF102030u && b.CellColour(0) == 0xFF102030u; }, kWaitMs));
  ASSERT_TRUE(uitest::WriteFile(path, uitest::MakePng(16, 16, 0xFF302010)));
  EXPECT_TRUE(a.Pm().RemoveImage(file.c_str()));
  a.Pm().Invalidate();
  b.Pm().Invalidate();
  ASSERT_TRUE(PumpUntil(
      [&] { return a.CellColour(0) == 0xFF302010u && b.CellColour(0) == 0xFF302010u; }, kWaitMs));
}

// An animated picture from outside starts playing once it has arrived,
// though it was told to play before it was there.
TEST_F(PictureDecodeTest, AGifButtonPlaysAPictureThatArrivesLater) {
  const std::string path = m_home.Path() + "/cache/medal.gif";
  ASSERT_TRUE(uitest::WriteFile(path, uitest::MakeGif(8, 8, {0xFF0000, 0x00FF00}, 5)));
  CDecodeGate gate;
  CPictureWindow wnd(1);
  CButtonGifUI* gif = wnd.AddGif(Utf8ToWide(path));
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  EXPECT_FALSE(gif->IsPlaying());
  gate.Release();
  ASSERT_TRUE(PumpUntil([&] { return gif->IsPlaying() && gif->GetFrameIndex() == 1; }, kWaitMs));
}

// What a picture request's answer saw: on which thread, and how often.
struct TAnswer {
  int calls = 0;
  bool ready = false;
  std::thread::id thread;
  std::function<void(bool)> Done() {
    return [this](bool r) {
      ++calls;
      ready = r;
      thread = std::this_thread::get_id();
    };
  }
};

// Code drawing a picture itself (GDI+ effects) asks for it: the decode runs
// on a worker while the asking thread goes on with its messages, and the
// answer comes on the asking thread, never inside the request itself. The
// decoded picture is held for the asker while the request lives.
TEST_F(PictureDecodeTest, ARequestIsAnsweredOnTheAskingThreadAfterAWorkerDecoded) {
  const std::wstring file = Picture("gift.png", 0xFF20A040, 12);
  CDecodeGate gate;
  CPictureWindow wnd(1);
  const size_t decodes = Stats().decodes;
  TAnswer answer;
  CPictureRequest request(file.c_str(), answer.Done());
  EXPECT_FALSE(request.Empty());
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  PostMessageW(wnd.Hwnd(), kPing, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return wnd.pings == 1; }, kWaitMs));
  EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(CPaintManagerUI::FindDecodedPicture(file.c_str()), nullptr);

  gate.Release();
  ASSERT_TRUE(PumpUntil([&] { return answer.calls == 1; }, kWaitMs));
  EXPECT_TRUE(answer.ready);
  EXPECT_EQ(answer.thread, std::this_thread::get_id());
  const auto threads = gate.Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  EXPECT_EQ(Stats().decodes, decodes + 1);
  std::shared_ptr<const TImageInfo> info = CPaintManagerUI::FindDecodedPicture(file.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->nX, 12);

  // Asked again when it is ready: answered from the loop all the same.
  TAnswer again;
  CPictureRequest second(file.c_str(), again.Done());
  EXPECT_EQ(again.calls, 0);
  ASSERT_TRUE(PumpUntil([&] { return again.calls == 1; }, kWaitMs));
  EXPECT_TRUE(again.ready);
  EXPECT_EQ(Stats().decodes, decodes + 1);

  // The store may drop it (budget), but not while a request holds it.
  info.reset();
  CPaintManagerUI::SetPictureBudget(1);
  EXPECT_EQ(Stats().pictures, 0u);
  EXPECT_NE(CPaintManagerUI::FindDecodedPicture(file.c_str()), nullptr);
  request = CPictureRequest();
  second = CPictureRequest();
  EXPECT_EQ(CPaintManagerUI::FindDecodedPicture(file.c_str()), nullptr);
  EXPECT_EQ(Stats().liveBytes, 0u);
  EXPECT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(again.calls, 1);
}

// A refused or missing picture is answered too, with false; a request
// dropped before its answer is never answered, and its decode stops.
TEST_F(PictureDecodeTest, RefusedMissingAndDroppedRequests) {
  const std::string bad = m_home.Path() + "/cache/bad-gift.png";
  ASSERT_TRUE(uitest::WriteFile(bad, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x')));
  TAnswer refused, missing;
  CPictureRequest a(Utf8ToWide(bad).c_str(), refused.Done());
  CPictureRequest b((Utf8ToWide(m_home.Path()) + L"/cache/none.png").c_str(), missing.Done());
  ASSERT_TRUE(PumpUntil([&] { return refused.calls == 1 && missing.calls == 1; }, kWaitMs));
  EXPECT_FALSE(refused.ready);
  EXPECT_FALSE(missing.ready);

  const std::wstring file = Picture("late.png", 0xFF305070);
  TAnswer dropped;
  CDecodeGate gate;
  auto request = std::make_unique<CPictureRequest>(file.c_str(), dropped.Done());
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  request.reset();
  gate.Release();
  ASSERT_TRUE(PumpUntil(Settled, kWaitMs));
  EXPECT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
  EXPECT_EQ(dropped.calls, 0);
  // Nobody waited for it any more: its decode stopped and nothing was kept,
  // not even a refusal. Whoever asks next has it decoded.
  EXPECT_EQ(CPaintManagerUI::FindDecodedPicture(file.c_str()), nullptr);
  TAnswer next;
  CPictureRequest again(file.c_str(), next.Done());
  ASSERT_TRUE(PumpUntil([&] { return next.calls == 1; }, kWaitMs));
  EXPECT_TRUE(next.ready);
  EXPECT_NE(CPaintManagerUI::FindDecodedPicture(file.c_str()), nullptr);
}

// One who waits for a picture: a window showing it, or a request for it.
class CAsker {
 public:
  CAsker(bool window, const std::wstring& file) {
    if (window) {
      m_wnd = std::make_unique<CPictureWindow>(1);
      m_wnd->Show(0, file);
    } else {
      m_request = std::make_unique<CPictureRequest>(file.c_str(), m_answer.Done());
    }
  }
  // Its ask has reached the store (a window painted, a request's notice
  // handled).
  bool WaitAsked() {
    if (m_wnd) return PumpUntil([&] { return m_wnd->Pm().PaintIsCurrent(); }, kWaitMs);
    return zavo_test::PumpUntilIdle(kWaitMs);
  }
  bool Has(uint32_t argb) {
    if (m_wnd) return m_wnd->CellColour(0) == argb && m_wnd->Pm().PaintIsCurrent();
    return m_answer.calls == 1 && m_answer.ready;
  }
  int Answers() const { return m_answer.calls; }

 private:
  std::unique_ptr<CPictureWindow> m_wnd;
  TAnswer m_answer;
  std::unique_ptr<CPictureRequest> m_request;
};

// Several wait for one decode and all but one go before it starts: the one
// left still waits, so the decode goes on and it gets the picture from that
// one decode (read once: the gate counts the reads). Only the last one's
// going gives a decode up.
TEST_F(PictureDecodeTest, ADecodeIsGivenUpOnlyWhenItsLastAskerGoes) {
  const struct {
    const char* name;
    std::vector<bool> windows;  // who asks, in order; the last one stays
  } cases[] = {
      {"two windows", {true, true}},
      {"a window, then a request", {true, false}},
      {"a request, then a window", {false, true}},
      {"two requests", {false, false}},
      {"three windows", {true, true, true}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t colour = 0xFF106000u + static_cast<uint32_t>(n);
    const std::wstring file = Picture("shared" + std::to_string(n++) + ".png", colour);
    CDecodeGate gate;
    const size_t decodes = Stats().decodes;
    std::vector<std::unique_ptr<CAsker>> askers;
    for (bool window : c.windows) {
      askers.push_back(std::make_unique<CAsker>(window, file));
      ASSERT_TRUE(askers.back()->WaitAsked());
      if (askers.size() == 1) {
        ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
      }
    }
    // All but the last go while the decode is held at its start.
    askers.erase(askers.begin(), askers.end() - 1);
    gate.Release();
    ASSERT_TRUE(PumpUntil([&] { return askers.back()->Has(colour); }, kWaitMs));
    ASSERT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
    EXPECT_EQ(gate.Entered(), 1u);
    EXPECT_EQ(Stats().decodes, decodes + 1);
    EXPECT_LE(askers.back()->Answers(), 1);
  }
}

// Holds the decodes that hold the long lane where they took it, until the
// test lets them go; those put off pass. Records every decode that turned
// long and the most that held the lane at once while held here.
class CLongLaneGate {
 public:
  struct TArrival {
    std::wstring name;
    bool holds;
  };
  CLongLaneGate() : m_state(std::make_shared<TState>()) {
    std::shared_ptr<TState> state = m_state;
    UiSetPictureLongHook(
        [state](const std::wstring& name, bool holds) { state->Arrive(name, holds); });
  }
  ~CLongLaneGate() {
    Release();
    UiSetPictureLongHook(nullptr);
  }
  CLongLaneGate(const CLongLaneGate&) = delete;
  CLongLaneGate& operator=(const CLongLaneGate&) = delete;
  void Release() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->open = true;
    m_state->cv.notify_all();
  }
  std::vector<TArrival> Arrivals() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->arrivals;
  }
  size_t MostHoldingAtOnce() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->most;
  }

 private:
  struct TState {
    void Arrive(const std::wstring& name, bool holds) {
      std::unique_lock<std::mutex> guard(lock);
      arrivals.push_back({name, holds});
      if (!holds) return;
      most = std::max(most, ++holding);
      cv.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return open; });
      --holding;
    }
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    std::vector<TArrival> arrivals;
    size_t holding = 0;
    size_t most = 0;
  };
  std::shared_ptr<TState> m_state;
};

// Two costly pictures (interlaced 1024 x 1024 PNGs: their rows, charged in
// one charge after the header, are past the long mark) decoded at once, let
// go together from the start of their decodes: both turn long while the
// first to do so still holds the lane, so the other is put off, and read
// again once the lane is free. Never do two decodes hold the lane at once.
TEST_F(PictureDecodeTest, CostlyDecodesTakeTheOneLongLaneInTurn) {
  std::vector<std::wstring> files;
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    picturecraft::TPngSpec spec;
    spec.w = spec.h = 1024;
    spec.colorType = 3;
    spec.interlaced = true;
    spec.seed = seed;
    const std::string path = m_home.Path() + "/cache/costly" + std::to_string(seed) + ".png";
    ASSERT_TRUE(uitest::WriteFile(path, picturecraft::WritePng(spec)));
    files.push_back(Utf8ToWide(path));
  }
  CDecodeGate gate;
  CLongLaneGate lane;
  TAnswer answers[2];
  CPictureRequest first(files[0].c_str(), answers[0].Done());
  CPictureRequest second(files[1].c_str(), answers[1].Done());
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 2; }, kWaitMs));
  gate.Release();
  ASSERT_TRUE(PumpUntil([&] { return lane.Arrivals().size() == 2; }, kWaitMs));
  const auto arrivals = lane.Arrivals();
  EXPECT_EQ(lane.MostHoldingAtOnce(), 1u);
  EXPECT_NE(arrivals[0].holds, arrivals[1].holds);
  const std::wstring putOff = arrivals[0].holds ? arrivals[1].name : arrivals[0].name;

  lane.Release();
  ASSERT_TRUE(PumpUntil([&] { return answers[0].calls == 1 && answers[1].calls == 1; }, kWaitMs));
  EXPECT_TRUE(answers[0].ready);
  EXPECT_TRUE(answers[1].ready);
  // The put-off decode was read again, and ran holding the lane.
  const auto names = gate.Names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], putOff);
  const auto after = lane.Arrivals();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].name, putOff);
  EXPECT_TRUE(after[2].holds);
  EXPECT_EQ(lane.MostHoldingAtOnce(), 1u);
}

}  // namespace
