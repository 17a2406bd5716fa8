// The video encoder thread: takes captured BGR frames from its list, converts
// them to I420 and encodes them.
#pragma once

#include "ObThread.h"

#include <QSize>
#include <opencv2/core.hpp>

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
    void encodeFrame(Frame& f, const QSize& res, cv::Mat& scaled, std::vector<uint8_t>& i420);
    static const uint8_t* toI420(Frame& f, size_t step, const QSize& res, cv::Mat& scaled,
                                 std::vector<uint8_t>& i420);

    struct Frame
    {
        std::vector<uint8_t> bytes; // BGR, rows padded to 4 bytes
        int width = 0;
        int height = 0;
        int64_t timestamp = 0;               // capture stamp
        const ObAVPacket* placeholder = nullptr; // identity only; owned by the queue
    };

    std::shared_ptr<ObAVQueue> m_queue;
    std::unique_ptr<ObH264Encoder> m_encoder; // null when x264 did not open
    std::mutex m_lock;                        // guards m_frames
    std::deque<Frame> m_frames;
    std::vector<std::vector<uint8_t>> m_spare; // buffers for reuse, guarded by m_lock
};

// BGR (rows of stride bytes) to planar I420 of the same size, with the
// BT.601 video-range coefficients. width and height must be even.
void obBgrToI420(const uint8_t* bgr, size_t stride, int width, int height, uint8_t* i420);
