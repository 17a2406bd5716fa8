// Packets, the two clocks that stamp them and the queue that hands them to
// the send thread in timestamp order.
#pragma once

#include "MStream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

class ObAVPacket
{
public:
    enum : uint8_t { en_Audio = 8, en_Video = 9 };
    virtual ~ObAVPacket() = default;

    MStream payload;
    uint8_t type = 0;
    int64_t timestamp = 0;
    bool ready = false;

protected:
    explicit ObAVPacket(uint8_t t) : type(t) {}
};

class ObAudioPacket : public ObAVPacket
{
public:
    ObAudioPacket() : ObAVPacket(en_Audio) {}
};

class ObVideoPacket : public ObAVPacket
{
public:
    ObVideoPacket() : ObAVPacket(en_Video) {}
};

using ObPacketPtr = std::unique_ptr<ObAVPacket>;
using ObPacketList = std::list<ObPacketPtr>;

class ObTimestampBulider
{
public:
    ObTimestampBulider(float audioInterval = 0.f, float videoInterval = 0.f);

    void setVideoCaptureInternal(float ms);
    void setAudioCaptureInternal(float ms);
    double addAudioFrame();
    double addVideoFrame();
    double currentVideoTimestamp();
    double currentAudioTimestamp();

private:
    std::mutex m_lock;
    float m_videoInterval;
    float m_audioInterval;
    double m_videoClock = 0;
    double m_audioClock = 0;
    bool m_audioStarted = false;
};

class ObAVQueue
{
public:
    // Bytes of finished packets the queue holds at most; past it, new audio
    // is dropped and video is dropped up to the next key frame. The sender's
    // bound in stream time normally acts long before this one.
    enum : size_t { en_MaxBytes = 1024 * 1024 };

    struct Dropped
    {
        int64_t videoPackets = 0;
        int64_t audioPackets = 0;
        int64_t bytes = 0;
    };

    // A video tag body that starts a key frame (or an empty one: never sent).
    static bool isKeyFrame(const ObAVPacket& p);

    // The queue of the current push, created on first use. Holders of the
    // returned pointer keep it valid after destroy() (a stopping send thread).
    static std::shared_ptr<ObAVQueue> instance();
    // Clears the queue of the current push and forgets it; the next
    // instance() makes a fresh queue with fresh clocks.
    static void destroy();

    ObAVQueue();
    ~ObAVQueue();

    void push(ObPacketPtr packet);
    ObPacketList popAll();
    // Video encoder thread only: the oldest placeholder still waiting.
    ObAVPacket* findFirstUnreadyVideo();
    void markReady(ObAVPacket* packet);
    // Video encoder thread only: fills in the final stamp of a placeholder
    // (never below the stamp it was reserved with) and marks it ready.
    void markReady(ObAVPacket* packet, int64_t timestamp);
    // Video encoder thread only: a placeholder whose frame will never come
    // out leaves the queue, if it is still there.
    void giveUpVideo(const ObAVPacket* packet);
    // Waits up to ms for a push, a packet becoming ready or wake(); the send
    // thread uses it instead of polling on a short fixed interval.
    void waitForPackets(int ms);
    void wake();
    void clear();
    // Drops every finished packet (counted as dropped), keeping placeholders
    // the encoder still fills; video resumes with a key frame, asked of the
    // encoder. For a connection given up: what waited for it is no longer live.
    void dropBacklog();
    ObTimestampBulider* timestampBulider() { return &m_builder; }

    size_t videoCount();
    size_t audioCount();

    void setMaxBytes(size_t bytes);
    // Bytes of finished packets waiting, and the largest that ever waited.
    size_t bytes();
    size_t peakBytes();
    Dropped dropped();
    // The latest timestamp a video frame was pushed or finished with: how far
    // the video that waits to be sent reaches, against which the sender
    // measures its lag. Audio does not count: an encoder running late behind
    // the microphone on a busy machine is no link too slow for the stream.
    int64_t newestVideoTimestamp();
    // The latest timestamp an audio packet was pushed with.
    int64_t newestAudioTimestamp();
    // How far the audio reaches that the sender could have had by now: the
    // queue holds audio behind a picture the encoder has not finished (the
    // stream goes out in stamp order), which waits for the encoder, not for
    // the link.
    int64_t newestSendableAudioTimestamp();

    // The sender asks for the next picture to be a key frame (video resumes
    // after a spell of dropping); the video encoder takes the request.
    void requestKeyFrame() { m_keyFrameWanted.store(true); }
    bool takeKeyFrameRequest() { return m_keyFrameWanted.exchange(false); }

private:
    ObPacketPtr pop();                          // with m_lock held
    void eraseVideo(const ObAVPacket* packet);  // with m_lock held
    // With m_lock held: whether a finished packet of size n is kept.
    bool admit(ObAVPacket& p);

    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_generation = 0;  // bumped under m_lock by every change a sender waits for
    ObPacketList m_video;
    ObPacketList m_audio;
    ObTimestampBulider m_builder;
    size_t m_maxBytes = en_MaxBytes;
    size_t m_bytes = 0;  // payloads of ready packets in the lists
    size_t m_peakBytes = 0;
    bool m_skipVideo = false;  // a video frame was dropped: drop on to a key frame
    Dropped m_dropped;
    int64_t m_newestVideo = 0;
    int64_t m_newestAudio = 0;
    std::atomic<bool> m_keyFrameWanted{false};
};

// Process-wide state next to the queue: the sequence headers that every new
// connection sends first, and the flag that gates capture.
class ObAVSharedState
{
public:
    static ObAVSharedState* instance();

    void setVideoSequenceHeader(ObPacketPtr packet);
    void setAudioSequenceHeader(ObPacketPtr packet);
    // Copies, so a sender never holds a header that init replaces.
    bool videoSequenceHeader(MStream& payload, int64_t& timestamp);
    bool audioSequenceHeader(MStream& payload, int64_t& timestamp);
    void clearSequenceHeaders();

    void setNotConnected(bool v) { m_notConnected.store(v); }
    bool notConnected() const { return m_notConnected.load(); }
    // Send threads: each one claims the flag when it is made and changes it
    // only while it is the latest, so a replaced sender that ends late (in
    // the reaper) cannot mark the next push's connection lost.
    uint64_t claimConnectedFlag();
    void setNotConnected(bool v, uint64_t owner);

private:
    std::mutex m_lock;
    std::mutex m_ownerLock;
    uint64_t m_owner = 0;  // the latest sender's claim
    ObPacketPtr m_videoSh;
    ObPacketPtr m_audioSh;
    std::atomic<bool> m_notConnected{true};
};
