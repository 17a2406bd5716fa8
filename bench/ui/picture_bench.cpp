// CPU per picture decode (UiDecodeImage, as the picture workers call it) of
// the worst picture the kit accepts in each format beside a plain picture of
// the same size, and of the costliest ones it refuses (what a refusal costs
// before it stops). Each line also shows the work the decoder counted
// (units) and ns per unit, the exchange rate behind the default budget.
// Where the kit used to call a library that the same file costs far more in
// (Cairo's PNG reader for text chunks and for image data after the last row,
// giflib's line decoder for clear codes), that is measured too, on a smaller
// file; so is a gift movie's picture, now decoded by the kit too. Last, the
// memory of the process while the picture store decodes many large pictures
// asked for at once (in a process of its own, for its peak).
//   build/bench/ui/picture_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gif_lib.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UIlib.h"
#include "moviepicture.h"
#include "picture_craft.h"
#include "ui/UIImageDecode.h"

extern char** environ;

using namespace DuiLib;
namespace pc = picturecraft;

namespace {

const unsigned long long kBudget = TImageDecodeWork::kDefaultBudget;
// What an empty PNG chunk (12 bytes, 2 reads) and a JPEG marker (a report)
// cost.
const double kChunkUnits = 12 + 2 * kDecoderCallUnits;
const double kMarkerUnits = kDecoderCallUnits;

void Decode(benchmark::State& state, const std::string& bytes, bool expectDecoded) {
  TImageDecodeWork work;
  bool decoded = false;
  for (auto _ : state) {
    std::unique_ptr<TImageInfo> info = UiDecodeImage(bytes, 0, &work);
    decoded = info != nullptr;
    benchmark::DoNotOptimize(info);
  }
  if (decoded != expectDecoded) {
    static std::string error;
    error = decoded ? "decoded, expected a refusal"
                    : std::string("refused: ") + ImageRefusalName(work.refusal);
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["units_M"] = static_cast<double>(work.spent) / 1e6;
  state.counters["ns_per_unit"] = benchmark::Counter(
      static_cast<double>(work.spent) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(decoded ? "decoded" : ImageRefusalName(work.refusal));
}

// ------------------------------------------------------------------- PNG --

const std::string& NoisyPng() {
  static const std::string png = [] {
    pc::TPngSpec spec;
    spec.w = spec.h = 1024;
    return pc::WritePng(spec);
  }();
  return png;
}

// 16-bit RGBA, interlaced: the most pixel work a PNG of the largest size has.
const std::string& HeaviestPng() {
  static const std::string png = [] {
    pc::TPngSpec spec;
    spec.w = spec.h = 1024;
    spec.depth = 16;
    spec.interlaced = true;
    return pc::WritePng(spec);
  }();
  return png;
}

// A 1 x 1 PNG of text chunks up to the budget: ~60 MB of chunks that would
// inflate to ~60 GB.
const std::string& TextPng() {
  static const std::string png = [] {
    pc::TPngSpec spec;
    spec.w = spec.h = 1;
    const std::string plain = pc::WritePng(spec);
    const std::string pair = pc::TextBombChunks(1, 4u << 20);
    // libpng skips a chunk in reads of 1 KB: each a call charged.
    const size_t pairs = static_cast<size_t>(0.97 * kBudget / pair.size());
    std::string chunks;
    chunks.reserve(pairs * pair.size());
    for (size_t i = 0; i < pairs; ++i) chunks += pair;
    return pc::InsertAfterIhdr(plain, chunks);
  }();
  return png;
}

// The same kind, small enough for Cairo: 40 chunks of 4 MB each (160 MB).
const std::string& SmallTextPng() {
  static const std::string png = [] {
    pc::TPngSpec spec;
    spec.w = spec.h = 1;
    return pc::InsertAfterIhdr(pc::WritePng(spec), pc::TextBombChunks(20, 4u << 20));
  }();
  return png;
}

void BM_PngPlain1024(benchmark::State& s) { Decode(s, NoisyPng(), true); }
void BM_PngInterlaced16bit1024(benchmark::State& s) { Decode(s, HeaviestPng(), true); }
void BM_PngTextChunksToBudget(benchmark::State& s) { Decode(s, TextPng(), true); }
void BM_PngTextChunks160MB(benchmark::State& s) { Decode(s, SmallTextPng(), true); }

struct TCursor {
  const std::string* bytes;
  size_t pos;
};

void CairoDecode(benchmark::State& state, const std::string& png) {
  for (auto _ : state) {
    TCursor cur{&png, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
          auto* c = static_cast<TCursor*>(closure);
          if (length > c->bytes->size() - c->pos) return CAIRO_STATUS_READ_ERROR;
          memcpy(out, c->bytes->data() + c->pos, length);
          c->pos += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &cur);
    benchmark::DoNotOptimize(s);
    cairo_surface_destroy(s);
  }
  state.SetLabel("Cairo's reader, as before");
}
void BM_PngPlain1024_Cairo(benchmark::State& s) { CairoDecode(s, NoisyPng()); }
void BM_PngInterlaced16bit1024_Cairo(benchmark::State& s) { CairoDecode(s, HeaviestPng()); }
void BM_PngTextChunks160MB_Cairo(benchmark::State& s) { CairoDecode(s, SmallTextPng()); }

// Empty chunks of an unknown kind, 12 bytes each, up to the budget.
void BM_PngEmptyChunksToBudget(benchmark::State& s) {
  static const std::string png = [] {
    pc::TPngSpec spec;
    spec.w = spec.h = 1;
    const std::string plain = pc::WritePng(spec);
    const std::string chunk = pc::PngChunk("prVt", "");
    std::string chunks;
    const size_t n = static_cast<size_t>(0.995 * kBudget / kChunkUnits);
    chunks.reserve(n * chunk.size());
    for (size_t i = 0; i < n; ++i) chunks += chunk;
    return pc::InsertAfterIhdr(plain, chunks);
  }();
  Decode(s, png, true);
}

// A valid 1 x 1 PNG of 1 MB whose zlib stream goes on after its row with a
// gigabyte of zeros: the kit stops after the row, Cairo's reader (and libpng
// left to itself) inflates all of it.
const std::string& TrailingDataPng() {
  static const std::string png = pc::TrailingDataPng(1, 2, 3, 255, 1000u << 20);
  return png;
}
void BM_PngTrailingData1MB(benchmark::State& s) { Decode(s, TrailingDataPng(), true); }
void BM_PngTrailingData1MB_Cairo(benchmark::State& s) { CairoDecode(s, TrailingDataPng()); }

// A gift movie's picture: 1 x 1 with 500 text chunks that inflate to 1 MB
// each, through the player's decode (the kit's decoder) and through Cairo's
// reader, which the player used before.
const std::string& MovieTextPng() {
  static const std::string png = [] {
    pc::TPngSpec spec;
    spec.w = spec.h = 1;
    return pc::InsertAfterIhdr(pc::WritePng(spec), pc::TextBombChunks(250, 1u << 20));
  }();
  return png;
}
void BM_MoviePicture500TextChunks(benchmark::State& state) {
  for (auto _ : state) {
    cairo_surface_t* image = flash::picture::DecodePng(MovieTextPng());
    if (!image) {
      state.SkipWithError("refused");
      return;
    }
    cairo_surface_destroy(image);
  }
  state.counters["MB"] = static_cast<double>(MovieTextPng().size()) / 1e6;
  state.SetLabel("the player's decode");
}
void BM_MoviePicture500TextChunks_Cairo(benchmark::State& s) { CairoDecode(s, MovieTextPng()); }

BENCHMARK(BM_PngPlain1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEmptyChunksToBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngPlain1024_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngInterlaced16bit1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngInterlaced16bit1024_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngTextChunksToBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngTextChunks160MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngTextChunks160MB_Cairo)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PngTrailingData1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngTrailingData1MB_Cairo)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MoviePicture500TextChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoviePicture500TextChunks_Cairo)->Unit(benchmark::kMillisecond)->Iterations(1);

// ------------------------------------------------------------------ JPEG --

std::string Jpeg1024(bool progressive, size_t scans) {
  pc::TJpegSpec spec;
  spec.w = spec.h = 1024;
  spec.progressive = progressive;
  if (scans) spec.script = pc::LongestScript(3, scans);
  return pc::WriteJpeg(spec);
}

// The most scans of libjpeg's longest script (a scan for each bit of each
// coefficient) a 1024 x 1024 JPEG may have within the budget, found by
// trying: all 100 the scan bound lets through, now that each scan costs
// what it decodes.
const std::string& MostScansAccepted() {
  static const std::string jpeg = [] {
    size_t lo = 10, hi = kMaxJpegScans;
    std::string best = Jpeg1024(false, lo);
    while (lo < hi) {
      const size_t mid = (lo + hi + 1) / 2;
      std::string candidate = Jpeg1024(false, mid);
      if (UiDecodeImage(candidate, 0)) {
        lo = mid;
        best = std::move(candidate);
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }();
  return jpeg;
}

// The largest square JPEG whose 100 scans fit the budget.
const std::string& HundredScansAccepted() {
  static const std::string jpeg = [] {
    int lo = 64, hi = 1024;
    std::string best;
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2 / 16 * 16;
      if (mid <= lo) break;
      pc::TJpegSpec spec;
      spec.w = spec.h = mid;
      spec.script = pc::LongestScript(3, kMaxJpegScans);
      std::string candidate = pc::WriteJpeg(spec);
      if (UiDecodeImage(candidate, 0)) {
        lo = mid;
        best = std::move(candidate);
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }();
  return jpeg;
}

// Every bit of every coefficient in scans of their own, the whole AC band at
// once (44 full passes with data, none of them cheap), of a picture of
// noise at quality 100 (4:4:4): the costliest scan script libjpeg writes.
const std::string& HeaviestScansJpeg() {
  static const std::string jpeg = [] {
    pc::TJpegSpec spec;
    spec.w = spec.h = 1024;
    spec.quality = 100;
    spec.fullChroma = true;
    for (int al = 10; al >= 0; --al) {
      pc::TScan dc;
      dc.comps = 3;
      dc.component[1] = 1;
      dc.component[2] = 2;
      dc.Ah = al == 10 ? 0 : al + 1;
      dc.Al = al;
      spec.script.push_back(dc);
    }
    for (int c = 0; c < 3; ++c)
      for (int al = 10; al >= 0; --al) {
        pc::TScan ac;
        ac.component[0] = c;
        ac.Ss = 1;
        ac.Se = 63;
        ac.Ah = al == 10 ? 0 : al + 1;
        ac.Al = al;
        spec.script.push_back(ac);
      }
    return pc::WriteJpeg(spec);
  }();
  return jpeg;
}

void BM_JpegBaseline1024(benchmark::State& s) {
  static const std::string jpeg = Jpeg1024(false, 0);
  Decode(s, jpeg, true);
}
void BM_JpegProgressive1024(benchmark::State& s) {
  static const std::string jpeg = Jpeg1024(true, 0);
  Decode(s, jpeg, true);
}
void BM_JpegMostScansAccepted1024(benchmark::State& s) { Decode(s, MostScansAccepted(), true); }
void BM_JpegHeaviestScans1024(benchmark::State& s) { Decode(s, HeaviestScansJpeg(), true); }
void BM_JpegHundredScansLargestAccepted(benchmark::State& s) {
  Decode(s, HundredScansAccepted(), true);
}
// 2112 scans at 1024 x 1024: refused by the budget at scan 60 or so.
void BM_JpegThousandsOfScansRefused1024(benchmark::State& s) {
  static const std::string jpeg = Jpeg1024(false, 100000);
  Decode(s, jpeg, false);
}
// 2112 scans at 256 x 256: refused at scan 101.
void BM_JpegThousandsOfScansRefused256(benchmark::State& s) {
  static const std::string jpeg = [] {
    pc::TJpegSpec spec;
    spec.w = spec.h = 256;
    spec.script = pc::LongestScript(3, 100000);
    return pc::WriteJpeg(spec);
  }();
  Decode(s, jpeg, false);
}

// Markers up to the budget right after SOI: empty comments (4 bytes each),
// or restart markers outside any scan (2 bytes each).
std::string MarkerFlood(const std::string& marker, double unitsEach) {
  const std::string jpeg = pc::WriteJpeg(pc::TJpegSpec());
  const size_t n = static_cast<size_t>(0.995 * kBudget / unitsEach);
  std::string out = jpeg.substr(0, 2);
  out.reserve(n * marker.size() + jpeg.size());
  for (size_t i = 0; i < n; ++i) out += marker;
  return out + jpeg.substr(2);
}
void BM_JpegCommentsToBudget(benchmark::State& s) {
  static const std::string jpeg = MarkerFlood(std::string("\xFF\xFE\x00\x02", 4), 4 + kMarkerUnits);
  Decode(s, jpeg, true);
}
void BM_JpegRestartMarkersToBudget(benchmark::State& s) {
  static const std::string jpeg = MarkerFlood(std::string("\xFF\xD0", 2), 2 + kMarkerUnits);
  Decode(s, jpeg, true);
}

BENCHMARK(BM_JpegBaseline1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegCommentsToBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegRestartMarkersToBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegProgressive1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegMostScansAccepted1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegHeaviestScans1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegHundredScansLargestAccepted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegThousandsOfScansRefused1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegThousandsOfScansRefused256)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------- GIF --

void BM_GifPlain1024(benchmark::State& s) {
  static const std::string gif = pc::FramesGif(1024, 1024, 1, 1024, 1024, 256, 0, false, 1);
  Decode(s, gif, true);
}
// Frames x pixels at the decoded-bytes bound: 8 whole frames of 1024 x 1024.
void BM_GifEightFrames1024(benchmark::State& s) {
  static const std::string gif =
      pc::FramesGif(1024, 1024, 8, 1024, 1024, 256, DISPOSE_PREVIOUS, false, 1);
  Decode(s, gif, true);
}
// The frame bound: 1000 whole frames of 91 x 91, each restoring the last.
void BM_GifThousandFrames91(benchmark::State& s) {
  static const std::string gif =
      pc::FramesGif(91, 91, 1000, 91, 91, 256, DISPOSE_PREVIOUS, true, 1);
  Decode(s, gif, true);
}
// 1000 tiny frames on the largest screen the bound leaves them.
void BM_GifThousandTinyFrames(benchmark::State& s) {
  static const std::string gif = pc::FramesGif(91, 91, 1000, 1, 1, 2, DISPOSE_PREVIOUS, false, 1);
  Decode(s, gif, true);
}
// A 1 x 1 GIF of clear codes, as long as the budget accepts.
void BM_GifClearCodesToBudget(benchmark::State& s) {
  static const std::string gif = pc::ClearCodeGif(static_cast<size_t>(
      0.995 * kBudget / (256.0 / 255 + 8.0 / 3 + 2 * kDecoderCallUnits / 255.0)));
  Decode(s, gif, true);
}
void BM_GifClearCodes100KB(benchmark::State& s) {
  static const std::string gif = pc::ClearCodeGif(100000);
  Decode(s, gif, true);
}
// The same 100 KB through giflib's DGifGetLine, as the kit read it before.
void BM_GifClearCodes100KB_Giflib(benchmark::State& state) {
  static const std::string gif = pc::ClearCodeGif(100000);
  for (auto _ : state) {
    TCursor cur{&gif, 0};
    int err = 0;
    GifFileType* g = DGifOpen(
        &cur,
        [](GifFileType* f, GifByteType* out, int length) {
          auto* c = static_cast<TCursor*>(f->UserData);
          const size_t n = std::min<size_t>(static_cast<size_t>(length), c->bytes->size() - c->pos);
          memcpy(out, c->bytes->data() + c->pos, n);
          c->pos += n;
          return static_cast<int>(n);
        },
        &err);
    GifRecordType type;
    DGifGetRecordType(g, &type);
    DGifGetImageDesc(g);
    GifPixelType pixel = 0;
    benchmark::DoNotOptimize(DGifGetLine(g, &pixel, 1));
    DGifCloseFile(g, &err);
  }
  state.SetLabel("giflib's line decoder, as before");
}
// Empty extension records (3 bytes, 3 reads each), as many as the budget
// accepts.
void BM_GifExtensionRecordsToBudget(benchmark::State& s) {
  static const std::string gif =
      pc::ExtensionFloodGif(static_cast<size_t>(0.995 * kBudget / (3 + 3 * kDecoderCallUnits)));
  Decode(s, gif, true);
}

BENCHMARK(BM_GifPlain1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifEightFrames1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifThousandFrames91)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifThousandTinyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifClearCodesToBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifClearCodes100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifClearCodes100KB_Giflib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GifExtensionRecordsToBudget)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ lookups --

// What a window thread's picture check (IsOutsidePicture: the resource path)
// costs while another thread reads a 16 MB file again and again: the read
// holds no lock the check needs.
void BM_OutsidePictureCheckWhileA16MBFileIsRead(benchmark::State& state) {
  char dir[] = "/tmp/zavo-picture-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(dir) + "/big.png";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(16u << 20, 'x');
  }
  const std::wstring name(file.begin(), file.end());
  std::atomic<bool> stop{false};
  std::atomic<size_t> reads{0};
  std::thread reader([&] {
    std::string bytes;
    while (!stop) {
      CPaintManagerUI::LoadResource(name.c_str(), &bytes);
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();
  for (auto _ : state) benchmark::DoNotOptimize(CPaintManagerUI::IsOutsidePicture(name.c_str()));
  stop = true;
  reader.join();
  unlink(file.c_str());
  rmdir(dir);
  state.counters["reads"] = static_cast<double>(reads.load());
}
BENCHMARK(BM_OutsidePictureCheckWhileA16MBFileIsRead)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("max", [](const std::vector<double>& v) {
      return *std::max_element(v.begin(), v.end());
    });

// ------------------------------------------------------- store memory --

// A kB figure of /proc/self/status ("VmHWM", "VmRSS").
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

// A w x h GIF of `frames` frames of one colour each (LZW makes each a few
// kilobytes), the colours set by `seed` so that every file is distinct.
std::string SolidFramesGif(int w, int h, int frames, uint32_t seed) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int length) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), length);
        return length;
      },
      &err);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) {
    map->Colors[i].Red = static_cast<GifByteType>(i * 7 + seed);
    map->Colors[i].Green = static_cast<GifByteType>(i * 13 + seed * 3);
    map->Colors[i].Blue = static_cast<GifByteType>(seed * 11 + i);
  }
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int f = 0; f < frames; ++f) {
    std::fill(line.begin(), line.end(), static_cast<GifPixelType>(f * 31 + seed));
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    for (int y = 0; y < h; ++y) EGifPutLine(gif, line.data(), w);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

constexpr int kStorePictures = 60;
const char kStoreChild[] = "--picture-store-memory";

// In a process of its own: sixty distinct 1024 x 1024 GIFs of eight frames
// (32 MB decoded each, within the bound of one picture) asked for at once
// from the store with its default budget (256 MB); each asker lets its
// picture go once it has it, as a cell scrolled away would. Prints the
// peak resident memory, the resident memory once all are answered, and
// once the store has dropped them all.
int StoreMemoryChild(const char* folder) {
  std::vector<std::wstring> files;
  for (int i = 0; i < kStorePictures; ++i) {
    const std::string path = std::string(folder) + "/big" + std::to_string(i) + ".gif";
    std::ofstream(path, std::ios::binary)
        << SolidFramesGif(1024, 1024, 8, static_cast<uint32_t>(i));
    files.emplace_back(path.begin(), path.end());
  }
  const long startKb = StatusKb("VmRSS");
  int answered = 0, shown = 0;
  std::vector<std::unique_ptr<CPictureRequest>> requests;
  std::vector<bool> done(kStorePictures, false);
  for (int i = 0; i < kStorePictures; ++i)
    requests.push_back(std::make_unique<CPictureRequest>(files[i].c_str(), [&, i](bool ready) {
      done[i] = true;
      ++answered;
      shown += ready ? 1 : 0;
    }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (answered < kStorePictures && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    bool any = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
      any = true;
    }
    for (int i = 0; i < kStorePictures; ++i)
      if (done[i] && requests[i]) requests[i].reset();
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const CPaintManagerUI::TPictureStats stats = CPaintManagerUI::GetPictureStats();
  const long answeredKb = StatusKb("VmRSS");
  requests.clear();
  CPaintManagerUI::SetPictureBudget(1);
  const long droppedKb = StatusKb("VmRSS");
  const struct mallinfo2 mi = mallinfo2();
  printf("%d %d %ld %ld %ld %ld %zu %zu %zu\n", answered, shown, startKb, StatusKb("VmHWM"),
         answeredKb, droppedKb, static_cast<size_t>(mi.uordblks + mi.hblkhd), stats.decodes,
         stats.evictions);
  for (int i = 0; i < kStorePictures; ++i)
    unlink((std::string(folder) + "/big" + std::to_string(i) + ".gif").c_str());
  return answered == kStorePictures ? 0 : 1;
}

// The figures the child printed; false when it failed.
bool RunStoreMemoryChild(std::vector<double>* figures) {
  char dir[] = "/tmp/zavo-picture-store-XXXXXX";
  if (!mkdtemp(dir)) return false;
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char exe[] = "/proc/self/exe";
  char flag[sizeof kStoreChild];
  memcpy(flag, kStoreChild, sizeof flag);
  char* argv[] = {exe, flag, dir, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  rmdir(dir);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::istringstream in(text);
  for (double v; in >> v;) figures->push_back(v);
  return figures->size() == 9;
}

// Peak and resident memory (MB) of the store's case above, each iteration a
// process of its own. The peak stays near the budget plus the decodes in
// flight when the memory of dropped pictures goes back to the system.
void BM_StoreSixtyEightFrameGifsAtOnce(benchmark::State& state) {
  std::vector<double> f;
  for (auto _ : state) {
    f.clear();
    if (!RunStoreMemoryChild(&f)) {
      state.SkipWithError("the child process failed");
      return;
    }
  }
  state.counters["shown"] = f[1];
  state.counters["start_MB"] = f[2] / 1024;
  state.counters["peak_MB"] = f[3] / 1024;
  state.counters["answered_MB"] = f[4] / 1024;
  state.counters["dropped_MB"] = f[5] / 1024;
  state.counters["heap_MB"] = f[6] / (1024 * 1024);
  state.counters["decodes"] = f[7];
  state.counters["evictions"] = f[8];
}
BENCHMARK(BM_StoreSixtyEightFrameGifsAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) {
                          return *std::max_element(v.begin(), v.end());
                        })
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], kStoreChild) == 0) return StoreMemoryChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
