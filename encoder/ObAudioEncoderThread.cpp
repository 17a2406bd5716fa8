/*
 * Runs AAC encoding on its own thread between audio capture and the packet queue. init sets up the
 * encoder, stores its sequence header and sets the audio clock's interval; addFrame queues PCM
 * blocks and wakes the thread, and run encodes, stamps and pushes them. One lock covers the block
 * list and the encoder pointer, but encoding itself runs outside it.
 */
#include "ObAudioEncoderThread.h"

#include "ObAVQueue.h"
#include "ObAudioEncoder.h"
#include "ObLog.h"
#include "ObOption.h"

ObAudioEncoderThread::ObAudioEncoderThread(std::shared_ptr<ObAVQueue> queue)
    : ObThread("ObAudioEncoder"), m_queue(std::move(queue))
{
}

// Joins the thread here because run uses members that are gone by the time the base destructor
// runs.
ObAudioEncoderThread::~ObAudioEncoderThread()
{
    if (isRunning()) {
        stop();
        wait();
    }
}

int ObAudioEncoderThread::init()
{
    ObOption* opt = ObOption::instance();
    int sampleRate = opt->value("sample_rate", "audio").toInt();
    int bitrate = opt->value("bitrate", "audio").toInt();
    int channels = opt->value("channels", "audio").toString() == "Stereo" ? 2 : 1;
    obTrace("audio init info : sampleRate %d bitrate %dbps channels %d", sampleRate, bitrate, channels);

    std::unique_ptr<ObAudioEncoderAbstract> enc(new ObAudioEncoder_AAC());
    if (!enc->init(sampleRate, channels, bitrate)) {
        obError("ObAudioEncoder_AAC init error.");
        return -1;
    }
    ObPacketPtr sh(new ObAudioPacket());
    sh->payload.writeString(enc->sequenceHeader());
    sh->timestamp = 0;
    sh->ready = true;
    ObAVSharedState::instance()->setAudioSequenceHeader(std::move(sh));
    m_queue->timestampBulider()->setAudioCaptureInternal(enc->frameDuration());
    // The encoder is published last, so on a first init addFrame takes no blocks until the header
    // and clock interval are set.
    std::lock_guard<std::mutex> lk(m_lock);
    m_encoder = std::move(enc);
    return 0;
}

bool ObAudioEncoderThread::hasEncoder()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_encoder != nullptr;
}

void ObAudioEncoderThread::addFrame(const MString& block)
{
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!m_encoder) return;  // nothing would encode it
        m_blocks.push_back(block);
    }
    wake();
}

void ObAudioEncoderThread::run()
{
    while (!isStopped()) {
        MString block;
        {
            std::unique_lock<std::mutex> lk(m_lock);
            if (m_blocks.empty() || !m_encoder) {
                // Release the lock before waiting, or addFrame could not add the block being
                // waited for.
                lk.unlock();
                waitForWork(200);
                continue;
            }
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        MStream out;
        // Encoding without the lock keeps addFrame from waiting on it; fini must therefore run
        // only after the thread has ended.
        bool ok = m_encoder->encode(block, out);
        // The clock advances for every block, so audio keeps real time even
        // when the encoder holds a frame back or rejects a block.
        int64_t ts = static_cast<int64_t>(m_queue->timestampBulider()->addAudioFrame());
        if (!ok || out.empty()) continue;  // empty payloads are never sent
        ObPacketPtr p(new ObAudioPacket());
        p->payload = std::move(out);
        p->timestamp = ts;
        p->ready = true;
        m_queue->push(std::move(p));
    }
    obTrace("ObAudioEncoderThread exits from cycle.");
}

void ObAudioEncoderThread::fini()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_blocks.clear();
    if (m_encoder) m_encoder->close();
    m_encoder.reset();
    obTrace("ObAudioEncoderThread finished.");
}
