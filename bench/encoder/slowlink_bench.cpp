// Publishes the test camera and the default microphone through a proxy that
// forwards at a set rate, and reports every few seconds how far behind live
// the server is (in stream time: captured against delivered) and what waits
// in the packet queue:
//   slowlink_bench URL_HOST_PORT_OF_NGINX SECONDS RATE_BYTES_PER_S [WIDTH HEIGHT FPS VIDEO_BPS]
// RATE 0 forwards unthrottled. Run by bench/encoder/run-slowlink.sh, by hand.
#include "ObEncoder.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpChunkReader.h"
#include "ThrottleProxy.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void onFrame(void*, void*) {}

long rssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The latest media timestamp in what the proxy forwarded (the client's side
// of the session: the 3073 handshake bytes, then chunks).
struct Delivered {
  ObRtmpChunkReader reader{16 * 1024 * 1024, 64 * 1024 * 1024};
  size_t fed = 0;
  uint32_t last = 0;
  int64_t video = 0;
  int64_t audio = 0;

  void update(const std::string& bytes) {
    const size_t skip = 3073;
    if (bytes.size() <= skip) return;
    if (fed < skip) fed = skip;
    reader.feed(bytes.data() + fed, bytes.size() - fed);
    fed = bytes.size();
    ObRtmpChunkReader::Message m;
    while (reader.next(&m) == ObRtmpChunkReader::en_Message) {
      if (m.type == 1 && m.body.size() >= 4) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(m.body.data());
        reader.setChunkSize((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
                            (uint32_t(b[2]) << 8) | b[3]);
      }
      if (m.type == 8) ++audio;
      if (m.type == 9) ++video;
      if (m.type == 8 || m.type == 9) last = std::max(last, m.timestamp);
    }
  }
};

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
  logInstance()->setFilePath(work + "/encoder-" + std::to_string(rate) + ".log");
  logInstance()->setLog2File(true);
  logInstance()->setLog2Console(false);
  logInstance()->setLogLevel(MLogLevel::Warn);

  enc_test::CThrottleProxy proxy;
  if (!proxy.Start(nginxPort, rate)) return 1;
  ObEncoder enc;
  enc.setVideoFrameCallBack(&onFrame, nullptr);  // capture runs only with a frame callback
  enc.setAudioInfo(44100, 96000, true, -1);
  enc.setVideoInfo(width, height, fps, bps, -1);
  std::string url =
      "rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/bench" + std::to_string(rate);
  enc.setRtmpUrl(url.c_str());
  enc.init();
  enc.startPush();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!enc.isConnected() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!enc.isConnected()) {
    std::fprintf(stderr, "slowlink_bench: could not connect\n");
    enc.stopPush();
    return 1;
  }
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  Delivered d;
  double worstLag = 0, lagSum = 0;
  size_t peakQueue = 0;
  size_t peakPackets = 0;
  int samples = 0;
  std::printf("rate %ld B/s (stream %d + 96000 bit/s = %ld B/s)\n", rate, bps, (bps + 96000L) / 8);
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    d.update(proxy.Forwarded(0));
    double live = q->timestampBulider()->currentAudioTimestamp();
    double lag = live - d.last;
    size_t queued = q->bytes();
    size_t packets = q->videoCount() + q->audioCount();
    peakQueue = std::max(peakQueue, queued);
    peakPackets = std::max(peakPackets, packets);
    if (s > 5) {  // past the start
      worstLag = std::max(worstLag, lag);
      lagSum += lag;
      ++samples;
    }
    if (s % 10 == 0)
      std::printf(
          "t %4d s  behind_live_ms %7.0f  queue_bytes %7zu  video_sent %6lld  audio_sent %6lld\n",
          s, lag, queued, static_cast<long long>(d.video), static_cast<long long>(d.audio));
    std::fflush(stdout);
  }
  ObAVQueue::Dropped dropped = q->dropped();
  size_t peakBytes = q->peakBytes();
  enc.stopPush();
  proxy.Stop();
  std::printf("behind_live_ms_mean %.0f\n", samples ? lagSum / samples : 0.0);
  std::printf("behind_live_ms_worst %.0f\n", worstLag);
  std::printf("queue_bytes_peak_sampled %zu\n", peakQueue);
  std::printf("queue_packets_peak_sampled %zu\n", peakPackets);
  std::printf("queue_bytes_peak %zu\n", peakBytes);
  std::printf("queue_dropped_video %lld audio %lld\n", static_cast<long long>(dropped.videoPackets),
              static_cast<long long>(dropped.audioPackets));
  std::printf("max_rss_kb %ld\n", rssKb());
  return 0;
}
