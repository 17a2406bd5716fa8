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

    // The whole-millisecond sleeps of successive passes with a fractional
    // carry, so that e.g. 66.67 ms at 15 fps averages out without drift.
    class CPacer
    {
    public:
        explicit CPacer(int fps) : m_interval(1000.0 / (fps < 1 ? 1 : fps)) {}
        // The sleep after a pass that took elapsedMs.
        int next(double elapsedMs);

    private:
        double m_interval;
        double m_carry = 0;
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

    int startCapture(int bitrate, int sampleRate, int channels, int deviceId); // 0 or 201
    int stopCapture();
    void setMute(bool mute);

private:
    static int blockCallback(void* out, void* in, unsigned int frames, double streamTime, unsigned int status,
                             void* user);

    std::unique_ptr<RtAudio> m_audio;
    int m_sampleRate = 44100;
    int m_channels = 2;
    int m_bitrate = 96000;
    std::mutex m_lock; // guards m_mute and the delivery of a block
    bool m_mute = false;
};
