// The log masker's cost per line: an ordinary log line, a server reply with
// escapes (read at two levels), and texts shaped to make a careless scanner
// quadratic (many quotes, escaped quotes, secret names before comments or
// nested objects, escapes that make new escapes at every level down). The
// time per byte must stay flat from 4 KB to 1 MB, whatever the shape.
//   redact_bench --benchmark_filter=Hostile/u005c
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
  state.counters["ns/byte"] = benchmark::Counter(
      static_cast<double>(text.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void LogLine(benchmark::State& state) {
  Run(state, "NetworkController::OnLoginApp | https://h/c/ping?cmd=ping&usid=abc123&roomId=7");
}

void ReplyWithEscapes(benchmark::State& state) { Run(state, Reply(state.range(0))); }

void Hostile(benchmark::State& state, const char* head, const char* unit) {
  Run(state, head + Repeat(unit, state.range(0)));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (long n = 4 << 10; n <= 1 << 20; n *= 4) b->Arg(n);
}

}  // namespace

BENCHMARK(LogLine);
BENCHMARK(ReplyWithEscapes)->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, quotes, "\"", "\"a\":")->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, escaped_quotes, "\"", "\\\"")->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, line_comments, "\"", "\"usid\"://")->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, block_comments, "\"", "\"usid\":/*")->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, comments_before_colon, "\"", "\"usid\"/*")->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, nested_secrets, "\"", "{\"token\":")->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, escaped_names, "\"", "{\\\"\\\\u0075sid\\\":")->Apply(Sizes);
// Each level down turns "\u005c" and the next "u005c" into a new "\u005c".
BENCHMARK_CAPTURE(Hostile, u005c, "{\"a\":\"\\u005c", "u005c")->Apply(Sizes);
// The same, each level down spelling one more escape of a secret name.
BENCHMARK_CAPTURE(Hostile, u005c_name, "{\"a\":\"\\u005c", "u005cu0022usid\\u0022:")->Apply(Sizes);
// Backslashes doubled: each level down halves them.
BENCHMARK_CAPTURE(Hostile, doubled_backslashes, "{\"a\":\"", "\\\\")->Apply(Sizes);
BENCHMARK_CAPTURE(Hostile, percent_names, "/p?", "%74oken=a%2Cb&pass%77ord=c&")->Apply(Sizes);

BENCHMARK_MAIN();
