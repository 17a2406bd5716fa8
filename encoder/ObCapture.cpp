/*
 * Feeds camera pictures and microphone blocks to the library-wide encoder. Video runs a thread
 * that reads a frame, hands it over and sleeps until the pacer's next due time; audio arrives on
 * RtAudio's own thread through blockCallback. Both look up the encoder for each frame and drop the
 * frame when there is none. Device failures are reported to the encoder, and a microphone stream
 * that does not start also returns an error to the caller.
 */
#include "ObCapture.h"

#include "ObEncoderInternal.h"
#include "ObLog.h"

#include <zavo/ZvCapture.h>

#include <rtaudio/RtAudio.h>

#include <chrono>
#include <cmath>
#include <type_traits>
#include <cstdio>

namespace {

// The driver's error callback carries no user pointer; errors go to the
// library-wide encoder.
void audioErrorCallback(RtAudioError::Type type, const std::string& text)
{
    // Warnings (an overflow, a parameter adjusted) leave the stream running;
    // reporting them as a device failure would end the broadcast.
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) {
        obWarn("audio capture warning: %s", text.c_str());
        return;
    }
    obError("audio capture error. code: %d, error text: %s", static_cast<int>(type), text.c_str());
    if (ObEncoder* enc = obCurrentEncoder()) enc->audioDeviceError();
}

}  // namespace

// Due times step from the previous due time, not from now, so small delays do not add up: with an
// interval of 50, due 1000 is followed by 1050 whether the time is 1003 or 1030. After a longer
// stall the schedule restarts at now instead of firing a burst of late frames.
double ObVideoCapture::CPacer::next(double nowMs)
{
    m_due += m_interval;
    if (nowMs > m_due + en_MaxLagFrames * m_interval) m_due = nowMs;
    return m_due;
}

ObVideoCapture::ObVideoCapture() : ObThread("ObVideoCapture") {}

ObVideoCapture::~ObVideoCapture()
{
    if (isRunning()) {
        stop();
        wait();
    }
}

void ObVideoCapture::finish()
{
    obTrace("ObVideoCaptureThread finished...");
}

void ObVideoCapture::run()
{
    ZvCapture::CZvCamera camera;
    if (!camera.Open(m_deviceIndex)) {
        obError("setup video device error");
        if (ObEncoder* enc = obCurrentEncoder()) enc->videoDeviceError();
        return;
    }
    CPacer pacer(m_fps);
    cv::Mat frame;
    const auto start = std::chrono::steady_clock::now();
    auto waitForNextPass = [&] {
        std::chrono::duration<double, std::milli> now = std::chrono::steady_clock::now() - start;
        // The pacer counts in ms since start; adding start gives the sleep a point on the steady
        // clock.
        std::chrono::duration<double, std::milli> due(pacer.next(now.count()));
        sleepUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
    };
    while (!isStopped()) {
        if (!camera.Read(frame)) {
            obError("get a null frame, ignored.");
            // Wait out the frame interval instead of spinning on a camera
            // that yields nothing.
            waitForNextPass();
            continue;
        }
        // Cloning packs the rows without gaps, so step times rows spans the whole picture: 640 by
        // 480 gives 1920 * 480 = 921600 bytes.
        if (!frame.isContinuous() || frame.type() != CV_8UC3) frame = frame.clone();
        if (frame.type() == CV_8UC3) {
            // The encoder gets a pointer into frame, which the next Read fills again, so the
            // pixels are this picture only until then.
            if (ObEncoder* enc = obCurrentEncoder())
                enc->addVideoFrame(reinterpret_cast<const char*>(frame.data),
                                   static_cast<int>(frame.step[0] * static_cast<size_t>(frame.rows)), frame.cols,
                                   frame.rows);
        }
        waitForNextPass();
    }
    camera.Release();
}

ObAudioDevices obEnumerateAudioInputs()
{
    ObAudioDevices out;
    try {
        RtAudio audio;
        unsigned int count = audio.getDeviceCount();
        for (unsigned int id = 0; id < count; ++id) {
            RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
            if (info.probed && info.inputChannels > 0) {
                // names and ids run in parallel and devices without input are skipped, so a list
                // position is not a device id: with an output at 0 and a microphone at 1, ids[0]
                // is 1.
                out.names.push_back(info.name);
                out.ids.push_back(static_cast<int>(id));
            }
        }
    } catch (const RtAudioError& e) {
        obError("audio device list failed: %s", e.getMessage().c_str());
    }
    return out;
}

ObAudioCapture::ObAudioCapture() = default;

ObAudioCapture::~ObAudioCapture()
{
    stopCapture();
}

int ObAudioCapture::startCapture(int bitrate, int sampleRate, int channels, int deviceId)
{
    // These are set before the stream opens, as blockCallback reads m_channels on RtAudio's
    // thread.
    m_bitrate = bitrate;
    m_sampleRate = sampleRate;
    m_channels = channels;
    try {
        m_audio.reset(new RtAudio());
        RtAudio::StreamParameters in;
        in.deviceId = deviceId < 0 ? m_audio->getDefaultInputDevice() : static_cast<unsigned int>(deviceId);
        in.nChannels = static_cast<unsigned int>(channels);
        in.firstChannel = 0;
        unsigned int frames = en_FramesPerBlock;
        RtAudio::StreamOptions options;
        options.streamName = "Zavo microphone";
        // The null output makes this capture only. The stream keeps this object as a raw pointer,
        // so it must be closed before the object goes, which the destructor sees to.
        m_audio->openStream(nullptr, &in, RTAUDIO_SINT16, static_cast<unsigned int>(sampleRate), &frames,
                            &ObAudioCapture::blockCallback, this, &options, &audioErrorCallback);
        m_audio->startStream();
        if (!m_audio->isStreamRunning()) {
            // The driver reported the failure through the error callback
            // instead of an exception.
            std::fprintf(stderr, "audio stream did not start\n");
            m_audio.reset();
            return en_DeviceError;
        }
    } catch (const RtAudioError& e) {
        std::fprintf(stderr, "%s\n", e.getMessage().c_str());
        m_audio.reset();
        return en_DeviceError;
    }
    return 0;
}

int ObAudioCapture::stopCapture()
{
    if (m_audio) {
        try {
            if (m_audio->isStreamRunning()) m_audio->stopStream();
            if (m_audio->isStreamOpen()) m_audio->closeStream();
        } catch (const RtAudioError& e) {
            obError("audio capture stop: %s", e.getMessage().c_str());
        }
        m_audio.reset();
        obTrace("ObAudioCapture finished.");
    }
    return 0;
}

void ObAudioCapture::setMute(bool mute)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_mute = mute;
}

int ObAudioCapture::blockCallback(void*, void* in, unsigned int frames, double, unsigned int, void* user)
{
    ObAudioCapture* self = static_cast<ObAudioCapture*>(user);
    if (!in) return 0;
    // Two bytes per sample: 1024 stereo frames are 4096 bytes.
    int size = static_cast<int>(frames) * 2 * self->m_channels;
    std::lock_guard<std::mutex> lk(self->m_lock);
    // Muting sends zeros rather than skipping the block, so blocks keep their rate while muted.
    if (self->m_mute) {
        int16_t* s = static_cast<int16_t*>(in);
        for (int i = 0; i < size / 2; ++i) s[i] = 0;
    }
    if (ObEncoder* enc = obCurrentEncoder()) enc->addAudioFrame(static_cast<const char*>(in), size);
    // Zero tells RtAudio to keep the stream running.
    return 0;
}

// blockCallback spells the status type as unsigned int; this stops the build if RtAudio's type
// differs.
static_assert(std::is_same<RtAudioStreamStatus, unsigned int>::value, "block callback signature");
