// The RTMP send thread: (re)connects to the push address and sends metadata,
// sequence headers and the queue's packets; and the reaper that finishes
// stopped send threads so that stopping a push never waits for the network.
#pragma once

#include "ObThread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class ObAVPacket;
class ObAVQueue;
class ObRtmpMuxer;
struct FlvMetaData;

// Tells a stalled link from a slow one. Fed while the socket has no room,
// with a count that grows whenever the peer takes bytes (-1 when the socket
// cannot tell: then only room ends a stall). A dead uplink and a peer that
// keeps the connection open but reads nothing look alike here: TCP itself
// would wait on for many minutes, or for ever.
class ObStallWatch
{
public:
    enum Verdict {
        en_Waiting,  // no room yet
        en_Tell,     // no room for tellAfterMs: to be logged, once a spell
        en_GiveUp,   // nothing taken for giveUpAfterMs
    };
    ObStallWatch(int tellAfterMs, int giveUpAfterMs) : m_tellAfterMs(tellAfterMs), m_giveUpAfterMs(giveUpAfterMs) {}
    Verdict noRoom(int64_t nowMs, int64_t taken);
    // The socket took more: the spell is over. How long it lasted when it
    // was told, else 0.
    int64_t room(int64_t nowMs);
    int64_t spellMs(int64_t nowMs) const { return m_inSpell ? nowMs - m_spellStart : 0; }
    int64_t stillMs(int64_t nowMs) const { return m_inSpell ? nowMs - m_lastMove : 0; }

private:
    int m_tellAfterMs;
    int m_giveUpAfterMs;
    bool m_inSpell = false;
    bool m_told = false;
    int64_t m_spellStart = 0;
    int64_t m_lastMove = 0;  // when the peer last took a byte (or the spell began)
    int64_t m_taken = -1;
};

class ObRtmpSendThread : public ObThread
{
public:
    enum { en_SendError = 100 };
    enum { en_IdleWaitMs = 50 };  // longest wait for a packet, or for room in the socket, before looking again
    // The delay a viewer sees is what waits in our queue plus what the
    // socket holds unsent. When it passes this bound for a video packet,
    // video is dropped until the delay is down to a quarter of it; then the
    // encoder is asked for a key frame, and video resumes with it. Audio
    // goes on. On a link slower than the stream the broadcast stays within
    // a second of live instead of falling further behind for ever: the
    // bound leaves room for what the link itself holds on its way, which
    // the sender cannot see.
    enum { en_MaxLagMs = 800 };
    // Audio is dropped too only while video is being dropped and the delay
    // still passes this bound (a link narrower than the audio), whole
    // frames, until the delay is back within en_MaxLagMs.
    enum { en_MaxAudioLagMs = 2 * en_MaxLagMs };
    // A socket without room this long is logged; with no byte acknowledged
    // for en_StallLimitMs the connection is given up as a failed send, and
    // the retry takes over.
    enum { en_StallTellMs = 3000, en_StallLimitMs = 20000 };
    // Each resume of video is a try, judged by what the link does while the
    // try's own key frame drains: video goes on only if the link, so
    // measured, leaves room above the audio for a key frame before the
    // audio's bound (a link about as wide as the audio would otherwise pay
    // for each picture with sound). A fresh measure of the link without
    // that room holds tries back; else one is made en_ProbeAfterMs after the
    // last, the wait doubling with each failed try up to en_MaxProbeAfterMs
    // while audio is being dropped, and never above en_MaxQuietWaitMs once
    // none was dropped for en_AudioQuietMs. A failed try is told as soon as
    // the link plainly lacks the room. A new connection is tried at once; a
    // link that moves again after a spell without room is measured afresh;
    // one seen carrying clearly more than the last failed try measured is
    // tried at once.
    enum { en_ProbeAfterMs = 1000, en_MaxProbeAfterMs = 64000 };
    enum { en_MaxQuietWaitMs = 2000, en_AudioQuietMs = 5000, en_MeasureWaitMs = 250 };
    // A measure is fresh while bytes waited for the link this lately
    // (en_NarrowFreshMs if it was narrower than the audio).
    enum { en_FreshMs = 500, en_NarrowFreshMs = 3000 };
    enum { en_DropTraceMs = 1000 };  // stream time between traces of what holds dropped video back
    // What the link delivered over this much wall time bounds the time the
    // socket's bytes are reckoned to take before sound is given up.
    enum { en_DeliveredMs = 1000 };

    // url: the push address, kept in memory only (the settings file holds it
    // without its secrets).
    ObRtmpSendThread(std::shared_ptr<ObAVQueue> queue, std::string url, int retryDelayMs = 3000);
    ~ObRtmpSendThread() override;

    void stop() override;
    void fini();

    // Before start.
    void setConnectDeadlineMs(int ms) { m_connectDeadlineMs = ms; }
    // The video bound; audio's stays twice it.
    void setMaxLagMs(int ms) { m_maxLagMs = ms; }
    void setStallLimitMs(int ms) { m_stallLimitMs = ms; }

    // Counters for the log and for tests.
    int connections() const { return m_connections.load(); }
    int64_t packetsSent() const { return m_packetsSent.load(); }
    int64_t videoDropped() const { return m_videoDropped.load(); }

    int64_t audioDropped() const { return m_audioDropped.load(); }
    // Connections given up as stalled.
    int stalls() const { return m_stalls.load(); }

    // The link's measured rate, how long ago bytes last waited for it, its
    // rate over the whole window, which bursts move less, and whether that
    // was measured within the last two seconds, and whether the connection
    // is young (the send loop's, open to tests; 0: not measured, no bound on
    // video).
    void setLinkMeasure(double bytesPerMs, int64_t ageMs, double steadyBytesPerMs = -1, bool lately = true,
                        bool young = false)
    {
        m_linkBytesPerMs = bytesPerMs;
        m_linkAgeMs = ageMs;
        m_linkSteadyBytesPerMs = steadyBytesPerMs < 0 ? bytesPerMs : steadyBytesPerMs;
        m_linkLately = lately;
        m_linkYoung = young;
    }
    // What the link carried while the latest try's key frame drained, in
    // bytes per ms (the send loop's, open to tests): judged with the next
    // video packet.
    void setTryMeasure(double bytesPerMs) { m_tryBytesPerMs = bytesPerMs; }
    // The kernel holds its own window at its floor of a few segments while
    // the path holds no queue (BBR does so for a round trip and more when it
    // has not seen the path's least round trip for ten seconds): what waits
    // meanwhile goes at once when the window opens, and the link is no
    // narrower. While that is seen, and a round trip after, a drop spell
    // begins only past the bound stretched by graceMs (two round trips; 0:
    // none. The send loop's, open to tests).
    void setWindowFloorGraceMs(int64_t graceMs) { m_floorGraceMs = graceMs; }
    // The link is new to the rule (a connection, a link moving again): the
    // measures, the wait between tries and the audio dropped are forgotten.
    void forgetLink();
    // Tests: connect as on a kernel that refuses TCP_NOTSENT_LOWAT.
    static void setUnsentBoundRefused(bool refused);

    // The bound on the socket's unsent bytes for a stream of bitsPerSecond:
    // a sixteenth of a second of it, within 2 KiB and 128 KiB.
    static int unsentLimitFor(int64_t bitsPerSecond);

    static FlvMetaData metaDataFromSettings();
    // Video and audio bit rates of the settings together.
    static int64_t streamBitsPerSecond();

    // Whether this packet is to be dropped as too far behind live, socketMs
    // being what the socket holds unsent, in time (the send loop's rules,
    // open to tests).
    bool dropLateVideo(const ObAVPacket& p, int64_t socketMs = 0);
    bool dropLateAudio(const ObAVPacket& p, int64_t socketMs = 0);

protected:
    void run() override;

private:
    void runLoop();
    int service(ObRtmpMuxer* muxer);
    int sendVideoSh(ObRtmpMuxer* muxer);
    int sendAudioSh(ObRtmpMuxer* muxer);
    int maxAudioLagMs() const { return 2 * m_maxLagMs; }
    // The socket has no room: tells a stall, and whether to give up.
    bool givenUpAsStalled(ObStallWatch& watch, ObRtmpMuxer* muxer, int64_t nowMs);

    std::shared_ptr<ObAVQueue> m_queue;  // keeps the push's queue alive while this thread runs
    const std::string m_url;
    int m_retryDelayMs;
    uint64_t m_owner;        // this sender's claim on the shared connected flag
    std::mutex m_muxerLock;  // guards m_muxer against stop while it is replaced
    ObRtmpMuxer* m_muxer = nullptr;
    std::mutex m_sendLock;  // held while a batch is sent
    std::atomic<int> m_connections{0};
    std::atomic<int64_t> m_packetsSent{0};
    std::atomic<int64_t> m_videoDropped{0};
    int m_connectDeadlineMs;
    int m_maxLagMs = en_MaxLagMs;
    int m_stallLimitMs = en_StallLimitMs;
    bool m_dropping = false;  // dropping video until a key frame close to live
    bool m_keyAsked = false;  // the delay came down: a key frame was asked for
    int64_t m_dropStartFrames = 0;
    int64_t m_droppedBytes = 0;  // of the current dropping spell
    std::atomic<int64_t> m_audioDropped{0};
    std::atomic<int> m_stalls{0};
    bool m_droppingAudio = false;
    int64_t m_audioDropStart = 0;
    int64_t m_audioDropFirst = 0;  // stamp of the spell's first dropped frame
    int64_t m_audioDropLast = 0;
    double m_linkBytesPerMs = 0;  // what the link carried lately, for the time the socket's bytes take
    bool m_linkLately = true;     // the steady measure is of waits within its window, not older ones
    int64_t m_linkAgeMs = 0;
    bool m_linkKnown = true;            // measured over long enough to tell
    bool m_linkSettled = true;          // measured over long enough to resume on at once
    bool m_linkYoung = false;           // measured since the connection began, briefly
    double m_linkSteadyBytesPerMs = 0;  // what video may be resumed on
    int m_probeAfterMs = en_ProbeAfterMs;
    bool m_tryAtOnce = false;        // the next chance to resume is taken
    bool m_widened = false;          // the link carries clearly more than the last failed try
    bool m_judgeWanted = false;      // the resume's key frame is to be judged when it is written
    double m_tryBytesPerMs = -1;     // the latest try's measure, not yet judged
    double m_failedBytesPerMs = 0;   // what the last failed try measured
    int64_t m_lastTryStamp = 0;      // of the video packet the latest try (or the drop) was decided on
    int64_t m_dropTraceStamp = 0;    // of the video packet last told as still dropped
    bool m_audioDropSeen = false;    // audio dropped since the link was last forgotten
    int64_t m_audioForgetStamp = 0;  // the newest audio when the link was last forgotten
    int64_t m_keyFrameBytes = 0;     // the latest key frame's size
    std::deque<std::pair<int64_t, int64_t>> m_audioSeen;  // (stamp, bytes) of the last 2 s of audio
    int64_t m_audioSeenBytes = 0;
    int64_t m_audioBitsPerSecond = 0;  // as set, for the send loop
    bool m_blindLogged = false;
    int64_t m_floorGraceMs = 0;  // the video's bound stretched while the kernel's window is at its floor
    bool roomForVideo() const;
    bool roomAt(double linkBytesPerMs) const;
    bool tryDue(int64_t stamp) const;
    void judgeTry();                 // applies a try's measure, if one came
    double audioBytesPerMs() const;  // the audio's own rate lately, with its message headers
    void noteAudio(const ObAVPacket& p);
};

class ObRtmpThreadPool : public ObThread
{
public:
    static ObRtmpThreadPool* instance();
    void add(ObRtmpSendThread* thread);
    // Send threads handed over but not yet deleted.
    size_t pending();

protected:
    void run() override;

private:
    ObRtmpThreadPool();
    std::mutex m_lock;
    std::deque<ObRtmpSendThread*> m_threads;
    std::atomic<size_t> m_busy{0};
};
