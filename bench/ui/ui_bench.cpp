// What a paint costs for outside input on the window thread: the end
// ellipsis of a single-line text of n letters with Pango (a user's name of
// any length from the chat server), and decoding a picture of the largest
// size the kit accepts (paid once: the picture is cached, a refusal too).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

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

}  // namespace

BENCHMARK_MAIN();
