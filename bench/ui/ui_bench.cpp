// What a paint costs for outside input on the window thread: the end
// ellipsis of a single-line text of n letters with Pango (a user's name of
// any length from the chat server), and decoding a picture of the largest
// size the kit accepts (paid once: the picture is cached, a refusal too).
// And what rows of a long list cost per row (a room's user list): naming a
// control, adding a row at its place, removing one, and destroying the
// window with all of them; the cost per row should not grow with the rows.
// Selecting an option of a group in such a window should not grow either,
// nor with the size of its group (a gift panel of n option tiles).
// And what a window of animated rows costs while nobody touches it (a core's
// share, in a scrolled list where a few rows show), and what a row's timer
// costs to set, kill, and destroy with its window. And what a move of a
// dragged scroll thumb costs in a virtual list of n items.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UIlib.h"

using namespace DuiLib;

namespace {

void BM_EndEllipsis(benchmark::State& state) {
  CPaintManagerUI pm;
  pm.AddFont(0, L"Sans", 12, false, false, false, true);
  const std::wstring name(static_cast<size_t>(state.range(0)), L'n');
  for (auto _ : state) {
    auto lines = CRenderEngine::WrapText(&pm, name, -1, 120, DT_SINGLELINE | DT_END_ELLIPSIS);
    benchmark::DoNotOptimize(lines);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EndEllipsis)
    ->RangeMultiplier(4)
    ->Range(250, 64000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void PutBigEndian32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

std::string Chunk(const char* type, const std::string& data) {
  std::string out;
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
  return out;
}

// An RGBA PNG of w x h with noisy rows (little to compress, as a photo).
std::string NoisyPng(uint32_t w, uint32_t h) {
  std::string ihdr;
  PutBigEndian32(ihdr, w);
  PutBigEndian32(ihdr, h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  std::string raw;
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < w * 4; ++x) {
      seed = seed * 1103515245u + 12345u;
      raw += static_cast<char>(seed >> 24);
    }
  }
  uLongf size = compressBound(raw.size());
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&idat[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 6);
  idat.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) +
         Chunk("IEND", "");
}

void BM_DecodeLargestPng(benchmark::State& state) {
  const std::string dir = "/tmp/zavo-ui-bench-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/largest.png";
  const std::string png = NoisyPng(1024, 1024);
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(png.data(), 1, png.size(), f);
  fclose(f);
  const std::wstring name = Utf8ToWide(path);
  for (auto _ : state) {
    CPaintManagerUI pm;
    benchmark::DoNotOptimize(pm.GetImage(name.c_str()));
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_DecodeLargestPng)->Unit(benchmark::kMillisecond);

// A row as the user list makes it: a list element holding a dozen named
// controls (the same names in every row), some with tooltips.
const wchar_t kRowSkin[] =
    L"<ListContainerElement height=\"32\" inset=\"6,0,4,0\">"
    L"<HorizontalLayout childpadding=\"4\">"
    L"<VerticalLayout name=\"vertical_name\" width=\"244\">"
    L"<Label name=\"nickname_lab\" height=\"30\" endellipsis=\"true\"/>"
    L"<ButtonGif name=\"prenum_gif\" height=\"14\" visible=\"false\"/>"
    L"</VerticalLayout>"
    L"<Control name=\"medal_ctl1\" width=\"20\" height=\"16\" visible=\"false\"/>"
    L"<Control name=\"medal_ctl2\" width=\"20\" height=\"16\" visible=\"false\"/>"
    L"<Control name=\"medal_ctl3\" width=\"20\" height=\"16\" visible=\"false\"/>"
    L"<Control name=\"vip_ctl\" width=\"20\" height=\"16\" tooltip=\"vip\"/>"
    L"<Control name=\"proxy_ctl\" width=\"20\" height=\"16\" visible=\"false\"/>"
    L"<Control name=\"manager_ctl\" width=\"20\" height=\"16\" tooltip=\"admin\"/>"
    L"<Control name=\"artistlev_ctl\" width=\"20\" height=\"16\" visible=\"false\"/>"
    L"<Control name=\"wealthlev_ctl\" width=\"20\" height=\"16\"/>"
    L"</HorizontalLayout>"
    L"</ListContainerElement>";

// A headless window with a list of n rows, each added at a random place as
// viewers are sorted in.
struct TRowWindow {
  std::unique_ptr<CPaintManagerUI> pm{new CPaintManagerUI()};
  CListUI* list = new CListUI();
  CDialogBuilder builder;
  std::vector<CControlUI*> rows;
  std::mt19937 random{42};

  TRowWindow() {
    pm->SetClientSize(280, 600);
    auto* root = new CVerticalLayoutUI();
    root->Add(list);
    pm->AttachDialog(root);
    builder.Create(kRowSkin, nullptr, nullptr, pm.get());  // parsed once, as a template
  }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) {
      CControlUI* row = builder.Create(nullptr, pm.get());
      const int count = list->GetCount();
      list->AddAt(row, count ? static_cast<int>(random() % (count + 1)) : 0);
      row->SetTag(static_cast<UINT_PTR>(i));
      pm->FindSubControlByName(row, L"nickname_lab")->SetText(L"viewer");
      rows.push_back(row);
    }
    pm->UpdateLayout();
  }
};

// Seconds per row (shown with a unit prefix: u is a microsecond).
void PerRow(benchmark::State& state) {
  state.counters["per_row"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RowsAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* w = new TRowWindow();
    state.ResumeTiming();
    w->AddRows(n);
    state.PauseTiming();
    delete w;
    state.ResumeTiming();
  }
  PerRow(state);
}

// Renames one control of each row (and back): what a row's sub-control
// costs the window's name bookkeeping.
void BM_RowsName(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TRowWindow w;
  w.AddRows(n);
  for (auto _ : state) {
    for (CControlUI* row : w.rows) {
      CControlUI* nick = w.pm->FindSubControlByName(row, L"nickname_lab");
      nick->SetName(L"renamed");
      nick->SetName(L"nickname_lab");
    }
  }
  PerRow(state);
}

void BM_RowsRemove(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* w = new TRowWindow();
    w->AddRows(n);
    std::shuffle(w->rows.begin(), w->rows.end(), w->random);
    state.ResumeTiming();
    for (CControlUI* row : w->rows) w->list->Remove(row);
    w->pm->ReapDelayedCleanup();
    w->pm->UpdateLayout();
    state.PauseTiming();
    delete w;
    state.ResumeTiming();
  }
  PerRow(state);
}

void BM_RowsDestroyWindow(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* w = new TRowWindow();
    w->AddRows(n);
    state.ResumeTiming();
    delete w;
  }
  PerRow(state);
}

// Selecting tab captions (options of one group of four) in a window that
// also holds the list's n rows; seconds per selection.
void BM_OptionSelect(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TRowWindow w;
  w.AddRows(n);
  auto* bar = new CHorizontalLayoutUI();
  static_cast<CContainerUI*>(w.list->GetParent())->Add(bar);
  std::vector<COptionUI*> tabs;
  for (int i = 0; i < 4; ++i) {
    tabs.push_back(new COptionUI());
    tabs.back()->SetGroup(L"tabs");
    bar->Add(tabs.back());
  }
  for (auto _ : state)
    for (COptionUI* tab : tabs) tab->Selected(true);
  state.counters["per_select"] = benchmark::Counter(
      static_cast<double>(tabs.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Selecting options of one group of n tiles, a row of ten tiles per line
// of a panel; seconds per selection.
void BM_OptionGroupSelect(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CPaintManagerUI pm;
  auto* panel = new CVerticalLayoutUI();
  pm.AttachDialog(panel);
  std::vector<COptionUI*> tiles;
  CHorizontalLayoutUI* line = nullptr;
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 0) {
      line = new CHorizontalLayoutUI();
      panel->Add(line);
    }
    tiles.push_back(new COptionUI());
    tiles.back()->SetGroup(L"gifts");
    line->Add(tiles.back());
  }
  std::mt19937 random{42};
  std::vector<COptionUI*> picks;
  for (int i = 0; i < 64; ++i) picks.push_back(tiles[random() % tiles.size()]);
  for (auto _ : state)
    for (COptionUI* tile : picks) tile->Selected(true);
  state.counters["per_select"] = benchmark::Counter(
      static_cast<double>(picks.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OptionGroupSelect)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A two-frame 16 x 16 GIF, each frame shown 100 ms, as the rows' number
// icons; `shade` makes distinct pictures.
std::string TwoFrameGif(int shade) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int len) {
        static_cast<std::string*>(g->UserData)
            ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        return len;
      },
      &err);
  if (!gif) return out;
  ColorMapObject* map = GifMakeMapObject(2, nullptr);
  map->Colors[0] = GifColorType{static_cast<GifByteType>(shade & 0xFF), 0x40, 0x40};
  map->Colors[1] = GifColorType{0x40, static_cast<GifByteType>((shade >> 8) & 0xFF), 0xC0};
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 16, 16, 2, 0, map);
  for (int frame = 0; frame < 2; ++frame) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = 10;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    EGifPutImageDesc(gif, 0, 0, 16, 16, false, nullptr);
    std::vector<GifPixelType> line(16, static_cast<GifPixelType>(frame));
    for (int y = 0; y < 16; ++y) EGifPutLine(gif, line.data(), 16);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// A folder of pictures for the kit's resource path, removed again.
struct TPictureFolder {
  std::string dir = "/tmp/zavo-ui-bench-gif-" + std::to_string(getpid());
  int count = 0;
  explicit TPictureFolder(int pictures) : count(pictures) {
    mkdir(dir.c_str(), 0700);
    for (int i = 0; i < pictures; ++i) {
      const std::string gif = TwoFrameGif(i);
      FILE* f = fopen((dir + "/" + Name(i)).c_str(), "wb");
      fwrite(gif.data(), 1, gif.size(), f);
      fclose(f);
    }
    CPaintManagerUI::SetResourcePath(Utf8ToWide(dir).c_str());
  }
  ~TPictureFolder() {
    for (int i = 0; i < count; ++i) unlink((dir + "/" + Name(i)).c_str());
    rmdir(dir.c_str());
  }
  // As the skin's pictures are named: read at once when set.
  std::string Name(int i) const { return "n" + std::to_string(i) + ".gif"; }
};

CPaintManagerUI* g_shownPm = nullptr;

LRESULT CALLBACK ShownWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (g_shownPm && g_shownPm->MessageHandler(msg, wParam, lParam, result)) return result;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A shown window whose paint manager takes its messages: paints and timers
// go through the message loop as in the product.
struct TShownWindow {
  HWND hwnd = nullptr;
  std::unique_ptr<CPaintManagerUI> pm{new CPaintManagerUI()};

  TShownWindow() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ShownWindowProc;
      wc.lpszClassName = L"UiBenchShown";
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    g_shownPm = pm.get();
    hwnd = CreateWindowExW(0, L"UiBenchShown", L"", WS_POPUP, 0, 0, 280, 600, nullptr, nullptr,
                           nullptr, nullptr);
    pm->Init(hwnd);
  }
  ~TShownWindow() {
    pm.reset();
    g_shownPm = nullptr;
    DestroyWindow(hwnd);
  }
  // Runs the message loop for `ms` of real time; returns the process's CPU
  // seconds meanwhile.
  double Run(int ms) {
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    // The loop's own wake-up, so that an idle window ends its run too.
    const UINT_PTR tick = SetTimer(nullptr, 0, 50, nullptr);
    MSG msg;
    while (static_cast<int>(end - GetTickCount()) > 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    KillTimer(nullptr, tick);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    return double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
  }
};

// A list of n rows, each with a playing two-frame GIF (none, one picture
// shared by all rows, or a picture of its own), scrolled to its middle;
// the share of a core the idle window takes over two seconds.
void BM_IdleGifRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));  // 0 none, 1 shared, 2 distinct
  TPictureFolder pictures(kind == 0 ? 0 : kind == 1 ? 1 : n);
  double share = 0;
  int ticking = 0;
  for (auto _ : state) {
    TShownWindow w;
    std::vector<CButtonGifUI*> gifs;
    auto* list = new CListUI();
    w.pm->AttachDialog(list);
    for (int i = 0; i < n; ++i) {
      auto* row = new CListContainerElementUI();
      row->SetFixedHeight(32);
      auto* label = new CLabelUI();
      label->SetText(L"viewer");
      row->Add(label);
      if (kind != 0) {
        auto* gif = new CButtonGifUI();
        gif->SetFixedWidth(16);
        row->Add(gif);
        gif->SetNormalGifFile(Utf8ToWide(pictures.Name(kind == 1 ? 0 : i)).c_str());
        gif->PlayGif(true);
        gifs.push_back(gif);
      }
      list->Add(row);
    }
    ShowWindow(w.hwnd, SW_SHOWNA);
    w.Run(300);  // laid out, painted, the first frames
    list->SetScrollPos(SIZE{0, 32 * n / 2});
    w.Run(300);
    share = w.Run(2000) / 2.0;
    ticking = 0;
    for (CButtonGifUI* gif : gifs) ticking += w.pm->HasTimer(gif, CButtonGifUI::GIF_TIMER_ID);
  }
  state.counters["core_share"] = share;
  state.counters["ticking"] = ticking;  // pictures whose frame timer runs
}
BENCHMARK(BM_IdleGifRows)
    ->ArgsProduct({{1000, 20000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A window of n rows, each holding a timer as an animated row does: setting
// them, killing them, and destroying the window with all of them set.
void BM_RowTimers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int step = static_cast<int>(state.range(1));  // 0 set, 1 kill, 2 destroy
  std::mt19937 random(7);
  for (auto _ : state) {
    state.PauseTiming();
    auto* w = new TShownWindow();
    auto* list = new CListUI();
    w->pm->AttachDialog(list);
    std::vector<CControlUI*> rows;
    for (int i = 0; i < n; ++i) {
      rows.push_back(new CListContainerElementUI());
      list->Add(rows.back());
    }
    std::shuffle(rows.begin(), rows.end(), random);
    if (step != 0)
      for (CControlUI* row : rows) w->pm->SetTimer(row, 1, 60000);
    std::shuffle(rows.begin(), rows.end(), random);
    state.ResumeTiming();
    if (step == 0)
      for (CControlUI* row : rows) w->pm->SetTimer(row, 1, 60000);
    else if (step == 1)
      for (CControlUI* row : rows) w->pm->KillTimer(row, 1);
    if (step == 2) {
      delete w;
    } else {
      state.PauseTiming();
      delete w;
      state.ResumeTiming();
    }
  }
  PerRow(state);
}
BENCHMARK(BM_RowTimers)->ArgsProduct({{1000, 10000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// A virtual list of n items, its thumb held and moved from one end of the
// bar to the other on every move, each move painted: what a move costs
// should not grow with the items (the rows in view are built, no walk over
// the items).
class CBenchItems : public CUniformListSource {
 public:
  explicit CBenchItems(int n) : CUniformListSource(32), m_n(n) {}
  int ItemCount() const override { return m_n; }
  uint64_t ItemKey(int index) const override { return static_cast<uint64_t>(index) + 1; }
  int IndexOfKey(uint64_t key) const override {
    return key >= 1 && key <= static_cast<uint64_t>(m_n) ? static_cast<int>(key - 1) : -1;
  }
  CControlUI* MakeRow(int) override {
    auto* row = new CListLabelElementUI();
    row->SetText(L"viewer");
    return row;
  }

 private:
  int m_n;
};

void BM_ThumbDrag(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CBenchItems items(n);
  TShownWindow w;
  auto* list = new CVirtualListUI();
  w.pm->AttachDialog(list);
  list->SetSource(&items);
  w.pm->Paint();
  CScrollBarUI* bar = list->GetVerticalScrollBar();
  const RECT thumb = bar->GetThumbRect();
  const int x = (thumb.left + thumb.right) / 2;
  const int top = thumb.top + 1;
  const int bottom = bar->GetPos().bottom + 10;
  SendMessageW(w.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, top));
  bool down = true;
  for (auto _ : state) {
    SendMessageW(w.hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, down ? bottom : top));
    w.pm->Paint();
    down = !down;
  }
  SendMessageW(w.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, top));
  state.counters["rows"] = list->BuiltRowCount();
}
BENCHMARK(BM_ThumbDrag)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

#define ROWS_BENCHMARK(fn) \
  BENCHMARK(fn)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)
ROWS_BENCHMARK(BM_RowsName);
ROWS_BENCHMARK(BM_RowsAdd);
ROWS_BENCHMARK(BM_RowsRemove);
ROWS_BENCHMARK(BM_RowsDestroyWindow);
ROWS_BENCHMARK(BM_OptionSelect);

}  // namespace

BENCHMARK_MAIN();
