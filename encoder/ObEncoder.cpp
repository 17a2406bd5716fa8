/*
 * Runs a push from end to end: the setters store settings under m_lock and in ObOption, init
 * builds the workers, startPush sets them going and stopPush takes them down. Camera pictures come
 * in through addVideoFrame and sound through addAudioFrame; both reach the encoders only while the
 * shared state says connected, and the encoders hand packets to the sender through one ObAVQueue.
 * The settings must be in place before init, because the video encoder reads them from ObOption
 * there. m_lock guards settings and callbacks, not the worker pointers, so the order of init,
 * startPush and stopPush matters.
 */
#include "ObEncoder.h"

#include "ObAVQueue.h"
#include "ObAudioEncoderThread.h"
#include "ObCapture.h"
#include "ObEncoderInternal.h"
#include "ObEncoderThread.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpMuxer.h"
#include "ObRtmpSendThread.h"

#include <zavo/ZvCapture.h>

#include <QSize>
#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

std::atomic<ObEncoder*> g_current{nullptr};

const char kVideoError[] = "video device error.";
const char kAudioError[] = "audio device error.";

}  // namespace

ObEncoder* obCurrentEncoder()
{
    return g_current.load();
}

ObEncoder::ObEncoder()
{
    g_current.store(this);
}

ObEncoder::~ObEncoder()
{
    // Callers stop first; should one not, no worker may outlive this object.
    if (m_videoEncoder || m_audioEncoder || m_sender || m_videoCapture || m_audioCapture) stopPush();
    // The exchange clears the global only if it still names this object; if a newer ObEncoder has
    // replaced it, that one stays current. The local copy is needed because a failed exchange
    // overwrites its first argument.
    ObEncoder* self = this;
    g_current.compare_exchange_strong(self, nullptr);  // never leave a dangling instance
}

void ObEncoder::setVideoFrameCallBack(ObEncoderCallBack cb, void* user)
{
    // Function and user pointer change together under the lock, so a reader never pairs a new
    // function with an old user pointer.
    std::lock_guard<std::mutex> lk(m_lock);
    m_frameCb = Callback{cb, user};
}

void ObEncoder::setVideoCaptureErrorCallBack(ObEncoderCallBack cb, void* user)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_videoErrorCb = Callback{cb, user};
}

void ObEncoder::setAudioCaptureErrorCallBack(ObEncoderCallBack cb, void* user)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_audioErrorCb = Callback{cb, user};
}

std::vector<std::string> ObEncoder::videoListList()
{
    return ZvCapture::VideoDeviceNames(20);
}

std::vector<std::string> ObEncoder::audioDeviceList()
{
    return obEnumerateAudioInputs().names;
}

void ObEncoder::setRtmpUrl(const char* url)
{
    // A null address becomes an empty one, which startPush lets through without checking it.
    std::string u = url ? url : "";
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_rtmpUrl = u;
    }
    // The file never holds the address's secrets (stream key, credentials):
    // the send thread gets the address itself from init.
    ObOption::instance()->setValue(QString::fromStdString(ObRedactUrl(u)), "address", "network");
}

void ObEncoder::setVideoInfo(int width, int height, int fps, int bitrate, int deviceIndex)
{
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_width = width;
        m_height = height;
        m_fps = fps;
        m_videoBitrate = bitrate;
        m_videoDeviceIndex = deviceIndex;
    }
    ObOption* opt = ObOption::instance();
    opt->setValue("H264", "format", "encoder");
    opt->setValue(QSize(width, height), "res", "encoder");
    // Numbers are stored as text and read back with toInt. The bitrate is in bits per second:
    // ObH264Encoder divides it by 1000, so 800000 becomes 800 for x264.
    opt->setValue(QString::number(fps), "fps", "encoder");
    opt->setValue(QString::number(bitrate), "bitrate", "encoder");
    opt->setValue("fast", "preset", "x264");
    opt->setValue("zerolatency", "tune", "x264");
    opt->setValue("Default", "profile", "x264");
    opt->setValue("CBR", "BitrateMode", "x264");
    // Counted in seconds, since the encoder multiplies it by the frame rate: at 15 fps a key frame
    // comes after 75 frames at the latest.
    opt->setValue("5", "KeyFrameInterval", "x264");
    opt->setValue("4", "ThreadCount", "x264");
    opt->setValue("true", "EnableBFrame", "x264");
    opt->setValue("35", "quality", "x264");
}

void ObEncoder::setAudioInfo(int sampleRate, int bitrate, bool stereo, int deviceIndex)
{
    ObAudioDevices devices = obEnumerateAudioInputs();
    // deviceIndex is a position in the list audioDeviceList returns, while capture wants the
    // driver's own id, which may differ. An index outside the list leaves -1.
    int id = -1;
    if (deviceIndex >= 0 && static_cast<size_t>(deviceIndex) < devices.ids.size())
        id = devices.ids[static_cast<size_t>(deviceIndex)];
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_sampleRate = sampleRate;
        m_audioBitrate = bitrate;
        m_stereo = stereo;
        m_audioDeviceId = id;
    }
    ObOption* opt = ObOption::instance();
    opt->setValue("0", "dev_id", "audio");
    opt->setValue("AAC", "format", "audio");
    opt->setValue(stereo ? "Stereo" : "Mono", "channels", "audio");
    opt->setValue(QString::number(sampleRate), "sample_rate", "audio");
    opt->setValue(QString::number(bitrate), "bitrate", "audio");
}

void ObEncoder::init()
{
    // One pointer left over is enough to refuse, since building over it would lose a worker that
    // may still be running. stopPush sets all five back to null.
    if (m_videoEncoder || m_audioEncoder || m_sender || m_videoCapture || m_audioCapture) {
        obError("init while a push exists; stop it first");
        return;
    }
    std::string url;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        url = m_rtmpUrl;
    }
    // The file keeps the address only while a push exists.
    if (!url.empty()) ObOption::instance()->setValue(QString::fromStdString(ObRedactUrl(url)), "address", "network");

    // Headers of an earlier push must never be sent with this one's stream.
    ObAVSharedState::instance()->clearSequenceHeaders();
    // From here isConnected is false, so captured frames are not queued for encoding until a
    // connection clears the flag.
    ObAVSharedState::instance()->setNotConnected(true);
    std::shared_ptr<ObAVQueue> queue = ObAVQueue::instance();

    m_videoEncoder = new ObEncoderThread(queue);
    // Opens x264 from the stored options and publishes this push's video sequence header, so it
    // must follow the clearing above.
    m_videoEncoder->init();
    m_audioEncoder = new ObAudioEncoderThread(queue);
    m_audioEncoder->init();
    m_sender = new ObRtmpSendThread(queue, url);
    m_videoCapture = new ObVideoCapture();
    m_audioCapture = new ObAudioCapture();
}

void ObEncoder::startPush()
{
    if (!m_audioCapture || !m_videoCapture || !m_sender) {
        obError("startPush before init");
        return;
    }
    int bitrate, rate, channels, deviceId, fps, videoIndex;
    std::string url;
    {
        // Settings are copied so that the lock is free again below: reportDeviceError takes the
        // same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lk(m_lock);
        url = m_rtmpUrl;
        bitrate = m_audioBitrate;
        rate = m_sampleRate;
        channels = m_stereo ? 2 : 1;
        deviceId = m_audioDeviceId;
        fps = m_fps;
        videoIndex = m_videoDeviceIndex;
    }
    std::string why;
    if (!url.empty() && !ObRtmpMuxer::checkAddress(url, &why)) {
        // Told once (and logged); a push to this address could only retry
        // for ever.
        reportDeviceError(m_videoErrorCb, why.c_str());
        stopPush();
        return;
    }
    // Audio starts before the worker threads, so when the device fails none of them is running yet
    // and stopPush only has to take down idle objects.
    if (m_audioCapture->startCapture(bitrate, rate, channels, deviceId) != 0) {
        obError("audio capture failed.");
        // The caller learns of it, instead of a push that silently ended.
        audioDeviceError();
        stopPush();
        return;
    }
    m_videoCapture->setFps(fps);
    m_videoCapture->setDeviceIndex(videoIndex);
    m_videoCapture->startWithCallerPriority();
    m_videoEncoder->startWithCallerPriority();
    m_audioEncoder->startWithCallerPriority();
    m_sender->startWithCallerPriority();
}

void ObEncoder::stopPush()
{
    // Producers end before what they feed: the capture thread is joined while the video encoder
    // still exists, because its frames go there through addVideoFrame. Every pointer is tested, so
    // this also works after init alone or when called twice.
    if (m_audioCapture) m_audioCapture->stopCapture();
    if (m_sender) m_sender->stop();  // marks it stopped and shuts its socket down
    if (m_videoCapture) {
        m_videoCapture->stop();
        m_videoCapture->wait();
    }
    if (m_sender) {
        // Added to the total before the pointer goes, so connectionCount keeps this push: 3
        // connections after 2 earlier ones leave 5.
        m_connections += m_sender->connections();
        // The sender is neither joined nor deleted here; the pool takes it over.
        ObRtmpThreadPool::instance()->add(m_sender);
        m_sender = nullptr;
    }
    if (m_videoEncoder) {
        m_videoEncoder->stop();
        m_videoEncoder->wait();
    }
    if (m_audioEncoder) {
        m_audioEncoder->stop();
        m_audioEncoder->wait();
    }
    // fini releases the encoder that the thread's run uses, so it has to come after both waits.
    if (m_videoEncoder) m_videoEncoder->fini();
    if (m_audioEncoder) m_audioEncoder->fini();
    if (m_videoCapture) m_videoCapture->finish();
    ObAVQueue::destroy();
    delete m_audioCapture;
    m_audioCapture = nullptr;
    delete m_videoCapture;
    m_videoCapture = nullptr;
    delete m_videoEncoder;
    m_videoEncoder = nullptr;
    delete m_audioEncoder;
    m_audioEncoder = nullptr;
    // The push address does not stay on disk after the push.
    ObOption::instance()->remove("address", "network");
}

void ObEncoder::closeMicroPhone(bool mute)
{
    // Muting reaches only the present capture object. The next init builds a new one that starts
    // unmuted.
    if (!m_audioCapture) return;
    m_audioCapture->setMute(mute);
    obTrace("begin set mic mute : %s", mute ? "true" : "false");
}

void ObEncoder::addVideoFrame(const char* data, int size, int width, int height)
{
    Callback cb;
    int outW, outH;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Copied out so the callback runs without the lock and may itself call the setters.
        cb = m_frameCb;
        outW = m_width;
        outH = m_height;
    }
    // A frame goes on to the encoder only when a frame callback is set and both sizes are
    // positive.
    if (!cb.cb || !data || width <= 0 || height <= 0 || outW <= 0 || outH <= 0) return;
    // The row length is derived from the buffer size: 921600 bytes at 640x480 give 1920, exactly
    // the 640 * 3 that BGR needs. Shorter rows are refused, as reading them would run past the
    // data.
    size_t step = static_cast<size_t>(size) / static_cast<size_t>(height);
    if (step < static_cast<size_t>(width) * 3) return;
    // The callback gets rows padded to a multiple of 4 bytes, as it was
    // promised. A camera frame already in that shape is handed on as it is;
    // otherwise it is scaled (or re-laid) once, and the encoder converts that
    // picture to I420 straight from there, so nothing is copied on the way.
    const size_t stride = (static_cast<size_t>(outW) * 3 + 3) & ~static_cast<size_t>(3);
    const uint8_t* picture = reinterpret_cast<const uint8_t*>(data);
    if (width != outW || height != outH || step != stride) {
        cv::Mat src(height, width, CV_8UC3, const_cast<char*>(data), step);
        // The buffer is a member, so its memory is reused from frame to frame. For an output width
        // of 426 a row holds 1278 bytes and is padded to 1280.
        m_scaled.resize(stride * static_cast<size_t>(outH));
        // Both matrices only wrap existing memory. As dst already has the final size and type,
        // copyTo and resize write into m_scaled instead of allocating a picture of their own.
        cv::Mat dst(outH, outW, CV_8UC3, m_scaled.data(), stride);
        if (width == outW && height == outH)
            src.copyTo(dst);
        else
            cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        picture = m_scaled.data();
    }
    // The callback sees the very buffer that is encoded next, so whatever it draws there ends up
    // in the stream. It is called whether or not the push is connected.
    cb.cb(const_cast<uint8_t*>(picture), cb.user);
    if (isConnected() && m_videoEncoder) m_videoEncoder->addBgrFrame(picture, stride, outW, outH);
}

void ObEncoder::addAudioFrame(const char* data, int size)
{
    if (!isConnected() || !m_audioEncoder || !data || size <= 0) return;
    m_audioEncoder->addFrame(MString(data, size));
}

bool ObEncoder::isConnected()
{
    return !ObAVSharedState::instance()->notConnected();
}

void ObEncoder::videoDeviceError()
{
    reportDeviceError(m_videoErrorCb, kVideoError);
}

void ObEncoder::audioDeviceError()
{
    reportDeviceError(m_audioErrorCb, kAudioError);
}

void ObEncoder::reportDeviceError(const Callback& slot, const char* text)
{
    // slot refers to a member that a setter may change, hence the copy under the lock and the call
    // outside it. The text belongs to the caller and may be a literal, so a callback must not
    // write to it or keep the pointer.
    Callback cb;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        cb = slot;
    }
    if (cb.cb) cb.cb(const_cast<char*>(text), cb.user);
    obError("%s", text);
}

int ObEncoder::connectionCount()
{
    return m_connections.load() + (m_sender ? m_sender->connections() : 0);
}

const ObEncoderEntry* ObEncoderEntryPoints()
{
    // Filled by position, so the order must match the fields of ObEncoderEntry. The first field
    // carries the table's size, and objects are created and deleted through the same table, which
    // keeps both on one heap.
    static const ObEncoderEntry entry = {
        sizeof(ObEncoderEntry),
        [] { return new ObEncoder(); },
        [](ObEncoder* e) { delete e; },
        &ObEncoder::videoListList,
        &ObEncoder::audioDeviceList,
        &ObEncoder::setVideoFrameCallBack,
        &ObEncoder::setVideoCaptureErrorCallBack,
        &ObEncoder::setAudioCaptureErrorCallBack,
        &ObEncoder::setRtmpUrl,
        &ObEncoder::setVideoInfo,
        &ObEncoder::setAudioInfo,
        &ObEncoder::init,
        &ObEncoder::startPush,
        &ObEncoder::stopPush,
        &ObEncoder::closeMicroPhone,
    };
    return &entry;
}
