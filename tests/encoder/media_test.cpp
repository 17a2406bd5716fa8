// The encoder against real peers: nginx-rtmp as the ingest (through a
// recording proxy), ffprobe/ffmpeg as readers, a private PulseAudio with a
// 440 Hz sine microphone, and the test camera.
#include "Wait.h"
#include "ObEncoder.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpSendThread.h"
#include "ObTcpInfo.h"
#include "Peers.h"
#include "RtmpWire.h"
#include "ThrottleProxy.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace enc_test;
using namespace std::chrono;

namespace {

bool WaitFor(const std::function<bool()>& pred, milliseconds timeout) {
  return zavo_test::WaitUntil(pred, timeout);
}

struct ErrorSink {
  std::atomic<int> calls{0};
  std::mutex lock;
  std::string text;
  static void Cb(void* data, void* user) {
    ErrorSink* s = static_cast<ErrorSink*>(user);
    std::lock_guard<std::mutex> lk(s->lock);
    s->text = static_cast<const char*>(data);
    ++s->calls;
  }
};

// Joins a helper thread on every way out of a test (its work is bounded).
struct CJoin {
  std::thread& t;
  ~CJoin() {
    if (t.joinable()) t.join();
  }
};

struct FrameSink {
  std::atomic<int> frames{0};
  static void Cb(void*, void* user) { ++static_cast<FrameSink*>(user)->frames; }
};

const int kWidth = 480, kHeight = 360, kFps = 15;

class EncoderMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new std::string(MakeTempDir("media"));
    setenv("HOME", s_dir->c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*s_dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", s_dir->c_str(), 1);
    setenv("ZAVO_TEST_CAMERA", "pattern:640x480", 1);
    ObOption::setFilePath(QString::fromStdString(*s_dir + "/setting.ini"));
    logInstance()->setFilePath(*s_dir + "/encoder.log");
    logInstance()->setLog2File(true);
    logInstance()->setLog2Console(false);
    s_pulse = new CPulse();
    s_pulseOk = s_pulse->Start(*s_dir + "/pulse");
    s_nginx = new CNginx();
    s_nginxOk = s_nginx->Start(*s_dir + "/nginx");
  }
  static void TearDownTestSuite() {
    delete s_nginx;
    delete s_pulse;
    s_nginx = nullptr;
    s_pulse = nullptr;
    // Nothing stays behind, after a failure either (its logs are in
    // the failure messages).
    std::error_code ec;
    std::filesystem::remove_all(*s_dir, ec);
  }
  void SetUp() override {
    ASSERT_TRUE(s_pulseOk) << "PulseAudio test microphone unavailable: " << s_pulse->Error();
    ASSERT_TRUE(s_nginxOk) << "nginx RTMP ingest unavailable: " << s_nginx->Error();
    setenv("PULSE_SERVER", s_pulse->Server().c_str(), 1);
  }
  void TearDown() override {
    enc.stopPush();
    // Every send thread handed over is finished before the next test.
    EXPECT_TRUE(WaitFor([] { return ObRtmpThreadPool::instance()->pending() == 0; }, seconds(15)));
  }

  void Configure(const std::string& url, bool stereo = true, int microphone = -1) {
    enc.setVideoFrameCallBack(&FrameSink::Cb, &frames);
    enc.setVideoCaptureErrorCallBack(&ErrorSink::Cb, &videoErrors);
    enc.setAudioCaptureErrorCallBack(&ErrorSink::Cb, &audioErrors);
    enc.setAudioInfo(44100, 96000, stereo, microphone);
    enc.setVideoInfo(kWidth, kHeight, kFps, 500000, -1);
    enc.setRtmpUrl(url.c_str());
  }

  static std::string Log() { return ReadFile(*s_dir + "/encoder.log"); }

  static std::string* s_dir;
  static CPulse* s_pulse;
  static CNginx* s_nginx;
  static bool s_pulseOk, s_nginxOk;

  ObEncoder enc;
  FrameSink frames;
  ErrorSink videoErrors, audioErrors;
};

std::string* EncoderMedia::s_dir = nullptr;
CPulse* EncoderMedia::s_pulse = nullptr;
CNginx* EncoderMedia::s_nginx = nullptr;
bool EncoderMedia::s_pulseOk = false;
bool EncoderMedia::s_nginxOk = false;

std::vector<RtmpMessage> MediaOf(const RtmpParse& p) {
  std::vector<RtmpMessage> out;
  for (const RtmpMessage& m : p.messages)
    if (m.type == 8 || m.type == 9 || m.type == 18) out.push_back(m);
  return out;
}

// Checks one connection's session: chunk size first, our connect command,
// then metadata and both sequence headers before any media.
void ExpectSessionStart(const RtmpParse& p, const char* which) {
  SCOPED_TRACE(which);
  ASSERT_TRUE(p.handshakeOk);
  ASSERT_GE(p.messages.size(), 2u);
  const RtmpMessage& first = p.messages[0];
  EXPECT_EQ(first.type, 1);
  EXPECT_EQ(first.csid, 2);
  EXPECT_EQ(first.fmt, 0);
  EXPECT_EQ(first.streamId, 0u);
  EXPECT_EQ(first.body, std::string("\x00\x00\x10\x00", 4));
  const RtmpMessage& connect = p.messages[1];
  EXPECT_EQ(connect.type, 20);
  EXPECT_EQ(connect.body.compare(0, 10,
                                 std::string("\x02\x00\x07"
                                             "connect",
                                             10)),
            0);
  EXPECT_NE(connect.body.find("FMLE/3.0 (compatible; FMSc/1.0)"), std::string::npos);

  // Media goes to the stream the server gave for the publish command.
  uint32_t streamId = 0;
  for (const RtmpMessage& m : p.messages)
    if (m.type == 20 && m.body.compare(0, 10,
                                       std::string("\x02\x00\x07"
                                                   "publish",
                                                   10)) == 0)
      streamId = m.streamId;
  EXPECT_NE(streamId, 0u) << "no publish command on a stream";

  std::vector<RtmpMessage> media = MediaOf(p);
  ASSERT_GE(media.size(), 4u);
  for (size_t i = 0; i < media.size(); ++i) {
    const RtmpMessage& m = media[i];
    // A full header with the absolute timestamp on every message; only
    // the continuation chunks of a long one are compressed.
    EXPECT_EQ(m.fmt, 0) << "message " << i << " of type " << int(m.type);
    EXPECT_TRUE(m.laterChunksFmt3) << "message " << i;
    EXPECT_EQ(m.streamId, streamId) << "message " << i;
  }
  EXPECT_EQ(media[0].type, 18);
  EXPECT_EQ(media[0].csid, 3);
  EXPECT_EQ(AmfString(media[0].body, "Encoder Type"), "Orbocast");
  std::vector<std::string> keys = AmfKeys(media[0].body);
  std::vector<std::string> expected = {"Encoder Author", "Encoder Type",    "width",
                                       "height",         "framerate",       "videocodecid",
                                       "audiodatarate",  "audiosamplerate", "audiosamplesize",
                                       "stereo",         "audiocodecid",    "audiochannels"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(AmfNumber(media[0].body, "width"), kWidth);
  EXPECT_EQ(AmfNumber(media[0].body, "height"), kHeight);
  EXPECT_EQ(AmfNumber(media[0].body, "framerate"), kFps);
  EXPECT_EQ(AmfNumber(media[0].body, "audiosamplerate"), 44100);
  EXPECT_EQ(AmfNumber(media[0].body, "audiochannels"), 2);
  // AVC then AAC sequence header, each at timestamp 0.
  EXPECT_EQ(media[1].type, 9);
  EXPECT_EQ(media[1].csid, 4);
  EXPECT_EQ(media[1].body.substr(0, 2), std::string("\x17\x00", 2));
  EXPECT_EQ(media[1].timestamp, 0u);
  EXPECT_EQ(media[2].type, 8);
  EXPECT_EQ(media[2].csid, 5);
  EXPECT_EQ(media[2].body.substr(0, 2), std::string("\xAF\x00", 2));
  EXPECT_EQ(media[2].timestamp, 0u);
  for (const RtmpMessage& m : media) EXPECT_GT(m.body.size(), 2u) << "empty payload sent";
}

// Media timestamps never go back, and each audio packet carries its own AAC
// frame's stamp: one frame (1024 / 44100 s) after the one before, counted
// from a clock that started anywhere, cut to whole milliseconds. Audio and
// video are encoded on threads of their own; when audio comes late (on a
// busy machine its capture can stall for a second) a later video packet goes
// out first, and the audio packets behind it carry that packet's stamp
// instead, so the stream never goes back. Each packet is checked against
// exactly that rule, so neither a lost or repeated frame, nor a clock step of
// whole milliseconds (8 ms off across 40 frames), passes unseen, whatever
// the threads' timing.
void ExpectTimestamps(const std::vector<RtmpMessage>& media, size_t from) {
  const double frame = 1024 * 1000.0 / 44100;
  uint32_t last = 0;
  std::vector<uint32_t> sentBefore;  // the largest stamp sent before each audio packet
  std::vector<uint32_t> at;
  for (size_t i = from; i < media.size(); ++i) {
    const RtmpMessage& m = media[i];
    EXPECT_GE(m.timestamp, last) << "message " << i;
    if (m.type == 8) {
      sentBefore.push_back(last);
      at.push_back(m.timestamp);
    }
    last = std::max(last, m.timestamp);
  }
  const int audio = static_cast<int>(at.size());
  ASSERT_GT(audio, 20);
  // Where the clock started: a packet carries its frame's stamp or a later
  // one, so the least offset is the clock's.
  double start = at[0];
  for (int n = 0; n < audio; ++n) start = std::min(start, at[n] - n * frame);
  int firstOwn = -1, lastOwn = -1, wrong = 0;
  std::ostringstream firstWrong;
  for (int n = 0; n < audio; ++n) {
    const double own = start + n * frame;
    if (at[n] <= own + 1.01) {
      if (firstOwn < 0) firstOwn = n;
      lastOwn = n;
    } else if (at[n] != sentBefore[n] && wrong++ == 0) {
      firstWrong << "audio packet " << n << " at " << at[n] << ": its frame's stamp is " << own
                 << ", the last one sent before it " << sentBefore[n];
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << audio << " audio packets, the first wrong: " << firstWrong.str();
  // The frame length is read off packets that carry their own stamps, across
  // enough frames to tell it to within a few hundredths of a millisecond.
  EXPECT_GE(lastOwn - firstOwn, std::min(40, audio / 2))
      << "audio packets with their own stamps: from " << firstOwn << " to " << lastOwn << " of "
      << audio;
}

// The x264 settings the stream was made with, from the options text of the
// encoder's SEI packet (the first video packet after the sequence header).
std::map<std::string, std::string> X264Options(const std::vector<RtmpMessage>& media) {
  std::map<std::string, std::string> out;
  for (const RtmpMessage& m : media) {
    if (m.type != 9) continue;
    size_t at = m.body.find("options: ");
    if (at == std::string::npos) continue;
    std::string text = m.body.substr(at + 9);
    text = text.substr(0, text.find('\0'));
    std::istringstream words(text);
    for (std::string w; words >> w;) {
      size_t eq = w.find('=');
      if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
    }
    break;
  }
  return out;
}

// Options of the TCP sockets of this process that are connected to port.
struct SocketOptions {
  int noDelay = -1;
  int sendBuffer = -1;
  int unsentLimit = -1;
};

std::vector<SocketOptions> SocketsConnectedTo(int port) {
  std::vector<SocketOptions> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int type = 0;
    socklen_t tlen = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
      continue;
    SocketOptions o;
    socklen_t olen = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &o.noDelay, &olen);
    olen = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &o.sendBuffer, &olen);
    olen = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &o.unsentLimit, &olen);
    out.push_back(o);
  }
  return out;
}

// The stamps of the video frames the sender dropped, from its trace, in
// order. A gap in the stamps on the wire is a drop only where one of these
// falls in it: a camera that ran late on a busy machine skips stamps too,
// and the frame after such a gap needs none before it.
std::vector<uint32_t> DroppedVideo(const std::string& log) {
  static const std::string kMark = "------------->V dropped: ";
  std::vector<uint32_t> stamps;
  for (size_t at = log.find(kMark); at != std::string::npos; at = log.find(kMark, at + 1))
    stamps.push_back(
        static_cast<uint32_t>(std::strtoul(log.c_str() + at + kMark.size(), nullptr, 10)));
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

// Whether a frame was dropped between two frames sent, stamped after and
// before.
bool DroppedBetween(const std::vector<uint32_t>& dropped, uint32_t after, uint32_t before) {
  auto it = std::lower_bound(dropped.begin(), dropped.end(), after);
  return it != dropped.end() && *it < before;
}

// Whether a video tag body carries a picture (a slice), not only the
// encoder's SEI or a sequence header.
bool HasPicture(const RtmpMessage& m) {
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

// The media messages of a session as an FLV file, as a server would record
// them: what was sent, without any server in between. A video message with
// no picture in it (the encoder's first SEI) is left out: alone, a decoder
// takes it for an access unit that lost its picture.
void WriteFlv(const std::vector<RtmpMessage>& media, const std::string& path) {
  std::string f("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
  auto be = [&f](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) f += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  for (const RtmpMessage& m : media) {
    if (m.type == 9 && m.body.size() > 1 && m.body[1] == 1 && !HasPicture(m)) continue;
    f += static_cast<char>(m.type);
    be(static_cast<uint32_t>(m.body.size()), 3);
    be(m.timestamp & 0xffffff, 3);
    f += static_cast<char>(m.timestamp >> 24);
    be(0, 3);
    f += m.body;
    be(static_cast<uint32_t>(11 + m.body.size()), 4);
  }
  std::ofstream(path, std::ios::binary) << f;
}

// Whether a thread of this process named `name` sleeps in the kernel waiting
// for room (a TCP send whose buffer is full sleeps in wait_woken).
bool ThreadWaitsInKernel(const std::string& name, const std::string& wchan) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = ReadFile(e.path().string() + "/comm");
    if (comm.compare(0, name.size(), name) != 0) continue;
    if (ReadFile(e.path().string() + "/wchan") == wchan) return true;
  }
  return false;
}

int32_t CompositionTime(const RtmpMessage& m) {
  if (m.type != 9 || m.body.size() < 5 || m.body[1] != 0x01) return 0;
  int32_t cts = (static_cast<uint8_t>(m.body[2]) << 16) | (static_cast<uint8_t>(m.body[3]) << 8) |
                static_cast<uint8_t>(m.body[4]);
  return cts & 0x800000 ? cts - 0x1000000 : cts;
}

std::vector<int16_t> DecodeAudio(const std::string& file) {
  std::string pcm;
  RunCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-vn", "-f", "s16le", "-ac", "1",
              "-ar", "44100", "-"},
             seconds(30), &pcm);
  std::vector<int16_t> s(pcm.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

}  // namespace

TEST_F(EncoderMedia, PublishedStreamDecodesWithToneThenSilenceWhenMuted) {
  CRecordingProxy proxy;
  ASSERT_TRUE(proxy.Start(s_nginx->Port()));
  std::string stream = "main";
  std::string flv = *s_dir + "/main.flv";
  std::string nginxLog = *s_dir + "/nginx/logs/error.log";
  size_t logFrom = ReadFile(nginxLog).size();
  // The reader subscribes on nginx first, so it gets the stream from its start.
  std::atomic<int> recordRc{-2};
  std::thread recorder([&] {
    recordRc = RunCapture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", s_nginx->Url(stream),
                           "-t", "7", "-c", "copy", "-f", "flv", flv},
                          seconds(40), nullptr, *s_dir + "/record.err");
  });
  CJoin joinRecorder{recorder};
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(nginxLog).find("play: name='" + stream + "'", logFrom) != std::string::npos;
      },
      seconds(15)))
      << "the reader never subscribed\n"
      << ReadFile(*s_dir + "/record.err");
  Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/" + stream);
  enc.init();
  enc.startPush();
  ASSERT_TRUE(WaitFor([&] { return enc.isConnected(); }, seconds(10))) << Log();
  // Mute once 2.5 s of audio went out, by the stream's own timestamps.
  auto sentAudioMs = [&] {
    int64_t first = -1, last = -1;
    for (const RtmpMessage& m : MediaOf(ParseClientStream(proxy.ClientBytes(0))))
      if (m.type == 8 && m.body.size() > 2 && static_cast<uint8_t>(m.body[1]) == 1) {
        if (first < 0) first = m.timestamp;
        last = m.timestamp;
      }
    return first < 0 ? int64_t(0) : last - first;
  };
  // The publishing socket, as the session set it up: Nagle's algorithm
  // left on, and a send buffer of at least 32784 bytes.
  std::vector<SocketOptions> sockets = SocketsConnectedTo(proxy.Port());
  ASSERT_FALSE(sockets.empty());
  for (const SocketOptions& o : sockets) {
    EXPECT_EQ(o.noDelay, 0) << "Nagle's algorithm switched off";
    EXPECT_GE(o.sendBuffer, 32784);
  }
  ASSERT_TRUE(WaitFor([&] { return sentAudioMs() >= 2500; }, seconds(20))) << Log();
  enc.closeMicroPhone(true);
  recorder.join();
  EXPECT_EQ(recordRc.load(), 0) << ReadFile(*s_dir + "/record.err");
  enc.stopPush();

  EXPECT_GT(frames.frames.load(), 30);
  EXPECT_EQ(videoErrors.calls.load(), 0);
  EXPECT_EQ(audioErrors.calls.load(), 0);

  RtmpParse wire = ParseClientStream(proxy.ClientBytes(0));
  ExpectSessionStart(wire, "first connection");
  std::vector<RtmpMessage> media = MediaOf(wire);
  ExpectTimestamps(media, 3);
  // The encoder ran as configured: 500 kbit/s average with the VBV at the
  // same rate, a key frame at least every 5 s (75 frames at 15 fps), and
  // up to 3 B-frames, which the stream then carries.
  std::map<std::string, std::string> x264 = X264Options(media);
  EXPECT_EQ(x264["bitrate"], "500");
  EXPECT_EQ(x264["vbv_maxrate"], "500");
  EXPECT_EQ(x264["vbv_bufsize"], "500");
  EXPECT_EQ(x264["keyint"], "75");
  EXPECT_EQ(x264["bframes"], "3");
  EXPECT_TRUE(std::any_of(media.begin(), media.end(), [](const RtmpMessage& m) {
    return CompositionTime(m) > 0;
  })) << "no picture is shown after a later-decoded one";
  EXPECT_TRUE(std::any_of(media.begin(), media.end(), [](const RtmpMessage& m) {
    return m.chunks > 1;
  })) << "no message long enough to need a second chunk";

  std::string probe;
  ASSERT_EQ(RunCapture({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_name,profile,width,height,sample_rate,channels,r_frame_rate",
                        "-of", "compact", flv},
                       seconds(30), &probe),
            0);
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=480|height=360"), std::string::npos) << probe;
  EXPECT_NE(probe.find("r_frame_rate=15/1"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac|profile=LC|sample_rate=44100"), std::string::npos) << probe;

  // Every video frame decodes.
  std::string decoded;
  ASSERT_EQ(RunCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", flv, "-an", "-fps_mode",
                        "passthrough", "-f", "null", "-"},
                       seconds(30), &decoded, *s_dir + "/decode.err"),
            0);
  EXPECT_EQ(ReadFile(*s_dir + "/decode.err"), "");

  // Read back, every picture has its own presentation time, in order,
  // never before its decoding time.
  std::string packets;
  ASSERT_EQ(RunCapture({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "packet=pts,dts", "-of", "csv=p=0", flv},
                       seconds(30), &packets),
            0);
  std::vector<long> shown;
  std::istringstream lines(packets);
  for (std::string line; std::getline(lines, line);) {
    long pts = 0, dts = 0;
    if (std::sscanf(line.c_str(), "%ld,%ld", &pts, &dts) != 2) continue;
    EXPECT_GE(pts, dts) << line;
    shown.push_back(pts);
  }
  ASSERT_GT(shown.size(), 30u) << packets;
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end())
      << "two pictures shown at once";

  std::vector<int16_t> pcm = DecodeAudio(flv);
  const size_t rate = 44100, step = rate / 20;  // 50 ms windows
  ASSERT_GT(pcm.size(), rate * 4) << "less than 4 s of audio recorded";
  // Where the mute took effect in the recording: the end of the last
  // window that still carries sound.
  double level = Rms(pcm, rate * 3 / 10, rate * 13 / 10);
  ASSERT_GT(level, 1e-2) << "no tone at the start of the recording";
  size_t toneEnd = 0;
  for (size_t w = 0; w + step <= pcm.size(); w += step)
    if (Rms(pcm, w, w + step) > level / 4) toneEnd = w + step;
  // At least 2.5 s of tone went out before the mute; allow for the
  // recording joining the stream a little late.
  EXPECT_GE(toneEnd, rate * 2) << "the tone stopped at sample " << toneEnd;
  ASSERT_LE(toneEnd + rate * 6 / 5, pcm.size()) << "no silence recorded after the mute";
  // Before the mute: a 440 Hz tone, much stronger than at other frequencies.
  double tone = TonePower(pcm, rate * 3 / 10, toneEnd - rate / 5, 440, rate);
  double other = TonePower(pcm, rate * 3 / 10, toneEnd - rate / 5, 1000, rate);
  EXPECT_GT(tone, 1e-4);
  EXPECT_GT(tone, 100 * other);
  // After the mute: silence, while the stream goes on.
  EXPECT_LT(Rms(pcm, toneEnd + rate / 5, pcm.size()), 1e-3);
}

TEST_F(EncoderMedia, ReconnectAfterServerDropSendsHeadersAgain) {
  CRecordingProxy proxy;
  ASSERT_TRUE(proxy.Start(s_nginx->Port()));
  Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/drop?key=S3CRETKEY");
  enc.init();
  enc.startPush();
  ASSERT_TRUE(WaitFor([&] { return MediaOf(ParseClientStream(proxy.ClientBytes(0))).size() > 40; },
                      seconds(15)))
      << Log();
  // The key stays in memory: the settings file never has it, not even
  // while the push runs.
  EXPECT_EQ(ReadFile(*s_dir + "/setting.ini").find("S3CRETKEY"), std::string::npos);
  proxy.DropAll();
  ASSERT_TRUE(WaitFor([&] { return MediaOf(ParseClientStream(proxy.ClientBytes(1))).size() > 40; },
                      seconds(15)))
      << Log();
  enc.stopPush();
  EXPECT_EQ(enc.connectionCount(), 2);

  RtmpParse firstWire = ParseClientStream(proxy.ClientBytes(0));
  RtmpParse secondWire = ParseClientStream(proxy.ClientBytes(1));
  ExpectSessionStart(firstWire, "first connection");
  ExpectSessionStart(secondWire, "after the drop");
  // Each connection publishes with the whole address, key included.
  for (const RtmpParse* wire : {&firstWire, &secondWire}) {
    bool published = false;
    for (const RtmpMessage& m : wire->messages)
      published = published || (m.type == 20 && m.body.find("publish") != std::string::npos &&
                                m.body.find("drop?key=S3CRETKEY") != std::string::npos);
    EXPECT_TRUE(published);
  }
  std::vector<RtmpMessage> first = MediaOf(firstWire);
  std::vector<RtmpMessage> second = MediaOf(secondWire);
  // The same sequence headers, and media carries on from where it was.
  EXPECT_EQ(first[1].body, second[1].body);
  EXPECT_EQ(first[2].body, second[2].body);
  EXPECT_GE(second[3].timestamp, first.back().timestamp);
  ExpectTimestamps(second, 3);
}

TEST_F(EncoderMedia, SlowUplinkDropsVideoToKeyFramesKeepsAudioAndStaysNearLive) {
  // 500 kbit/s video and 96 kbit/s audio (about 74 KB/s) over half that.
  CThrottleProxy proxy;
  ASSERT_TRUE(proxy.Start(s_nginx->Port(), 37000));
  std::string stream = "slow";
  std::string flv = *s_dir + "/slow.flv";
  std::string nginxLog = *s_dir + "/nginx/logs/error.log";
  size_t logFrom = ReadFile(nginxLog).size();
  size_t ourLogFrom = Log().size();
  std::atomic<int> recordRc{-2};
  std::thread recorder([&] {
    recordRc = RunCapture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", s_nginx->Url(stream),
                           "-t", "25", "-c", "copy", "-f", "flv", flv},
                          seconds(150), nullptr, *s_dir + "/slow-record.err");
  });
  CJoin joinRecorder{recorder};
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(nginxLog).find("play: name='" + stream + "'", logFrom) != std::string::npos;
      },
      seconds(15)))
      << ReadFile(*s_dir + "/slow-record.err");
  Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/" + stream);
  enc.init();
  enc.startPush();
  ASSERT_TRUE(WaitFor([&] { return enc.isConnected(); }, seconds(10))) << Log();
  std::shared_ptr<ObAVQueue> queue = ObAVQueue::instance();

  // What reached the server, read from the wire: video frames in order, a
  // gap where frames were dropped.
  struct Wire {
    std::vector<RtmpMessage> audio, video;
    size_t gaps = 0;
    size_t keyAfterGaps = 0;
    uint32_t last = 0;
  };
  auto wire = [&] {
    Wire w;
    std::vector<RtmpMessage> media = MediaOf(ParseClientStream(proxy.Forwarded(0)));
    const std::vector<uint32_t> dropped = DroppedVideo(Log().substr(ourLogFrom));
    for (size_t i = 3; i < media.size(); ++i) {
      const RtmpMessage& m = media[i];
      if (m.type == 8) w.audio.push_back(m);
      if (m.type != 9) continue;
      // Far more than the encoder's own spacing of frames, with frames
      // dropped in it.
      if (!w.video.empty() && m.timestamp > w.video.back().timestamp + 500 &&
          DroppedBetween(dropped, w.video.back().timestamp, m.timestamp)) {
        ++w.gaps;
        if (static_cast<uint8_t>(m.body[0]) == 0x17) ++w.keyAfterGaps;
      }
      w.video.push_back(m);
    }
    for (const RtmpMessage& m : media) w.last = std::max(w.last, m.timestamp);
    return w;
  };
  // Past 20 s of stream, long after a link this slow would have fallen
  // 10 s behind, and after video came back at least twice.
  ASSERT_TRUE(WaitFor(
      [&] {
        return queue->timestampBulider()->currentAudioTimestamp() > 20000 && wire().gaps >= 2;
      },
      seconds(90)))
      << "gaps " << wire().gaps << "\n"
      << Log().substr(ourLogFrom);
  // How far behind live the server is, in stream time: what was captured
  // against what the link delivered. Our bound, plus what the kernel and the
  // link hold (the send buffer and the proxy's, about 2 s at this rate).
  const double live = queue->timestampBulider()->currentAudioTimestamp();
  const Wire mid = wire();
  EXPECT_LT(live - mid.last, 1000 + 3500) << "live " << live << " delivered " << mid.last;
  EXPECT_LE(queue->peakBytes(), static_cast<size_t>(ObAVQueue::en_MaxBytes));

  // The socket's unsent bytes are kept few: the backlog waits where the
  // sender sees it. (The session's socket, and the muxer's duplicate of it
  // for stop.)
  std::vector<SocketOptions> sockets = SocketsConnectedTo(proxy.Port());
  ASSERT_FALSE(sockets.empty());
  for (const SocketOptions& o : sockets) {
    EXPECT_GE(o.unsentLimit, 2048);
    EXPECT_LE(o.unsentLimit, 8 * 1024);
  }

  // 25 s of the stream recorded, drops included.
  recorder.join();

  // Now the link all but stops: the sender waits for room in the socket
  // (or in a send), and is stopped there. A stop is no send error.
  proxy.SetRate(1);
  ASSERT_TRUE(WaitFor(
      [&] {
        return ThreadWaitsInKernel("ObRtmpSend", "wait_woken") ||
               ThreadWaitsInKernel("ObRtmpSend", "poll_schedule_timeout.constprop.0");
      },
      seconds(20)))
      << "the sender never waited for the link";
  enc.stopPush();
  std::string ours = Log().substr(ourLogFrom);
  EXPECT_NE(ours.find("rtmp link slower than the stream"), std::string::npos) << ours;
  EXPECT_NE(ours.find("rtmp link caught up"), std::string::npos) << ours;
  EXPECT_EQ(ours.find("send rtmp data error."), std::string::npos) << ours;
  EXPECT_EQ(ours.find("rtmp send error"), std::string::npos) << ours;
  EXPECT_EQ(enc.connectionCount(), 1) << "the slow link was taken for a lost one";

  // Audio went out whole. Each AAC frame is stamped one frame (1024 / 44.1
  // ms) after the one before; the sender may only raise a stamp for a while
  // (to the last one sent, when a thread lags behind the other), never skip
  // one. So a stamp's offset from its place in the row comes back to the
  // lowest offset of all; after a lost frame it would stay a frame higher.
  const Wire all = wire();
  ASSERT_GT(all.audio.size(), 500u);
  std::vector<double> offset;
  for (size_t k = 0; k < all.audio.size(); ++k)
    offset.push_back(all.audio[k].timestamp - all.audio[0].timestamp - k * 1024000.0 / 44100);
  const double lowest = *std::min_element(offset.begin(), offset.end());
  const double lowestLate = *std::min_element(offset.end() - offset.size() / 10, offset.end());
  EXPECT_LT(lowestLate - lowest, 15.0) << "audio frames went missing\n" << ours;
  // Every run of video after a drop starts with a key frame.
  EXPECT_GE(all.gaps, 2u);
  EXPECT_EQ(all.keyAfterGaps, all.gaps);
  const size_t capturedFrames =
      (all.video.back().timestamp - all.video.front().timestamp) * kFps / 1000;
  EXPECT_LT(all.video.size() + 30, capturedFrames) << "hardly any video was dropped";

  // What was sent decodes: every frame, each run of video from its key frame.
  // ffprobe decodes every frame without a muxer after it, so audio stamps the
  // sender raised to the last one sent (equal, as a lagging thread leaves
  // them) are not taken for an error.
  const std::string sent = *s_dir + "/slow-sent.flv";
  WriteFlv(MediaOf(ParseClientStream(proxy.Forwarded(0))), sent);
  std::string decoded;
  ASSERT_EQ(RunCapture(
                {"ffprobe", "-v", "error", "-show_entries", "frame=media_type", "-of", "csv", sent},
                seconds(60), &decoded, *s_dir + "/slow-decode.err"),
            0);
  EXPECT_EQ(ReadFile(*s_dir + "/slow-decode.err"), "");
  size_t videoFrames = 0;
  for (size_t at = decoded.find("video"); at != std::string::npos;
       at = decoded.find("video", at + 1))
    ++videoFrames;
  EXPECT_GE(videoFrames * 10, all.video.size() * 9) << "frames that did not decode";

  // And the server's recording plays.
  EXPECT_EQ(recordRc.load(), 0) << ReadFile(*s_dir + "/slow-record.err");
  std::string probe;
  ASSERT_EQ(RunCapture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                        "-of", "compact", flv},
                       seconds(30), &probe),
            0);
  EXPECT_NE(probe.find("codec_name=h264|width=480|height=360"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
}

namespace {

// The stream's live edge against the wall clock, sampled while a test
// waits: the newest audio stamp the encoder had pushed. Between samples the
// stream runs at the wall clock's pace, up to the next sample.
struct LiveClock {
  std::vector<std::pair<steady_clock::time_point, double>> samples;
  void Sample(ObAVQueue& q) {
    samples.emplace_back(steady_clock::now(), static_cast<double>(q.newestAudioTimestamp()));
  }
  double At(steady_clock::time_point t) const {
    auto it =
        std::upper_bound(samples.begin(), samples.end(), t,
                         [](steady_clock::time_point a, const auto& s) { return a < s.first; });
    if (it == samples.begin()) return -1;
    const auto& before = *(it - 1);
    double v = before.second + duration<double, std::milli>(t - before.first).count();
    if (it != samples.end()) v = std::min(v, it->second);
    return v;
  }
};

struct Delays {
  std::vector<double> all;  // per media message, ms behind live when it reached the server
  double Median() const {
    std::vector<double> d = all;
    if (d.empty()) return 1e9;
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
  }
  double Worst() const { return all.empty() ? 1e9 : *std::max_element(all.begin(), all.end()); }
};

// How far behind live each media message reached the server, in stream
// time: the live edge when its last byte was forwarded, less its stamp. The
// encoder's own lateness on a busy machine is not counted: only what waited
// in the queue, the socket and the link.
Delays DelaysOf(const std::vector<RtmpMessage>& media, const LiveClock& live,
                const std::vector<std::pair<size_t, steady_clock::time_point>>& times,
                uint32_t fromStamp) {
  Delays d;
  for (size_t i = 3; i < media.size(); ++i) {
    const RtmpMessage& m = media[i];
    if (m.timestamp < fromStamp) continue;
    // The bytes were read after the forward times: a message that ends past
    // them arrived later, at no time known here.
    const steady_clock::time_point arrival = CThrottleProxy::ArrivalOf(times, m.end);
    if (arrival == steady_clock::time_point::max()) continue;
    const double edge = live.At(arrival);
    if (edge < 0) continue;
    d.all.push_back(std::max(0.0, edge - m.timestamp));
  }
  return d;
}

}  // namespace

// Over a link slower than the stream the delay a viewer sees stays within
// about a second: video is dropped and comes back with key frames where the
// link leaves room for them above the audio. At half the rate audio goes
// whole; at a quarter and a fifth (little more than the audio alone) the
// sound arrives as far as the link allows, and the wider link never keeps
// less of it than the narrower one: no sound is dropped to buy a picture.
// The same holds on a kernel that refuses the bound on the socket's unsent
// bytes, where the socket may hold seconds of the stream and the delay is
// judged with what it holds.
TEST_F(EncoderMedia, SlowLinkKeepsTheDelayNearLiveWithVideoComingBack) {
  // At a quarter of 300 + 96 kbit/s the link carries about 98 % of the
  // audio alone, at a fifth about 78 %.
  struct Case {
    const char* name;
    int videoBps;
    int percent;
    bool boundRefused;
    double median, worst;  // ms
    bool audioWhole;
    size_t minPictures;
  } cases[] = {
      {"half the stream's rate", 500000, 50, false, 1000, 2000, true, 10},
      {"half the stream's rate, the unsent bound refused", 500000, 50, true, 1000, 2000, true, 10},
      {"a quarter of the stream's rate", 300000, 25, false, 2000, 3000, false, 0},
      {"a fifth of the stream's rate", 300000, 20, false, 2000, 3000, false, 0},
  };
  double soundShare[101] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CThrottleProxy proxy;
    const int64_t rate = (c.videoBps + 96000) / 8 * c.percent / 100;
    ASSERT_TRUE(proxy.Start(s_nginx->Port(), rate));
    size_t ourLogFrom = Log().size();
    ObRtmpSendThread::setUnsentBoundRefused(c.boundRefused);
    Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/delay" +
              std::to_string(c.percent) + (c.boundRefused ? "r" : ""));
    enc.setVideoInfo(kWidth, kHeight, kFps, c.videoBps, -1);
    enc.init();
    enc.startPush();
    std::shared_ptr<ObAVQueue> queue = ObAVQueue::instance();
    LiveClock live;
    ASSERT_TRUE(WaitFor(
        [&] {
          live.Sample(*queue);
          return enc.isConnected();
        },
        seconds(10)))
        << Log();
    // 20 s of stream, sampling the live edge all along.
    ASSERT_TRUE(WaitFor(
        [&] {
          live.Sample(*queue);
          return queue->newestAudioTimestamp() > 20000;
        },
        seconds(60)));
    const auto times = proxy.ForwardTimes(0);
    const std::vector<RtmpMessage> media = MediaOf(ParseClientStream(proxy.Forwarded(0)));
    enc.stopPush();
    ObRtmpSendThread::setUnsentBoundRefused(false);
    // Past the first 3 s, in which the link takes the headers and the first
    // key frame.
    const Delays d = DelaysOf(media, live, times, 3000);
    ASSERT_GT(d.all.size(), 200u);
    EXPECT_LT(d.Median(), c.median);
    EXPECT_LT(d.Worst(), c.worst);
    // Pictures past the start, each run after a drop from a key frame. (A
    // busy machine's camera may skip a frame or two: a gap of a few frames
    // is no drop.)
    std::vector<const RtmpMessage*> video, audio;
    size_t audioBytes = 0;
    for (size_t i = 3; i < media.size(); ++i) {
      if (media[i].timestamp < 3000) continue;
      if (media[i].type == 9 && HasPicture(media[i])) video.push_back(&media[i]);
      if (media[i].type == 8) {
        audio.push_back(&media[i]);
        audioBytes += media[i].body.size();
      }
    }
    EXPECT_GE(video.size(), c.minPictures) << "video frames sent past 3 s\n"
                                           << Log().substr(ourLogFrom);
    const std::vector<uint32_t> dropped = DroppedVideo(Log().substr(ourLogFrom));
    for (size_t i = 1; i < video.size(); ++i) {
      if (video[i]->timestamp > video[i - 1]->timestamp + 400 &&
          DroppedBetween(dropped, video[i - 1]->timestamp, video[i]->timestamp)) {
        EXPECT_EQ(static_cast<uint8_t>(video[i]->body[0]), 0x17)
            << "a run of video at " << video[i]->timestamp;
      }
    }
    ASSERT_GT(audio.size(), 100u);
    const double frames =
        (audio.back()->timestamp - audio.front()->timestamp) * 44100.0 / 1024 / 1000 + 1;
    if (c.audioWhole) {
      EXPECT_GE(audio.size() + 3, frames) << "audio frames went missing";
    }
    // What the link allows of the sound: its rate against the audio's own,
    // each frame with its message header.
    const double audioRate = (audioBytes + 12.0 * audio.size()) / audio.size() * frames /
                             std::max(1u, audio.back()->timestamp - audio.front()->timestamp) *
                             1000;
    const double allowed = std::min(1.0, static_cast<double>(rate) / audioRate);
    const double share = audio.size() / frames;
    // Narrower than the audio, the link leaves whole frames of it behind
    // in spells; none is given up for a picture.
    EXPECT_GE(share, 0.9 * allowed) << "of " << allowed << " the link allows";
    if (!c.boundRefused) soundShare[c.percent] = share;
    const std::string ours = Log().substr(ourLogFrom);
    EXPECT_NE(ours.find("rtmp link slower than the stream"), std::string::npos);
    EXPECT_EQ(ours.find("send rtmp data error."), std::string::npos) << ours;
    EXPECT_EQ(ours.find("the delay rule cannot see the socket"), std::string::npos) << ours;
    // No sound is paid for a picture: no audio is dropped between a resume
    // of video and the next one.
    size_t bought = 0;
    for (size_t at = ours.find("sending from a key frame"); at != std::string::npos;) {
      const size_t next = ours.find("sending from a key frame", at + 1);
      const size_t audioDrop = ours.find("rtmp link slower than the audio alone", at);
      if (audioDrop != std::string::npos && audioDrop < next) ++bought;
      at = next;
    }
    EXPECT_EQ(bought, 0u) << ours;
    std::printf(
        "[ %s ] delay median %.0f ms, worst %.0f ms; %zu pictures, %zu of %.0f audio frames "
        "(the link allows %.0f %%)\n",
        c.name, d.Median(), d.Worst(), video.size(), audio.size(), frames, 100 * allowed);
    EXPECT_TRUE(WaitFor([] { return ObRtmpThreadPool::instance()->pending() == 0; }, seconds(15)));
  }
  EXPECT_GE(soundShare[25] + 0.01, soundShare[20]) << "the wider link kept less sound";
}

// A link with the bandwidth but a long round trip is no slow link: the
// kernel's buffer grows for what is in flight, and video goes whole.
TEST_F(EncoderMedia, LinkWithALongRoundTripCarriesTheVideo) {
  CThrottleProxy proxy;
  ASSERT_TRUE(proxy.Start(s_nginx->Port(), 0, 500));  // a second's round trip
  size_t ourLogFrom = Log().size();
  Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/far");
  enc.init();
  enc.startPush();
  ASSERT_TRUE(WaitFor([&] { return enc.isConnected(); }, seconds(20))) << Log();
  std::shared_ptr<ObAVQueue> queue = ObAVQueue::instance();
  // Pictures captured between two points of the video clock, counted as
  // the camera delivers them (a busy machine's camera may deliver fewer
  // than the frame rate; those are no loss of the link's).
  const double from = queue->timestampBulider()->currentVideoTimestamp();
  const int framesFrom = frames.frames.load();
  ASSERT_TRUE(
      WaitFor([&] { return queue->timestampBulider()->currentVideoTimestamp() > from + 12000; },
              seconds(60)));
  const double until = queue->timestampBulider()->currentVideoTimestamp();
  const int captured = frames.frames.load() - framesFrom;
  // Everything stamped up to then has reached the server.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::vector<RtmpMessage> m = MediaOf(ParseClientStream(proxy.Forwarded(0)));
        return !m.empty() && m.back().timestamp >= until;
      },
      seconds(20)));
  const std::vector<RtmpMessage> media = MediaOf(ParseClientStream(proxy.Forwarded(0)));
  enc.stopPush();
  size_t pictures = 0;
  for (const RtmpMessage& m : media)
    if (m.type == 9 && HasPicture(m) && m.timestamp > from && m.timestamp <= until) ++pictures;
  EXPECT_GE(pictures, 0.95 * captured) << pictures << " pictures of " << captured;
  EXPECT_EQ(queue->dropped().videoPackets, 0);
  EXPECT_EQ(Log().substr(ourLogFrom).find("rtmp link slower than the stream"), std::string::npos);
}

// After a spell of dropping, the first picture sent is a key frame asked of
// the encoder for it, not the next one it would have made anyway. The
// encoder's own key frames are a minute apart here, so only an asked one
// can start video again within the test. On a quiet machine it comes within
// two frame times of the link's recovery (about 0.1 s of stream); the bound
// leaves room for a machine so busy that every thread runs late.
TEST_F(EncoderMedia, VideoResumesWithAKeyFrameAsSoonAsTheLinkRecovers) {
  CThrottleProxy proxy;
  // A link of 2 KB/s: less than the audio alone, everything falls behind.
  ASSERT_TRUE(proxy.Start(s_nginx->Port(), 2000));
  size_t ourLogFrom = Log().size();
  Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/recover");
  ObOption::instance()->setValue("60", "KeyFrameInterval", "x264");
  enc.init();
  enc.startPush();
  ASSERT_TRUE(WaitFor([&] { return enc.isConnected(); }, seconds(10))) << Log();
  std::shared_ptr<ObAVQueue> queue = ObAVQueue::instance();
  ASSERT_TRUE(WaitFor(
      [&] {
        return Log().find("rtmp link slower than the stream", ourLogFrom) != std::string::npos &&
               queue->newestAudioTimestamp() > 4000;
      },
      seconds(30)))
      << Log().substr(ourLogFrom);
  proxy.SetRate(0);
  // The stamp of the latest picture captured: the next one is the first the
  // recovered link could carry.
  const double recovered = queue->timestampBulider()->currentVideoTimestamp();
  // Video flows again.
  auto firstAfter = [&]() -> const RtmpMessage* {
    static std::vector<RtmpMessage> media;
    media = MediaOf(ParseClientStream(proxy.Forwarded(0)));
    for (size_t i = 3; i < media.size(); ++i)
      if (media[i].type == 9 && HasPicture(media[i]) && media[i].timestamp >= recovered - 1000)
        return &media[i];
    return nullptr;
  };
  ASSERT_TRUE(WaitFor([&] { return firstAfter() != nullptr; }, seconds(20)))
      << Log().substr(ourLogFrom);
  const RtmpMessage* first = firstAfter();
  enc.stopPush();
  EXPECT_EQ(static_cast<uint8_t>(first->body[0]), 0x17) << "the first picture is no key frame";
  EXPECT_LE(first->timestamp, recovered + 2000) << "recovered at " << recovered << "\n"
                                                << Log().substr(ourLogFrom);
  std::printf("[ resumed ] %.0f ms of stream after the link recovered\n",
              first->timestamp - recovered);
  EXPECT_NE(Log().find("rtmp link caught up", ourLogFrom), std::string::npos);
}

namespace {

// The kernel's figures of a path with a 1 s round trip, made from those of
// the loopback connection under them (which is acknowledged at once): the
// bytes written go out as TCP's congestion window allows, each
// acknowledged a round trip later. The window grows by what is
// acknowledged while it is full (slow start) and, used only in part for a
// round trip, falls to what was used: audio alone then fills it, waiting
// for its acknowledgements, as it does on such a path.
class COneSecondPath {
 public:
  static ObTcpInfo Read(int fd) {
    std::lock_guard<std::mutex> lk(s_lock);
    return s_path.Figures(fd);
  }
  static void Reset() {
    std::lock_guard<std::mutex> lk(s_lock);
    s_path = COneSecondPath();
  }

 private:
  static const int64_t kRttMs = 1000, kMss = 1448;
  ObTcpInfo Figures(int fd) {
    const ObTcpInfo real = ObTcpInfo::readKernel(fd);
    if (!real.valid || real.bytesAcked < 0 || real.unsentBytes < 0) return real;
    const int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (fd != m_fd) {  // a new connection starts afresh
      *this = COneSecondPath();
      m_fd = fd;
      m_roundStart = now;
    }
    const int64_t written =
        real.bytesAcked + real.unsentBytes + std::max<int64_t>(real.inFlightBytes, 0);
    // Acknowledged: what had gone out a round trip ago.
    int64_t acked = m_acked;
    while (!m_out.empty() && m_out.front().first <= now - kRttMs) {
      acked = m_out.front().second;
      m_out.pop_front();
    }
    if (m_full) m_cwnd = std::min<int64_t>(m_cwnd + (acked - m_acked), 512 * 1024);
    m_acked = acked;
    const int64_t window = m_acked + m_cwnd;
    int64_t sendable = std::min(written, window);
    // Nagle's algorithm, left on for the session: less than a segment
    // waits while anything sent is unacknowledged, a round trip here.
    if (m_sent > m_acked) sendable = m_sent + std::max<int64_t>(sendable - m_sent, 0) / kMss * kMss;
    const int64_t sent = std::max(m_sent, sendable);
    if (sent > m_sent) m_out.emplace_back(now, sent);
    m_sent = sent;
    m_full = written > window || sent - m_acked + kMss >= m_cwnd;
    m_used = std::max(m_used, sent - m_acked);
    m_fullInRound = m_fullInRound || m_full;
    if (now - m_roundStart >= kRttMs) {
      if (!m_fullInRound) m_cwnd = std::max<int64_t>(4 * kMss, m_used);
      m_roundStart = now;
      m_used = 0;
      m_fullInRound = false;
    }
    ObTcpInfo t = real;
    t.bytesAcked = m_acked;
    t.inFlightBytes = sent - m_acked;
    t.unsentBytes = written - sent;
    t.cwndBytes = m_cwnd;
    t.mssBytes = kMss;
    t.rttUs = t.minRttUs = kRttMs * 1000;
    t.appLimited = !m_full;
    t.deliveryBytesPerS = m_cwnd;
    return t;
  }

  static std::mutex s_lock;
  static COneSecondPath s_path;
  int m_fd = -1;
  int64_t m_cwnd = 10 * kMss, m_acked = 0, m_sent = 0, m_used = 0, m_roundStart = 0;
  bool m_full = false, m_fullInRound = false;
  std::deque<std::pair<int64_t, int64_t>> m_out;  // (when, bytes out by then)
};
std::mutex COneSecondPath::s_lock;
COneSecondPath COneSecondPath::s_path;

}  // namespace

// The picture comes back soon after the link carries it again, whatever
// came before: an outage, a long narrow spell, a link swinging between
// narrow and wide, or a wide link with a long round trip (whose figures
// the rule is fed: a loopback proxy is acknowledged at once). After each
// change to a wide link the first picture captured after it reaches the
// server within a bound and most pictures follow; every run of video
// starts with a key frame. On a quiet machine the first
// picture comes within a second (the slow-link bench); the bound leaves
// room for a busy one.
TEST_F(EncoderMedia, VideoComesBackSoonAfterTheLinkCarriesItAgain) {
  const int kDead = -1, kFull = 0;
  struct Phase {
    int percent;  // of the stream's rate; kFull unthrottled, kDead nothing either way
    int seconds;
  };
  struct Case {
    const char* name;
    bool longRoundTrip;
    std::vector<Phase> phases;
  } cases[] = {
      {"dead 3 s, then the full rate", false, {{kFull, 10}, {kDead, 3}, {kFull, 12}}},
      {"dead 10 s, then the full rate", false, {{kFull, 10}, {kDead, 10}, {kFull, 12}}},
      {"20 % for 40 s, then 150 %", false, {{20, 40}, {150, 10}}},
      {"30 % for 20 s and 150 % for 10 s, twice",
       false,
       {{30, 20}, {150, 10}, {30, 20}, {150, 10}}},
      {"the full rate with a 1 s round trip", true, {{kFull, 25}}},
      {"20 % for 10 s, then the full rate, with a 1 s round trip", true, {{20, 10}, {kFull, 25}}},
  };
  const int64_t stream = (300000 + 96000) / 8;
  const double kBoundMs = 5000, kSettleMs = 4000;
  // The camera at the stream's own size, whose key frames are the size a
  // broadcast's are at this rate.
  setenv("ZAVO_TEST_CAMERA", "pattern:480x360", 1);
  struct CCamera {
    ~CCamera() { setenv("ZAVO_TEST_CAMERA", "pattern:640x480", 1); }
  } cameraBack;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CThrottleProxy proxy;
    auto rateOf = [&](int percent) { return percent <= 0 ? 0 : stream * percent / 100; };
    ASSERT_TRUE(proxy.Start(s_nginx->Port(), rateOf(c.phases[0].percent)));
    proxy.SetStalled(c.phases[0].percent == kDead);
    size_t ourLogFrom = Log().size();
    if (c.longRoundTrip) {
      COneSecondPath::Reset();
      ObTcpInfo::setSource(&COneSecondPath::Read);
    }
    struct CSource {
      ~CSource() { ObTcpInfo::setSource(nullptr); }
    } sourceBack;
    Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/history");
    // On the long path at 10 frames a second: the encoder holds the audio
    // behind each picture it has not finished for longer than the sender's
    // backlog bound (at 15 about as long, so only now and then).
    enc.setVideoInfo(kWidth, kHeight, c.longRoundTrip ? 10 : kFps, 300000, -1);
    enc.init();
    enc.startPush();
    ASSERT_TRUE(WaitFor([&] { return enc.isConnected(); }, seconds(15))) << Log();
    std::shared_ptr<ObAVQueue> queue = ObAVQueue::instance();
    // At the start of each phase (and the end of the last): the time, the
    // video clock and the pictures captured so far.
    struct Mark {
      steady_clock::time_point at;
      double videoStamp;
      int captured;
    };
    std::vector<Mark> marks;
    auto mark = [&] {
      marks.push_back({steady_clock::now(), queue->timestampBulider()->currentVideoTimestamp(),
                       frames.frames.load()});
    };
    for (size_t i = 0; i < c.phases.size(); ++i) {
      const Phase& ph = c.phases[i];
      proxy.SetRate(rateOf(ph.percent));
      proxy.SetStalled(ph.percent == kDead);
      mark();
      const steady_clock::time_point end = marks.back().at + seconds(ph.seconds);
      ASSERT_TRUE(WaitFor([&] { return steady_clock::now() >= end; }, seconds(ph.seconds + 5)));
    }
    mark();
    proxy.SetStalled(false);
    proxy.SetRate(0);
    const auto times = proxy.ForwardTimes(0);
    const std::vector<RtmpMessage> media = MediaOf(ParseClientStream(proxy.Forwarded(0)));
    enc.stopPush();
    ObTcpInfo::setSource(nullptr);
    std::vector<const RtmpMessage*> pictures;
    for (size_t i = 3; i < media.size(); ++i)
      if (HasPicture(media[i])) pictures.push_back(&media[i]);
    ASSERT_FALSE(pictures.empty());
    // Each run of video after a drop starts with a key frame. (A busy
    // machine's camera may skip a frame or two: a gap of a few frames is no
    // drop.)
    const std::vector<uint32_t> dropped = DroppedVideo(Log().substr(ourLogFrom));
    for (size_t i = 1; i < pictures.size(); ++i) {
      if (pictures[i]->timestamp > pictures[i - 1]->timestamp + 400 &&
          DroppedBetween(dropped, pictures[i - 1]->timestamp, pictures[i]->timestamp)) {
        EXPECT_EQ(static_cast<uint8_t>(pictures[i]->body[0]), 0x17)
            << "a run of video at " << pictures[i]->timestamp;
      }
    }
    const std::string ours = Log().substr(ourLogFrom);
    for (size_t i = 0; i < c.phases.size(); ++i) {
      const int percent = c.phases[i].percent;
      const bool wide = percent == kFull || percent >= 100;
      const bool change = i > 0 && c.phases[i - 1].percent != kFull &&
                          (c.phases[i - 1].percent == kDead || c.phases[i - 1].percent < 100);
      if (!wide || (!change && !c.longRoundTrip)) continue;
      SCOPED_TRACE("phase " + std::to_string(i));
      const Mark& from = marks[i];
      const Mark& to = marks[i + 1];
      if (change) {
        // The first picture captured since the link changed.
        const RtmpMessage* first = nullptr;
        for (const RtmpMessage* m : pictures)
          if (m->timestamp > from.videoStamp) {
            first = m;
            break;
          }
        const steady_clock::time_point arrived =
            first ? CThrottleProxy::ArrivalOf(times, first->end) : steady_clock::time_point::max();
        if (arrived == steady_clock::time_point::max()) {
          ADD_FAILURE() << "no picture captured after the change arrived\n" << ours;
          continue;
        }
        const double afterMs = duration<double, std::milli>(arrived - from.at).count();
        EXPECT_LT(afterMs, kBoundMs) << ours;
        std::printf("[ %s, phase %zu ] first picture %.0f ms after the change\n", c.name, i,
                    afterMs);
      }
      // Most of the pictures captured after it settled.
      const double settled = from.videoStamp + kSettleMs;
      size_t sent = 0;
      for (const RtmpMessage* m : pictures)
        if (m->timestamp > settled && m->timestamp <= to.videoStamp) ++sent;
      const double captured = (to.captured - from.captured) * (to.videoStamp - settled) /
                              std::max(1.0, to.videoStamp - from.videoStamp);
      EXPECT_GE(sent, 0.7 * captured) << sent << " pictures of " << captured << "\n" << ours;
      std::printf("[ %s, phase %zu ] %zu pictures of %.0f\n", c.name, i, sent, captured);
    }
    EXPECT_TRUE(WaitFor([] { return ObRtmpThreadPool::instance()->pending() == 0; }, seconds(15)));
  }
}

TEST_F(EncoderMedia, MonoPushFromAnOutOfRangeMicrophoneIndexUsesTheDefaultDevice) {
  std::vector<std::string> microphones = ObEncoder::audioDeviceList();
  ASSERT_FALSE(microphones.empty()) << "the test microphone is not listed";
  CRecordingProxy proxy;
  ASSERT_TRUE(proxy.Start(s_nginx->Port()));
  // One past the last device: the default input device.
  Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/mono", false,
            static_cast<int>(microphones.size()));
  enc.init();
  enc.startPush();
  auto audioSent = [&] {
    std::vector<RtmpMessage> m = MediaOf(ParseClientStream(proxy.ClientBytes(0)));
    return std::count_if(m.begin(), m.end(), [](const RtmpMessage& x) { return x.type == 8; });
  };
  ASSERT_TRUE(WaitFor([&] { return audioSent() > 100; }, seconds(15))) << Log();
  enc.stopPush();
  EXPECT_EQ(audioErrors.calls.load(), 0) << audioErrors.text;

  std::vector<RtmpMessage> media = MediaOf(ParseClientStream(proxy.ClientBytes(0)));
  ASSERT_GE(media.size(), 4u);
  EXPECT_EQ(AmfNumber(media[0].body, "audiochannels"), 1);
  EXPECT_EQ(AmfNumber(media[0].body, "stereo"), 1);  // always 1, whatever the channels
  EXPECT_EQ(AmfNumber(media[0].body, "audiosamplerate"), 44100);
  // AAC header: LC at 44100 Hz, one channel.
  ASSERT_EQ(media[2].type, 8);
  EXPECT_EQ(media[2].body, std::string("\xAF\x00\x12\x08", 4));
  // Mono frames are 23.22 ms apart, as stereo ones.
  ExpectTimestamps(media, 3);
}

TEST_F(EncoderMedia, FfprobeListenerSeesMetadataAndCodecs) {
  int port = FreeTcpPort();
  std::string out;
  std::atomic<int> rc{-2};
  std::thread probe([&] {
    rc = RunCapture(
        {"ffprobe", "-v", "error", "-listen", "1", "-i",
         "rtmp://127.0.0.1:" + std::to_string(port) + "/live/probe", "-show_entries",
         "format_tags:stream=codec_name,profile,width,height,sample_rate", "-of", "default"},
        seconds(30), &out, *s_dir + "/probe.err");
  });
  CJoin joinProbe{probe};
  // The publisher retries a refused connection until the listener is up.
  Configure("rtmp://127.0.0.1:" + std::to_string(port) + "/live/probe");
  enc.init();
  enc.startPush();
  probe.join();
  enc.stopPush();
  ASSERT_EQ(rc.load(), 0) << ReadFile(*s_dir + "/probe.err");
  EXPECT_NE(out.find("TAG:Encoder Type=Orbocast"), std::string::npos) << out;
  for (const char* key : {"TAG:Encoder Author=", "width=480", "height=360", "codec_name=h264",
                          "codec_name=aac", "profile=LC", "sample_rate=44100"})
    EXPECT_NE(out.find(key), std::string::npos) << key << "\n" << out;
}

TEST_F(EncoderMedia, StopReturnsPromptlyWhenServerHangs) {
  CRecordingProxy hung;
  ASSERT_TRUE(hung.Start(0, true));
  Configure("rtmp://127.0.0.1:" + std::to_string(hung.Port()) + "/live/hang");
  enc.init();
  enc.startPush();
  // C0 and C1 (1 + 1536 bytes) sent: the publisher now waits for the server's handshake.
  ASSERT_TRUE(
      WaitFor([&] { return hung.ConnectionCount() >= 1 && hung.UnreadClientBytes(0) >= 1537; },
              seconds(10)));
  auto t0 = steady_clock::now();
  enc.stopPush();
  // A send thread left in its read would hold the stop for librtmp's 10-s
  // read limit; the stop's own work (the capture and encoding threads' ends)
  // takes about 2 s instrumented, and more on a busy machine.
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 8000);
  // The send thread, blocked in a read, is woken and finished at once.
  EXPECT_TRUE(WaitFor([] { return ObRtmpThreadPool::instance()->pending() == 0; }, seconds(3)));
  EXPECT_FALSE(enc.isConnected());
}

TEST_F(EncoderMedia, RefusedAddressIsRetriedEveryThreeSecondsAndKeysNeverLogged) {
  int port = FreeTcpPort();  // nobody listens there
  Configure("rtmp://127.0.0.1:" + std::to_string(port) + "/live/refused?key=S3CRETKEY&token=T0KEN");
  enc.init();
  std::string settings = *s_dir + "/setting.ini";
  struct stat st {};
  ASSERT_EQ(stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t before = Log().size();
  auto started = steady_clock::now();
  enc.startPush();
  ASSERT_TRUE(
      WaitFor([&] { return Log().find("error, after 3s to retry", before) != std::string::npos; },
              seconds(5)));
  // The next attempt comes 3 s after the first failure, so never before
  // 3 s after the start: until then exactly one attempt is logged.
  std::this_thread::sleep_until(std::max(steady_clock::now(), started + milliseconds(2500)));
  std::string log = Log().substr(before);
  bool beforeRetry = steady_clock::now() - started < milliseconds(3000);
  size_t attempts = 0;
  for (size_t p = log.find("after 3s to retry"); p != std::string::npos;
       p = log.find("after 3s to retry", p + 1))
    ++attempts;
  if (beforeRetry) {
    EXPECT_EQ(attempts, 1u) << log;
  } else {
    EXPECT_LE(attempts, 2u) << log;  // the test itself was held up past the retry
  }
  EXPECT_FALSE(enc.isConnected());
  EXPECT_NE(log.find("rtmp://127.0.0.1:" + std::to_string(port) + "/.../refused"),
            std::string::npos)
      << log;
  enc.stopPush();
  EXPECT_EQ(Log().find("S3CRETKEY"), std::string::npos);
  EXPECT_EQ(Log().find("T0KEN"), std::string::npos);
  // The push address does not outlive the push on disk.
  EXPECT_EQ(ReadFile(settings).find("refused"), std::string::npos) << ReadFile(settings);
}

TEST_F(EncoderMedia, MissingDevicesAreReportedAndALaterPushWorks) {
  CRecordingProxy proxy;
  ASSERT_TRUE(proxy.Start(s_nginx->Port()));
  Configure("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/devices");

  // No microphone: the push ends at once and the caller is told.
  setenv("PULSE_SERVER", ("unix:" + *s_dir + "/no-such-pulse.sock").c_str(), 1);
  enc.init();
  enc.startPush();
  EXPECT_EQ(audioErrors.calls.load(), 1);
  EXPECT_EQ(audioErrors.text, "audio device error.");
  EXPECT_FALSE(enc.isConnected());
  enc.stopPush();  // harmless again

  // No camera: the video error callback fires; audio still publishes.
  setenv("PULSE_SERVER", s_pulse->Server().c_str(), 1);
  setenv("ZAVO_TEST_CAMERA", (*s_dir + "/no-such-video.mp4").c_str(), 1);
  enc.setRtmpUrl(("rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/devices").c_str());
  enc.init();
  enc.startPush();
  bool reported = WaitFor([&] { return videoErrors.calls.load() == 1; }, seconds(10));
  setenv("ZAVO_TEST_CAMERA", "pattern:640x480", 1);
  ASSERT_TRUE(reported);
  EXPECT_EQ(videoErrors.text, "video device error.");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::vector<RtmpMessage> m = MediaOf(ParseClientStream(proxy.ClientBytes(0)));
        return std::count_if(m.begin(), m.end(), [](const RtmpMessage& x) { return x.type == 8; }) >
               30;
      },
      seconds(15)))
      << Log();
  enc.stopPush();
  std::vector<RtmpMessage> media = MediaOf(ParseClientStream(proxy.ClientBytes(0)));
  ExpectTimestamps(media, 3);
}
