// H.264 encoding over libx264. Output fills the queue's video placeholders in
// capture order; the sequence header goes to the shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

extern "C" {
#include <x264.h>
}

class ObAVQueue;
class ObAVPacket;

// Capture stamps of the frames handed to the encoder and not yet out of it.
// The oldest of them bounds every decoding time still to come: no later
// output is shown before it.
class ObPendingStamps
{
public:
    // Adds a frame's stamp; returns the oldest pending stamp.
    int64_t add(int64_t stamp);
    int64_t oldest(int64_t fallback);
    void remove(int64_t stamp);
    void clear();

private:
    std::mutex m_lock;
    std::set<int64_t> m_stamps;
};

class ObH264Encoder
{
public:
    explicit ObH264Encoder(std::shared_ptr<ObAVQueue> queue);
    ~ObH264Encoder();

    int init();  // 0, or -1 when x264 did not open
    // timestamp: the frame's capture stamp (its presentation time, less one
    // fixed delay). The output fills the oldest waiting placeholder.
    int encode(const uint8_t* i420, int64_t timestamp);  // 0, or -1
    float frameInterval() const;                         // ms
    void close();

    bool isOpen() const { return m_handle != nullptr; }
    int width() const { return m_param.i_width; }
    int height() const { return m_param.i_height; }
    ObPendingStamps& pending() { return m_pending; }

private:
    std::shared_ptr<ObAVQueue> m_queue;
    x264_param_t m_param;
    x264_picture_t m_picture;
    bool m_pictureAllocated = false;
    x264_t* m_handle = nullptr;
    int m_fps = 0;
    bool m_delayKnown = false;
    int64_t m_reorderDelay = 0;  // ms from x264's first decoding time to the first capture stamp
    ObPendingStamps m_pending;
};
