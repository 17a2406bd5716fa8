// Publishes the test camera and the default microphone to an RTMP address for
// a given time and reports what it cost and how far the clocks drifted:
//   publish_bench URL SECONDS [WIDTH HEIGHT FPS VIDEO_BPS]
// Run by bench/encoder/run-bench.sh, by hand, never by CI.
#include "ObEncoder.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// User plus system CPU time of the whole process, so the work of every thread counts, the
// encoder's included; main uses only the difference of two readings.
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Atomic because main reads it while frames may still be arriving through the callback on another
// thread.
std::atomic<long> g_frames{0};

void onFrame(void*, void*) { ++g_frames; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL SECONDS [WIDTH HEIGHT FPS VIDEO_BPS]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  int seconds = std::atoi(argv[2]);
  // The optional arguments go by position, so FPS can be given only after WIDTH and HEIGHT; atoi
  // turns text that is no number into 0.
  int width = argc > 3 ? std::atoi(argv[3]) : 640;
  int height = argc > 4 ? std::atoi(argv[4]) : 360;
  int fps = argc > 5 ? std::atoi(argv[5]) : 15;
  int bps = argc > 6 ? std::atoi(argv[6]) : 500000;

  const char* dir = std::getenv("BENCH_DIR");
  std::string work = dir ? dir : ".";
  ObOption::setFilePath(QString::fromStdString(work + "/setting.ini"));
  logInstance()->setLog2Console(false);
  logInstance()->setLogLevel(MLogLevel::Warn);  // per-packet trace lines would be measured too

  ObEncoder enc;
  enc.setVideoFrameCallBack(&onFrame, nullptr);
  const int sampleRate = 44100, audioBps = 96000;
  enc.setAudioInfo(sampleRate, audioBps, true, -1);
  enc.setVideoInfo(width, height, fps, bps, -1);
  enc.setRtmpUrl(url.c_str());
  enc.init();
  // What the encoder was set up with, to set beside the reference's line.
  ObOption* opt = ObOption::instance();
  // Reads a setting back from the option store after init(), so the line below shows what the
  // store holds, not what the command line asked for.
  auto text = [opt](const char* key, const char* group) {
    return opt->value(key, group).toString().toStdString();
  };
  std::printf(
      "zavo_settings size %dx%d fps %s preset %s tune %s profile %s bitrate %s vbv %s bframes %s "
      "keyint_s %s threads %s audio aac %d bit/s %d Hz %s\n",
      width, height, text("fps", "encoder").c_str(), text("preset", "x264").c_str(),
      text("tune", "x264").c_str(), text("profile", "x264").c_str(),
      text("bitrate", "encoder").c_str(), text("bitrate", "encoder").c_str(),
      text("EnableBFrame", "x264") == "true" ? "3" : "0", text("KeyFrameInterval", "x264").c_str(),
      text("ThreadCount", "x264").c_str(), audioBps, sampleRate, "stereo");
  std::fflush(stdout);
  enc.startPush();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop ends on connection or after 30 s, so the state is asked once more below to tell the
  // two apart.
  while (!enc.isConnected() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!enc.isConnected()) {
    std::fprintf(stderr, "publish_bench: could not connect\n");
    enc.stopPush();
    return 1;
  }
  // The baselines are taken only once connected, which keeps start-up and connecting out of the
  // figures; frames counted before this point are subtracted too.
  double cpu0 = cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  double a0 = q->timestampBulider()->currentAudioTimestamp();
  double v0 = q->timestampBulider()->currentVideoTimestamp();
  long frames0 = g_frames.load();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long frames = g_frames.load() - frames0;
  // The time measured, not SECONDS, is the divisor below, since sleep_for may sleep longer than
  // asked.
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double a1 = q->timestampBulider()->currentAudioTimestamp();
  double v1 = q->timestampBulider()->currentVideoTimestamp();
  // Read before stopPush(), so that the cost of stopping is not counted.
  double cpu = cpuSeconds() - cpu0;
  enc.stopPush();
  std::printf("media_seconds %.2f\n", wall);
  std::printf("cpu_seconds %.2f\n", cpu);
  std::printf("cpu_per_media_second %.4f\n", cpu / wall);
  std::printf("audio_clock_advance_ms %.1f\n", a1 - a0);
  std::printf("video_clock_advance_ms %.1f\n", v1 - v0);
  // The stream clocks count milliseconds and wall is in seconds: an advance of 60010 ms over 60.00
  // s gives 10.0, a clock running ahead.
  std::printf("audio_minus_wall_ms %.1f\n", (a1 - a0) - wall * 1000);
  std::printf("video_minus_wall_ms %.1f\n", (v1 - v0) - wall * 1000);
  // Positive when video gained on audio: advances of 59990 and 60010 ms give -20.0.
  std::printf("av_drift_ms %.1f\n", (v1 - v0) - (a1 - a0));
  std::printf("captured_fps %.3f (configured %d)\n", frames / wall, fps);
  // The first connection is no reconnect, so a count of 1 prints 0.
  std::printf("reconnects %d\n", enc.connectionCount() - 1);
  return 0;
}
