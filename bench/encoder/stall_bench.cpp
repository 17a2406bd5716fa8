// Publishes the test camera and the default microphone to nginx-rtmp through
// a proxy, then makes the link dead (nothing passes, no reset) for a while,
// and brings it back. Reports the process's resident memory over the stall,
// when the stall was logged and given up, and how soon after the link's
// return the stream was connected and live again:
//   stall_bench NGINX_PORT LIVE_SECONDS STALL_SECONDS [WIDTH HEIGHT FPS VIDEO_BPS]
// Run by bench/encoder/run-slowlink.sh (STALL=SECONDS), by hand.
#include "ObEncoder.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"
#include "RtmpWire.h"
#include "ThrottleProxy.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void onFrame(void*, void*) {}

// Resident memory now (not the peak: the point is whether it grows).
long rssKb() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Threads of this process: the proxy, in this process too, keeps one for
// each connection it accepted until it stops.
size_t threads() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}

// Least-squares slope of y over x.
double slope(const std::vector<std::pair<double, double>>& pts) {
  if (pts.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& p : pts) {
    sx += p.first;
    sy += p.second;
    sxx += p.first * p.first;
    sxy += p.first * p.second;
  }
  const double n = static_cast<double>(pts.size());
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s NGINX_PORT LIVE_SECONDS STALL_SECONDS [WIDTH HEIGHT FPS VIDEO_BPS]\n",
                 argv[0]);
    return 2;
  }
  const int nginxPort = std::atoi(argv[1]);
  const int liveSeconds = std::atoi(argv[2]);
  const int stallSeconds = std::atoi(argv[3]);
  const int width = argc > 4 ? std::atoi(argv[4]) : 480;
  const int height = argc > 5 ? std::atoi(argv[5]) : 360;
  const int fps = argc > 6 ? std::atoi(argv[6]) : 15;
  const int bps = argc > 7 ? std::atoi(argv[7]) : 300000;

  const char* dir = std::getenv("BENCH_DIR");
  const std::string work = dir ? dir : ".";
  const std::string logFile = work + "/encoder-stall.log";
  ObOption::setFilePath(QString::fromStdString(work + "/setting-stall.ini"));
  logInstance()->setFilePath(logFile);
  logInstance()->setLog2File(true);
  logInstance()->setLog2Console(false);
  logInstance()->setLogLevel(MLogLevel::Warn);

  enc_test::CThrottleProxy proxy;
  if (!proxy.Start(nginxPort, 0)) return 1;
  ObEncoder enc;
  enc.setVideoFrameCallBack(&onFrame, nullptr);  // capture runs only with a frame callback
  enc.setAudioInfo(44100, 96000, true, -1);
  enc.setVideoInfo(width, height, fps, bps, -1);
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/stall";
  enc.setRtmpUrl(url.c_str());
  enc.init();
  enc.startPush();
  const Clock::time_point t0 = Clock::now();
  auto sec = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  while (!enc.isConnected() && sec(t0, Clock::now()) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!enc.isConnected()) {
    std::fprintf(stderr, "stall_bench: could not connect\n");
    enc.stopPush();
    return 1;
  }
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  std::this_thread::sleep_for(std::chrono::seconds(liveSeconds));
  const long rssLive = rssKb();
  const size_t threadsLive = threads();

  // The stall: sampled every 100 ms for the log's lines and the connection,
  // every second for memory.
  const size_t logFrom = readFile(logFile).size();
  proxy.SetStalled(true);
  const Clock::time_point s0 = Clock::now();
  double toldAt = -1, firstGiveUp = -1;
  int givenUp = 0;
  size_t mostVideo = 0;
  std::vector<std::pair<double, double>> rss;
  long rssMax = 0;
  long rssAt10 = 0;
  int nextRss = 0;
  while (sec(s0, Clock::now()) < stallSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double t = sec(s0, Clock::now());
    const std::string log = readFile(logFile).substr(logFrom);
    if (toldAt < 0 && log.find("rtmp link stalled: no room in the socket") != std::string::npos)
      toldAt = t;
    int n = 0;
    for (size_t at = log.find("no byte acknowledged"); at != std::string::npos;
         at = log.find("no byte acknowledged", at + 1))
      ++n;
    if (n > givenUp && firstGiveUp < 0) firstGiveUp = t;
    givenUp = n;
    mostVideo = std::max(mostVideo, q->videoCount());
    if (t >= nextRss) {
      const long r = rssKb();
      rssMax = std::max(rssMax, r);
      if (nextRss == 10) rssAt10 = r;
      if (t >= 10) rss.emplace_back(t, static_cast<double>(r));
      ++nextRss;
    }
  }
  const long rssEnd = rssKb();
  const size_t threadsEnd = threads();
  const size_t attempts = proxy.ConnectionCount();
  const int connectionsBefore = enc.connectionCount();

  // The link comes back: connected, then the first picture on the new
  // connection and how far behind live it was when it arrived.
  proxy.SetStalled(false);
  const Clock::time_point r0 = Clock::now();
  double connectedAt = -1, pictureAt = -1, behindMs = -1;
  while (sec(r0, Clock::now()) < 60 && pictureAt < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (connectedAt < 0 && enc.connectionCount() > connectionsBefore)
      connectedAt = sec(r0, Clock::now());
    if (connectedAt < 0) continue;
    const size_t last = proxy.ConnectionCount() - 1;
    for (const enc_test::RtmpMessage& m :
         enc_test::ParseClientStream(proxy.Forwarded(last)).messages) {
      if (m.type != 9 || m.body.size() < 2 || m.body[1] != 1) continue;
      pictureAt = sec(r0, Clock::now());
      behindMs = static_cast<double>(q->newestVideoTimestamp()) - m.timestamp;
      break;
    }
  }
  enc.stopPush();
  proxy.Stop();

  std::printf("stall of %d s on a dead link (%d bit/s video + 96000 bit/s audio)\n", stallSeconds,
              bps);
  std::printf("rss_kb live %ld  stall+10s %ld  end %ld  max %ld  slope %.2f KB/s (from 10 s)\n",
              rssLive, rssAt10, rssEnd, rssMax, slope(rss));
  std::printf(
      "stall_logged_after_s %.1f  first_given_up_after_s %.1f  given_up %d  "
      "connection_attempts %zu\n",
      toldAt, firstGiveUp, givenUp, attempts);
  std::printf("queue_video_packets_max %zu  threads live %zu  end %zu\n", mostVideo, threadsLive,
              threadsEnd);
  std::printf("after_return_connected_s %.2f  first_picture_s %.2f  picture_behind_live_ms %.0f\n",
              connectedAt, pictureAt, behindMs);
  return 0;
}
