/*
 * Stamps audio and video frames with two linked clocks and carries finished packets from the
 * encoders to a sender in timestamp order. Video may enter as a placeholder that holds its
 * position until markReady completes it, and audio stamped later waits behind it. Finished packets
 * pass through admit, which enforces a byte limit and, after a lost picture, skips video up to a
 * key frame. Lists, counters and m_generation share one lock; a generation change ends
 * waitForPackets. A separate process-wide object holds the sequence headers and the connection
 * flag.
 */
#include "ObAVQueue.h"

#include "ObLog.h"

#include <algorithm>
#include <chrono>

ObTimestampBulider::ObTimestampBulider(float audioInterval, float videoInterval)
    : m_videoInterval(videoInterval), m_audioInterval(audioInterval)
{
}

void ObTimestampBulider::setVideoCaptureInternal(float ms)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_videoInterval = ms;
}

void ObTimestampBulider::setAudioCaptureInternal(float ms)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_audioInterval = ms;
}

double ObTimestampBulider::addAudioFrame()
{
    std::lock_guard<std::mutex> lk(m_lock);
    // The microphone starts later than the camera; its first block is stamped
    // where the video clock stands, not at 0, so audio neither goes back
    // behind video already sent nor lags it from then on.
    if (!m_audioStarted) {
        m_audioStarted = true;
        if (m_videoClock > m_audioClock) m_audioClock = m_videoClock;
    }
    // The clock moves before it is read, so with video at 500 and an interval of 23 the first
    // block gets 523 and the next 546.
    m_audioClock += m_audioInterval;
    return m_audioClock;
}

double ObTimestampBulider::addVideoFrame()
{
    std::lock_guard<std::mutex> lk(m_lock);
    // Video that has fallen behind audio catches up in whole intervals: from 100, with audio at
    // 230 and an interval of 50, it goes to 150, 200, 250. The test for a positive interval keeps
    // the loop from running forever.
    if (m_audioClock > m_videoClock && m_videoInterval > 0) {
        while (m_videoClock < m_audioClock) m_videoClock += m_videoInterval;
    } else {
        m_videoClock += m_videoInterval;
    }
    return m_videoClock;
}

double ObTimestampBulider::currentVideoTimestamp()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_videoClock;
}

double ObTimestampBulider::currentAudioTimestamp()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_audioClock;
}

namespace {
std::mutex g_queueLock;
std::shared_ptr<ObAVQueue> g_queue;
}  // namespace

std::shared_ptr<ObAVQueue> ObAVQueue::instance()
{
    std::lock_guard<std::mutex> lk(g_queueLock);
    if (!g_queue) g_queue = std::make_shared<ObAVQueue>();
    return g_queue;
}

void ObAVQueue::destroy()
{
    std::shared_ptr<ObAVQueue> q;
    {
        std::lock_guard<std::mutex> lk(g_queueLock);
        // Only the swap needs the global lock; clearing the queue, and freeing it if this was the
        // last holder, happen outside it, so instance() is not held up.
        q.swap(g_queue);
    }
    if (!q) return;
    q->clear();
    obTrace("ObAVQueue finished.");
}

// Starting intervals in ms, audio first; ObAudioEncoderThread::init replaces the audio one with
// the encoder's real frame duration.
ObAVQueue::ObAVQueue() : m_builder(23.f, 50.f) {}

ObAVQueue::~ObAVQueue()
{
    clear();
}

// The top four bits of the first byte give the frame type: 0x17 gives 1, a key frame, and 0x27
// gives 2. An empty payload yields false before the byte is read.
bool ObAVQueue::isKeyFrame(const ObAVPacket& p)
{
    return p.type == ObAVPacket::en_Video && !p.payload.empty() &&
           (static_cast<uint8_t>(p.payload.data()[0]) >> 4) == 1;
}

// Adds a finished packet to the byte count or refuses it, in which case the caller must discard
// it. With the default limit of 1048576 and 1048000 bytes waiting, a packet of 1000 is refused
// while one of 500 still fits.
bool ObAVQueue::admit(ObAVPacket& p)
{
    const bool video = p.type == ObAVPacket::en_Video;
    // The newest stamps take in refused packets too, so they show how far the encoders have got,
    // not what is queued.
    if (video && p.timestamp > m_newestVideo) m_newestVideo = p.timestamp;
    if (!video && p.timestamp > m_newestAudio) m_newestAudio = p.timestamp;
    const size_t n = static_cast<size_t>(p.payload.size());
    if (n == 0) return true;
    bool keep = m_bytes + n <= m_maxBytes;
    if (video && m_skipVideo) keep = keep && isKeyFrame(p);
    if (!keep) {
        if (video) {
            // Pictures after the lost one may refer to it, so even one that would fit is refused
            // until a key frame is admitted.
            m_skipVideo = true;
            ++m_dropped.videoPackets;
        } else {
            ++m_dropped.audioPackets;
        }
        m_dropped.bytes += static_cast<int64_t>(n);
        return false;
    }
    if (video) m_skipVideo = false;
    m_bytes += n;
    if (m_bytes > m_peakBytes) m_peakBytes = m_bytes;
    return true;
}

void ObAVQueue::push(ObPacketPtr packet)
{
    if (!packet) return;
    bool wakeSender;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // A placeholder alone gives the sender nothing to do.
        wakeSender = packet->ready;
        // A dropped packet goes whole, its buffer with it: nothing of it
        // waits, however long the sender cannot send.
        if (packet->ready && !admit(*packet)) return;
        // Placeholders go in uncounted; markReady puts them through admit once their payload is
        // there.
        if (packet->type == ObAVPacket::en_Audio)
            m_audio.push_back(std::move(packet));
        else
            m_video.push_back(std::move(packet));
        if (wakeSender) ++m_generation;
    }
    if (wakeSender) m_changed.notify_all();
}

void ObAVQueue::waitForPackets(int ms)
{
    std::unique_lock<std::mutex> lk(m_lock);
    uint64_t seen = m_generation;
    // The predicate ignores spurious wake-ups. Only a change made after seen was read ends the
    // wait early; an earlier one waits out ms at most.
    m_changed.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_generation != seen; });
}

void ObAVQueue::wake()
{
    {
        std::lock_guard<std::mutex> lk(m_lock);
        ++m_generation;
    }
    m_changed.notify_all();
}

// Takes the earlier of the two heads, audio first on a tie. Audio at 100 leaves ahead of video at
// 120 even if that is unfinished; audio at 130 stays behind it, and the null result ends popAll.
// When one list is empty, the other is not held back for it.
ObPacketPtr ObAVQueue::pop()
{
    ObPacketPtr out;
    if (!m_audio.empty() && !m_video.empty()) {
        ObPacketPtr& a = m_audio.front();
        ObPacketPtr& v = m_video.front();
        if (v->timestamp >= a->timestamp) {
            out = std::move(a);
            m_audio.pop_front();
        } else if (v->ready) {
            out = std::move(v);
            m_video.pop_front();
        }
    } else if (!m_video.empty()) {
        if (m_video.front()->ready) {
            out = std::move(m_video.front());
            m_video.pop_front();
        }
    } else if (!m_audio.empty()) {
        out = std::move(m_audio.front());
        m_audio.pop_front();
    }
    return out;
}

ObPacketList ObAVQueue::popAll()
{
    std::lock_guard<std::mutex> lk(m_lock);
    ObPacketList out;
    while (ObPacketPtr p = pop()) {
        m_bytes -= static_cast<size_t>(p->payload.size());
        out.push_back(std::move(p));
    }
    return out;
}

// The list keeps ownership: the pointer dies with clear, giveUpVideo or a markReady that refuses
// the packet.
ObAVPacket* ObAVQueue::findFirstUnreadyVideo()
{
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto& p : m_video)
        if (!p->ready) return p.get();
    return nullptr;
}

void ObAVQueue::giveUpVideo(const ObAVPacket* packet)
{
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Matches by address alone, so a packet already gone is not touched. The wake-up that
        // follows lets audio held behind the placeholder go out.
        eraseVideo(packet);
        ++m_generation;
    }
    m_changed.notify_all();
}

void ObAVQueue::markReady(ObAVPacket* packet, int64_t timestamp)
{
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (packet) {
            if (timestamp > packet->timestamp) packet->timestamp = timestamp;
            packet->ready = true;
            // The stamp must be final before admit, which records it as the newest video. Once the
            // lock is released the sender may take the packet, so the caller must not use the
            // pointer again.
            if (!admit(*packet)) eraseVideo(packet);
        }
        ++m_generation;
    }
    m_changed.notify_all();
}

void ObAVQueue::markReady(ObAVPacket* packet)
{
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (packet) {
            packet->ready = true;
            if (!admit(*packet)) eraseVideo(packet);
        }
        ++m_generation;
    }
    m_changed.notify_all();
}

void ObAVQueue::eraseVideo(const ObAVPacket* packet)
{
    // Its place holds back nothing once it is done: the packets around it
    // keep their order without it.
    for (auto it = m_video.begin(); it != m_video.end(); ++it)
        if (it->get() == packet) {
            m_video.erase(it);
            return;
        }
}

void ObAVQueue::dropBacklog()
{
    {
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto it = m_video.begin(); it != m_video.end();) {
            ObAVPacket& p = **it;
            if (!p.ready) {  // the encoder still fills it in
                ++it;
                continue;
            }
            ++m_dropped.videoPackets;
            m_dropped.bytes += p.payload.size();
            it = m_video.erase(it);
        }
        for (const ObPacketPtr& p : m_audio) {
            ++m_dropped.audioPackets;
            m_dropped.bytes += p->payload.size();
        }
        m_audio.clear();
        // The placeholders left in the list were not counted yet, so the total is exactly zero
        // here.
        m_bytes = 0;
        // Later pictures refer to dropped ones: video starts again from a key frame.
        m_skipVideo = true;
        ++m_generation;
    }
    requestKeyFrame();
    m_changed.notify_all();
}

// Clocks, drop counts, newest stamps and the skip state stay as they are, and waiters are not
// woken.
void ObAVQueue::clear()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_video.clear();
    m_audio.clear();
    m_bytes = 0;
}

size_t ObAVQueue::videoCount()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_video.size();
}

size_t ObAVQueue::audioCount()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_audio.size();
}

void ObAVQueue::setMaxBytes(size_t bytes)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_maxBytes = bytes;
}

size_t ObAVQueue::bytes()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_bytes;
}

size_t ObAVQueue::peakBytes()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_peakBytes;
}

ObAVQueue::Dropped ObAVQueue::dropped()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_dropped;
}

int64_t ObAVQueue::newestVideoTimestamp()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_newestVideo;
}

int64_t ObAVQueue::newestAudioTimestamp()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_newestAudio;
}

int64_t ObAVQueue::newestSendableAudioTimestamp()
{
    std::lock_guard<std::mutex> lk(m_lock);
    // The first placeholder caps the result: newest audio at 620 with an unfinished picture at 500
    // gives 500.
    for (const auto& v : m_video)
        if (!v->ready) return std::min(m_newestAudio, v->timestamp);
    return m_newestAudio;
}

ObAVSharedState* ObAVSharedState::instance()
{
    static ObAVSharedState* s_state = new ObAVSharedState();  // never destroyed
    return s_state;
}

void ObAVSharedState::setVideoSequenceHeader(ObPacketPtr packet)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_videoSh = std::move(packet);
}

void ObAVSharedState::setAudioSequenceHeader(ObPacketPtr packet)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_audioSh = std::move(packet);
}

// Replaces payload rather than appending to it. With no header stored, or an empty one, both
// outputs are left unchanged.
static bool copyHeader(const ObPacketPtr& p, MStream& payload, int64_t& ts)
{
    if (!p || p->payload.empty()) return false;
    payload = MStream();
    payload.writeString(p->payload);
    ts = p->timestamp;
    return true;
}

bool ObAVSharedState::videoSequenceHeader(MStream& payload, int64_t& timestamp)
{
    std::lock_guard<std::mutex> lk(m_lock);
    return copyHeader(m_videoSh, payload, timestamp);
}

bool ObAVSharedState::audioSequenceHeader(MStream& payload, int64_t& timestamp)
{
    std::lock_guard<std::mutex> lk(m_lock);
    return copyHeader(m_audioSh, payload, timestamp);
}

void ObAVSharedState::clearSequenceHeaders()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_videoSh.reset();
    m_audioSh.reset();
}

uint64_t ObAVSharedState::claimConnectedFlag()
{
    std::lock_guard<std::mutex> lk(m_ownerLock);
    return ++m_owner;
}

void ObAVSharedState::setNotConnected(bool v, uint64_t owner)
{
    std::lock_guard<std::mutex> lk(m_ownerLock);
    // Comparing and storing under the lock that claims take means no new claim can come between.
    // After claims 1 and 2, a call with owner 1 changes nothing.
    if (owner == m_owner) m_notConnected.store(v);
}
