/*
 * Encodes captured pictures on a thread of its own. The capture side stamps each frame, reserves
 * its place in ObAVQueue and appends it to m_frames; the thread takes frames in that order, brings
 * them to I420 where needed and lets ObH264Encoder fill the reserved packets. Used buffers return
 * through m_spare. m_encoder is read without a lock, so init must come before the thread starts
 * and fini after it has ended.
 */
#include "ObEncoderThread.h"

#include "ObAVQueue.h"
#include "ObH264Encoder.h"
#include "ObLog.h"
#include "ObOption.h"

#include <QSize>

ObEncoderThread::ObEncoderThread(std::shared_ptr<ObAVQueue> queue)
    : ObThread("ObVideoEncoder"), m_queue(std::move(queue))
{
}

ObEncoderThread::~ObEncoderThread()
{
    // The thread uses members of this class, so it must be joined before they are destroyed; the
    // base destructor would run too late.
    if (isRunning()) {
        stop();
        wait();
    }
}

void ObEncoderThread::init()
{
    std::unique_ptr<ObH264Encoder> enc(new ObH264Encoder(m_queue));
    // If x264 does not open, m_encoder stays null and later frames are dropped before they reserve
    // anything.
    if (enc->init() == 0) {
        m_queue->timestampBulider()->setVideoCaptureInternal(enc->frameInterval());
        m_encoder = std::move(enc);
    }
}

bool ObEncoderThread::hasEncoder() const
{
    return m_encoder != nullptr;
}

size_t ObEncoderThread::pendingFrames()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_frames.size();
}

void ObEncoderThread::addFrame(const std::vector<uint8_t>& bgr, int width, int height)
{
    // The explicit copy is a temporary, so this picks the moving overload rather than calling
    // itself.
    addFrame(std::vector<uint8_t>(bgr), width, height);
}

std::vector<uint8_t> ObEncoderThread::takeBuffer()
{
    std::lock_guard<std::mutex> lk(m_lock);
    // A reused buffer still has its old size and contents, so the caller must resize and fill it.
    if (m_spare.empty()) return std::vector<uint8_t>();
    std::vector<uint8_t> b = std::move(m_spare.back());
    m_spare.pop_back();
    return b;
}

void ObEncoderThread::addFrame(std::vector<uint8_t>&& bgr, int width, int height)
{
    queueFrame(std::move(bgr), width, height, false);
}

void ObEncoderThread::addBgrFrame(const uint8_t* bgr, size_t stride, int width, int height)
{
    if (!m_encoder || !bgr) return;
    std::vector<uint8_t> buf = takeBuffer();
    buf.resize(ObI420Converter::i420Size(width, height));
    // A failed conversion returns before a placeholder exists, so the queue has nothing to wait
    // for.
    if (!m_captureConverter.convert(bgr, stride, width, height, width, height, buf.data())) return;
    queueFrame(std::move(buf), width, height, true);
}

void ObEncoderThread::queueFrame(std::vector<uint8_t>&& bytes, int width, int height, bool i420)
{
    // Without an encoder a placeholder would never be filled and would hold
    // back every later packet, audio included.
    if (!m_encoder || bytes.empty()) return;
    // One lock covers the stamp, the placeholder and the list entry, so all three keep the same
    // order even with several callers. The encoder relies on it when it fills the first unready
    // video packet.
    std::unique_lock<std::mutex> lk(m_lock);
    Frame f;
    f.timestamp = static_cast<int64_t>(m_queue->timestampBulider()->addVideoFrame());
    // With frames 100 and 167 still pending, frame 233 gets a placeholder stamped 100.
    ObPacketPtr placeholder(new ObVideoPacket());
    // Reserved at the oldest frame still pending in the encoder: its packet
    // may be decoded no later than that (the encoder fills in the final
    // stamp), and the queue lets only audio up to here pass it meanwhile.
    placeholder->timestamp = m_encoder->pending().add(f.timestamp);
    placeholder->ready = false;
    f.placeholder = placeholder.get();
    m_queue->push(std::move(placeholder));
    f.bytes = std::move(bytes);
    f.i420 = i420;
    f.width = width;
    f.height = height;
    m_frames.push_back(std::move(f));
    // Unlocked first, so the woken thread does not run straight into a held lock.
    lk.unlock();
    wake();
}

void ObEncoderThread::run()
{
    // Read once per run: I420 frames of another size are given up, while BGR frames are scaled to
    // it.
    QSize res = ObOption::instance()->value("res", "encoder").toSize();
    std::vector<uint8_t> i420;
    while (!isStopped()) {
        Frame f;
        {
            std::unique_lock<std::mutex> lk(m_lock);
            if (m_frames.empty()) {
                // queueFrame needs this lock to add the frame that ends the wait.
                lk.unlock();
                waitForWork(200);
                continue;
            }
            f = std::move(m_frames.front());
            m_frames.pop_front();
        }
        encodeFrame(f, res, i420);
        std::lock_guard<std::mutex> lk(m_lock);
        // Four spares at most; further buffers are freed along with the frame.
        if (m_spare.size() < 4) m_spare.push_back(std::move(f.bytes));
    }
    obTrace("ObEncoderThread exits from cycle.");
}

void ObEncoderThread::encodeFrame(Frame& f, const QSize& res, std::vector<uint8_t>& i420)
{
    if (!m_encoder) return;
    const uint8_t* picture = toI420(f, res, i420);
    // encode also returns 0 when x264 holds the frame back, and then the placeholder stays for
    // later output to fill.
    if (!picture || m_encoder->encode(picture, f.timestamp) != 0) {
        // Give up this frame's own placeholder, so later output keeps its
        // timestamps and nothing waits for it; the empty payload is never sent.
        m_encoder->pending().remove(f.timestamp);
        m_queue->giveUpVideo(f.placeholder);
    }
}

// The result points into f.bytes or into the i420 scratch buffer, so it is good only until the
// next frame.
const uint8_t* ObEncoderThread::toI420(Frame& f, const QSize& res, std::vector<uint8_t>& i420)
{
    if (f.width <= 0 || f.height <= 0 || res.width() <= 0 || res.height() <= 0) return nullptr;
    if (f.i420) {
        // Converted by the capture thread at the configured size.
        bool fits = f.width == res.width() && f.height == res.height() &&
                    f.bytes.size() >= ObI420Converter::i420Size(f.width, f.height);
        return fits ? f.bytes.data() : nullptr;
    }
    size_t step = f.bytes.size() / static_cast<size_t>(f.height);
    if (step < static_cast<size_t>(f.width) * 3) return nullptr;
    // Scaling, when the size differs, happens in the same pass.
    i420.resize(ObI420Converter::i420Size(res.width(), res.height()));
    if (!m_converter.convert(f.bytes.data(), step, f.width, f.height, res.width(), res.height(), i420.data()))
        return nullptr;
    return i420.data();
}

void obBgrToI420(const uint8_t* bgr, size_t stride, int width, int height, uint8_t* i420)
{
    // The planes lie back to back: at 640x480 U starts at byte 307200 and V at 384000.
    uint8_t* yPlane = i420;
    uint8_t* uPlane = i420 + static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* vPlane = uPlane + static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bgr + static_cast<size_t>(y) * stride;
        uint8_t* out = yPlane + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            // White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
            out[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t* r0 = bgr + static_cast<size_t>(2 * y) * stride;
        const uint8_t* r1 = r0 + stride;
        uint8_t* u = uPlane + static_cast<size_t>(y) * static_cast<size_t>(width / 2);
        uint8_t* v = vPlane + static_cast<size_t>(y) * static_cast<size_t>(width / 2);
        for (int x = 0; x < width / 2; ++x) {
            // One chroma sample spans two pixels of 3 bytes: i + 3 is the right neighbour, r1 the
            // row below.
            const int i = 6 * x;
            int b = r0[i] + r0[i + 3] + r1[i] + r1[i + 3];
            int g = r0[i + 1] + r0[i + 4] + r1[i + 1] + r1[i + 4];
            int r = r0[i + 2] + r0[i + 5] + r1[i + 2] + r1[i + 5];
            // Sums of four pixels: the 2x2 average folds into the shift.
            u[x] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
            // Each set of chroma weights adds up to zero, so grey gives 128. Pure blue sums to
            // 1020, which makes U 112 + 128 = 240.
            v[x] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
        }
    }
}

// Frames still listed are dropped unencoded. With m_encoder null, later calls to queueFrame do
// nothing.
void ObEncoderThread::fini()
{
    if (m_encoder) m_encoder->close();
    m_encoder.reset();
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_frames.clear();
    }
    obTrace("ObEncoderThread finished...");
}
