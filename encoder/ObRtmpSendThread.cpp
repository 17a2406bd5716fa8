#include "ObRtmpSendThread.h"

#include "ObAVQueue.h"
#include "ObLinkMeter.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpMuxer.h"
#include "ObTcpInfo.h"

#include <QSize>

#include <algorithm>
#include <chrono>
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
    ObLinkMeter link(streamBytesPerMs);
    ObDrainJudge judge;
    // A new connection: what the last one measured is no guide (the first
    // starts with video, and learns the link by its own drops).
    forgetLink();
    setWindowFloorGraceMs(0);
    m_tryAtOnce = m_connections.load() > 1;
    ObTcpInfo lastTcp;                       // as read for the packet being sent
    int64_t audioSent = 0, audioAtBusy = 0;  // stamps: of the newest audio sent, and of it when bytes last waited
    int64_t lastTcpMs = 0;
    int64_t floorSeenMs = -1;  // when the kernel's window was last seen at its floor
    ObDeliveredRate delivered(en_DeliveredMs);
    // What the socket holds unsent, in the time the link takes for it.
    // backlog: what waits in our queue is more than the stream's pace;
    // noRoom: the socket takes nothing now.
    auto socketMs = [&](bool backlog, bool noRoom, bool forAudio = false) -> int64_t {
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
            // for its acknowledgements), nor less than a segment Nagle holds
            // for the acknowledgement of what went before. A socket without
            // room waits for the link whatever the kernel's stale flag says.
            // Our queue's backlog says the link is the limit only while the
            // socket holds bytes too: an encoder that delivered late (a
            // loaded machine) leaves a backlog the link takes at once.
            const bool waits =
                noRoom || (tcp.unsentBytes > 0 && !tcp.appLimited && !tcp.waitsOnWindowOnly() && !tcp.waitsOnAckOnly());
            link.sample(now, tcp.bytesAcked, tcp.unsentBytes + std::max<int64_t>(tcp.inFlightBytes, 0), waits,
                        backlog && tcp.unsentBytes > 0);
            const double tried = judge.sample(now, tcp, waits);
            if (tried >= 0) setTryMeasure(tried);
        }
        // A link is seen free only by what it carried: the time since bytes
        // last waited counts as far as the audio sent meanwhile spans (an
        // encoder that ran late, sending nothing, tells nothing of it).
        if (link.ageMs(now) == 0) audioAtBusy = audioSent;
        const int64_t age = audioSent > 0 ? std::min(link.ageMs(now), audioSent - audioAtBusy) : link.ageMs(now);
        setLinkMeasure(std::max(link.bytesPerMs(), 0.01), age, std::max(link.lateBytesPerMs(now), 0.01),
                       link.measuredLately(now), link.young(now));
        m_linkKnown = link.known();
        m_linkSettled = link.settled(now);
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
        // Bytes that wait only for TCP's own window, on a long path without
        // a queue, go a window a round trip: a measure left from a narrower
        // spell is no guide to them (it made a resumed key frame, waiting
        // for the window, look minutes behind live). Not on a short path:
        // there a window of a few large segments (loopback's are 64 KB) is
        // soon full and says nothing of the link's width.
        if (!noRoom && leastRttMs > m_maxLagMs / 4 && tcp.waitsOnWindowOnly() && tcp.rttUs > 0)
            socketRate =
                std::max(socketRate, static_cast<double>(tcp.cwndBytes) * 1000 / static_cast<double>(tcp.rttUs));
        // Sound is given up only when the link is behind by its widest
        // measure: the recent one dips for a moment (a burst of the link
        // ends), and with seconds in the socket that made its bytes look a
        // second longer than they took; the sound dropped for it would have
        // gone out in time.
        if (forAudio) socketRate = std::max(socketRate, m_linkSteadyBytesPerMs);
        // Nor below what the link delivered over the last second: one that
        // takes bytes in bursts with pauses between (buffers on the way, a
        // receiver's window opening in steps) measures less over the time
        // bytes waited than it carries, and sound was dropped for a delay
        // that was twice what the socket held.
        if (tcp.bytesAcked >= 0) delivered.sample(now, tcp.bytesAcked);
        if (forAudio) socketRate = std::max(socketRate, delivered.bytesPerMs());
        const int64_t ms =
            std::min<int64_t>(static_cast<int64_t>(static_cast<double>(tcp.unsentBytes) / socketRate), 600000);
        // What Nagle holds goes with the acknowledgement, within a round
        // trip, whatever a measure left from long ago says of the link.
        if (!noRoom && tcp.waitsOnAckOnly()) return std::min<int64_t>(ms, std::max<int64_t>(tcp.rttUs / 1000, 1));
        return ms;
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
        int64_t queued =
            (p->type == ObAVPacket::en_Video ? m_queue->newestVideoTimestamp() : m_queue->newestAudioTimestamp()) -
            p->timestamp;
        // Audio held behind a picture the encoder has not finished (the
        // stream goes out in stamp order) waited for the encoder. On a path
        // whose round trip is longer than the backlog's bound, Nagle holds
        // the socket's last bytes that long, so such audio met bytes in the
        // socket at nearly every burst: counted as the link's, the moments
        // measured it at the audio's own rate and video stayed off on a wide
        // link. On a short path the two rarely meet.
        if (p->type == ObAVPacket::en_Audio && lastTcp.minRttUs / 1000 > m_maxLagMs / 4)
            queued = m_queue->newestSendableAudioTimestamp() - p->timestamp;
        const int64_t inSocket = socketMs(queued > m_maxLagMs / 4, false, p->type == ObAVPacket::en_Audio);
        if (p->type == ObAVPacket::en_Video ? dropLateVideo(*p, inSocket) : dropLateAudio(*p, inSocket)) {
            link.dropped();
            // Each one named: a gap in the stamps sent is a drop only where
            // frames were dropped (a camera that ran late skips stamps too).
            if (p->type == ObAVPacket::en_Video)
                obTrace("------------->V dropped: %d", static_cast<int>(static_cast<uint32_t>(p->timestamp)));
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
    obTrace("rtmp link carried %.0f B/s while the resumed video (a key frame of %lld bytes) was judged",
            measured * 1000, static_cast<long long>(m_keyFrameBytes));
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
    // Only a measure of the link lately is fresh: a moment's wait on a link
    // that no longer makes bytes wait (a peer that read a little late, a
    // busy machine) measures nothing, and the measure left from a narrower
    // spell held tries back for as long as such moments kept coming, seconds
    // into a wide one. A young connection has no narrower spell behind it:
    // on a link about as wide as the audio, bytes wait only moments, and a
    // try there costs sound.
    if (m_linkAgeMs < freshMs && (m_linkLately || !m_linkKnown || m_linkYoung)) {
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
        // What holds video back, now and then, for a log read after the fact.
        if (p.timestamp - m_dropTraceStamp >= en_DropTraceMs) {
            m_dropTraceStamp = p.timestamp;
            obTrace(
                "video still dropped: %lld ms behind live (%lld in the socket), link %.0f B/s lately (%.0f recently) "
                "waited %lld ms ago, known %d lately %d settled %d young %d, key asked %d, last try %lld ms ago, "
                "wait %d ms, audio dropped %lld ms ago",
                static_cast<long long>(delay), static_cast<long long>(socketMs), m_linkSteadyBytesPerMs * 1000,
                m_linkBytesPerMs * 1000, static_cast<long long>(m_linkAgeMs), m_linkKnown, m_linkLately, m_linkSettled,
                m_linkYoung, m_keyAsked, static_cast<long long>(p.timestamp - m_lastTryStamp), m_probeAfterMs,
                static_cast<long long>(m_audioDropSeen ? p.timestamp - m_audioDropLast : -1));
        }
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
