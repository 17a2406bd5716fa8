// The video encoder thread: takes captured frames from its list (I420
// converted by the capture thread, or BGR converted here) and encodes them.
#pragma once

#include "ObI420Converter.h"
#include "ObThread.h"

#include <QSize>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class ObAVQueue;
class ObAVPacket;
class ObH264Encoder;

class ObEncoderThread : public ObThread
{
public:
    explicit ObEncoderThread(std::shared_ptr<ObAVQueue> queue);
    ~ObEncoderThread() override;

    void init();
    // Capture thread: stamps the frame, reserves its placeholder and queues it.
    void addFrame(const std::vector<uint8_t>& bgr, int width, int height);
    void addFrame(std::vector<uint8_t>&& bgr, int width, int height);
    // Capture thread (one at a time): converts a BGR frame (rows of `stride`
    // bytes) to I420 of the same size into a spare buffer and queues that, so
    // the frame is neither copied first nor converted twice.
    void addBgrFrame(const uint8_t* bgr, size_t stride, int width, int height);
    // A frame buffer to fill for addFrame: one the thread is done with when
    // there is one, so frames do not cost fresh memory each time.
    std::vector<uint8_t> takeBuffer();
    void fini();

    bool hasEncoder() const;
    size_t pendingFrames();

protected:
    void run() override;

private:
    struct Frame;
    void queueFrame(std::vector<uint8_t>&& bytes, int width, int height, bool i420);
    void encodeFrame(Frame& f, const QSize& res, std::vector<uint8_t>& i420);
    // The frame as I420 at `res`, or null when it cannot be converted.
    const uint8_t* toI420(Frame& f, const QSize& res, std::vector<uint8_t>& i420);

    struct Frame
    {
        std::vector<uint8_t> bytes;  // BGR with rows padded to 4 bytes, or I420
        bool i420 = false;
        int width = 0;
        int height = 0;
        int64_t timestamp = 0;                    // capture stamp
        const ObAVPacket* placeholder = nullptr;  // identity only; owned by the queue
    };

    std::shared_ptr<ObAVQueue> m_queue;
    std::unique_ptr<ObH264Encoder> m_encoder;  // null when x264 did not open
    std::mutex m_lock;                         // guards m_frames
    std::deque<Frame> m_frames;
    std::vector<std::vector<uint8_t>> m_spare;  // buffers for reuse, guarded by m_lock
    ObI420Converter m_captureConverter;         // used by addBgrFrame only
    ObI420Converter m_converter;                // used by the encoder thread only
};

// BGR (rows of stride bytes) to planar I420 of the same size, with the
// BT.601 video-range coefficients, in plain C: the reference the vectorised
// conversion is checked against. width and height must be even.
void obBgrToI420(const uint8_t* bgr, size_t stride, int width, int height, uint8_t* i420);
