// H.264 encoding over libx264. Output fills the queue's video placeholders in
// capture order; the sequence header goes to the shared state.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <x264.h>
}

class ObAVQueue;

class ObH264Encoder
{
public:
    explicit ObH264Encoder(std::shared_ptr<ObAVQueue> queue);
    ~ObH264Encoder();

    int init();                                   // 0, or -1 when x264 did not open
    int encode(const uint8_t* i420, int64_t timestamp); // 0, or -1
    float frameInterval() const;                  // ms
    void close();

    bool isOpen() const { return m_handle != nullptr; }
    int width() const { return m_param.i_width; }
    int height() const { return m_param.i_height; }

private:
    std::shared_ptr<ObAVQueue> m_queue;
    x264_param_t m_param;
    x264_picture_t m_picture;
    bool m_pictureAllocated = false;
    x264_t* m_handle = nullptr;
    int m_fps = 0;
    bool m_delayKnown = false;
    int64_t m_reorderDelay = 0; // ms between a packet's stamp and x264's decoding time, first output
};
