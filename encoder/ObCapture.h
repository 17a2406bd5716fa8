// Camera and microphone capture feeding the library-wide ObEncoder.
#pragma once

#include "ObThread.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RtAudio;

class ObVideoCapture : public ObThread
{
public:
    ObVideoCapture();
    ~ObVideoCapture() override;

    void setFps(int fps) { m_fps = fps < 1 ? 1 : fps; }
    void setDeviceIndex(int index) { m_deviceIndex = index; }
    void finish();

    // Frame deadlines on one absolute time line: pass n is due at
    // n * 1000 / fps ms after capture started, so neither whole-millisecond
    // sleeps nor oversleeping add up to a slower rate (15 fps stays 15 fps).
    class CPacer
    {
    public:
        explicit CPacer(int fps) : m_interval(1000.0 / (fps < 1 ? 1 : fps)) {}
        // Passes late by up to this many frames catch up; a camera (or a
        // machine) that hung for longer starts the line again instead of
        // bursting its backlog. Kept short: frames that come late still get
        // the clock's next step, so a long catch-up would show video behind
        // the audio.
        enum { en_MaxLagFrames = 2 };
        // When the next pass is due, in ms since capture started, given the
        // time now on that line.
        double next(double nowMs);
        double interval() const { return m_interval; }

    private:
        double m_interval;
        double m_due = 0;
    };

protected:
    void run() override;

private:
    int m_fps = 12;
    int m_deviceIndex = -1;
};

struct ObAudioDevices
{
    std::vector<std::string> names;
    std::vector<int> ids;
};

// Devices with input channels, in the audio driver's order.
ObAudioDevices obEnumerateAudioInputs();

class ObAudioCapture
{
public:
    enum { en_FramesPerBlock = 1024, en_DeviceError = 201 };

    ObAudioCapture();
    ~ObAudioCapture();

    int startCapture(int bitrate, int sampleRate, int channels, int deviceId);  // 0 or 201
    int stopCapture();
    void setMute(bool mute);

private:
    static int blockCallback(void* out, void* in, unsigned int frames, double streamTime, unsigned int status,
                             void* user);

    std::unique_ptr<RtAudio> m_audio;
    int m_sampleRate = 44100;
    int m_channels = 2;
    int m_bitrate = 96000;
    std::mutex m_lock;  // guards m_mute and the delivery of a block
    bool m_mute = false;
};
