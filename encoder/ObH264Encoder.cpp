#include "ObH264Encoder.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"

#include <QSize>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

void x264LogCallback(void*, int level, const char* format, va_list ap)
{
    char text[1024];
    vsnprintf(text, sizeof(text), format, ap);
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    obError("x264 %s %d", text, level);
}

std::string settingText(const char* key, const char* group)
{
    return ObOption::instance()->value(QString::fromLatin1(key), QString::fromLatin1(group)).toString().toStdString();
}

int settingInt(const char* key, const char* group)
{
    return ObOption::instance()->value(QString::fromLatin1(key), QString::fromLatin1(group)).toInt();
}

}  // namespace

int64_t ObPendingStamps::add(int64_t stamp)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_stamps.insert(stamp);
    return *m_stamps.begin();
}

int64_t ObPendingStamps::oldest(int64_t fallback)
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_stamps.empty() ? fallback : *m_stamps.begin();
}

void ObPendingStamps::remove(int64_t stamp)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_stamps.erase(stamp);
}

void ObPendingStamps::clear()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_stamps.clear();
}

ObH264Encoder::ObH264Encoder(std::shared_ptr<ObAVQueue> queue) : m_queue(std::move(queue))
{
    std::memset(&m_param, 0, sizeof(m_param));
    std::memset(&m_picture, 0, sizeof(m_picture));
}

ObH264Encoder::~ObH264Encoder()
{
    close();
}

float ObH264Encoder::frameInterval() const
{
    return m_fps < 1 ? 40.f : 1000.f / static_cast<float>(m_fps);
}

int ObH264Encoder::init()
{
    std::string preset = settingText("preset", "x264");
    std::string tune = settingText("tune", "x264");
    std::string profile = settingText("profile", "x264");
    m_fps = settingInt("fps", "encoder");
    int bitrate = settingInt("bitrate", "encoder");
    QSize res = ObOption::instance()->value("res", "encoder").toSize();
    int quality = settingInt("quality", "x264");
    int keyInterval = settingInt("KeyFrameInterval", "x264");
    int threads = settingInt("ThreadCount", "x264");
    bool bframes = settingText("EnableBFrame", "x264") == "true";

    obTrace("H264 info : preset   %s", preset.c_str());
    obTrace("H264 info : tune     %s", tune.c_str());
    obTrace("H264 info : profile  %s", profile.c_str());
    obTrace("H264 info : fps      %d", m_fps);
    obTrace("H264 info : bps      %d", bitrate);
    obTrace("H264 info : res      %dx%d", res.width(), res.height());
    obTrace("H264 info : CBR      %s", "true");
    obTrace("H264 info : quality  %d", quality);
    obTrace("H264 info : keyframe %d", keyInterval);
    obTrace("H264 info : B frame  %s", bframes ? "true" : "false");

    std::memset(&m_param, 0, sizeof(m_param));
    m_delayKnown = false;
    m_reorderDelay = 0;
    bool noTune = tune.empty() || tune == "Default";
    if (x264_param_default_preset(&m_param, preset.c_str(), noTune ? nullptr : tune.c_str()) < 0)
        obError("libx264 preset %s / tune %s not known", preset.c_str(), tune.c_str());
    if (noTune)
        obTrace("libx264 preset set to %s, tune set to NULL", preset.c_str());
    else
        obTrace("libx264 preset set to %s, tune set to %s", preset.c_str(), tune.c_str());
    if (profile != "Default") {
        x264_param_apply_profile(&m_param, profile.c_str());
        obTrace("libx264 profile set to %s", profile.c_str());
    } else {
        obTrace("libx264 profile set to Default");
    }

    m_param.rc.i_bitrate = bitrate / 1000;
    m_param.rc.i_vbv_max_bitrate = bitrate / 1000;
    m_param.rc.i_vbv_buffer_size = bitrate / 1000;
    m_param.i_nal_hrd = X264_NAL_HRD_VBR;
    m_param.rc.i_rc_method = X264_RC_ABR;
    m_param.rc.f_rf_constant = 0;
    m_param.rc.f_qcompress = 0;
    m_param.vui.b_fullrange = 0;
    m_param.b_vfr_input = 1;
    m_param.i_keyint_max = m_fps * keyInterval;
    m_param.i_width = res.width();
    m_param.i_height = res.height();
    m_param.i_fps_num = static_cast<uint32_t>(m_fps);
    m_param.i_fps_den = 1;
    m_param.i_timebase_num = 1;
    m_param.i_timebase_den = 1000;
    m_param.b_repeat_headers = 0;
    m_param.b_annexb = 0;
    m_param.pf_log = x264LogCallback;
    m_param.i_log_level = X264_LOG_INFO;
    m_param.i_bframe = bframes ? 3 : 0;
    if (threads > 0) m_param.i_threads = threads;

    m_handle = x264_encoder_open(&m_param);
    if (!m_handle) {
        obError("x264_encoder_open failed.");
        return -1;
    }
    obTrace("call x264_encoder_open");
    obTrace("call x264_encoder_headers");
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_encoder_headers(m_handle, &nals, &count);
    obTrace("call x264_encoder_headers end");

    for (int i = 0; i < count; ++i) {
        obTrace("cycle %d", i);
        // With Annex B off every unit, SPS and PPS included, starts with its
        // 4-byte length; the unit itself follows.
        const uint8_t* unit = nals[i].p_payload + 4;
        int unitSize = nals[i].i_payload - 4;
        if (nals[i].i_type == NAL_SPS && i + 1 < count && unitSize >= 4) {
            const uint8_t* pps = nals[i + 1].p_payload + 4;
            int ppsSize = nals[i + 1].i_payload - 4;
            ObPacketPtr sh(new ObVideoPacket());
            MStream& s = sh->payload;
            s.write1Bytes(0x17);
            s.write1Bytes(0x00);
            s.write3Bytes(0);
            s.write1Bytes(0x01);
            s.write1Bytes(unit[1]);
            s.write1Bytes(unit[2]);
            s.write1Bytes(unit[3]);
            s.write1Bytes(0xFF);
            s.write1Bytes(0xE1);
            s.write2Bytes(static_cast<int16_t>(unitSize));
            s.writeString(reinterpret_cast<const char*>(unit), unitSize);
            s.write1Bytes(0x01);
            s.write2Bytes(static_cast<int16_t>(ppsSize));
            s.writeString(reinterpret_cast<const char*>(pps), ppsSize);
            sh->timestamp = 0;
            sh->ready = true;
            ObAVSharedState::instance()->setVideoSequenceHeader(std::move(sh));
            ++i;  // the PPS went into the header
        } else if (nals[i].i_type == NAL_SEI) {
            ObPacketPtr sei(new ObVideoPacket());
            sei->payload.write1Bytes(0x17);
            sei->payload.write1Bytes(0x01);
            sei->payload.write3Bytes(0);
            sei->payload.writeString(reinterpret_cast<const char*>(nals[i].p_payload), nals[i].i_payload);
            sei->timestamp = 0;
            sei->ready = true;
            m_queue->push(std::move(sei));
        }
    }
    obTrace("call x264_encoder_headers res end.");
    if (x264_picture_alloc(&m_picture, X264_CSP_I420, m_param.i_width, m_param.i_height) == 0)
        m_pictureAllocated = true;
    return 0;
}

int ObH264Encoder::encode(const uint8_t* i420, int64_t timestamp)
{
    if (!m_handle) return -1;
    const int w = m_param.i_width;
    const int h = m_param.i_height;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.i_stride[0] = w;
    in.img.i_stride[1] = w / 2;
    in.img.i_stride[2] = w / 2;
    in.img.plane[0] = const_cast<uint8_t*>(i420);
    in.img.plane[1] = const_cast<uint8_t*>(i420) + w * h;
    in.img.plane[2] = const_cast<uint8_t*>(i420) + w * h * 5 / 4;
    // After a spell of dropped video the viewer's picture waits for a key
    // frame: the sender asks for one rather than wait for the next natural one.
    in.i_type = m_queue->takeKeyFrameRequest() ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = timestamp;
    m_pending.add(timestamp);  // already there when it came through the encoder thread

    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(m_handle, &nals, &count, &in, &out);
    if (size < 0) {
        m_pending.remove(timestamp);
        obError("x264 encode failed");
        return -1;
    }
    if (count <= 0 || size == 0) {
        obWarn("frame delayed in encoder.");
        return 0;
    }
    ObAVPacket* packet = m_queue->findFirstUnreadyVideo();
    if (!packet) {
        m_pending.remove(out.i_pts);
        obError("no video placeholder for an encoded frame");
        return -1;
    }
    // Stamps are capture times, which the video clock spaces unevenly when
    // it skips ahead to the audio; x264's decoding times follow them. Every
    // picture is shown at its capture stamp plus the encoder's reordering
    // delay (one constant, from the first output), so presentation times
    // rise strictly. The decoding time is x264's, moved by the same delay,
    // but never before the oldest frame that was pending when the
    // placeholder was reserved: the queue already let audio up to that
    // stamp pass. That frame is shown no earlier than this one is decoded,
    // so the composition time is never negative and needs no clamp.
    int64_t oldest = m_pending.oldest(out.i_pts);
    if (!m_delayKnown) {
        m_reorderDelay = oldest - out.i_dts;
        m_delayKnown = true;
    }
    m_pending.remove(out.i_pts);
    int64_t pts = out.i_pts + m_reorderDelay;
    // The placeholder's stamp is that oldest pending stamp; only this thread
    // changes it, and only in markReady.
    int64_t dts = std::max(out.i_dts + m_reorderDelay, packet->timestamp);
    MStream& s = packet->payload;
    s.reserveMore(5 + size);  // the tag header and every unit
    s.write1Bytes((out.i_type == X264_TYPE_IDR || out.i_type == X264_TYPE_I) ? 0x17 : 0x27);
    s.write1Bytes(0x01);
    s.write3Bytes(static_cast<int>(pts - dts));  // signed 24 bits in the tag
    for (int i = 0; i < count; ++i) s.writeString(reinterpret_cast<const char*>(nals[i].p_payload), nals[i].i_payload);
    m_queue->markReady(packet, dts);
    return 0;
}

void ObH264Encoder::close()
{
    m_pending.clear();
    if (m_pictureAllocated) {
        x264_picture_clean(&m_picture);
        m_pictureAllocated = false;
    }
    if (m_handle) {
        x264_encoder_close(m_handle);
        m_handle = nullptr;
    }
    // Strings the library copied into the parameters (at open) are ours to
    // free; a zeroed or already cleaned set holds none.
    x264_param_cleanup(&m_param);
}
