// Publishes the test camera and the default microphone through a proxy that
// forwards at a set rate, and reports how far behind live what reached the
// server was, what share of the video frames arrived, how long the picture
// stood still, and what share of the audio frames arrived (and within 2 s):
//   slowlink_bench NGINX_PORT SECONDS RATE_BYTES_PER_S [WIDTH HEIGHT FPS VIDEO_BPS]
// RATE 0 forwards unthrottled. Run by bench/encoder/run-slowlink.sh, by hand.
// HISTORY="PERCENT:SECONDS,..." in the environment instead changes the link
// as it says (PERCENT of the stream's rate; 0 unthrottled, -1 dead: nothing
// either way) and prints, for each change to a wide link after a narrower
// one (and for a history of one wide phase), the time from the change to
// the first picture captured after it reaching the server, the share of
// the pictures captured in the phase that arrived and the longest freeze.
// BENCH_HOST: the address the encoder connects to (a delayed path);
// BENCH_WIDE=1: the proxy listens on every address with buffers the kernel
// sizes (a wide link, whose receive window grows with the round trip).
// BENCH_TRACE=1: the encoder's log (in BENCH_DIR) holds its traces too.
//
// The delay of a media message is the wall-clock time its last byte was
// forwarded to the server less the wall-clock time its stamp stands for. The
// stream's clock is set against the wall clock from the encoder's live edge,
// sampled every 20 ms (the least wall - stamp seen: the sample taken soonest
// after a stamp was made).
#include "ObEncoder.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"
#include "RtmpWire.h"
#include "ThrottleProxy.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void onFrame(void*, void*) {}

long rssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Whether a video tag body carries a picture, not only a sequence header or SEI.
bool HasPicture(const enc_test::RtmpMessage& m) {
  if (m.type != 9 || m.body.size() < 5 || m.body[1] != 1) return false;
  for (size_t at = 5; at + 4 < m.body.size();) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<uint8_t>(m.body[at + i]);
    const int type = m.body[at + 4] & 0x1f;
    if (type == 1 || type == 5) return true;
    at += 4 + n;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s NGINX_PORT SECONDS RATE_BYTES_PER_S [WIDTH HEIGHT FPS VIDEO_BPS]\n",
                 argv[0]);
    return 2;
  }
  int nginxPort = std::atoi(argv[1]);
  int seconds = std::atoi(argv[2]);
  long rate = std::atol(argv[3]);
  int width = argc > 4 ? std::atoi(argv[4]) : 480;
  int height = argc > 5 ? std::atoi(argv[5]) : 360;
  int fps = argc > 6 ? std::atoi(argv[6]) : 15;
  int bps = argc > 7 ? std::atoi(argv[7]) : 300000;

  const char* dir = std::getenv("BENCH_DIR");
  std::string work = dir ? dir : ".";
  ObOption::setFilePath(QString::fromStdString(work + "/setting-" + std::to_string(rate) + ".ini"));
  // One log per link history too: the histories of a run all start at rate 0.
  std::string logName = "encoder-" + std::to_string(rate);
  if (const char* h = std::getenv("HISTORY")) logName += "-" + std::string(h);
  std::replace(logName.begin(), logName.end(), ',', '_');
  std::replace(logName.begin(), logName.end(), ':', '-');
  logInstance()->setFilePath(work + "/" + logName + ".log");
  logInstance()->setLog2File(true);
  logInstance()->setLog2Console(false);
  // BENCH_TRACE=1: the send loop's traces too (each try of video and how it
  // was judged), to read why a picture came when it did.
  const char* trace = std::getenv("BENCH_TRACE");
  logInstance()->setLogLevel(trace && *trace == '1' ? MLogLevel::Trace : MLogLevel::Warn);

  struct Phase {
    int percent;
    int seconds;
  };
  std::vector<Phase> history;
  if (const char* h = std::getenv("HISTORY")) {
    std::string text = h;
    for (size_t at = 0; at < text.size();) {
      size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      const std::string item = text.substr(at, comma - at);
      const size_t colon = item.find(':');
      if (colon != std::string::npos)
        history.push_back({std::atoi(item.c_str()), std::atoi(item.c_str() + colon + 1)});
      at = comma + 1;
    }
  }
  const long stream = (bps + 96000L) / 8;
  auto rateOf = [stream](int percent) { return percent <= 0 ? 0L : stream * percent / 100; };
  if (!history.empty()) {
    rate = rateOf(history[0].percent);
    seconds = 0;
    for (const Phase& ph : history) seconds += ph.seconds;
  }
  enc_test::CThrottleProxy proxy;
  const char* wide = std::getenv("BENCH_WIDE");
  if (wide && *wide == '1') proxy.SetWide(true);
  if (!proxy.Start(nginxPort, rate)) return 1;
  if (!history.empty()) proxy.SetStalled(history[0].percent < 0);
  ObEncoder enc;
  enc.setVideoFrameCallBack(&onFrame, nullptr);  // capture runs only with a frame callback
  enc.setAudioInfo(44100, 96000, true, -1);
  enc.setVideoInfo(width, height, fps, bps, -1);
  const char* host = std::getenv("BENCH_HOST");
  std::string url = "rtmp://" + std::string(host && *host ? host : "127.0.0.1") + ":" +
                    std::to_string(proxy.Port()) + "/live/bench" + std::to_string(rate);
  enc.setRtmpUrl(url.c_str());
  enc.init();
  enc.startPush();
  const Clock::time_point t0 = Clock::now();
  auto ms = [t0](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
  };
  auto deadline = t0 + std::chrono::seconds(30);
  while (!enc.isConnected() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!enc.isConnected()) {
    std::fprintf(stderr, "slowlink_bench: could not connect\n");
    enc.stopPush();
    return 1;
  }
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  // Wall time (ms since t0) at which stream time 0 stood: the least of
  // wall - live edge over the samples.
  double base = 1e18;
  size_t peakQueue = 0;
  // Per phase: when it began and the video clock then.
  std::vector<std::pair<Clock::time_point, double>> marks;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  Clock::time_point phaseEnd = Clock::now();
  size_t phase = 0;
  while (Clock::now() < end) {
    if (!history.empty() && Clock::now() >= phaseEnd && phase < history.size()) {
      proxy.SetRate(rateOf(history[phase].percent));
      proxy.SetStalled(history[phase].percent < 0);
      marks.emplace_back(Clock::now(), q->timestampBulider()->currentVideoTimestamp());
      phaseEnd = Clock::now() + std::chrono::seconds(history[phase].seconds);
      ++phase;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t edge = q->newestAudioTimestamp();
    if (edge > 0) base = std::min(base, ms(Clock::now()) - static_cast<double>(edge));
    peakQueue = std::max(peakQueue, q->bytes());
  }
  marks.emplace_back(Clock::now(), q->timestampBulider()->currentVideoTimestamp());
  proxy.SetStalled(false);
  const auto times = proxy.ForwardTimes(0);
  const std::string bytes = proxy.Forwarded(0);
  ObAVQueue::Dropped dropped = q->dropped();
  enc.stopPush();
  proxy.Stop();

  const enc_test::RtmpParse parse = enc_test::ParseClientStream(bytes);
  std::vector<double> delays;
  std::vector<uint32_t> pictures;
  size_t audio = 0, audioInTime = 0;  // audio frames arrived, and within 2 s of live
  uint32_t firstStamp = 0, lastStamp = 0;
  bool any = false;
  for (const enc_test::RtmpMessage& m : parse.messages) {
    if (m.type != 8 && m.type != 9) continue;
    if (m.timestamp < 5000) continue;  // past the start (headers, first key frame)
    const Clock::time_point at = enc_test::CThrottleProxy::ArrivalOf(times, m.end);
    if (at == Clock::time_point::max()) continue;
    const double delay = ms(at) - base - m.timestamp;
    delays.push_back(delay);
    if (m.type == 8 && delay <= 2000) ++audioInTime;
    if (!any) firstStamp = m.timestamp;
    any = true;
    lastStamp = std::max(lastStamp, m.timestamp);
    if (m.type == 8) ++audio;
    if (HasPicture(m)) pictures.push_back(m.timestamp);
  }
  const double span = any ? static_cast<double>(lastStamp - firstStamp) : 0;
  const double interval = 1000.0 / fps;
  const double captured = span / interval;
  // The picture stands still from a frame until the next one arrives, past
  // one frame's time.
  double frozen = 0, longest = 0;
  uint32_t prev = firstStamp;
  pictures.push_back(lastStamp);
  for (uint32_t p : pictures) {
    const double gap = static_cast<double>(p) - prev - interval;
    if (gap > interval) {
      frozen += gap;
      longest = std::max(longest, gap);
    }
    prev = p;
  }
  pictures.pop_back();
  std::printf("rate %ld B/s (stream %d + 96000 bit/s = %ld B/s), %d s\n", rate, bps,
              (bps + 96000L) / 8, seconds);
  std::printf("delay_ms p50 %.0f  p90 %.0f  p99 %.0f  max %.0f  (%zu messages)\n",
              Percentile(delays, 0.5), Percentile(delays, 0.9), Percentile(delays, 0.99),
              Percentile(delays, 1.0), delays.size());
  std::printf("video_frames %zu of %.0f (%.0f %%)\n", pictures.size(), captured,
              captured > 0 ? 100.0 * static_cast<double>(pictures.size()) / captured : 0.0);
  std::printf("frozen %.0f %% of the time, longest %.1f s\n",
              span > 0 ? 100.0 * frozen / span : 0.0, longest / 1000);
  const double audioMade = span * 44100 / 1024 / 1000 + 1;
  std::printf("audio_frames %zu of %.0f (%.1f %%), sound within 2 s of live %.1f %%\n", audio,
              audioMade, 100.0 * static_cast<double>(audio) / audioMade,
              100.0 * static_cast<double>(audioInTime) / audioMade);
  std::printf("queue_bytes_peak_sampled %zu  queue_dropped_video %lld audio %lld\n", peakQueue,
              static_cast<long long>(dropped.videoPackets),
              static_cast<long long>(dropped.audioPackets));
  std::printf("max_rss_kb %ld\n", rssKb());
  // The history's changes: every picture that arrived, by stamp.
  std::vector<std::pair<uint32_t, Clock::time_point>> arrived;
  for (const enc_test::RtmpMessage& m : parse.messages)
    if (HasPicture(m))
      arrived.emplace_back(m.timestamp, enc_test::CThrottleProxy::ArrivalOf(times, m.end));
  for (size_t i = 0; i < history.size() && i + 1 < marks.size(); ++i) {
    const int percent = history[i].percent;
    const bool wideNow = percent == 0 || percent >= 100;
    const bool change = i > 0 && history[i - 1].percent != 0 && history[i - 1].percent < 100;
    if (!wideNow || (!change && history.size() > 1)) continue;
    const double from = marks[i].second, to = marks[i + 1].second;
    double first = -1;
    size_t n = 0;
    double longest = 0, prev = from;
    for (const auto& a : arrived) {
      if (a.first <= from || a.first > to) continue;
      if (first < 0 && a.second != Clock::time_point::max())
        first = std::chrono::duration<double>(a.second - marks[i].first).count();
      ++n;
      longest = std::max(longest, a.first - prev - interval);
      prev = a.first;
    }
    longest = std::max(longest, to - prev - interval);
    const double made = (to - from) / interval;
    std::printf(
        "history phase %zu (%d %% for %d s, after %d %%): first fresh picture %s s, frames %.0f "
        "%%, "
        "longest freeze %.1f s\n",
        i, percent, history[i].seconds, i > 0 ? history[i - 1].percent : percent,
        first < 0 ? "none" : std::to_string(first).substr(0, 5).c_str(),
        made > 0 ? 100.0 * static_cast<double>(n) / made : 0.0, std::max(0.0, longest) / 1000);
  }
  return 0;
}
