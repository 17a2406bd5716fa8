// The log masker's cost per line: an ordinary log line, a server reply with
// escapes (read at two levels), and texts shaped to make a careless scanner
// quadratic (many quotes, escaped quotes, secret names before comments or
// nested objects). The time per byte must stay flat from 16 KB to 1 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "util/Redact.h"

namespace {

std::string Repeat(const std::string& unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

std::string Reply(size_t bytes) {
  std::string s = "{\"code\":0,\"msg\":\"ok\",\"obj\":{\"usid\":\"abcdef\",\"list\":[";
  for (int i = 0; s.size() < bytes; ++i)
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"user\\u0041" + std::to_string(i) +
         "\",\"url\":\"http:\\/\\/h\\/p?a=1&usid=x\"},";
  return s + "{}]}}";
}

void Run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(Util::Redact::Text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void LogLine(benchmark::State& state) {
  Run(state, "NetworkController::OnLoginApp | https://h/c/ping?cmd=ping&usid=abc123&roomId=7");
}

void ReplyWithEscapes(benchmark::State& state) { Run(state, Reply(state.range(0))); }

void Hostile(benchmark::State& state, const char* unit) {
  Run(state, "\"" + Repeat(unit, state.range(0)));
}

}  // namespace

BENCHMARK(LogLine);
BENCHMARK(ReplyWithEscapes)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(Hostile, quotes, "\"a\":")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(Hostile, escaped_quotes, "\\\"")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(Hostile, line_comments, "\"usid\"://")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(Hostile, block_comments, "\"usid\":/*")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(Hostile, nested_secrets, "{\"token\":")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(Hostile, escaped_names, "{\\\"\\\\u0075sid\\\":")->Arg(16 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
