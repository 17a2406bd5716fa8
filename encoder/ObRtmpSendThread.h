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

class ObAVPacket;
class ObAVQueue;
class ObRtmpMuxer;
struct FlvMetaData;

class ObRtmpSendThread : public ObThread
{
public:
    enum { en_SendError = 100 };
    enum { en_IdleWaitMs = 50 };  // longest wait for a packet before looking again
    // When a video packet about to go out lags the live stream by more than
    // this, video is dropped up to the next key frame that lags less; audio
    // goes on. On a link slower than the stream the broadcast stays this
    // close to live instead of falling further behind for ever.
    enum { en_MaxLagMs = 1000 };

    // url: the push address, kept in memory only (the settings file holds it
    // without its secrets).
    ObRtmpSendThread(std::shared_ptr<ObAVQueue> queue, std::string url, int retryDelayMs = 3000);
    ~ObRtmpSendThread() override;

    void stop() override;
    void fini();

    // Before start.
    void setConnectDeadlineMs(int ms) { m_connectDeadlineMs = ms; }
    void setMaxLagMs(int ms) { m_maxLagMs = ms; }

    // Counters for the log and for tests.
    int connections() const { return m_connections.load(); }
    int64_t packetsSent() const { return m_packetsSent.load(); }
    int64_t videoDropped() const { return m_videoDropped.load(); }

    // The socket send buffer for a stream of bitsPerSecond: a quarter
    // second of it, never below the muxer's minimum.
    static int sendBufferFor(int64_t bitsPerSecond);

    static FlvMetaData metaDataFromSettings();

    // Whether this video packet is to be dropped as too far behind live
    // (the send loop's rule, open to tests).
    bool dropLateVideo(const ObAVPacket& p);

protected:
    void run() override;

private:
    void runLoop();
    int service(ObRtmpMuxer* muxer);
    int sendVideoSh(ObRtmpMuxer* muxer);
    int sendAudioSh(ObRtmpMuxer* muxer);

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
    bool m_dropping = false;  // dropping video until a key frame close to live
    int64_t m_dropStartFrames = 0;
    int64_t m_droppedBytes = 0;  // of the current dropping spell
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
