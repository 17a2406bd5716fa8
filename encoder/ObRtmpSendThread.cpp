#include "ObRtmpSendThread.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpMuxer.h"

#include <QSize>

#include "win32/sync.h"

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

int ObRtmpSendThread::sendBufferFor(int64_t bitsPerSecond)
{
    int64_t quarter = bitsPerSecond / 8 / 4;
    if (quarter > 1024 * 1024) quarter = 1024 * 1024;
    return quarter < ObRtmpMuxer::en_MinSendBuffer ? static_cast<int>(ObRtmpMuxer::en_MinSendBuffer)
                                                   : static_cast<int>(quarter);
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
        ObOption* opt = ObOption::instance();
        muxer->setSendBufferBytes(
            sendBufferFor(int64_t(opt->value("bitrate", "encoder").toInt()) + opt->value("bitrate", "audio").toInt()));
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
            int ret = service(muxer);
            muxer->close();
            shared->setNotConnected(true, m_owner);
            // A stop ends a send by closing the socket: not an error.
            if (ret != 0 && !isStopped())
                obError("rtmp send error, ret = %d", ret);
            else if (ret != 0)
                obInfo("rtmp send ended by stop");
        } else {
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

int ObRtmpSendThread::service(ObRtmpMuxer* muxer)
{
    if (muxer->sendMetaData(metaDataFromSettings()) != 1) return en_SendError;
    if (sendVideoSh(muxer) != 0) return en_SendError;
    if (sendAudioSh(muxer) != 0) return en_SendError;
    // Audio and video reach the queue on two threads; a packet that arrives
    // after a later one of the other kind went out is sent at the last
    // timestamp, so the stream's timestamps never go back.
    int64_t lastSent = 0;
    while (!isStopped()) {
        ObPacketList batch = m_queue->popAll();
        if (batch.empty()) {
            // Woken by the next packet (or by stop) rather than polling,
            // which would cost a wake-up every few milliseconds.
            m_queue->waitForPackets(en_IdleWaitMs);
            continue;
        }
        std::lock_guard<std::mutex> lk(m_sendLock);
        for (auto& p : batch) {
            if (p->payload.empty()) continue;  // a placeholder given up by the encoder
            int ok;
            if (p->type == ObAVPacket::en_Video && dropLateVideo(*p)) continue;
            if (p->timestamp < lastSent) p->timestamp = lastSent;
            lastSent = p->timestamp;
            if (p->type == ObAVPacket::en_Video) {
                obTrace("------------->V: %d", static_cast<int>(static_cast<uint32_t>(p->timestamp)));
                ok = muxer->sendVideo(p->payload, p->timestamp);
            } else {
                obTrace("------------->A: %d", static_cast<int>(static_cast<uint32_t>(p->timestamp)));
                ok = muxer->sendAudio(p->payload, p->timestamp);
            }
            if (ok != 1) {
                if (!isStopped()) obError("send rtmp data error.");
                return en_SendError;
            }
            ++m_packetsSent;
        }
    }
    return 0;
}

bool ObRtmpSendThread::dropLateVideo(const ObAVPacket& p)
{
    const int64_t lag = m_queue->newestVideoTimestamp() - p.timestamp;
    if (m_dropping) {
        if (ObAVQueue::isKeyFrame(p) && lag <= m_maxLagMs) {
            m_dropping = false;
            obWarn("rtmp link caught up: %lld video frames (%lld bytes) were dropped, sending from a key frame",
                   static_cast<long long>(m_videoDropped.load() - m_dropStartFrames),
                   static_cast<long long>(m_droppedBytes));
            return false;
        }
    } else {
        if (lag <= m_maxLagMs) return false;
        m_dropping = true;
        m_dropStartFrames = m_videoDropped.load();
        m_droppedBytes = 0;
        obWarn("rtmp link slower than the stream: video %lld ms behind live, dropping it to the next key frame",
               static_cast<long long>(lag));
    }
    ++m_videoDropped;
    m_droppedBytes += p.payload.size();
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
