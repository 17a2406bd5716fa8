// The player movie's stream on a display: libmpv decodes the address and
// draws through its software render API into pixels the Flash stand-in
// paints in the window's drawing. Loaded only when a display is active.
//
// mpv is shut in: it reads no configuration, runs no scripts, follows no
// playlist or reference inside a stream, asks no helper to resolve pages
// (ytdl), binds no keys, shows no on-screen controls, writes nothing to the
// terminal, and gives up on a silent network after a bounded time.
#include <alsa/asoundlib.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "flash/StreamModule.h"

namespace {

// Seconds without data before mpv gives up on a network address.
const char kNetworkTimeout[] = "10";
// A live stream can leave mpv waiting without end (a publisher that stops,
// a stream not there yet): no first picture within this long, or waiting
// for data this long, is a failure.
const std::chrono::seconds kStartBound(20);
const std::chrono::seconds kStallBound(10);
// What FFmpeg may open for the address and inside the stream (segments of a
// live playlist, a redirect): the network protocols the player speaks, never
// a file or a program.
const char kProtocols[] =
    "protocol_whitelist=[rtmp,rtmps,rtmpt,rtmpts,rtmpe,http,https,tcp,tls,crypto,httpproxy]";

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// mpv's own messages are off, but the audio libraries it probes for an output
// print to stderr themselves: on a machine without sound, every stream
// started would print PipeWire's missing configuration and ALSA's missing
// card. mpv falls back to another output (or none) and the player reports
// what matters, so both libraries are kept quiet for the whole process.
// PipeWire keeps the level while this first initialisation is held.
void QuietAudioLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&DropAlsaMessage);
    pw_init(nullptr, nullptr);
    pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

class CMpvStream : public flash::IStreamPlayer {
 public:
  ~CMpvStream() override {
    if (m_render) mpv_render_context_free(m_render);
    if (m_mpv) mpv_terminate_destroy(m_mpv);
  }

  bool Init() {
    // libmpv refuses to start with numbers written the local way (GTK took
    // the desktop's locale); the C form is what the program expects too.
    std::setlocale(LC_NUMERIC, "C");
    QuietAudioLibraries();
    m_mpv = mpv_create();
    if (!m_mpv) return false;
    // Each option with whether mpv may play without it: the ones that shut
    // mpv in are required, a refused one leaves the player unused.
    static const struct {
      const char* name;
      const char* value;
      bool required;
    } kOptions[] = {
        {"config", "no", true},
        {"load-scripts", "no", true},
        {"ytdl", "no", true},
        {"osc", "no", true},
        {"input-default-bindings", "no", true},
        {"input-vo-keyboard", "no", true},
        {"input-builtin-bindings", "no", false},
        {"terminal", "no", true},
        {"msg-level", "all=no", false},
        {"load-stats-overlay", "no", false},
        {"load-osd-console", "no", false},
        {"load-auto-profiles", "no", false},
        {"osd-level", "0", false},
        // Nothing but the address itself: no playlist entries, no files
        // found beside it, no references inside the stream.
        {"access-references", "no", true},
        {"load-unsafe-playlists", "no", true},
        {"sub-auto", "no", false},
        {"audio-file-auto", "no", false},
        {"cover-art-auto", "no", false},
        {"resume-playback", "no", false},
        {"save-position-on-quit", "no", false},
        {"network-timeout", kNetworkTimeout, true},
        {"stream-lavf-o", kProtocols, true},
        {"demuxer-lavf-o", kProtocols, true},
        {"vo", "libmpv", true},
        {"idle", "yes", true},
        {"keep-open", "no", false},
        // A live stream is never sought back, but mpv keeps what it has
        // played (up to 50 MiB by default) for that: a room played for
        // hours grew by its whole bit rate until then.
        {"demuxer-max-back-bytes", "0", false},
    };
    for (const auto& o : kOptions)
      if (mpv_set_option_string(m_mpv, o.name, o.value) < 0 && o.required) return false;
    if (mpv_initialize(m_mpv) < 0) return false;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
      m_render = nullptr;
      return false;
    }
    mpv_render_context_set_update_callback(m_render, &CMpvStream::OnUpdate, this);
    mpv_observe_property(m_mpv, 1, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, 2, "paused-for-cache", MPV_FORMAT_FLAG);
    return true;
  }

  // The window thread draws the frames (the render thread), so it calls
  // only what libmpv allows there: commands and properties go without
  // waiting for mpv's core, which may itself wait for the next frame to be
  // drawn (a stop after the start bound held the window thread for over
  // 20 s on a busy machine). Their outcome comes as events, as before.
  bool Play(const std::string& url) override {
    if (!flash::IsAllowedStreamAddress(url)) return false;
    const char* cmd[] = {"loadfile", url.c_str(), "replace", nullptr};
    if (mpv_command_async(m_mpv, 0, cmd) < 0) return false;
    m_playing = true;
    m_started = false;
    m_lastSecond = -1;
    m_time = -1;
    m_playStart = std::chrono::steady_clock::now();
    m_stalled = false;
    return true;
  }

  void Stop() override {
    const char* cmd[] = {"stop", nullptr};
    mpv_command_async(m_mpv, 0, cmd);
    m_playing = false;
    m_started = false;
    m_stalled = false;
    m_time = -1;
  }

  void SetMute(bool mute) override {
    int flag = mute ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, "mute", MPV_FORMAT_FLAG, &flag);
  }

  void SetVolume(int percent) override {
    double v = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    mpv_set_property_async(m_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &v);
  }

  std::vector<flash::TStreamEvent> TakeEvents() override {
    std::vector<flash::TStreamEvent> out;
    for (;;) {
      mpv_event* e = mpv_wait_event(m_mpv, 0);
      if (!e || e->event_id == MPV_EVENT_NONE) break;
      switch (e->event_id) {
        case MPV_EVENT_PLAYBACK_RESTART:
          if (m_playing && !m_started) {
            m_started = true;
            out.push_back({flash::TStreamEvent::kStarted, 0});
          }
          break;
        case MPV_EVENT_END_FILE: {
          auto* end = static_cast<mpv_event_end_file*>(e->data);
          // A stop or a new address ends the old one on purpose.
          if (!m_playing || !end || end->reason == MPV_END_FILE_REASON_STOP ||
              end->reason == MPV_END_FILE_REASON_REDIRECT)
            break;
          m_playing = false;
          m_started = false;
          m_time = -1;
          out.push_back({end->reason == MPV_END_FILE_REASON_EOF ? flash::TStreamEvent::kEnded
                                                                : flash::TStreamEvent::kFailed,
                         0});
          break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
          auto* p = static_cast<mpv_event_property*>(e->data);
          if (!p || !m_playing) break;
          if (e->reply_userdata == 1) {
            if (p->format != MPV_FORMAT_DOUBLE || !p->data) break;
            m_time = *static_cast<double*>(p->data);
            // Whole seconds are enough for anyone watching the time.
            const long second = static_cast<long>(std::floor(m_time));
            if (second != m_lastSecond) {
              m_lastSecond = second;
              out.push_back({flash::TStreamEvent::kTime, m_time});
            }
          } else if (e->reply_userdata == 2 && p->format == MPV_FORMAT_FLAG && p->data) {
            const bool waiting = *static_cast<int*>(p->data) != 0;
            if (waiting && !m_stalled) m_stallStart = std::chrono::steady_clock::now();
            m_stalled = waiting;
            out.push_back({flash::TStreamEvent::kBuffering, waiting ? 1.0 : 0.0});
          }
          break;
        }
        default:
          break;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_playing && ((!m_started && now - m_playStart > kStartBound) ||
                      (m_stalled && now - m_stallStart > kStallBound))) {
      Stop();
      out.push_back({flash::TStreamEvent::kFailed, 0});
    }
    return out;
  }

  bool RenderFrame(int w, int h, int stride, void* pixels, bool force) override {
    if (!m_render || w <= 0 || h <= 0 || !pixels) return false;
    const bool due = m_update.exchange(false);
    if (!due && !force) return false;
    const uint64_t flags = mpv_render_context_update(m_render);
    if (!(flags & MPV_RENDER_UPDATE_FRAME) && !force) return false;
    int size[2] = {w, h};
    size_t pitch = static_cast<size_t>(stride);
    int block = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
        {MPV_RENDER_PARAM_SW_STRIDE, &pitch},
        {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return mpv_render_context_render(m_render, params) >= 0;
  }

  double TimePos() override { return m_playing ? m_time : -1; }

 private:
  // mpv's thread: only marks that a frame is due; the owner's pump draws it.
  static void OnUpdate(void* self) { static_cast<CMpvStream*>(self)->m_update.store(true); }

  mpv_handle* m_mpv = nullptr;
  mpv_render_context* m_render = nullptr;
  std::atomic<bool> m_update{false};
  bool m_playing = false;
  bool m_started = false;
  long m_lastSecond = -1;
  double m_time = -1;
  std::chrono::steady_clock::time_point m_playStart, m_stallStart;
  bool m_stalled = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) flash::IStreamPlayer* ZavoStreamCreate() {
  auto* s = new CMpvStream;
  if (!s->Init()) {
    delete s;
    return nullptr;
  }
  return s;
}
