#include "ObRtmpSendThread.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpMuxer.h"
#include "ObTcpInfo.h"

#include <QSize>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <utility>

#include "win32/sync.h"

ObStallWatch::Verdict ObStallWatch::noRoom(int64_t nowMs, int64_t taken)
{
    if (!m_inSpell) {
        m_inSpell = true;
        m_told = false;
        m_spellStart = m_lastMove = nowMs;
        m_taken = taken;
    } else if (taken > m_taken) {
        m_taken = taken;
        m_lastMove = nowMs;
    }
    if (nowMs - m_lastMove >= m_giveUpAfterMs) return en_GiveUp;
    if (m_told || nowMs - m_spellStart < m_tellAfterMs) return en_Waiting;
    m_told = true;
    return en_Tell;
}

int64_t ObStallWatch::room(int64_t nowMs)
{
    const int64_t told = m_inSpell && m_told ? nowMs - m_spellStart : 0;
    m_inSpell = false;
    return told;
}

namespace {
std::atomic<bool> s_unsentBoundRefused{false};
}

ObRtmpSendThread::ObRtmpSendThread(std::shared_ptr<ObAVQueue> queue, std::string url, int retryDelayMs)
    : ObThread("ObRtmpSend"),
      m_queue(std::move(queue)),
      m_url(std::move(url)),
      m_retryDelayMs(retryDelayMs),
      m_owner(ObAVSharedState::instance()->claimConnectedFlag()),
      m_connectDeadlineMs(ObRtmpMuxer::en_ConnectDeadlineMs)
{
}

ObRtmpSendThread::~ObRtmpSendThread()
{
    if (isRunning()) {
        stop();
        wait();
    }
}

void ObRtmpSendThread::stop()
{
    ObThread::stop();
    m_queue->wake();
    std::lock_guard<std::mutex> lk(m_muxerLock);
    if (m_muxer) m_muxer->interrupt();
}

FlvMetaData ObRtmpSendThread::metaDataFromSettings()
{
    ObOption* opt = ObOption::instance();
    QSize res = opt->value("res", "encoder").toSize();
    FlvMetaData m;
    m.width = res.width();
    m.height = res.height();
    m.framerate = opt->value("fps", "encoder").toInt();
    m.videocodecid = 7;
    m.audiodatarate = opt->value("bitrate", "audio").toInt();
    m.audiosamplerate = opt->value("sample_rate", "audio").toInt();
    m.audiosamplesize = 1024;
    m.stereo = 1.0;
    m.audiocodecid = 10;
    m.audiochannels = opt->value("channels", "audio").toString() == "Stereo" ? 2 : 1;
    return m;
}

int ObRtmpSendThread::unsentLimitFor(int64_t bitsPerSecond)
{
    // What the kernel holds unsent is delay the viewer sees on a slow link;
    // the send path only needs the next message ready when room comes.
    const int64_t sixteenth = bitsPerSecond / 8 / 16;
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(sixteenth, 2048), 128 * 1024));
}

void ObRtmpSendThread::run()
{
    // librtmp writes with plain send(): a peer that went away must fail the
    // write (EPIPE) rather than kill the process.
    win32::RunWithoutPipeSignal([this] { runLoop(); });
}

void ObRtmpSendThread::runLoop()
{
    ObAVSharedState* shared = ObAVSharedState::instance();
    // A connection given up as stalled may still be publishing on the
    // server, which then refuses the stream's publish until it notices.
    bool afterStall = false;
    while (!isStopped()) {
        shared->setNotConnected(true, m_owner);
        const std::string& url = m_url;
        if (url.empty()) {
            obError("no url was set, please input your rtmp url !");
            sleepMs(m_retryDelayMs);
            continue;
        }
        ObRtmpMuxer* muxer = new ObRtmpMuxer(url);
        muxer->setConnectDeadlineMs(m_connectDeadlineMs);
        muxer->setUnsentLimitBytes(s_unsentBoundRefused.load() ? 0 : unsentLimitFor(streamBitsPerSecond()));
        {
            std::lock_guard<std::mutex> lk(m_muxerLock);
            if (isStopped()) {
                delete muxer;
                break;
            }
            m_muxer = muxer;
        }
        std::string shown = ObRedactUrl(url);
        int connected = muxer->connect();
        if (connected == ObRtmpMuxer::en_Refused) {
            // Logged by the muxer; the same address would be refused again.
            muxer->close();
            std::lock_guard<std::mutex> lk(m_muxerLock);
            m_muxer = nullptr;
            delete muxer;
            break;
        }
        if (connected == 1) {
            ++m_connections;
            shared->setNotConnected(false, m_owner);
            obTrace("connect to %s success.", shown.c_str());
            const int stallsBefore = m_stalls.load();
            int ret = service(muxer);
            afterStall = m_stalls.load() != stallsBefore;
            muxer->close();
            shared->setNotConnected(true, m_owner);
            // A stop ends a send by closing the socket: not an error.
            if (ret != 0 && !isStopped())
                obError("rtmp send error, ret = %d", ret);
            else if (ret != 0)
                obInfo("rtmp send ended by stop");
        } else {
            if (!isStopped() && afterStall && muxer->publishHeld()) {
                // Told once: each refusal is logged by the muxer.
                afterStall = false;
                obWarn(
                    "rtmp server still holds the publish given up as stalled: trying again every %d ms until it "
                    "lets it go",
                    m_retryDelayMs);
            }
            if (!isStopped()) obError("connect to %s error, after 3s to retry", shown.c_str());
            muxer->close();
            sleepMs(m_retryDelayMs);
        }
        {
            std::lock_guard<std::mutex> lk(m_muxerLock);
            m_muxer = nullptr;
        }
        delete muxer;
    }
    shared->setNotConnected(true, m_owner);
    obTrace("ObRtmpSendThread exit from cycle.");
}

int ObRtmpSendThread::sendVideoSh(ObRtmpMuxer* muxer)
{
    MStream body;
    int64_t ts = 0;
    if (!ObAVSharedState::instance()->videoSequenceHeader(body, ts)) return 0;
    if (muxer->sendVideo(body, ts) != 1) return en_SendError;
    obTrace("H264 send video sh success");
    return 0;
}

int ObRtmpSendThread::sendAudioSh(ObRtmpMuxer* muxer)
{
    MStream body;
    int64_t ts = 0;
    if (!ObAVSharedState::instance()->audioSequenceHeader(body, ts)) return 0;
    if (muxer->sendAudio(body, ts) != 1) return en_SendError;
    obTrace("AAC send audio sh success");
    return 0;
}

namespace {

// Judges a try by what the link does while the try's key frame drains: the
// bytes acknowledged from just before it was written until it is, over the
// time taken less a round trip (the first acknowledgement comes no sooner).
// Bytes that only waited for TCP's own congestion window, with no queue on
// the path, say nothing of the link: such a try is judged wide enough. Past
// budgetMs the bytes acknowledged so far are the measure.
class DrainJudge
{
public:
    void start(int64_t fromMs, const ObTcpInfo& before, const ObTcpInfo& after, int64_t budgetMs,
               std::function<bool(double)> room)
    {
        m_room = std::move(room);
        m_active = before.bytesAcked >= 0 && after.bytesAcked >= 0 && after.unsentBytes >= 0;
        m_fromMs = fromMs;
        m_ackedFrom = before.bytesAcked;
        m_target = after.bytesAcked + std::max<int64_t>(after.inFlightBytes, 0) + after.unsentBytes -
                   std::max<int64_t>(after.mssBytes, 0);
        m_budgetMs = budgetMs + std::max<int64_t>(after.minRttUs, 0) / 1000;
        m_linkWaited = false;
        m_windowWaited = false;
    }
    // The measure in bytes per ms once the key frame has drained, else -1.
    double sample(int64_t nowMs, const ObTcpInfo& tcp)
    {
        if (!m_active || tcp.bytesAcked < 0) return -1;
        if (tcp.waitsOnWindowOnly())
            m_windowWaited = true;
        else if (tcp.unsentBytes > 0)
            m_linkWaited = true;
        const int64_t ms = nowMs - m_fromMs;
        const int64_t rttMs = std::max<int64_t>(tcp.minRttUs, 0) / 1000;
        const double rate =
            static_cast<double>(tcp.bytesAcked - m_ackedFrom) / static_cast<double>(std::max<int64_t>(ms - rttMs, 1));
        if (tcp.bytesAcked < m_target && ms < m_budgetMs) {
            // A link plainly too narrow is told before the whole key frame
            // has passed: the pictures after it would only wait behind it,
            // and the audio with them.
            if (ms < en_EarlyMs + rttMs || m_windowWaited || !m_linkWaited || m_room(rate)) return -1;
        }
        m_active = false;
        if (m_windowWaited && !m_linkWaited && tcp.bytesAcked >= m_target) return 1e9;
        return rate;
    }

private:
    enum { en_EarlyMs = 250 };
    std::function<bool(double)> m_room;
    bool m_active = false;
    bool m_linkWaited = false, m_windowWaited = false;
    int64_t m_fromMs = 0, m_ackedFrom = 0, m_target = 0, m_budgetMs = 0;
};

// What the link can carry: the bytes the peer acknowledged per millisecond,
// over the intervals in which bytes were waiting for the link, in the
// socket or as a backlog in our queue (otherwise the link carries what it
// is given, which says nothing of what it could). Over the last two seconds
// of such time, or over the last quarter second of it when that is more, so
// that a link that recovers is seen as one at once: what the socket's bytes
// take. What video may be resumed on is measured over such time within the
// last two seconds only: a spell that is over (a narrow one, an outage)
// leaves that measure with the time, and a link that no longer makes bytes
// wait is not held to what it carried then. Before it has seen enough, the
// stream's own rate stands in.
class LinkMeter
{
public:
    explicit LinkMeter(double prior) : m_prior(prior) {}
    // inSocket: bytes wait in the socket for the link (a socket without room
    // does, whatever the gap to the next sample); backlog: in our queue,
    // which says the link is the limit only while the sender keeps writing
    // (a sender that ran late, leaving the link idle, would measure itself).
    void sample(int64_t nowMs, int64_t gone, bool inSocket, bool backlog)
    {
        const bool waited = m_lastInSocket || (m_lastBacklog && nowMs - m_lastMs <= en_BacklogGapMs);
        if (m_started && waited && nowMs > m_lastMs) {
            m_busy.push_back({nowMs, nowMs - m_lastMs, gone - m_lastGone});
            m_busyMs += nowMs - m_lastMs;
            m_lastBusyMs = nowMs;
            while (m_busy.size() > 1 && m_busyMs - m_busy.front().ms >= en_WindowMs) {
                m_busyMs -= m_busy.front().ms;
                m_busy.pop_front();
            }
        }
        m_started = true;
        m_lastMs = nowMs;
        m_lastGone = gone;
        m_lastInSocket = inSocket;
        m_lastBacklog = backlog;
    }
    // recentToo false: over the whole window only, which a burst moves
    // less (what the link can be relied on for).
    double bytesPerMs(bool recentToo = true) const
    {
        if (m_busyMs < en_ShortMs / 5) return m_prior;
        int64_t ms = 0, bytes = 0;
        double recent = 0;
        bool haveRecent = false;
        for (auto it = m_busy.rbegin(); it != m_busy.rend(); ++it) {
            ms += it->ms;
            bytes += it->bytes;
            if (recentToo && ms >= en_ShortMs && !haveRecent) {
                recent = static_cast<double>(bytes) / static_cast<double>(ms);
                haveRecent = true;
            }
        }
        return std::max(recent, static_cast<double>(bytes) / static_cast<double>(ms));
    }
    // Over the time bytes waited within the last two seconds; the whole
    // window's when that was too short to tell.
    double lateBytesPerMs(int64_t nowMs) const
    {
        int64_t ms = 0, bytes = 0;
        lately(nowMs, ms, bytes);
        if (ms < en_ShortMs / 5) return bytesPerMs(false);
        return static_cast<double>(bytes) / static_cast<double>(ms);
    }
    // Since bytes last waited for the link.
    int64_t ageMs(int64_t nowMs) const { return nowMs - m_lastBusyMs; }
    // Enough time measured to tell the link's rate.
    bool known() const { return m_busyMs >= en_ShortMs / 5; }
    // Enough to resume video on at once: a short measure is mostly the
    // first bytes after a while of little to send, which fill buffers on the
    // way and pass at many times a narrow link's rate; so is one taken
    // since the connection began or the meter forgot (the first burst).
    bool settled(int64_t nowMs) const
    {
        int64_t ms = 0, bytes = 0;
        lately(nowMs, ms, bytes);
        return ms >= en_WindowMs / 2 && nowMs - m_fromMs >= 2 * en_WindowMs;
    }
    // Measuring since the connection began, for less than four windows: a
    // narrow link's first burst (buffers on the way, a shaper's tokens)
    // still lifted its measure a third above the link at two windows, and a
    // try then put sound behind that the link had no room to catch up.
    bool young(int64_t nowMs) const { return !m_forgot && nowMs < 4 * en_WindowMs; }
    // The packet judged last was dropped: the time until the next sample
    // went on dropping, not on waiting for the link.
    void dropped() { m_lastBacklog = false; }
    // What was measured says nothing of the link from now on: it was a
    // spell that ended (a link that moves again after taking nothing).
    void forget(int64_t nowMs)
    {
        m_busy.clear();
        m_busyMs = 0;
        m_fromMs = nowMs;
        m_forgot = true;
    }

private:
    enum { en_WindowMs = 2000, en_ShortMs = 250, en_BacklogGapMs = 50 };
    void lately(int64_t nowMs, int64_t& ms, int64_t& bytes) const
    {
        for (auto it = m_busy.rbegin(); it != m_busy.rend() && nowMs - it->endMs < en_WindowMs; ++it) {
            ms += it->ms;
            bytes += it->bytes;
        }
    }
    struct Interval
    {
        int64_t endMs, ms, bytes;
    };
    double m_prior;
    bool m_started = false;
    bool m_lastInSocket = false, m_lastBacklog = false;
    int64_t m_lastMs = 0, m_lastGone = 0, m_lastBusyMs = 0;
    int64_t m_fromMs = 0;  // when the meter began, or last forgot
    bool m_forgot = false;
    std::deque<Interval> m_busy;  // intervals with bytes waiting, and what the link took in each
    int64_t m_busyMs = 0;
};

}  // namespace

void ObRtmpSendThread::setUnsentBoundRefused(bool refused)
{
    s_unsentBoundRefused.store(refused);
}

int64_t ObRtmpSendThread::streamBitsPerSecond()
{
    ObOption* opt = ObOption::instance();
    return int64_t(opt->value("bitrate", "encoder").toInt()) + opt->value("bitrate", "audio").toInt();
}

int ObRtmpSendThread::service(ObRtmpMuxer* muxer)
{
    if (muxer->sendMetaData(metaDataFromSettings()) != 1) return en_SendError;
    if (sendVideoSh(muxer) != 0) return en_SendError;
    if (sendAudioSh(muxer) != 0) return en_SendError;
    const auto start = std::chrono::steady_clock::now();
    auto sinceStart = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    ObStallWatch stall(en_StallTellMs, m_stallLimitMs);
    m_audioBitsPerSecond = ObOption::instance()->value("bitrate", "audio").toInt();
    const double streamBytesPerMs = std::max<double>(1.0, static_cast<double>(streamBitsPerSecond()) / 8000);
    LinkMeter link(streamBytesPerMs);
    DrainJudge judge;
    // A new connection: what the last one measured is no guide (the first
    // starts with video, and learns the link by its own drops).
    forgetLink();
    setWindowFloorGraceMs(0);
    m_tryAtOnce = m_connections.load() > 1;
    ObTcpInfo lastTcp;                       // as read for the packet being sent
    int64_t audioSent = 0, audioAtBusy = 0;  // stamps: of the newest audio sent, and of it when bytes last waited
    int64_t lastTcpMs = 0;
    int64_t floorSeenMs = -1;  // when the kernel's window was last seen at its floor
    // What the socket holds unsent, in the time the link takes for it.
    // backlog: what waits in our queue is more than the stream's pace;
    // noRoom: the socket takes nothing now.
    auto socketMs = [&](bool backlog, bool noRoom) -> int64_t {
        const ObTcpInfo tcp = ObTcpInfo::read(muxer->socketFd());
        if (tcp.unsentBytes < 0) {
            if (!m_blindLogged) {
                m_blindLogged = true;
                if (muxer->unsentLimited())
                    obWarn(
                        "the kernel gives no count of the socket's unsent bytes: the delay rule cannot see "
                        "the socket");
                else
                    obWarn(
                        "the kernel neither bounds nor counts the socket's unsent bytes: the delay rule cannot "
                        "see the socket, which may hold seconds of the stream");
            }
            return 0;
        }
        const int64_t now = sinceStart();
        lastTcp = tcp;
        lastTcpMs = now;
        // The kernel's own window at its floor on a path without a queue:
        // a pause of the kernel's, not a narrower link. On a short round
        // trip it is over before it matters (no grace).
        if (tcp.cwndBytes > 0 && tcp.mssBytes > 0 && tcp.cwndBytes <= 4 * tcp.mssBytes && tcp.waitsOnWindowOnly())
            floorSeenMs = now;
        const int64_t leastRttMs = std::max<int64_t>(tcp.minRttUs, 0) / 1000;
        setWindowFloorGraceMs(floorSeenMs >= 0 && now - floorSeenMs <= leastRttMs ? 2 * leastRttMs : 0);
        if (tcp.bytesAcked >= 0) {
            // Bytes held back while the kernel itself calls the connection
            // application-limited (a small write waiting for an
            // acknowledgement) wait for no link, nor do bytes that wait only
            // for TCP's own window on a long round trip (the audio waiting
            // for its acknowledgements). A socket without room waits for the
            // link whatever the kernel's stale flag says.
            // Our queue's backlog says the link is the limit only while the
            // socket holds bytes too: an encoder that delivered late (a
            // loaded machine) leaves a backlog the link takes at once.
            const bool waits = noRoom || (tcp.unsentBytes > 0 && !tcp.appLimited && !tcp.waitsOnWindowOnly());
            link.sample(now, tcp.bytesAcked, waits, backlog && tcp.unsentBytes > 0);
            const double tried = judge.sample(now, tcp);
            if (tried >= 0) setTryMeasure(tried);
        }
        // A link is seen free only by what it carried: the time since bytes
        // last waited counts as far as the audio sent meanwhile spans (an
        // encoder that ran late, sending nothing, tells nothing of it).
        if (link.ageMs(now) == 0) audioAtBusy = audioSent;
        const int64_t age = audioSent > 0 ? std::min(link.ageMs(now), audioSent - audioAtBusy) : link.ageMs(now);
        setLinkMeasure(std::max(link.bytesPerMs(), 0.01), age, std::max(link.lateBytesPerMs(now), 0.01));
        m_linkKnown = link.known();
        m_linkSettled = link.settled(now);
        m_linkYoung = link.young(now);
        // A link seen carrying the whole stream over the window after a try
        // failed has widened: tried at once. (Not on the recent measure:
        // after a while of little to send, the first bytes fill buffers on
        // the way and pass at many times a narrow link's rate.)
        if (m_dropping && m_linkSettled && m_failedBytesPerMs > 0 && m_linkSteadyBytesPerMs >= streamBytesPerMs &&
            m_linkSteadyBytesPerMs >= 1.5 * m_failedBytesPerMs)
            m_widened = true;
        // A link the stream never fills is never measured, and the meter's
        // prior would make a few bytes held back for an acknowledgement look
        // like a long delay. The kernel's rate while it calls the sender the
        // limit is what the link carried at least: the socket's bytes take
        // no longer than that says. Not without room: the flag is stale then.
        double socketRate = m_linkBytesPerMs;
        if (!noRoom && tcp.appLimited && tcp.deliveryBytesPerS > 0)
            socketRate = std::max(socketRate, static_cast<double>(tcp.deliveryBytesPerS) / 1000);
        return std::min<int64_t>(static_cast<int64_t>(static_cast<double>(tcp.unsentBytes) / socketRate), 600000);
    };
    // A spell without room ended: a link that took nothing for as long as
    // the audio's bound is a new one to the resume rule. A narrow link that
    // kept taking bytes is not, nor one whose buffers on the way, filled by
    // a burst, pass nothing for a second while they drain.
    auto roomCame = [&](int64_t nowMs) {
        const int64_t spell = stall.stillMs(nowMs);
        if (const int64_t ms = stall.room(nowMs))
            obWarn("rtmp link moves again after %lld ms without room", static_cast<long long>(ms));
        if (spell >= maxAudioLagMs()) {
            link.forget(nowMs);
            forgetLink();
        }
    };
    // A message the socket has no room for is judged like a wait for room:
    // a stall is told and given up at its bound wherever the sender waits,
    // and the spell ends when room comes between two waits (a slow link
    // that moves is no stalled one). The link meter is not fed here: a
    // message that waits is judged by the delay before it went.
    int64_t writtenSeen = muxer->bytesWritten();
    muxer->setRoomWait([&] {
        const int64_t now = sinceStart();
        if (muxer->bytesWritten() != writtenSeen) {
            writtenSeen = muxer->bytesWritten();
            roomCame(now);
        }
        return !givenUpAsStalled(stall, muxer, now);
    });
    struct CRoomWaitEnd
    {
        ObRtmpMuxer* muxer;
        ~CRoomWaitEnd() { muxer->setRoomWait(nullptr); }
    } roomWaitEnd{muxer};
    // Audio and video reach the queue on two threads; a packet that arrives
    // after a later one of the other kind went out is sent at the last
    // timestamp, so the stream's timestamps never go back.
    int64_t lastSent = 0;
    ObPacketList batch;
    while (!isStopped()) {
        if (batch.empty()) batch = m_queue->popAll();
        if (batch.empty()) {
            // Woken by the next packet (or by stop) rather than polling,
            // which would cost a wake-up every few milliseconds.
            m_queue->waitForPackets(en_IdleWaitMs);
            continue;
        }
        // Room in the socket first, so each packet is judged by the delay
        // it would go out with. Meanwhile the queue's own bound holds what
        // comes in.
        const int room = muxer->waitWritable(en_IdleWaitMs);
        if (room < 0) {
            if (!isStopped()) obError("send rtmp data error.");
            return en_SendError;
        }
        if (room == 0) {
            // The meter counts the time without room as the link's, at
            // what it took meanwhile: a dead link is measured as one.
            socketMs(true, true);
            if (givenUpAsStalled(stall, muxer, sinceStart())) {
                if (!isStopped()) obError("send rtmp data error.");
                return en_SendError;
            }
            continue;
        }
        roomCame(sinceStart());
        std::lock_guard<std::mutex> lk(m_sendLock);
        ObPacketPtr p = std::move(batch.front());
        batch.pop_front();
        if (p->payload.empty()) continue;  // a placeholder given up by the encoder
        const int64_t queued =
            (p->type == ObAVPacket::en_Video ? m_queue->newestVideoTimestamp() : m_queue->newestAudioTimestamp()) -
            p->timestamp;
        const int64_t inSocket = socketMs(queued > m_maxLagMs / 4, false);
        if (p->type == ObAVPacket::en_Video ? dropLateVideo(*p, inSocket) : dropLateAudio(*p, inSocket)) {
            link.dropped();
            continue;
        }
        int ok;
        if (p->timestamp < lastSent) p->timestamp = lastSent;
        lastSent = p->timestamp;
        if (p->type == ObAVPacket::en_Video) {
            obTrace("------------->V: %d", static_cast<int>(static_cast<uint32_t>(p->timestamp)));
            const ObTcpInfo before = lastTcp;
            const int64_t beforeMs = lastTcpMs;
            ok = muxer->sendVideo(p->payload, p->timestamp);
            // The resume's key frame is in the socket: the link is judged
            // while it drains.
            if (ok == 1 && m_judgeWanted) {
                m_judgeWanted = false;
                judge.start(beforeMs, before, ObTcpInfo::read(muxer->socketFd()), maxAudioLagMs() - m_maxLagMs / 4,
                            [this](double rate) { return roomAt(rate); });
            }
        } else {
            obTrace("------------->A: %d", static_cast<int>(static_cast<uint32_t>(p->timestamp)));
            audioSent = p->timestamp;
            ok = muxer->sendAudio(p->payload, p->timestamp);
        }
        if (ok != 1) {
            if (!isStopped()) obError("send rtmp data error.");
            return en_SendError;
        }
        ++m_packetsSent;
    }
    return 0;
}

bool ObRtmpSendThread::givenUpAsStalled(ObStallWatch& watch, ObRtmpMuxer* muxer, int64_t nowMs)
{
    const ObStallWatch::Verdict v = watch.noRoom(nowMs, muxer->bytesAcknowledged());
    if (v == ObStallWatch::en_Tell)
        obWarn("rtmp link stalled: no room in the socket for %lld ms", static_cast<long long>(watch.spellMs(nowMs)));
    if (v != ObStallWatch::en_GiveUp) return false;
    obError("rtmp link stalled: no byte acknowledged for %lld ms, giving the connection up",
            static_cast<long long>(watch.stillMs(nowMs)));
    ++m_stalls;
    muxer->abandon();
    // What waited is far behind live by now; the next connection starts
    // from what comes next.
    m_queue->dropBacklog();
    return true;
}

void ObRtmpSendThread::forgetLink()
{
    m_linkSteadyBytesPerMs = 0;
    m_linkAgeMs = en_MaxProbeAfterMs;
    m_linkKnown = m_linkSettled = false;
    m_tryBytesPerMs = -1;
    m_failedBytesPerMs = 0;
    m_judgeWanted = false;
    m_probeAfterMs = en_ProbeAfterMs;
    m_audioDropSeen = false;
    m_audioForgetStamp = m_queue->newestAudioTimestamp();
    m_widened = false;
}

void ObRtmpSendThread::judgeTry()
{
    if (m_tryBytesPerMs < 0) return;
    const double measured = m_tryBytesPerMs;
    m_tryBytesPerMs = -1;
    obTrace("rtmp link carried %.0f B/s while the resumed key frame (%lld bytes) drained", measured * 1000,
            static_cast<long long>(m_keyFrameBytes));
    if (roomAt(measured)) {
        m_probeAfterMs = en_ProbeAfterMs;
        m_failedBytesPerMs = 0;
        return;
    }
    m_failedBytesPerMs = measured;
    m_widened = false;
    m_probeAfterMs = std::min<int>(2 * m_probeAfterMs, en_MaxProbeAfterMs);
    if (m_dropping) return;  // the delay stopped it already
    m_dropping = true;
    m_keyAsked = false;
    m_dropStartFrames = m_videoDropped.load();
    m_droppedBytes = 0;
    obWarn("rtmp link leaves no room for video above the audio (%.0f B/s): dropping video until it does",
           measured * 1000);
}

bool ObRtmpSendThread::tryDue(int64_t stamp) const
{
    if (m_tryAtOnce) return true;
    const int64_t since = stamp - m_lastTryStamp;
    if (m_widened && since >= en_ProbeAfterMs) return true;
    // A fresh measure of the link without room holds tries back, however
    // short (bursts lift a measure, never lower it); one with room asks at
    // once, if it is long enough to trust and no try measured less lately.
    // Bytes waiting on a link not yet measured enough to tell are the
    // measure coming: it is waited for, a while.
    // A link last measured narrower than the audio (with the quarter kept
    // back for bursts, as below) makes it wait all the time, behind the
    // audio's own backlog, but for the while its buffers
    // on the way take a burst (a shaper that kept a second of tokens while
    // it ran late, and its buffers: two seconds of the audio and more): its
    // measure stays fresh longer. So does a connection's first measure,
    // mostly of its first burst.
    const bool narrow = m_linkSteadyBytesPerMs < audioBytesPerMs() * 5 / 4 || m_linkYoung;
    const int64_t freshMs = narrow ? int64_t(en_NarrowFreshMs) : int64_t(en_FreshMs);
    if (m_linkAgeMs < freshMs) {
        if (!m_linkKnown) {
            if (m_linkAgeMs < en_MeasureWaitMs) return false;
        } else if (!roomForVideo() || m_linkYoung) {
            // A young link's room is mostly its first burst: a narrow one
            // measured twice its width four seconds in.
            return false;
        } else if (m_linkSettled && m_failedBytesPerMs <= 0) {
            return true;
        }
    }
    // Audio dropped lately tells of a link narrower than the audio: no try
    // until it has been quiet a while.
    const int64_t quiet = m_audioDropSeen ? stamp - m_audioDropLast : std::numeric_limits<int64_t>::max();
    if (quiet < std::min<int64_t>(m_probeAfterMs, en_AudioQuietMs)) return false;
    // While audio is being dropped the whole wait holds; once it has been
    // quiet a while, a few seconds at most.
    const int64_t wait =
        quiet >= en_AudioQuietMs ? std::min<int64_t>(m_probeAfterMs, en_MaxQuietWaitMs) : m_probeAfterMs;
    return since >= wait;
}

bool ObRtmpSendThread::dropLateVideo(const ObAVPacket& p, int64_t socketMs)
{
    const bool key = ObAVQueue::isKeyFrame(p);
    if (key) m_keyFrameBytes = static_cast<int64_t>(p.payload.size());
    const int64_t delay = m_queue->newestVideoTimestamp() - p.timestamp + socketMs;
    // The latest try measured carrying its key frame: without room video
    // stops at once, before the audio waits behind more of it.
    judgeTry();
    if (!m_dropping) {
        if (delay <= m_maxLagMs + m_floorGraceMs) return false;
        m_dropping = true;
        m_keyAsked = false;
        m_dropStartFrames = m_videoDropped.load();
        m_droppedBytes = 0;
        m_lastTryStamp = p.timestamp;
        obWarn(
            "rtmp link slower than the stream: video %lld ms behind live, dropping it until the link catches "
            "up",
            static_cast<long long>(delay));
    } else {
        if (m_keyAsked && delay > m_maxLagMs) m_keyAsked = false;  // behind again: ask anew later
        // Video resumes once the delay is down to a quarter of the bound:
        // room for the key frame it resumes with and a while of video after.
        if (!m_keyAsked && delay <= m_maxLagMs / 4 && tryDue(p.timestamp)) {
            m_keyAsked = true;
            m_tryAtOnce = false;
            m_widened = false;
            m_lastTryStamp = p.timestamp;
            obTrace("trying video again: link %.0f B/s, bytes last waited %lld ms ago", m_linkSteadyBytesPerMs * 1000,
                    static_cast<long long>(m_linkAgeMs));
            m_queue->requestKeyFrame();
        }
        if (m_keyAsked && key && delay <= m_maxLagMs) {
            m_dropping = false;
            m_judgeWanted = true;
            m_tryBytesPerMs = -1;
            obWarn(
                "rtmp link caught up: %lld video frames (%lld bytes) were dropped, sending from a key frame "
                "(link %.0f B/s, audio %.0f B/s)",
                static_cast<long long>(m_videoDropped.load() - m_dropStartFrames),
                static_cast<long long>(m_droppedBytes), m_linkSteadyBytesPerMs * 1000, audioBytesPerMs() * 1000);
            return false;
        }
    }
    ++m_videoDropped;
    m_droppedBytes += p.payload.size();
    return true;
}

void ObRtmpSendThread::noteAudio(const ObAVPacket& p)
{
    const int64_t bytes = static_cast<int64_t>(p.payload.size()) + 12;  // with its message header
    m_audioSeen.emplace_back(p.timestamp, bytes);
    m_audioSeenBytes += bytes;
    while (m_audioSeen.size() > 1 && m_audioSeen.back().first - m_audioSeen.front().first > 2000) {
        m_audioSeenBytes -= m_audioSeen.front().second;
        m_audioSeen.pop_front();
    }
}

double ObRtmpSendThread::audioBytesPerMs() const
{
    // Never less than the set bit rate: the first frames span too little
    // time to tell.
    const double set = static_cast<double>(m_audioBitsPerSecond) / 8000;
    if (m_audioSeen.size() < 2) return set;
    const int64_t span = m_audioSeen.back().first - m_audioSeen.front().first;
    if (span <= 0) return set;
    // Each frame stands for its own duration: n frames span n - 1 of them.
    return std::max(set, static_cast<double>(m_audioSeenBytes) * static_cast<double>(m_audioSeen.size() - 1) /
                             static_cast<double>(m_audioSeen.size()) / static_cast<double>(span));
}

bool ObRtmpSendThread::roomForVideo() const
{
    if (m_linkSteadyBytesPerMs <= 0) return true;  // not measured
    return roomAt(m_linkSteadyBytesPerMs);
}

bool ObRtmpSendThread::roomAt(double linkBytesPerMs) const
{
    // The key frame, behind which the audio waits, has to pass before the
    // audio's delay reaches its bound from where video resumes. A shaping
    // link's bursts lift even the two-second measure, by up to a quarter of
    // the audio's rate on a link as narrow as the audio: that much is kept
    // back.
    const double spare = linkBytesPerMs - audioBytesPerMs() * 5 / 4;
    return spare > 0 && spare * (maxAudioLagMs() - m_maxLagMs / 4) >= static_cast<double>(m_keyFrameBytes);
}

bool ObRtmpSendThread::dropLateAudio(const ObAVPacket& p, int64_t socketMs)
{
    noteAudio(p);
    const int64_t delay = m_queue->newestAudioTimestamp() - p.timestamp + socketMs;
    if (!m_droppingAudio) {
        // Never while dropping video can still make room.
        if (!m_dropping || delay <= maxAudioLagMs()) return false;
        m_droppingAudio = true;
        m_audioDropStart = m_audioDropped.load();
        m_audioDropFirst = p.timestamp;
        obWarn("rtmp link slower than the audio alone: audio %lld ms behind live, dropping audio frames",
               static_cast<long long>(delay));
    } else if (delay <= m_maxLagMs) {
        m_droppingAudio = false;
        const int64_t frames = m_audioDropped.load() - m_audioDropStart;
        const int64_t span = m_audioDropLast - m_audioDropFirst;
        const int64_t sound = frames > 1 ? span + span / (frames - 1) : span;
        obWarn("rtmp link caught up with the audio: %lld audio frames (%lld ms of sound) were dropped",
               static_cast<long long>(frames), static_cast<long long>(sound));
        return false;
    }
    ++m_audioDropped;
    m_audioDropLast = p.timestamp;
    // What waited through a spell the link is forgotten for tells nothing
    // of the link now.
    if (p.timestamp > m_audioForgetStamp) m_audioDropSeen = true;
    return true;
}

void ObRtmpSendThread::fini()
{
    obTrace("ObRtmpSendThread finished...");
}

ObRtmpThreadPool::ObRtmpThreadPool() : ObThread("ObRtmpReaper") {}

ObRtmpThreadPool* ObRtmpThreadPool::instance()
{
    // Never stopped: it ends with the process.
    static ObRtmpThreadPool* s_pool = [] {
        ObRtmpThreadPool* p = new ObRtmpThreadPool();
        p->startWithCallerPriority();
        return p;
    }();
    return s_pool;
}

void ObRtmpThreadPool::add(ObRtmpSendThread* thread)
{
    if (!thread) return;
    std::lock_guard<std::mutex> lk(m_lock);
    m_threads.push_back(thread);
    ++m_busy;
}

size_t ObRtmpThreadPool::pending()
{
    return m_busy.load();
}

void ObRtmpThreadPool::run()
{
    while (!isStopped()) {
        ObRtmpSendThread* t = nullptr;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            if (!m_threads.empty()) {
                t = m_threads.front();
                m_threads.pop_front();
            }
        }
        if (!t) {
            sleepMs(50);
            continue;
        }
        if (t->isRunning()) {
            t->stop();
            t->wait();
        }
        t->fini();
        delete t;
        --m_busy;
    }
}
