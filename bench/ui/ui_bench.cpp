// What a paint costs for outside input on the window thread: the end
// ellipsis of a single-line text of n letters with Pango (a user's name of
// any length from the chat server), and decoding a picture of the largest
// size the kit accepts (paid once: the picture is cached, a refusal too).
// And what rows of a long list cost per row (a room's user list): naming a
// control, adding a row at its place, removing one, and destroying the
// window with all of them; the cost per row should not grow with the rows.
// Selecting an option of a group in such a window should not grow either,
// nor with the size of its group (a gift panel of n option tiles).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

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

#define ROWS_BENCHMARK(fn) \
  BENCHMARK(fn)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)
ROWS_BENCHMARK(BM_RowsName);
ROWS_BENCHMARK(BM_RowsAdd);
ROWS_BENCHMARK(BM_RowsRemove);
ROWS_BENCHMARK(BM_RowsDestroyWindow);
ROWS_BENCHMARK(BM_OptionSelect);

}  // namespace

BENCHMARK_MAIN();
