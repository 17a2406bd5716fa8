// The encoder library's building blocks, without network or devices.
#include "ProcessFolders.h"
#include "TempFiles.h"
#include "Wait.h"
#include "ObEncoder.h"

#include "MStream.h"
#include "ObAVQueue.h"
#include "ObAudioEncoder.h"
#include "ObCapture.h"
#include "ObEncoderThread.h"
#include "ObH264Encoder.h"
#include "ObI420Converter.h"
#include "ObLinkMeter.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpChunkReader.h"
#include "ObRtmpMuxer.h"
#include "ObRtmpSendThread.h"
#include "ObTcpInfo.h"

#include <gtest/gtest.h>

#include <QSize>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string Hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof(b), "%02x", c);
    out += b;
  }
  return out;
}

// The process's own folder (the test main makes it; it goes at exit).
std::string TempDir() { return zavo_test::ProcessRoot(); }

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("HOME", TempDir().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (TempDir() + "/config").c_str(), 1);
    // No sound server is reachable: device lists are simply empty.
    setenv("PULSE_SERVER", ("unix:" + TempDir() + "/none.sock").c_str(), 1);
    ObOption::setFilePath(QString::fromStdString(TempDir() + "/setting.ini"));
    logInstance()->setFilePath(TempDir() + "/encoder.log");
    logInstance()->setLog2File(true);
    logInstance()->setLog2Console(false);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(TempDir(), ec);
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

// --- byte streams ---------------------------------------------------------

TEST(MStreamTest, WritersAppendBigEndian) {
  struct Case {
    std::function<void(MStream&)> write;
    std::string hex;
  };
  const Case cases[] = {
      {[](MStream& s) { s.write1Bytes(0xAB); }, "ab"},
      {[](MStream& s) { s.write2Bytes(-2); }, "fffe"},
      {[](MStream& s) { s.write3Bytes(0x123456); }, "123456"},
      {[](MStream& s) { s.write3Bytes(0x7F123456); }, "123456"},
      {[](MStream& s) { s.write4Bytes(0x01020304); }, "01020304"},
      {[](MStream& s) { s.write8Bytes(int64_t(0x0102030405060708)); }, "0102030405060708"},
      {[](MStream& s) { s.write8Bytes(1.0); }, "3ff0000000000000"},
      {[](MStream& s) { s.writeString(MString(std::string("a\0b", 3))); }, "610062"},
      {[](MStream& s) { s.writeString("xyz", 2); }, "7879"},
  };
  for (const Case& c : cases) {
    MStream s;
    c.write(s);
    EXPECT_EQ(Hex(s.str()), c.hex);
  }
}

TEST(MStreamTest, ReadersStopAtTheEndWithoutMoving) {
  MStream s;
  s.write4Bytes(0x0A0B0C0D);
  s.write8Bytes(2.5);
  int v4 = 0;
  double d = 0;
  ASSERT_EQ(s.read4Bytes(v4), 0);
  EXPECT_EQ(v4, 0x0A0B0C0D);
  ASSERT_EQ(s.read8Bytes(d), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(s.end());

  MStream three;
  three.writeString("abc", 3);
  EXPECT_EQ(three.read4Bytes(v4), -2);
  EXPECT_EQ(three.pos(), 0);
  MString out;
  EXPECT_EQ(three.readString(4, out), -2);
  EXPECT_EQ(three.readString(2, out), 0);
  EXPECT_EQ(out.str(), "ab");
  EXPECT_EQ(three.left(), 1);

  three.reset();
  EXPECT_EQ(three.skip(3), -3);  // exactly the end
  EXPECT_EQ(three.skip(-1), -3);
  EXPECT_EQ(three.skip(2), 0);
  EXPECT_EQ(three.pos(), 2);
}

TEST(MStringTest, SprintfAppendsAtMost1023Characters) {
  MString s("x");
  s.sprintf("%d-%s", 7, "y");
  EXPECT_EQ(s.str(), "x7-y");
  MString big;
  big.sprintf("%s", std::string(5000, 'a').c_str());
  EXPECT_EQ(big.size(), 1023);
}

// --- clocks and queue -----------------------------------------------------

TEST(TimestampTest, VideoJumpsToTheFirstStepAtOrAboveAudio) {
  ObTimestampBulider b(23.22f, 1000.f / 15);
  for (int i = 0; i < 10; ++i) b.addAudioFrame();
  EXPECT_NEAR(b.currentAudioTimestamp(), 232.2, 0.01);
  EXPECT_NEAR(b.addVideoFrame(), 266.67, 0.01);
  EXPECT_NEAR(b.addVideoFrame(), 333.33, 0.01);  // ahead of audio: one step
  EXPECT_NEAR(b.addAudioFrame(), 255.42, 0.01);  // audio keeps its own pace
}

TEST(TimestampTest, LateMicrophoneStartsAtTheVideoClock) {
  ObTimestampBulider b(23.22f, 1000.f / 15);
  for (int i = 0; i < 13; ++i) b.addVideoFrame();
  EXPECT_NEAR(b.currentVideoTimestamp(), 866.67, 0.01);
  EXPECT_NEAR(b.addAudioFrame(), 889.89, 0.01);
  EXPECT_NEAR(b.addAudioFrame(), 913.11, 0.01);
}

ObPacketPtr Packet(uint8_t type, int64_t ts, bool ready = true, const char* body = "xx") {
  ObPacketPtr p;
  if (type == ObAVPacket::en_Audio)
    p.reset(new ObAudioPacket());
  else
    p.reset(new ObVideoPacket());
  p->timestamp = ts;
  p->ready = ready;
  p->payload.writeString(body, static_cast<int>(std::strlen(body)));
  return p;
}

std::string Order(ObPacketList list) {
  std::string out;
  for (auto& p : list)
    out += (p->type == ObAVPacket::en_Audio ? "A" : "V") + std::to_string(p->timestamp) + " ";
  return out;
}

TEST(AVQueueTest, PopsInTimestampOrderAudioFirstOnTies) {
  ObAVQueue q;
  q.push(Packet(9, 0));
  q.push(Packet(9, 66));
  q.push(Packet(9, 133));
  for (int ts : {23, 46, 66, 92, 116}) q.push(Packet(8, ts));
  // Once the audio is out, the remaining ready video flows too.
  EXPECT_EQ(Order(q.popAll()), "V0 A23 A46 A66 V66 A92 A116 V133 ");
  EXPECT_EQ(Order(q.popAll()), "");
}

TEST(AVQueueTest, UnreadyPlaceholderHoldsBackLaterPacketsOnly) {
  ObAVQueue q;
  q.push(Packet(9, 66, false, ""));
  q.push(Packet(9, 133));
  for (int ts : {23, 46, 69, 92}) q.push(Packet(8, ts));
  EXPECT_EQ(Order(q.popAll()), "A23 A46 ");
  // The audio behind the unfinished picture waits for the encoder: the
  // sender could have had it up to the picture's stamp only.
  EXPECT_EQ(q.newestAudioTimestamp(), 92);
  EXPECT_EQ(q.newestSendableAudioTimestamp(), 66);
  ObAVPacket* p = q.findFirstUnreadyVideo();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->timestamp, 66);
  q.markReady(p);
  EXPECT_EQ(q.newestSendableAudioTimestamp(), 92);
  EXPECT_EQ(Order(q.popAll()), "V66 A69 A92 V133 ");
}

// The packets of a list that still have something to send.
std::string WithPayload(ObPacketList list, size_t* bytes = nullptr) {
  std::string out;
  for (auto& p : list) {
    if (p->payload.empty()) continue;
    out += (p->type == ObAVPacket::en_Audio ? "A" : "V") + std::to_string(p->timestamp) + " ";
    if (bytes) *bytes += static_cast<size_t>(p->payload.size());
  }
  return out;
}

// A video tag body: key frames start with 0x17, others with 0x27.
ObPacketPtr Video(int64_t ts, bool key, size_t size) {
  std::string body(size, 'v');
  body[0] = key ? 0x17 : 0x27;
  return Packet(9, ts, true, body.c_str());
}

TEST(AVQueueTest, PastItsByteBoundAudioIsDroppedAndVideoUpToTheNextKeyFrame) {
  ObAVQueue q;
  q.setMaxBytes(1000);
  q.push(Video(0, true, 400));
  q.push(Video(66, false, 400));
  q.push(Video(133, false, 400));  // over: dropped, later frames need a key frame
  q.push(Video(200, false, 50));   // fits, but cannot be decoded without 133
  q.push(Packet(8, 210));          // audio that fits is kept
  q.push(Video(266, true, 250));   // over again: a key frame is dropped too
  q.push(Packet(8, 220, true, std::string(300, 'a').c_str()));  // audio over the bound
  q.push(Video(333, false, 10));
  EXPECT_GE(q.peakBytes(), 800u);
  EXPECT_LE(q.peakBytes(), 1000u);
  // What comes out, counted here: the dropped ones have nothing left to send.
  size_t bytes = 0;
  EXPECT_EQ(WithPayload(q.popAll(), &bytes), "V0 V66 A210 ");
  EXPECT_EQ(bytes, 802u);
  EXPECT_EQ(q.bytes(), 0u);
  ObAVQueue::Dropped d = q.dropped();
  EXPECT_EQ(d.videoPackets, 4);
  EXPECT_EQ(d.audioPackets, 1);
  EXPECT_EQ(d.bytes, 400 + 50 + 250 + 300 + 10);
  // With room again, the next key frame starts the video anew.
  q.push(Video(400, false, 10));
  q.push(Video(466, true, 100));
  q.push(Video(533, false, 10));
  EXPECT_EQ(WithPayload(q.popAll()), "V466 V533 ");
  EXPECT_EQ(q.dropped().videoPackets, 5);
  EXPECT_EQ(q.newestVideoTimestamp(), 533);
}

// Video is dropped when the video waiting to be sent reaches more than the
// bound past it (a link too slow), not when the encoder runs late behind the
// microphone (a busy machine): audio far ahead of the video drops nothing.
TEST(AVQueueTest, VideoLateBehindAudioIsNoSlowLink) {
  auto q = std::make_shared<ObAVQueue>();
  for (int64_t ts = 0; ts <= 3000; ts += 23) q->push(Packet(8, ts));
  // The queue owns what is pushed; the sender is shown the packets it holds.
  auto push = [&](ObPacketPtr p) {
    const ObAVPacket* raw = p.get();
    q->push(std::move(p));
    return raw;
  };
  const ObAVPacket* first = push(Video(0, true, 10));
  const ObAVPacket* second = push(Video(66, false, 10));
  ObRtmpSendThread sender(q, "rtmp://127.0.0.1:1/live/x");
  sender.setMaxLagMs(1000);
  EXPECT_FALSE(sender.dropLateVideo(*first));
  // Video that waits reaches 1.5 s past the next frame: that frame goes, and
  // video after it until a key frame close to the newest.
  push(Video(1566, false, 10));
  EXPECT_TRUE(sender.dropLateVideo(*second));
  const ObAVPacket* key = push(Video(1600, true, 10));
  EXPECT_FALSE(sender.dropLateVideo(*key));
  EXPECT_EQ(sender.videoDropped(), 1);
}

// The delay the rules judge is the queue's plus the socket's. Video goes
// first; audio only once video is being dropped and the delay still passes
// twice the bound; video resumes with a key frame asked of the encoder once
// the delay is down to a quarter of the bound.
TEST(AVQueueTest, SocketDelayCountsAudioGoesOnlyAfterVideoAndAKeyFrameIsAskedForTheResume) {
  auto q = std::make_shared<ObAVQueue>();
  std::vector<ObPacketPtr> held;
  auto at = [&](uint8_t type, int64_t ts, bool key = false) -> const ObAVPacket& {
    ObPacketPtr p = type == ObAVPacket::en_Video ? Video(ts, key, 10) : Packet(type, ts);
    q->push(Packet(type, ts));  // moves the newest stamps on
    held.push_back(std::move(p));
    return *held.back();
  };
  ObRtmpSendThread sender(q, "rtmp://127.0.0.1:1/live/x");
  sender.setMaxLagMs(1000);
  // Far behind, but video is still sent: audio is never dropped first.
  EXPECT_FALSE(sender.dropLateAudio(at(8, 0), 5000));
  // 200 ms in the queue and 900 ms in the socket: past the bound.
  const ObAVPacket& late = at(9, 9800);
  at(9, 10000);
  EXPECT_FALSE(sender.dropLateVideo(late, 700));
  EXPECT_TRUE(sender.dropLateVideo(late, 900));
  EXPECT_FALSE(q->takeKeyFrameRequest());
  // With video gone the delay still passes 2 s: whole audio frames go.
  at(8, 10000);
  EXPECT_TRUE(sender.dropLateAudio(at(8, 7500), 100));
  EXPECT_TRUE(sender.dropLateAudio(at(8, 7523), 100));
  EXPECT_FALSE(sender.dropLateAudio(at(8, 9500), 100));  // back within 1 s: the spell ends
  EXPECT_EQ(sender.audioDropped(), 2);
  // Down to 300 ms: still too much to resume video.
  EXPECT_TRUE(sender.dropLateVideo(at(9, 9700), 0));
  EXPECT_FALSE(q->takeKeyFrameRequest());
  // Down to 200 ms: the encoder is asked for a key frame; pictures before
  // it still go, and the key frame starts video again.
  EXPECT_TRUE(sender.dropLateVideo(at(9, 9800), 0));
  EXPECT_TRUE(q->takeKeyFrameRequest());
  EXPECT_TRUE(sender.dropLateVideo(at(9, 9866), 0));
  EXPECT_FALSE(sender.dropLateVideo(at(9, 9933, true), 0));
  EXPECT_FALSE(sender.dropLateVideo(at(9, 10000), 0));
  EXPECT_EQ(sender.videoDropped(), 4);
  // Not dropping video any more: no audio goes, however late.
  EXPECT_FALSE(sender.dropLateAudio(at(8, 100), 0));
  std::string log = zavo_test::ReadFile(TempDir() + "/encoder.log");
  EXPECT_NE(log.find("rtmp link slower than the audio alone: audio 2600 ms behind live"),
            std::string::npos);
  EXPECT_NE(
      log.find("rtmp link caught up with the audio: 2 audio frames (46 ms of sound) were dropped"),
      std::string::npos);
}

// While the kernel's own window is at its floor on a long round trip (a
// probe of the path's least round trip), what waits goes at once when it
// opens: a drop spell begins only past the bound stretched by the grace,
// and without the grace the bound is as before.
// What the socket's unsent bytes wait for, as the kernel's figures tell it
// (a loopback peer delaying its acknowledgements 40 ms, as seen with ss):
// less than a segment behind an unacknowledged one, with room in the
// window, waits for Nagle's acknowledgement, not for the link.
TEST(TcpInfoTest, BytesNagleHoldsForAnAcknowledgementWaitForNoLink) {
  struct Case {
    const char* name;
    int64_t unsent, sent, acked, cwnd;
    bool ackOnly;
    int64_t peerWindow = -1;
  } cases[] = {
      {"an audio frame behind one unacknowledged", 580, 907457, 907170, 9 * 4611, true},
      {"a segment and more waiting", 14877, 907457, 907170, 9 * 4611, false},
      {"nothing out: the peer's window is shut", 580, 907170, 907170, 9 * 4611, false},
      {"the window full", 580, 907457 + 41000, 907170, 9 * 4611, false},
      {"nothing unsent", 0, 907457, 907170, 9 * 4611, false},
      {"the peer's window has room", 580, 907457, 907170, 9 * 4611, true, 65536},
      // A peer reading slowly: its window closes on what is out.
      {"the peer's window short of what waits", 580, 907457, 907170, 9 * 4611, false, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObTcpInfo t;
    t.valid = true;
    t.unsentBytes = c.unsent;
    t.bytesSent = c.sent;
    t.bytesAcked = c.acked;
    t.cwndBytes = c.cwnd;
    t.mssBytes = 4611;
    t.inFlightBytes = 4611;
    t.rttUs = 41539;
    t.minRttUs = 7;
    t.peerWindowBytes = c.peerWindow;
    EXPECT_EQ(t.waitsOnAckOnly(), c.ackOnly);
  }
}

// The link is measured only over time in which bytes waited for it: bytes
// in the socket that the link took by the next sample (a peer reading in
// bursts, a busy machine's scheduling) measure what was written, and a
// link that carries all of the audio would read as no wider than it.
TEST(LinkMeterTest, OnlyBytesTheLinkLeftWaitingMeasureIt) {
  struct Case {
    const char* name;
    double linkBytesPerMs;  // what the link takes between two samples, per ms
    bool measured;
  } cases[] = {
      {"a link that takes what it is given by the next sample", 100, false},
      {"a link narrower than what is written", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObLinkMeter meter(50);
    int64_t written = 0, acked = 0;
    for (int64_t now = 0; now <= 3000; now += 23) {
      // The link takes what it can of what waits; then an audio frame is
      // written, which the socket holds for the moment.
      acked = std::min<int64_t>(written, acked + std::llround(c.linkBytesPerMs * 23));
      written += 290;
      meter.sample(now, acked, written - acked, true, false);
    }
    EXPECT_EQ(meter.known(), c.measured);
    if (c.measured)
      EXPECT_NEAR(meter.bytesPerMs(false), c.linkBytesPerMs, 0.5);
    else
      EXPECT_GE(meter.ageMs(3000), 2900);
  }
}

// A narrow spell measured, then a wide link that takes everything: a
// moment's wait (a peer that read a little late) makes bytes wait again,
// but measures nothing of the link lately; what was measured then is all
// the steady measure still has.
TEST(LinkMeterTest, AMomentsWaitOnAWideLinkIsNoMeasureOfItLately) {
  ObLinkMeter meter(50);
  int64_t written = 0, acked = 0;
  auto run = [&](int64_t from, int64_t to, double linkBytesPerMs) {
    for (int64_t now = from; now < to; now += 23) {
      acked = std::min<int64_t>(written, acked + std::llround(linkBytesPerMs * 23));
      written += 290;
      meter.sample(now, acked, written - acked, true, false);
    }
  };
  run(0, 3000, 8);
  EXPECT_TRUE(meter.measuredLately(3000));
  run(3000, 5500, 1000);
  EXPECT_FALSE(meter.measuredLately(5500));
  // The frame written last stays unacknowledged to the next sample.
  meter.sample(5523, acked, written - acked, true, false);
  EXPECT_LT(meter.ageMs(5523), 50);
  EXPECT_FALSE(meter.measuredLately(5523));
  EXPECT_NEAR(meter.lateBytesPerMs(5523), 8, 1);
}

// A resumed key frame that buffers on the way took as fast as it was
// written (a sample may catch it in the socket for a moment) says nothing
// of the link: the try is judged on by what the link
// takes once bytes wait for it, within the try's budget; on a link that
// keeps taking everything, no later verdict comes.
TEST(DrainJudgeTest, AKeyFrameTheBuffersTookIsJudgedByWhatTheLinkTakesAfter) {
  struct Case {
    const char* name;
    double linkBytesPerMs;         // after the key frame
    double later;                  // the later verdict, -1: none
    bool seenInTheSocket = false;  // a sample caught the key frame there
  } cases[] = {
      {"a narrow link behind buffers", 12, 12},
      {"a wide link", 1000, -1},
      {"a narrow link behind buffers, the key frame seen in the socket", 12, 12, true},
      {"a wide link, the key frame seen in the socket", 1000, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObTcpInfo before;
    before.valid = true;
    before.unsentBytes = before.inFlightBytes = 0;
    before.bytesAcked = 1000;
    before.minRttUs = before.rttUs = 0;
    before.mssBytes = 1448;
    ObTcpInfo after = before;
    after.inFlightBytes = 4400;  // the key frame, just written
    ObDrainJudge judge;
    judge.start(0, before, after, 1400, [](double rate) { return rate > 20; });
    // The buffers take the key frame at once.
    ObTcpInfo t = before;
    if (c.seenInTheSocket) {
      t.bytesAcked = 2400;
      t.unsentBytes = 3000;
      EXPECT_LT(judge.sample(2, t, true), 0);
      t.unsentBytes = 0;
    }
    t.bytesAcked = 5400;
    const double first = judge.sample(20, t, false);
    EXPECT_GT(first, 20);
    // Then the pictures after it: 2500 bytes every 66 ms, audio between.
    int64_t written = 5400, acked = 5400;
    double later = -1;
    for (int64_t now = 43; now <= 2000 && later < 0; now += 23) {
      written += (now / 23) % 3 == 0 ? 2500 : 290;
      acked = std::min<int64_t>(written, acked + std::llround(c.linkBytesPerMs * 23));
      t.bytesAcked = acked;
      t.unsentBytes = written - acked;
      later = judge.sample(now, t, written > acked);
    }
    if (c.later < 0)
      EXPECT_LT(later, 0);
    else
      EXPECT_NEAR(later, c.later, 1);
  }
}

TEST(DeliveredRateTest, WhatTheLinkTookOverTheLastSecondOfWallTime) {
  // Samples every 20 ms of the bytes acknowledged so far.
  struct Case {
    const char* name;
    int64_t untilMs;
    std::function<int64_t(int64_t)> acked;  // by then
    double want;                            // bytes per ms; -1: not yet told
  } cases[] = {
      {"a steady 37 bytes a ms", 3000, [](int64_t ms) { return 37 * ms; }, 37},
      // Half a second of nothing, then all of it at once, in turn: what the
      // time bytes waited for it would measure at nothing.
      {"bursts with pauses between", 3000, [](int64_t ms) { return (ms / 500) * 500 * 37; },
       37 * 1000.0 / 1000},
      {"less than half a second seen", 400, [](int64_t ms) { return 37 * ms; }, -1},
      {"a link that carried 100 a ms, dead for the last second", 3000,
       [](int64_t ms) { return 100 * std::min<int64_t>(ms, 2000); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObDeliveredRate rate(1000);
    for (int64_t ms = 0; ms <= c.untilMs; ms += 20) rate.sample(ms, c.acked(ms));
    EXPECT_NEAR(rate.bytesPerMs(), c.want, std::abs(c.want) * 0.06 + 0.01);
  }
}

TEST(AVQueueTest, VideoWaitsOutTheKernelsWindowAtItsFloor) {
  struct Case {
    const char* name;
    int64_t graceMs;
    int64_t delayMs;  // of the video packet judged
    bool dropped;
  } cases[] = {
      {"past the bound, no grace", 0, 1100, true},
      {"past the bound, the window at its floor", 2000, 1100, false},
      {"just within the stretched bound", 2000, 3000, false},
      {"past the stretched bound", 2000, 3100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = std::make_shared<ObAVQueue>();
    std::vector<ObPacketPtr> held;
    auto at = [&](uint8_t type, int64_t ts, bool key = false) -> const ObAVPacket& {
      ObPacketPtr p = type == ObAVPacket::en_Video ? Video(ts, key, 10) : Packet(type, ts);
      q->push(Packet(type, ts));
      held.push_back(std::move(p));
      return *held.back();
    };
    ObRtmpSendThread sender(q, "rtmp://127.0.0.1:1/live/x");
    sender.setMaxLagMs(1000);
    sender.setWindowFloorGraceMs(c.graceMs);
    const ObAVPacket& late = at(9, 10000 - c.delayMs);
    at(9, 10000);
    EXPECT_EQ(sender.dropLateVideo(late, 0), c.dropped);
    // The window opened a while ago: the bound is as before.
    sender.setWindowFloorGraceMs(0);
    EXPECT_TRUE(sender.dropLateVideo(at(9, 8900), 0));
  }
}

// The kernel's numbers of a loopback connection whose reader stops: what
// the window does not take waits unsent; once read, every byte written is
// acknowledged and nothing waits. Not a socket: nothing is known.
TEST(TcpInfoTest, UnsentAndAcknowledgedBytesFollowTheReader) {
  EXPECT_FALSE(ObTcpInfo::read(-1).valid);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const ObTcpInfo none = ObTcpInfo::read(pipeFds[0]);
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.unsentBytes, -1);
  EXPECT_EQ(none.bytesAcked, -1);
  close(pipeFds[0]);
  close(pipeFds[1]);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const int small = 4096;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(client, 0);
  connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  pollfd out{client, POLLOUT, 0};
  ASSERT_EQ(poll(&out, 1, 10000), 1);

  // Written until the socket takes no more: the reader's window is full.
  const std::string chunk(4096, 'x');
  int64_t written = 0;
  for (;;) {
    ssize_t n = send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    written += n;
  }
  ASSERT_GT(written, 0);
  ObTcpInfo full;
  ASSERT_TRUE(zavo_test::WaitUntil(
      [&] {
        full = ObTcpInfo::read(client);
        return full.valid && full.unsentBytes > 0 && full.bytesAcked > 0;
      },
      10000));
  EXPECT_LE(full.unsentBytes, written);
  EXPECT_LT(full.bytesAcked, written);
  // The kernel counts the SYN among the bytes acknowledged, not among
  // those sent: one more is acknowledged than sent while one chunk is out.
  EXPECT_GE(full.bytesSent + 1, full.bytesAcked);
  EXPECT_GE(full.inFlightBytes, 0);
  EXPECT_GE(full.minRttUs, 0);

  // The reader takes everything: all of it acknowledged, nothing waits.
  int64_t read = 0;
  std::vector<char> buf(65536);
  ObTcpInfo done;
  ASSERT_TRUE(zavo_test::WaitUntil(
      [&] {
        for (;;) {
          ssize_t n = recv(server, buf.data(), buf.size(), MSG_DONTWAIT);
          if (n <= 0) break;
          read += n;
        }
        done = ObTcpInfo::read(client);
        // The kernel counts the connection's SYN as an acknowledged byte.
        return read == written && done.bytesAcked == written + 1 && done.unsentBytes == 0;
      },
      10000))
      << read << " read, " << done.bytesAcked << " acknowledged of " << written << ", "
      << done.unsentBytes << " unsent";
  EXPECT_GE(done.bytesSent, written);  // with what the kernel sent again
  EXPECT_EQ(done.inFlightBytes, 0);
  EXPECT_GT(done.deliveryBytesPerS, 0);
  close(server);
  close(client);
  close(listener);
}

// Video comes back only when the link leaves room above the audio (and a
// quarter of it kept back for the link's bursts) for the key frame it
// resumes with, before the audio's bound: a link about as wide as the audio
// keeps the sound. A measure of the link that has gone stale
// is tried with a key frame all the same, each such try waiting twice as
// long as the one before; a try on a fresh measure with room waits no more.
TEST(AVQueueTest, VideoResumesOnlyWhenTheLinkLeavesRoomAboveTheAudio) {
  // Bound 1 s: a resume at 250 ms leaves the key frame 1,750 ms before the
  // audio's 2 s. Audio: 288 bytes with its header every 23 ms, 12.5 B/ms.
  const int64_t stale = ObRtmpSendThread::en_NarrowFreshMs;
  struct Case {
    const char* name;
    double linkBytesPerMs;
    int64_t ageMs;  // since bytes last waited for the link
    size_t keyBytes;
    bool asked;
    double steadyBytesPerMs = -1;  // over the whole window; -1: the same
    bool lately = true;            // that measured within the last two seconds
    bool young = false;            // the connection
  } cases[] = {
      {"as wide as the audio", 12.5, 0, 8000, false},
      {"a little wider than the audio", 15, 0, 8000, false},
      {"a quarter wider than the audio", 15.7, 0, 8000, false},
      {"just too narrow for the key frame", 12.52 * 1.25 + 8000.0 / 1750 - 0.2, 0, 8000, false},
      {"just wide enough for the key frame", 12.52 * 1.25 + 8000.0 / 1750 + 0.2, 0, 8000, true},
      {"twice the audio", 25, 0, 8000, true},
      {"twice the audio in a burst only", 25, 0, 8000, false, 12.5},
      {"as wide as the audio, measured long ago", 12.5, stale, 8000, true},
      {"as wide as the audio, measured a while ago", 12.5, stale - 100, 8000, false},
      // A moment's wait now, on a link that made bytes wait for no while
      // worth measuring lately: what it carried long ago holds nothing back.
      {"as wide as the audio long ago, a moment's wait now", 12.5, 0, 8000, true, -1, false},
      // Unless the connection is young: on a link as wide as the audio,
      // bytes wait only moments from the start.
      {"a young link as wide as the audio, a moment's wait now", 12.5, 0, 8000, false, -1, false,
       true},
      // Wider than the audio, the link carries it without making it wait:
      // half a second of that is long enough.
      {"a quarter wider than the audio, measured half a second ago", 15.7,
       ObRtmpSendThread::en_FreshMs, 8000, true},
      {"a quarter wider than the audio, measured a while ago", 15.7,
       ObRtmpSendThread::en_FreshMs - 100, 8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = std::make_shared<ObAVQueue>();
    std::vector<ObPacketPtr> held;
    auto at = [&](uint8_t type, int64_t ts, bool key = false) -> const ObAVPacket& {
      ObPacketPtr p = type == ObAVPacket::en_Video
                          ? Video(ts, key, c.keyBytes)
                          : Packet(type, ts, true, std::string(276, 'a').c_str());
      q->push(Packet(type, ts));
      held.push_back(std::move(p));
      return *held.back();
    };
    ObRtmpSendThread sender(q, "rtmp://127.0.0.1:1/live/x");
    sender.setMaxLagMs(1000);
    sender.setLinkMeasure(c.linkBytesPerMs, c.ageMs, c.steadyBytesPerMs, c.lately, c.young);
    int64_t ts = 0;
    for (; ts <= 3000; ts += 23) EXPECT_FALSE(sender.dropLateAudio(at(8, ts)));
    EXPECT_FALSE(sender.dropLateVideo(at(9, 0, true)));  // the key frame's size is known
    at(9, 3000);
    ASSERT_TRUE(sender.dropLateVideo(at(9, 1000), 0));  // 2 s behind: dropping
    // Back to live: a key frame is asked for only with room.
    EXPECT_TRUE(sender.dropLateVideo(at(9, 3000), 0));
    EXPECT_EQ(q->takeKeyFrameRequest(), c.asked);
    EXPECT_EQ(sender.dropLateVideo(at(9, 3066, true), 0), !c.asked);
  }
  // Each resume is a try, judged by what the link carried while its key
  // frame drained: without room video stops at once. Tries then wait twice
  // as long each, never more than en_MaxQuietWaitMs while no audio is
  // dropped; none comes while audio is being dropped. A try with room and a
  // fresh measure with room ask at once.
  auto q = std::make_shared<ObAVQueue>();
  std::vector<ObPacketPtr> held;
  auto at = [&](uint8_t type, int64_t ts, bool key = false) -> const ObAVPacket& {
    ObPacketPtr p = type == ObAVPacket::en_Video
                        ? Video(ts, key, 8000)
                        : Packet(type, ts, true, std::string(276, 'a').c_str());
    q->push(Packet(type, ts));
    held.push_back(std::move(p));
    return *held.back();
  };
  ObRtmpSendThread sender(q, "rtmp://127.0.0.1:1/live/x");
  sender.setMaxLagMs(1000);
  for (int64_t ts = 0; ts <= 3000; ts += 23) sender.dropLateAudio(at(8, ts));
  sender.dropLateVideo(at(9, 0, true));
  sender.setLinkMeasure(12.5, ObRtmpSendThread::en_MaxProbeAfterMs);  // long stale
  // A video packet as live as the newest: whether a key frame is asked for
  // it; if so the key frame resumes video and the try is measured.
  auto live = [&](int64_t ts, double tried = -1) {
    EXPECT_TRUE(sender.dropLateVideo(at(9, ts), 0));
    const bool asked = q->takeKeyFrameRequest();
    if (asked) {
      EXPECT_FALSE(sender.dropLateVideo(at(9, ts + 10, true), 0));
      if (tried >= 0) sender.setTryMeasure(tried);
    }
    return asked;
  };
  ASSERT_TRUE(sender.dropLateVideo(at(9, 3000), 2000));  // 2 s behind: dropping
  EXPECT_FALSE(live(3500));
  EXPECT_TRUE(live(4000, 12.5));
  // Measured without room: the next picture is dropped at once.
  EXPECT_TRUE(sender.dropLateVideo(at(9, 4076), 0));
  std::string log = zavo_test::ReadFile(TempDir() + "/encoder.log");
  EXPECT_NE(log.find("rtmp link leaves no room for video above the audio (12500 B/s)"),
            std::string::npos);
  EXPECT_FALSE(live(4000 + 2 * 1000 - 100));
  EXPECT_TRUE(live(4000 + 2 * 1000, 12.5));
  EXPECT_TRUE(sender.dropLateVideo(at(9, 6076), 0));
  // Next wait 4 s, but no audio was dropped: 2 s at most.
  EXPECT_FALSE(live(6000 + ObRtmpSendThread::en_MaxQuietWaitMs - 100));
  EXPECT_TRUE(live(6000 + ObRtmpSendThread::en_MaxQuietWaitMs, 12.5));
  EXPECT_TRUE(sender.dropLateVideo(at(9, 8076), 0));
  // Audio dropped after that try (2.5 s behind while video is off): the
  // wait of 8 s holds while it is being dropped; once it has been quiet for
  // en_AudioQuietMs, 2 s at most again.
  at(8, 11000);
  EXPECT_TRUE(sender.dropLateAudio(at(8, 8500), 0));
  EXPECT_FALSE(sender.dropLateAudio(at(8, 10500), 0));
  EXPECT_FALSE(live(11500));
  EXPECT_FALSE(live(8500 + ObRtmpSendThread::en_AudioQuietMs - 100));
  EXPECT_TRUE(live(8500 + ObRtmpSendThread::en_AudioQuietMs, 40));
  // This try had room: video goes on, and the wait is back to 1 s.
  EXPECT_FALSE(sender.dropLateVideo(at(9, 13576), 0));
  ASSERT_TRUE(sender.dropLateVideo(at(9, 17000), 2000));
  // (The audio's rate is now that of the few frames fed lately: a link of
  // 1 B/ms has no room above it.)
  EXPECT_FALSE(live(17900));
  EXPECT_TRUE(live(18000, 1));
  EXPECT_TRUE(sender.dropLateVideo(at(9, 18076), 0));
  // A fresh measure with room does not overrule the try just failed...
  sender.setLinkMeasure(40, 0);
  EXPECT_FALSE(live(18200));
  EXPECT_TRUE(live(20000, 40));
  EXPECT_FALSE(sender.dropLateVideo(at(9, 20076), 0));
  // ...but after a drop for the delay it asks at once.
  ASSERT_TRUE(sender.dropLateVideo(at(9, 20100), 2000));
  EXPECT_TRUE(live(20200));
  // A link new to the rule (one moving again after a spell without room)
  // is measured afresh: the narrow measure and the audio dropped are
  // forgotten, and the try comes the first wait after the drop.
  ASSERT_TRUE(sender.dropLateVideo(at(9, 20300), 2000));
  sender.setLinkMeasure(1, 0);
  at(8, 23000);
  EXPECT_TRUE(sender.dropLateAudio(at(8, 20300), 0));
  EXPECT_FALSE(live(20400));
  sender.forgetLink();
  EXPECT_FALSE(live(20300 + ObRtmpSendThread::en_ProbeAfterMs - 100));
  EXPECT_TRUE(live(20300 + ObRtmpSendThread::en_ProbeAfterMs));
}

TEST(AVQueueTest, PlaceholderFinishedPastTheBoundLeavesTheQueueWithItsFrame) {
  ObAVQueue q;
  q.setMaxBytes(100);
  q.push(Packet(9, 66, false, ""));
  q.push(Packet(8, 70));
  ObAVPacket* p = q.findFirstUnreadyVideo();
  ASSERT_NE(p, nullptr);
  p->payload.writeString(std::string(200, 'v'));
  q.markReady(p, 66);
  EXPECT_EQ(q.videoCount(), 0u);
  EXPECT_EQ(Order(q.popAll()), "A70 ");
  EXPECT_EQ(q.dropped().videoPackets, 1);
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(AVQueueTest, DestroyGivesAFreshQueueWhileHoldersKeepTheOld) {
  std::shared_ptr<ObAVQueue> old = ObAVQueue::instance();
  old->push(Packet(8, 5));
  old->timestampBulider()->addAudioFrame();
  ObAVQueue::destroy();
  EXPECT_EQ(old->audioCount(), 0u);
  old->push(Packet(8, 6));  // a finishing send thread may still use it
  std::shared_ptr<ObAVQueue> fresh = ObAVQueue::instance();
  EXPECT_NE(fresh.get(), old.get());
  EXPECT_EQ(fresh->timestampBulider()->currentAudioTimestamp(), 0);
  ObAVQueue::destroy();
}

// --- metadata -------------------------------------------------------------

TEST(FlvMetaDataTest, BodyCarriesEveryKeyInOrder) {
  FlvMetaData m;
  m.width = 480;
  m.height = 360;
  m.framerate = 15;
  m.audiodatarate = 96000;
  m.audiosamplerate = 44100;
  m.audiochannels = 2;
  MStream b = m.body();
  MStream expected;
  auto key = [&](const char* k) {
    expected.write2Bytes(static_cast<int16_t>(std::strlen(k)));
    expected.writeString(k, static_cast<int>(std::strlen(k)));
  };
  auto num = [&](const char* k, double v) {
    key(k);
    expected.write1Bytes(0);
    expected.write8Bytes(v);
  };
  auto str = [&](const char* k, const char* v) {
    key(k);
    expected.write1Bytes(2);
    key(v);
  };
  expected.write1Bytes(2);
  key("onMetaData");
  expected.write1Bytes(3);
  str("Encoder Author", "Zavo");
  str("Encoder Type", "Orbocast");
  num("width", 480);
  num("height", 360);
  num("framerate", 15);
  num("videocodecid", 7);
  num("audiodatarate", 96000);
  num("audiosamplerate", 44100);
  num("audiosamplesize", 1024);
  num("stereo", 1);
  num("audiocodecid", 10);
  num("audiochannels", 2);
  expected.write1Bytes(0);
  expected.write1Bytes(0);
  expected.write1Bytes(9);
  EXPECT_EQ(Hex(b.str()), Hex(expected.str()));
  EXPECT_LE(b.size(), 2048);
}

// --- settings -------------------------------------------------------------

TEST(SettingsTest, SettersWriteTheFileOwnerOnlyWithoutTheAddressSecrets) {
  std::string path = TempDir() + "/setting.ini";
  {
    ObEncoder enc;
    enc.setVideoInfo(480, 360, 15, 250000, -1);
    enc.setAudioInfo(44100, 96000, false, 0);  // no devices: index 0 is out of range
    enc.setRtmpUrl("rtmp://pub:S3CRETPW@127.0.0.1:1/live/x?key=S3CRETKEY");
    ObOption* o = ObOption::instance();
    EXPECT_EQ(o->value("res", "encoder").toSize(), QSize(480, 360));
    EXPECT_EQ(o->value("fps", "encoder").toInt(), 15);
    EXPECT_EQ(o->value("bitrate", "encoder").toString(), "250000");
    EXPECT_EQ(o->value("channels", "audio").toString(), "Mono");
    EXPECT_EQ(o->value("sample_rate", "audio").toInt(), 44100);
    EXPECT_EQ(o->value("bitrate", "audio").toInt(), 96000);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(zavo_test::ReadFile(path).find("@Size(480 360)"), std::string::npos);

    // The file names the push (host and stream), never its key or
    // credentials: not when set, not while a push exists.
    auto expectNoSecrets = [&](const char* when) {
      std::string text = zavo_test::ReadFile(path);
      EXPECT_EQ(text.find("S3CRET"), std::string::npos) << when << "\n" << text;
    };
    EXPECT_EQ(o->value("address", "network").toString(), "rtmp://127.0.0.1:1/.../x");
    expectNoSecrets("after setRtmpUrl");
    enc.init();
    EXPECT_EQ(o->value("address", "network").toString(), "rtmp://127.0.0.1:1/.../x");
    expectNoSecrets("while the push exists");
    enc.stopPush();
    EXPECT_EQ(o->value("address", "network").toString(), "");
    enc.stopPush();  // harmless again
    expectNoSecrets("after the push");
  }
}

TEST(SettingsTest, FrameIntervalFallsBackTo40WithoutFps) {
  ObOption::instance()->remove("fps", "encoder");
  ObH264Encoder enc(std::make_shared<ObAVQueue>());
  enc.init();
  EXPECT_EQ(enc.frameInterval(), 40.f);
}

// --- log ------------------------------------------------------------------

std::string Line(ObLog& log, int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = log.formatLine(level, "f.cpp", 12, "ObRtmpSendThread::run", nullptr, fmt, ap);
  va_end(ap);
  return s;
}

TEST(ObLogTest, LineFormatAndCut) {
  ObLog log;
  std::string l = Line(log, MLogLevel::Error, "no url %d", 1);
  // "[MM-dd hh:mm:ss][0][error][ObRtmpSendThread::run]no url 1\r\n"
  ASSERT_GE(l.size(), 16u);
  EXPECT_EQ(l[0], '[');
  EXPECT_EQ(l.substr(15), "][0][error][ObRtmpSendThread::run]no url 1\r\n");
  std::string big = Line(log, MLogLevel::Trace, "%s", std::string(10000, 'x').c_str());
  EXPECT_EQ(big.size(), static_cast<size_t>(ObLog::en_LineBufferSize) - 1);
  EXPECT_EQ(big.substr(big.size() - 2), "\r\n");
  log.setEnableLINE(true);
  log.setEnableFILE(true);
  EXPECT_NE(Line(log, MLogLevel::Warn, "w").find("[warn][f.cpp][12][ObRtmpSendThread::run]w"),
            std::string::npos);
}

TEST(ObLogTest, DefaultLevelSuppressesVerboseAndInfo) {
  std::string path = TempDir() + "/levels.log";
  ObLog log;
  log.setLog2Console(false);
  log.setFilePath(path);
  log.setLog2File(true);
  log.verbose(nullptr, 0, "f", nullptr, "v-line");
  log.info(nullptr, 0, "f", nullptr, "i-line");
  log.trace(nullptr, 0, "f", nullptr, "t-line");
  log.warn(nullptr, 0, "f", nullptr, "w-line");
  log.error(nullptr, 0, "f", nullptr, "e-line");
  std::string text = zavo_test::ReadFile(path);
  EXPECT_EQ(text.find("v-line"), std::string::npos);
  EXPECT_EQ(text.find("i-line"), std::string::npos);
  EXPECT_NE(text.find("[trace][f]t-line"), std::string::npos);
  EXPECT_NE(text.find("[warn][f]w-line"), std::string::npos);
  EXPECT_NE(text.find("[error][f]e-line"), std::string::npos);
}

TEST(ObLogTest, PushAddressesAreReducedToHostAndStream) {
  const std::pair<const char*, const char*> cases[] = {
      {"rtmp://push.example.com/live/123_456?key=abc&token=t",
       "rtmp://push.example.com/.../123_456"},
      {"rtmp://user:pw@10.0.0.1:1935/app/inst/stream#frag", "rtmp://10.0.0.1:1935/.../stream"},
      {"rtmp://host/app", "rtmp://host"},
      {"rtmp://host/?secret=1", "rtmp://host"},
      {"nonsense", "nonsense"},
  };
  for (const auto& c : cases) EXPECT_EQ(ObRedactUrl(c.first), c.second) << c.first;
}

// --- capture pacing ---------------------------------------------------------

// The capture loop as the thread runs it, on a simulated clock: each pass
// takes some work, and each wait wakes up to a millisecond late, as real
// sleeps do. Returns when pass `passes` starts.
double SimulateCapture(ObVideoCapture::CPacer& pacer, int passes, double lateWakeMs) {
  double now = 0;
  for (int n = 1; n <= passes; ++n) {
    now += 2.0 + (n % 5) * 0.9;  // reading, scaling, handing over
    double due = pacer.next(now);
    now = std::max(now, due) + lateWakeMs;
  }
  return now;
}

TEST(VideoCapturePacerTest, PassesStayOnTheFrameGridDespiteLateWakeUps) {
  for (double late : {0.0, 0.4, 0.95}) {
    ObVideoCapture::CPacer pacer(15);
    // 900 frames are a minute at 15 fps, whatever the sleeps cost.
    EXPECT_NEAR(SimulateCapture(pacer, 900, late), 60000.0, 1.0) << "waking " << late << " ms late";
    EXPECT_NEAR(pacer.next(60002), 60066.667, 0.01);
  }
}

TEST(VideoCapturePacerTest, LatePassesCatchUpButAStallStartsAfresh) {
  ObVideoCapture::CPacer pacer(15);
  EXPECT_NEAR(pacer.next(3), 66.667, 0.01);
  // A pass that ended late, within a frame: the next one is already due
  // (it starts at once) and the one after is back on the grid.
  EXPECT_NEAR(pacer.next(150), 133.333, 0.01);
  EXPECT_NEAR(pacer.next(160), 200.0, 0.01);
  // A camera that hung for half a second gets no burst of frames after it.
  EXPECT_NEAR(pacer.next(700), 700.0, 0.01);
  EXPECT_NEAR(pacer.next(703), 766.667, 0.01);
  // Up to two frames behind, the passes catch up without a pause.
  EXPECT_NEAR(pacer.next(900), 833.333, 0.01);
  EXPECT_NEAR(pacer.next(905), 900.0, 0.01);
  EXPECT_NEAR(pacer.next(910), 966.667, 0.01);
}

// --- encoders ---------------------------------------------------------------

TEST(AacEncoderTest, LowComplexityHeaderAndFrameDuration) {
  for (int channels : {1, 2}) {
    ObAudioEncoder_AAC aac;
    ASSERT_TRUE(aac.init(44100, channels, 96000)) << channels;
    // AudioSpecificConfig: LC (2), 44100 Hz (index 4), the channel count.
    std::string expected = std::string("\xAF\x00", 2) + char(0x12) + char(0x00 | (channels << 3));
    EXPECT_EQ(Hex(aac.sequenceHeader().str()), Hex(expected));
    EXPECT_EQ(aac.inputBytes(), 1024 * 2 * channels);
    EXPECT_NEAR(aac.frameDuration(), 23.22, 0.01);

    MStream out;
    EXPECT_FALSE(aac.encode(MString(std::string(100, '\0')), out));
    EXPECT_TRUE(out.empty());
    // Encoded frames come out after the encoder's delay, as raw AAC.
    std::string block(static_cast<size_t>(aac.inputBytes()), '\0');
    int produced = 0;
    for (int i = 0; i < 8; ++i) {
      MStream o;
      ASSERT_TRUE(aac.encode(MString(block), o));
      if (!o.empty()) {
        EXPECT_EQ(Hex(o.str().substr(0, 2)), "af01");
        ++produced;
      }
    }
    EXPECT_GT(produced, 0);
  }
  ObAudioEncoder_AAC bad;
  EXPECT_FALSE(bad.init(44100, 7, 96000));
}

class H264Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ObEncoder enc;  // writes the x264 and encoder groups
    enc.setVideoInfo(320, 240, 15, 300000, -1);
    ObAVSharedState::instance()->clearSequenceHeaders();
  }
};

std::vector<uint8_t> GreyI420(int w, int h, uint8_t luma) {
  std::vector<uint8_t> v(static_cast<size_t>(w * h * 3 / 2), 128);
  std::fill(v.begin(), v.begin() + w * h, luma);
  return v;
}

TEST_F(H264Test, SequenceHeaderSeiAndFramesInCaptureOrder) {
  auto q = std::make_shared<ObAVQueue>();
  ObH264Encoder enc(q);
  ASSERT_EQ(enc.init(), 0);
  EXPECT_NEAR(enc.frameInterval(), 66.67, 0.01);
  MStream sh;
  int64_t ts = -1;
  ASSERT_TRUE(ObAVSharedState::instance()->videoSequenceHeader(sh, ts));
  EXPECT_EQ(ts, 0);
  const std::string& s = sh.str();
  ASSERT_GT(s.size(), 16u);
  EXPECT_EQ(Hex(s.substr(0, 5)), "1700000000");
  EXPECT_EQ(static_cast<uint8_t>(s[5]), 1);
  // The SPS follows its 16-bit length; its header byte is 0x67 and the
  // three bytes after it are the profile, compatibility and level bytes.
  EXPECT_EQ(Hex(s.substr(9, 2)), "ffe1");
  int spsLen = (static_cast<uint8_t>(s[11]) << 8) | static_cast<uint8_t>(s[12]);
  EXPECT_EQ(static_cast<uint8_t>(s[13]) & 0x1f, 7);
  EXPECT_EQ(s.substr(6, 3), s.substr(14, 3));
  size_t ppsAt = 13 + static_cast<size_t>(spsLen);
  ASSERT_LT(ppsAt + 3, s.size());
  EXPECT_EQ(static_cast<uint8_t>(s[ppsAt]), 1);
  EXPECT_EQ(static_cast<uint8_t>(s[ppsAt + 3]) & 0x1f, 8);

  // First in the queue: the SEI packet at 0, before any picture.
  ObPacketList first = q->popAll();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.front()->timestamp, 0);
  EXPECT_EQ(Hex(first.front()->payload.str().substr(0, 5)), "1701000000");

  // With B-frames the first frames wait in the encoder; outputs then fill
  // the placeholders in capture order.
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    ObPacketPtr ph(new ObVideoPacket());
    ph->timestamp = i * 67;
    q->push(std::move(ph));
  }
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> pic = GreyI420(320, 240, static_cast<uint8_t>(16 + i * 8));
    ASSERT_EQ(enc.encode(pic.data(), i * 67), 0);
  }
  ObPacketList out = q->popAll();
  ASSERT_GE(out.size(), 1u);
  ASSERT_LT(out.size(), static_cast<size_t>(n)) << "expected the encoder to hold frames back";
  EXPECT_EQ(static_cast<uint8_t>(out.front()->payload.str()[0]), 0x17);  // the first picture is IDR
  int64_t expect = 0;
  for (auto& p : out) {
    EXPECT_EQ(p->timestamp, expect);
    expect += 67;
    const std::string& b = p->payload.str();
    ASSERT_GT(b.size(), 9u);
    EXPECT_TRUE(b[0] == 0x17 || b[0] == 0x27);
    EXPECT_EQ(b[1], 0x01);
    // Units are length-prefixed and fill the body exactly.
    size_t at = 5;
    while (at + 4 <= b.size()) {
      size_t len = (static_cast<uint8_t>(b[at]) << 24) | (static_cast<uint8_t>(b[at + 1]) << 16) |
                   (static_cast<uint8_t>(b[at + 2]) << 8) | static_cast<uint8_t>(b[at + 3]);
      at += 4 + len;
    }
    EXPECT_EQ(at, b.size());
  }
  enc.close();
}

// Video packets as a player reads them: decoding time, composition time.
struct VideoTimes {
  int64_t dts;
  int32_t cts;  // signed 24 bits in the tag
};

std::vector<VideoTimes> TimesOf(const ObPacketList& packets) {
  std::vector<VideoTimes> out;
  for (const auto& p : packets) {
    const std::string& b = p->payload.str();
    if (p->type != ObAVPacket::en_Video || b.size() < 5 || b[1] != 0x01) continue;
    int32_t cts = (static_cast<uint8_t>(b[2]) << 16) | (static_cast<uint8_t>(b[3]) << 8) |
                  static_cast<uint8_t>(b[4]);
    if (cts & 0x800000) cts -= 0x1000000;
    out.push_back({p->timestamp, cts});
  }
  return out;
}

TEST_F(H264Test, UnevenVideoClockKeepsPresentationTimesRisingAndNeverBeforeDecoding) {
  // The video clock skips ahead to the audio clock now and then (by one
  // step or several); with B-frames, pictures are then shown in capture
  // order, each at its capture stamp plus one fixed delay, and none is
  // shown before it is decoded.
  auto q = std::make_shared<ObAVQueue>();
  ObEncoderThread t(q);
  t.init();
  ASSERT_TRUE(t.hasEncoder());
  q->popAll();  // the SEI packet
  ObTimestampBulider* clock = q->timestampBulider();
  clock->setAudioCaptureInternal(1024 * 1000.f / 44100);
  const int w = 320, h = 240, n = 120;
  std::vector<int64_t> stamps;
  for (int i = 0; i < n; ++i) {
    int skips = i % 9 == 4 ? 1 : i % 29 == 10 ? 4 : 0;
    double target = clock->currentVideoTimestamp() + 66.67 * skips + 1;
    while (skips && clock->currentAudioTimestamp() < target) clock->addAudioFrame();
    // A moving picture, so that the encoder chooses B-frames.
    cv::Mat frame(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        frame.at<cv::Vec3b>(y, x) =
            cv::Vec3b(uchar(x * 2 + i * 5), uchar(y + i * 3), uchar((x ^ y) + i));
    t.addFrame(std::vector<uint8_t>(frame.data, frame.data + frame.total() * 3), w, h);
    stamps.push_back(static_cast<int64_t>(clock->currentVideoTimestamp()));
  }
  t.startWithCallerPriority();
  ObPacketList got;
  for (int i = 0; i < 1000 && TimesOf(got).size() < static_cast<size_t>(n - 10); ++i) {
    for (auto& p : q->popAll()) got.push_back(std::move(p));
    QThread::msleep(10);
  }
  t.stop();
  ASSERT_TRUE(t.wait(5000));
  t.fini();
  std::vector<VideoTimes> times = TimesOf(got);
  ASSERT_GE(times.size(), static_cast<size_t>(n - 10));

  std::vector<int64_t> shown;
  bool reordered = false;
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_GE(times[i].cts, 0) << "packet " << i << " is shown before it is decoded";
    if (i > 0) {
      EXPECT_GE(times[i].dts, times[i - 1].dts) << "decoding time goes back at packet " << i;
    }
    shown.push_back(times[i].dts + times[i].cts);
    reordered = reordered || (i > 0 && shown[i] < shown[i - 1]);
  }
  EXPECT_TRUE(reordered) << "no B-frames: the case is not exercised";
  // The first picture out is the first captured; every one is shown at
  // its own capture stamp plus the same delay, so no two at once.
  std::sort(shown.begin(), shown.end());
  const int64_t delay = shown[0] - stamps[0];
  EXPECT_GE(delay, 0);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(std::binary_search(stamps.begin(), stamps.end(), shown[i] - delay))
        << "picture shown at " << shown[i] << " is not at a capture stamp plus " << delay;
    if (i > 0) {
      EXPECT_LT(shown[i - 1], shown[i]) << "two pictures shown at once";
    }
  }
}

TEST_F(H264Test, EncoderThatFailedToOpenReservesNothing) {
  ObOption::instance()->setValue(QSize(0, 0), "res", "encoder");
  auto q = std::make_shared<ObAVQueue>();
  ObEncoderThread t(q);
  t.init();
  EXPECT_FALSE(t.hasEncoder());
  MStream sh;
  int64_t ts;
  EXPECT_FALSE(ObAVSharedState::instance()->videoSequenceHeader(sh, ts));
  t.addFrame(std::vector<uint8_t>(320 * 240 * 3, 0), 320, 240);
  EXPECT_EQ(q->videoCount(), 0u);
  // Audio is not held back by a video placeholder that would never fill.
  q->push(Packet(8, 23));
  EXPECT_EQ(Order(q->popAll()), "A23 ");
  t.fini();
}

TEST_F(H264Test, EncoderThreadScalesAndEncodesCapturedFrames) {
  auto q = std::make_shared<ObAVQueue>();
  ObEncoderThread t(q);
  t.init();
  ASSERT_TRUE(t.hasEncoder());
  q->popAll();  // the SEI packet
  // Frames of another size (and odd row length) are scaled first.
  const int w = 161, h = 120;
  size_t stride = (w * 3 + 3) & ~size_t(3);
  for (int i = 0; i < 20; ++i)
    t.addFrame(std::vector<uint8_t>(stride * h, static_cast<uint8_t>(i * 10)), w, h);
  EXPECT_EQ(q->videoCount(), 20u);
  t.startWithCallerPriority();
  ObPacketList got;
  for (int i = 0; i < 500 && got.size() < 15; ++i) {
    for (auto& p : q->popAll()) got.push_back(std::move(p));
    QThread::msleep(10);
  }
  t.stop();
  ASSERT_TRUE(t.wait(5000));
  t.fini();
  ASSERT_GE(got.size(), 15u);
  int64_t prev = 0;
  for (auto& p : got) {
    EXPECT_EQ(p->type, 9);
    int64_t step = p->timestamp - prev;
    EXPECT_TRUE(step == 66 || step == 67) << p->timestamp;
    prev = p->timestamp;
  }
}

// --- ObEncoder gating ---------------------------------------------------------

struct Count {
  int n = 0;
  static void Cb(void*, void* user) { ++static_cast<Count*>(user)->n; }
};

TEST(ObEncoderTest, FramesAreEncodedOnlyWithACallbackAndWhileConnected) {
  ObEncoder enc;
  enc.setVideoInfo(160, 120, 15, 200000, -1);
  enc.setAudioInfo(44100, 96000, true, 0);
  enc.setRtmpUrl("");
  enc.init();
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  size_t base = q->videoCount();  // the SEI packet
  std::vector<char> frame(160 * 120 * 3, 0);
  ObAVSharedState* shared = ObAVSharedState::instance();

  shared->setNotConnected(false);
  enc.addVideoFrame(frame.data(), static_cast<int>(frame.size()), 160, 120);
  EXPECT_EQ(q->videoCount(), base) << "no frame callback: dropped";

  Count count;
  enc.setVideoFrameCallBack(&Count::Cb, &count);
  shared->setNotConnected(true);
  enc.addVideoFrame(frame.data(), static_cast<int>(frame.size()), 160, 120);
  enc.addAudioFrame(frame.data(), 4096);
  EXPECT_EQ(count.n, 1);
  EXPECT_EQ(q->videoCount(), base) << "not connected: previewed, not queued";

  shared->setNotConnected(false);
  enc.addVideoFrame(frame.data(), static_cast<int>(frame.size()), 160, 120);
  EXPECT_EQ(count.n, 2);
  EXPECT_EQ(q->videoCount(), base + 1);
  shared->setNotConnected(true);
  enc.stopPush();
  enc.stopPush();
  EXPECT_EQ(ObAVQueue::instance()->videoCount(), 0u);
  ObAVQueue::destroy();
}

TEST(ObEncoderTest, PreviewFrameRowsArePaddedToFourBytes) {
  ObEncoder enc;
  enc.setVideoInfo(5, 2, 15, 200000, -1);  // 15-byte rows become 16
  struct Sink {
    std::vector<uint8_t> copy;
    static void Cb(void* data, void* user) {
      Sink* s = static_cast<Sink*>(user);
      const uint8_t* d = static_cast<const uint8_t*>(data);
      s->copy.assign(d, d + 32);
    }
  } sink;
  enc.setVideoFrameCallBack(&Sink::Cb, &sink);
  // A 5x2 frame, each row 15 bytes: row 0 all 10, row 1 all 200.
  std::vector<char> frame(30);
  std::fill(frame.begin(), frame.begin() + 15, char(10));
  std::fill(frame.begin() + 15, frame.end(), char(200));
  enc.addVideoFrame(frame.data(), 30, 5, 2);
  ASSERT_EQ(sink.copy.size(), 32u);
  EXPECT_EQ(sink.copy[0], 10);
  EXPECT_EQ(sink.copy[14], 10);
  EXPECT_EQ(sink.copy[16], 200);
  EXPECT_EQ(sink.copy[30], 200);
}

TEST(ObEncoderTest, WithoutASoundServerTheListIsEmptyAndCaptureFailsCleanly) {
  // (An index past the list selecting the default device is checked
  // against the test microphone in the media tests.)
  EXPECT_TRUE(ObEncoder::audioDeviceList().empty());
  ObAudioCapture cap;
  EXPECT_EQ(cap.startCapture(96000, 44100, 2, -1), ObAudioCapture::en_DeviceError);
  EXPECT_EQ(cap.stopCapture(), 0);
}

// --- publishing session without a server -------------------------------------------

TEST(RtmpMuxerTest, UnusableAddressesFailAtOnceWithAClearError) {
  const std::pair<const char*, int> cases[] = {
      {"", ObRtmpMuxer::en_Refused},
      {"garbage", ObRtmpMuxer::en_Refused},
      {"rtmps://127.0.0.1:1/live/x", ObRtmpMuxer::en_Refused},
      {"rtmpt://127.0.0.1:1/live/x", ObRtmpMuxer::en_Refused},
      {"rtmp://127.0.0.1:1/live/x", 0},  // nobody listens: worth another try later
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    ObRtmpMuxer m(c.first);
    EXPECT_EQ(m.connect(), c.second) << c.first;
    EXPECT_EQ(ObRtmpMuxer::checkAddress(c.first, nullptr), c.second == 0) << c.first;
    m.interrupt();  // harmless on a closed session
    m.close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.first;
  }
  std::string log = zavo_test::ReadFile(TempDir() + "/encoder.log");
  EXPECT_NE(log.find("push address garbage is not an rtmp address"), std::string::npos);
  EXPECT_NE(log.find("only rtmp:// push addresses are supported"), std::string::npos);
}

TEST(RtmpMuxerTest, SendBufferIsRaisedTo32784ButNeverLowered) {
  auto bufferAfter = [](int before) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &before, sizeof(before));
    ObRtmpMuxer::ensureSendBuffer(fd);
    int now = 0;
    socklen_t len = sizeof(now);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &now, &len);
    ::close(fd);
    return now;
  };
  // (The kernel reports twice what was asked for.)
  EXPECT_GE(bufferAfter(4096), 32784);
  EXPECT_GE(bufferAfter(100000), 200000);
}

TEST(RtmpSendThreadTest, RefusedAddressEndsTheSenderInsteadOfRetrying) {
  for (const char* url : {"rtmps://127.0.0.1:1/live/x?key=K", "garbage"}) {
    ObRtmpSendThread t(ObAVQueue::instance(), url, 10);
    t.startWithCallerPriority();
    // Not stopped: it ends by itself.
    EXPECT_TRUE(t.wait(5000)) << url << " is retried";
    t.stop();
    t.wait();
    EXPECT_EQ(t.connections(), 0);
  }
  ObAVQueue::destroy();
}

struct ErrorCount {
  int n = 0;
  std::string text;
  static void Cb(void* data, void* user) {
    ErrorCount* e = static_cast<ErrorCount*>(user);
    ++e->n;
    e->text = static_cast<const char*>(data);
  }
};

TEST(ObEncoderTest, RefusedAddressIsReportedOnceAndThePushEnds) {
  ErrorCount videoErrors, audioErrors;
  ObEncoder enc;
  enc.setVideoCaptureErrorCallBack(&ErrorCount::Cb, &videoErrors);
  enc.setAudioCaptureErrorCallBack(&ErrorCount::Cb, &audioErrors);
  enc.setVideoInfo(160, 120, 15, 200000, -1);
  enc.setAudioInfo(44100, 96000, true, -1);
  enc.setRtmpUrl("rtmps://127.0.0.1:1/live/x?key=S3CRETKEY");
  enc.init();
  enc.startPush();
  EXPECT_EQ(videoErrors.n, 1);
  EXPECT_EQ(videoErrors.text, "only rtmp:// push addresses are supported");
  EXPECT_EQ(audioErrors.n, 0) << "the microphone was opened for a push that cannot run";
  // The push is over: its sender, never started, is finished by the reaper.
  for (int i = 0; i < 250 && ObRtmpThreadPool::instance()->pending() != 0; ++i) QThread::msleep(20);
  EXPECT_EQ(ObRtmpThreadPool::instance()->pending(), 0u);
  EXPECT_EQ(enc.connectionCount(), 0);
  EXPECT_EQ(ObOption::instance()->value("address", "network").toString(), "");
  enc.stopPush();
  EXPECT_EQ(videoErrors.n, 1);
}

TEST(RtmpSendThreadTest, StoppedSenderFinishingLateLeavesTheNextPushConnected) {
  // A stopped push's sender goes to the reaper and may end long after the
  // next push's sender connected; its last word must not mark the new
  // connection lost, which would drop every captured frame.
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  ObAVSharedState* shared = ObAVSharedState::instance();
  ObRtmpSendThread old(q, "", 10);
  ObRtmpSendThread current(q, "", 10);
  shared->setNotConnected(false);  // the new push is up

  old.startWithCallerPriority();
  old.stop();
  ASSERT_TRUE(old.wait(10000));
  EXPECT_FALSE(shared->notConnected()) << "the replaced sender cleared the flag";

  // The current sender still owns the flag.
  current.startWithCallerPriority();
  current.stop();
  ASSERT_TRUE(current.wait(10000));
  EXPECT_TRUE(shared->notConnected());
  ObAVQueue::destroy();
}

// --- the server's words while a session connects ---------------------------------

namespace {

// One chunk: a header of form fmt on chunk stream csid, then payload.
std::string Chunk(int fmt, int csid, uint32_t stamp, uint32_t length, uint8_t type,
                  const std::string& payload, uint32_t streamId = 0) {
  std::string c;
  if (csid < 64) {
    c += static_cast<char>((fmt << 6) | csid);
  } else if (csid < 320) {
    c += static_cast<char>(fmt << 6);
    c += static_cast<char>(csid - 64);
  } else {
    c += static_cast<char>((fmt << 6) | 1);
    c += static_cast<char>((csid - 64) & 0xff);
    c += static_cast<char>((csid - 64) >> 8);
  }
  auto be = [&c](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) c += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const bool extended = stamp >= 0xffffff;
  if (fmt <= 2) be(extended ? 0xffffff : stamp, 3);
  if (fmt <= 1) {
    be(length, 3);
    c += static_cast<char>(type);
  }
  if (fmt == 0) {
    for (int i = 0; i < 4; ++i) c += static_cast<char>((streamId >> (8 * i)) & 0xff);
  }
  if (extended) be(stamp, 4);
  return c + payload;
}

std::string Text(size_t n, char first) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

}  // namespace

TEST(RtmpChunkReaderTest, ReassemblesWhatTheServerSendsAndRefusesWhatIsTooLarge) {
  const std::string body300 = Text(300, 'a');
  struct Case {
    const char* name;
    std::string wire;
    uint32_t chunkSize;
    std::vector<std::string> bodies;  // messages expected, in order
    ObRtmpChunkReader::Result last;   // once the messages are out
  };
  const Case cases[] = {
      {"one message in chunks of 128",
       Chunk(0, 3, 0, 300, 20, body300.substr(0, 128), 1) +
           Chunk(3, 3, 0, 0, 0, body300.substr(128, 128)) +
           Chunk(3, 3, 0, 0, 0, body300.substr(256)),
       128,
       {body300},
       ObRtmpChunkReader::en_NeedMore},
      {"interleaved chunk streams, two-byte and three-byte ids",
       Chunk(0, 70, 0, 200, 20, body300.substr(0, 128)) + Chunk(0, 400, 5, 3, 18, "abc") +
           Chunk(3, 70, 0, 0, 0, body300.substr(128, 72)),
       128,
       {"abc", body300.substr(0, 200)},
       ObRtmpChunkReader::en_NeedMore},
      {"shorter headers reuse the last one of their stream",
       Chunk(0, 4, 10, 3, 20, "one") + Chunk(1, 4, 5, 3, 20, "two") + Chunk(2, 4, 5, 0, 0, "six") +
           Chunk(3, 4, 0, 0, 0, "ten"),
       128,
       {"one", "two", "six", "ten"},
       ObRtmpChunkReader::en_NeedMore},
      {"extended timestamps",
       Chunk(0, 3, 0x1000000, 4, 20, "wide"),
       128,
       {"wide"},
       ObRtmpChunkReader::en_NeedMore},
      {"a larger chunk size takes a message in one chunk",
       Chunk(0, 3, 0, 300, 20, body300),
       4096,
       {body300},
       ObRtmpChunkReader::en_NeedMore},
      {"16 MiB announced",
       Chunk(0, 3, 0, 0xffffff, 20, Text(128, 'a')),
       128,
       {},
       ObRtmpChunkReader::en_TooLarge},
      {"just past the bound",
       Chunk(0, 3, 0, 64 * 1024 + 1, 20, ""),
       128,
       {},
       ObRtmpChunkReader::en_TooLarge},
      {"after a good message",
       Chunk(0, 3, 0, 2, 20, "ok") + Chunk(1, 3, 0, 0x800000, 9, ""),
       128,
       {"ok"},
       ObRtmpChunkReader::en_TooLarge},
      {"a short header on a stream never started",
       Chunk(1, 5, 0, 2, 20, "no"),
       128,
       {},
       ObRtmpChunkReader::en_Malformed},
  };
  for (const Case& c : cases) {
    // Whole, and byte by byte: the result cannot depend on how reads split.
    for (bool byByte : {false, true}) {
      ObRtmpChunkReader r(64 * 1024, 256 * 1024);
      r.setChunkSize(c.chunkSize);
      std::vector<std::string> got;
      ObRtmpChunkReader::Result res = ObRtmpChunkReader::en_NeedMore;
      ObRtmpChunkReader::Message m;
      size_t fed = 0;
      for (;;) {
        res = r.next(&m);
        if (res == ObRtmpChunkReader::en_Message) {
          got.push_back(m.body);
          continue;
        }
        if (res != ObRtmpChunkReader::en_NeedMore || fed == c.wire.size()) break;
        size_t n = byByte ? 1 : c.wire.size();
        r.feed(c.wire.data() + fed, n);
        fed += n;
      }
      EXPECT_EQ(got, c.bodies) << c.name << (byByte ? " (byte by byte)" : "");
      EXPECT_EQ(res, c.last) << c.name << (byByte ? " (byte by byte)" : "");
      // Nothing of a refused message was kept.
      if (res == ObRtmpChunkReader::en_TooLarge) {
        EXPECT_EQ(r.pendingBytes(), 0u) << c.name;
      }
    }
  }
}

TEST(RtmpChunkReaderTest, UnfinishedMessagesAreBoundedTogetherAndReplacedOnes) {
  // Partial messages on many chunk streams, each below the bound.
  ObRtmpChunkReader r(64 * 1024, 256 * 1024);
  r.setChunkSize(4096);
  ObRtmpChunkReader::Message m;
  int csid = 3;
  ObRtmpChunkReader::Result res = ObRtmpChunkReader::en_NeedMore;
  size_t sent = 0;
  while (res == ObRtmpChunkReader::en_NeedMore && sent < 4u * 1024 * 1024) {
    std::string c = Chunk(0, csid++, 0, 60000, 20, Text(4096, 'a'));
    r.feed(c.data(), c.size());
    sent += c.size();
    res = r.next(&m);
    EXPECT_LE(r.pendingBytes(), 256u * 1024);
  }
  EXPECT_EQ(res, ObRtmpChunkReader::en_TooLarge);
  EXPECT_LT(sent, 300u * 1024);

  // A new header on one stream drops its unfinished message: what is held
  // does not grow with the headers sent.
  ObRtmpChunkReader same(64 * 1024, 256 * 1024);
  for (int i = 0; i < 1000; ++i) {
    std::string c = Chunk(0, 3, 0, 60000, 20, Text(128, 'a'));
    same.feed(c.data(), c.size());
    ASSERT_EQ(same.next(&m), ObRtmpChunkReader::en_NeedMore);
    EXPECT_EQ(same.pendingBytes(), 128u);
  }
  // An Abort Message drops it too.
  same.abort(3);
  EXPECT_EQ(same.pendingBytes(), 0u);

  // The bound holds for the chunks that continue a message, not only for
  // those that start one: 40 messages begun with 4 KiB each (160 KiB), then
  // carried on chunk by chunk, round and round.
  ObRtmpChunkReader cont(64 * 1024, 256 * 1024);
  cont.setChunkSize(4096);
  for (int id = 3; id < 43; ++id) {
    std::string c = Chunk(0, id, 0, 60000, 20, Text(4096, 'a'));
    cont.feed(c.data(), c.size());
    ASSERT_EQ(cont.next(&m), ObRtmpChunkReader::en_NeedMore);
  }
  EXPECT_EQ(cont.pendingBytes(), 40u * 4096);
  res = ObRtmpChunkReader::en_NeedMore;
  int continued = 0;
  for (int round = 0; round < 3 && res == ObRtmpChunkReader::en_NeedMore; ++round) {
    for (int id = 3; id < 43 && res == ObRtmpChunkReader::en_NeedMore; ++id) {
      std::string c = Chunk(3, id, 0, 0, 0, Text(4096, 'b'));
      cont.feed(c.data(), c.size());
      res = cont.next(&m);
      EXPECT_LE(cont.pendingBytes(), 256u * 1024);
      ++continued;
    }
  }
  EXPECT_EQ(res, ObRtmpChunkReader::en_TooLarge);
  // 24 continued chunks fill the bound exactly; the 25th is refused.
  EXPECT_EQ(continued, 25);
}

namespace {

uint64_t AddressSpace() {
  std::ifstream f("/proc/self/statm");
  uint64_t pages = 0;
  f >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// An RTMP ingest on loopback that completes the handshake (or drips it) and
// then misbehaves, until the publisher hangs up. It counts what it did.
class CHostileIngest {
 public:
  enum Mode {
    en_HugeHeaders,           // chunk headers announcing 16 MiB command messages
    en_KeepTalking,           // small harmless messages, each well within any read limit
    en_DripHandshake,         // the handshake reply, one byte at a time
    en_ErrorReply,            // an _error answering the connect command
    en_ChunkSizeTopBit,       // a Set Chunk Size of 2^31
    en_ResetInHandshake,      // reads C0 and C1, then resets the connection
    en_CloseInHandshake,      // reads C0 and C1, then closes
    en_ResetWhileConnecting,  // completes the handshake, then resets on the connect command
  };
  explicit CHostileIngest(Mode mode) : m_mode(mode) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(m_listen, 8);
    socklen_t len = sizeof(a);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~CHostileIngest() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }
  std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/x"; }
  // Connections the publisher ended itself, and what they were sent.
  int HungUp() const { return m_hungUp.load(); }
  uint64_t Announced() const { return m_announced.load(); }
  int64_t MessagesSent() const { return m_messages.load(); }

 private:
  // Waits up to ms for the publisher; false once it hung up (or on stop).
  bool alive(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return !m_stop;
    char b[4096];
    ssize_t n = ::recv(fd, b, sizeof(b), MSG_DONTWAIT);
    return n > 0 && !m_stop;
  }
  bool readN(int fd, size_t n, std::string* out) {
    while (out->size() < n && !m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char b[4096];
      ssize_t r = ::recv(fd, b, std::min(sizeof(b), n - out->size()), 0);
      if (r <= 0) return false;
      out->append(b, static_cast<size_t>(r));
    }
    return out->size() == n;
  }
  bool sendAll(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  void resetOnClose(int fd) {
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  }
  void serve(int fd) {
    std::string c01;
    if (!readN(fd, 1537, &c01)) return;
    if (m_mode == en_ResetInHandshake || m_mode == en_CloseInHandshake) {
      if (m_mode == en_ResetInHandshake) resetOnClose(fd);
      ++m_hungUp;
      return;
    }
    // S0, S1 (server version zero: the plain handshake), S2 = C1.
    std::string reply(1, '\x03');
    reply += std::string(1536, '\0');
    reply += c01.substr(1);
    if (m_mode == en_DripHandshake) {
      for (size_t i = 0; i < reply.size(); ++i) {
        if (!sendAll(fd, reply.substr(i, 1))) return;
        ++m_messages;
        if (!alive(fd, 20)) {
          ++m_hungUp;
          return;
        }
      }
      return;
    }
    if (!sendAll(fd, reply)) return;
    std::string c2;
    if (!readN(fd, 1536, &c2)) return;
    if (m_mode == en_HugeHeaders) {
      // Each: a full header announcing 16 MiB, then one chunk of it.
      std::string burst;
      for (int i = 0; i < 64; ++i) {
        burst += Chunk(0, 3, 0, 0xffffff, 20, Text(128, 'a'));
        m_announced += 0xffffff;
      }
      if (sendAll(fd, burst)) ++m_messages;
      while (alive(fd, 100)) {}
      if (!m_stop) ++m_hungUp;
      return;
    }
    if (m_mode == en_ErrorReply || m_mode == en_ChunkSizeTopBit ||
        m_mode == en_ResetWhileConnecting) {
      // After the publisher's Set Chunk Size and the start of its connect.
      std::string theirs;
      if (!readN(fd, 16 + 12, &theirs)) return;
      if (m_mode == en_ResetWhileConnecting) {
        resetOnClose(fd);
        ++m_hungUp;
        return;
      }
      std::string reply;
      if (m_mode == en_ErrorReply) {
        std::string amf("\x02\x00\x06_error\x00\x3f\xf0\0\0\0\0\0\0\x05\x03", 20);
        auto str = [&amf](const std::string& key, const std::string& value) {
          amf += static_cast<char>(0);
          amf += static_cast<char>(key.size());
          amf += key;
          amf += '\x02';
          amf += static_cast<char>(0);
          amf += static_cast<char>(value.size());
          amf += value;
        };
        str("level", "error");
        str("code", "NetConnection.Connect.Rejected");
        str("description", "publishing is closed");
        amf += std::string("\0\0\x09", 3);
        reply = Chunk(0, 3, 0, static_cast<uint32_t>(amf.size()), 20, amf);
      } else {
        reply = Chunk(0, 2, 0, 4, 1, std::string("\x80\x00\x00\x00", 4));
      }
      if (sendAll(fd, reply)) ++m_messages;
      while (alive(fd, 100)) {}
      if (!m_stop) ++m_hungUp;
      return;
    }
    // Window Acknowledgement Size, again and again.
    const std::string ack = Chunk(0, 2, 0, 4, 5, std::string("\x00\x26\x25\xa0", 4));
    for (;;) {
      if (!sendAll(fd, ack)) break;
      ++m_messages;
      if (!alive(fd, 50)) break;
    }
    if (!m_stop) ++m_hungUp;
  }
  void run() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  Mode m_mode;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_hungUp{0};
  std::atomic<uint64_t> m_announced{0};
  std::atomic<int64_t> m_messages{0};
  std::thread m_thread;
};

}  // namespace

TEST(RtmpConnectTest, HugeAnnouncedRepliesEndTheAttemptWithoutTheirMemory) {
  CHostileIngest ingest(CHostileIngest::en_HugeHeaders);
  const uint64_t before = AddressSpace();
  ObRtmpSendThread t(ObAVQueue::instance(), ingest.Url(), 10);
  // Long: the refusal ends each attempt, not the deadline.
  t.setConnectDeadlineMs(120000);
  t.startWithCallerPriority();
  const bool retried =
      zavo_test::WaitUntil([&] { return ingest.HungUp() >= 3; }, std::chrono::seconds(30));
  const uint64_t grown = AddressSpace() - before;
  t.stop();
  t.wait();
  ObAVQueue::destroy();
  EXPECT_TRUE(retried) << "attempts ended: " << ingest.HungUp();
  EXPECT_EQ(t.connections(), 0);
  // Each attempt was sent 64 headers of 16 MiB each; kept, they would be gigabytes.
  EXPECT_GE(ingest.Announced(), 3u * 64 * 0xffffff);
  EXPECT_LT(grown, 256u * 1024 * 1024) << "address space grew by " << grown;
  std::string log = zavo_test::ReadFile(TempDir() + "/encoder.log");
  EXPECT_NE(
      log.find("rtmp server announced a 16777215 byte message while connecting, more than 65536"),
      std::string::npos);
}

TEST(RtmpConnectTest, ServerThatNeverFinishesConnectingIsLeftAtTheDeadline) {
  const std::pair<CHostileIngest::Mode, const char*> cases[] = {
      {CHostileIngest::en_KeepTalking, "rtmp connect did not complete within 300 ms"},
      {CHostileIngest::en_DripHandshake, "rtmp handshake did not complete within 300 ms"},
  };
  for (const auto& c : cases) {
    CHostileIngest ingest(c.first);
    ObRtmpSendThread t(ObAVQueue::instance(), ingest.Url(), 10);
    t.setConnectDeadlineMs(300);
    t.startWithCallerPriority();
    const bool ended =
        zavo_test::WaitUntil([&] { return ingest.HungUp() >= 2; }, std::chrono::seconds(30));
    t.stop();
    t.wait();
    ObAVQueue::destroy();
    EXPECT_TRUE(ended) << c.second;
    EXPECT_EQ(t.connections(), 0) << c.second;
    // The server kept talking all along: no single read ever waited long.
    EXPECT_GE(ingest.MessagesSent(), 4) << c.second;
    std::string log = zavo_test::ReadFile(TempDir() + "/encoder.log");
    EXPECT_NE(log.find(c.second), std::string::npos) << c.second;
  }
}

TEST(RtmpConnectTest, RefusalsEndTheAttemptAtOnceWithTheirReason) {
  const std::pair<CHostileIngest::Mode, const char*> cases[] = {
      {CHostileIngest::en_ErrorReply, "rtmp server refused the connection: publishing is closed"},
      {CHostileIngest::en_ChunkSizeTopBit,
       "rtmp server set a chunk size of 2147483648 while connecting"},
  };
  for (const auto& c : cases) {
    CHostileIngest ingest(c.first);
    ObRtmpSendThread t(ObAVQueue::instance(), ingest.Url(), 10);
    // Long: each attempt is ended by what the server said, not by the deadline.
    t.setConnectDeadlineMs(120000);
    t.startWithCallerPriority();
    const bool ended =
        zavo_test::WaitUntil([&] { return ingest.HungUp() >= 2; }, std::chrono::seconds(30));
    t.stop();
    t.wait();
    ObAVQueue::destroy();
    EXPECT_TRUE(ended) << c.second;
    EXPECT_EQ(t.connections(), 0) << c.second;
    std::string log = zavo_test::ReadFile(TempDir() + "/encoder.log");
    EXPECT_NE(log.find(c.second), std::string::npos) << c.second;
    EXPECT_EQ(log.find("rtmp connect did not complete within 120000 ms"), std::string::npos);
  }
}

namespace {

// A loopback port where a publisher's TCP connect fails, or that never
// answers its handshake: nobody listens on it (the port is held, so
// nobody else takes it), a listener whose accept queue is full (the
// kernel drops the connect's SYNs), or a listener that never accepts (the
// kernel completes the connection; nobody reads).
class CDeadPort {
 public:
  enum Mode { en_NotListening, en_QueueFull, en_NeverAccepts };
  explicit CDeadPort(Mode mode) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    if (mode == en_NotListening) return;
    ::listen(m_listen, mode == en_QueueFull ? 0 : 16);
    if (mode != en_QueueFull) return;
    // Connections until one is left waiting: the queue is full then.
    for (int i = 0; i < 16 && m_filled; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      m_fillers.push_back(fd);
      pollfd p{fd, POLLOUT, 0};
      m_filled = ::poll(&p, 1, 500) > 0;
    }
    m_filled = !m_filled;
  }
  ~CDeadPort() {
    for (int fd : m_fillers) ::close(fd);
    ::close(m_listen);
  }
  int Port() const { return m_port; }
  std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/x"; }
  // en_QueueFull: whether a connect was seen left waiting.
  bool Filled() const { return m_filled; }

 private:
  int m_listen = -1;
  int m_port = 0;
  bool m_filled = true;
  std::vector<int> m_fillers;
};

}  // namespace

// Each way a connect fails is told with its reason, and ends the attempt
// by its own bound: the TCP connect's time-out, the handshake's read
// time-out, or at once.
TEST(RtmpConnectTest, EveryFailedConnectSaysWhy) {
  enum Peer { en_Dead, en_Hostile };
  struct Case {
    const char* name;
    Peer peer;
    int mode;
    int deadlineMs;
    const char* why;  // after "127.0.0.1:PORT" when it starts with a space
  };
  const Case cases[] = {
      {"nobody listens", en_Dead, CDeadPort::en_NotListening, 10000, " refused"},
      {"the listener's queue is full", en_Dead, CDeadPort::en_QueueFull, 400,
       " timed out after 400 ms"},
      {"the listener never accepts", en_Dead, CDeadPort::en_NeverAccepts, 10000,
       "rtmp handshake failed: the server sent nothing for 300 ms"},
      {"reset in the handshake", en_Hostile, CHostileIngest::en_ResetInHandshake, 10000,
       "rtmp handshake failed: the server reset the connection"},
      {"closed in the handshake", en_Hostile, CHostileIngest::en_CloseInHandshake, 10000,
       "rtmp handshake failed: the server closed the connection"},
      {"reset on the connect command", en_Hostile, CHostileIngest::en_ResetWhileConnecting, 10000,
       "rtmp connect failed: the server reset the connection while connecting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CDeadPort> dead;
    std::unique_ptr<CHostileIngest> hostile;
    std::string url;
    int port = 0;
    if (c.peer == en_Dead) {
      dead.reset(new CDeadPort(static_cast<CDeadPort::Mode>(c.mode)));
      ASSERT_TRUE(dead->Filled()) << "no connect was left waiting";
      url = dead->Url();
      port = dead->Port();
    } else {
      hostile.reset(new CHostileIngest(static_cast<CHostileIngest::Mode>(c.mode)));
      url = hostile->Url();
    }
    const std::string why =
        c.why[0] == ' ' ? "tcp connect to 127.0.0.1:" + std::to_string(port) + c.why : c.why;
    const size_t logFrom = zavo_test::ReadFile(TempDir() + "/encoder.log").size();
    ObRtmpMuxer muxer(url);
    muxer.setConnectDeadlineMs(c.deadlineMs);
    muxer.setIoTimeoutMs(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(muxer.connect(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    muxer.close();
    EXPECT_EQ(muxer.failure(), why);
    EXPECT_FALSE(muxer.publishHeld());
    // Ended by its own bound, not left hanging.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000);
    const std::string log = zavo_test::ReadFile(TempDir() + "/encoder.log").substr(logFrom);
    EXPECT_NE(log.find(why), std::string::npos) << log;
    EXPECT_EQ(log.find("did not complete"), std::string::npos) << log;
  }
}

TEST(ObEncoderTest, InitReplacesTheSequenceHeadersOfAnEarlierPush) {
  ObEncoder enc;
  enc.setAudioInfo(44100, 96000, true, 0);
  enc.setVideoInfo(160, 120, 15, 200000, -1);
  enc.init();
  MStream body;
  int64_t ts;
  EXPECT_TRUE(ObAVSharedState::instance()->videoSequenceHeader(body, ts));
  EXPECT_TRUE(ObAVSharedState::instance()->audioSequenceHeader(body, ts));
  enc.stopPush();
  // A push whose H.264 encoder cannot open sends no stale video header.
  enc.setVideoInfo(0, 0, 15, 200000, -1);
  enc.init();
  EXPECT_FALSE(ObAVSharedState::instance()->videoSequenceHeader(body, ts));
  EXPECT_TRUE(ObAVSharedState::instance()->audioSequenceHeader(body, ts));
  enc.stopPush();
}

TEST(ColourConversionTest, BgrToI420MatchesTheCameraLibraryWithinRounding) {
  const int w = 64, h = 48;
  // A smooth picture, so that how chroma is subsampled does not matter.
  cv::Mat bgr(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 4), uchar(y * 5), uchar(255 - (x + y) * 2));
  // Rows padded to 4 bytes, as frames reach the encoder.
  size_t stride = (w * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> padded(stride * h + 4);
  for (int y = 0; y < h; ++y) std::memcpy(padded.data() + y * stride, bgr.ptr(y), w * 3);
  std::vector<uint8_t> ours(w * h * 3 / 2);
  obBgrToI420(padded.data(), stride, w, h, ours.data());
  cv::Mat ref;
  cv::cvtColor(bgr, ref, cv::COLOR_BGR2YUV_I420);
  ASSERT_EQ(ref.total() * ref.elemSize(), ours.size());
  int worstLuma = 0, worstChroma = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    int d = std::abs(int(ours[i]) - int(ref.data[i]));
    (i < size_t(w * h) ? worstLuma : worstChroma) =
        std::max(i < size_t(w * h) ? worstLuma : worstChroma, d);
  }
  EXPECT_LE(worstLuma, 1);
  // We average each 2x2 block for chroma; small differences remain.
  EXPECT_LE(worstChroma, 4);
}

namespace {

// A smooth picture (chroma subsampling choices stay within rounding) with
// rows padded to 4 bytes, as frames reach the encoder.
struct PaddedBgr {
  int w, h;
  size_t stride;
  std::vector<uint8_t> bytes;
  PaddedBgr(int width, int height) : w(width), h(height), stride((width * 3 + 3) & ~size_t(3)) {
    bytes.assign(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = bytes.data() + y * stride + x * 3;
        p[0] = uint8_t(x * 255 / w);
        p[1] = uint8_t(y * 255 / h);
        p[2] = uint8_t(255 - (x + y) * 127 / (w + h));
      }
  }
};

// Largest difference in the luma plane and in the chroma planes.
std::pair<int, int> worstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                    size_t luma) {
  int worstLuma = 0, worstChroma = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int d = std::abs(int(a[i]) - int(b[i]));
    int& worst = i < luma ? worstLuma : worstChroma;
    worst = std::max(worst, d);
  }
  return {worstLuma, worstChroma};
}

}  // namespace

TEST(ColourConversionTest, VectorisedConversionMatchesThePlainOne) {
  // Widths whose rows need padding and ones that do not; a size seen twice
  // reuses the converter's set-up.
  const std::pair<int, int> sizes[] = {{640, 360}, {162, 120}, {640, 360}, {34, 18}};
  ObI420Converter converter;
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    PaddedBgr in(w, h);
    std::vector<uint8_t> plain(ObI420Converter::i420Size(w, h)), fast(plain.size(), 0);
    obBgrToI420(in.bytes.data(), in.stride, w, h, plain.data());
    ASSERT_TRUE(converter.convert(in.bytes.data(), in.stride, w, h, w, h, fast.data()));
    auto [luma, chroma] = worstDifference(plain, fast, size_t(w) * h);
    EXPECT_LE(luma, 2);
    // Steep gradients in the small picture: where chroma is sampled
    // shows a little.
    EXPECT_LE(chroma, 4);
  }
}

TEST(ColourConversionTest, ScalingAndConversionInOnePassMatchScaleThenConvert) {
  PaddedBgr in(320, 240);
  const int w = 160, h = 90;
  cv::Mat src(in.h, in.w, CV_8UC3, in.bytes.data(), in.stride), scaled;
  cv::resize(src, scaled, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  std::vector<uint8_t> plain(ObI420Converter::i420Size(w, h)), fast(plain.size(), 0);
  obBgrToI420(scaled.data, scaled.step[0], w, h, plain.data());
  ObI420Converter converter;
  ASSERT_TRUE(converter.convert(in.bytes.data(), in.stride, in.w, in.h, w, h, fast.data()));
  auto [luma, chroma] = worstDifference(plain, fast, size_t(w) * h);
  EXPECT_LE(luma, 3);
  EXPECT_LE(chroma, 4);
}

TEST(ColourConversionTest, ConverterRefusesWhatItCannotConvert) {
  PaddedBgr in(64, 48);
  std::vector<uint8_t> out(ObI420Converter::i420Size(64, 48));
  ObI420Converter converter;
  EXPECT_FALSE(converter.convert(in.bytes.data(), 64 * 3 - 1, 64, 48, 64, 48,
                                 out.data()));  // rows too short
  EXPECT_FALSE(
      converter.convert(in.bytes.data(), in.stride, 64, 48, 63, 48, out.data()));  // odd output
  EXPECT_FALSE(converter.convert(in.bytes.data(), in.stride, 0, 48, 64, 48, out.data()));
  EXPECT_FALSE(converter.convert(nullptr, in.stride, 64, 48, 64, 48, out.data()));
  EXPECT_TRUE(converter.convert(in.bytes.data(), in.stride, 64, 48, 64, 48, out.data()));
}
