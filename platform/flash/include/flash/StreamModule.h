// What the Flash stand-in asks of the stream module (zavo_mpv.so), which
// plays the player movie's addresses with libmpv. The module is loaded only
// on a thread whose windows are on a display, so headless runs never load
// libmpv; everything here is called on that thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flash {

// What happened to the stream since the last look.
struct TStreamEvent {
  enum Kind {
    kStarted,    // the first frame of an address is shown
    kEnded,      // the stream or video came to its end
    kFailed,     // it could not be opened or broke off
    kBuffering,  // playback waits for data (value 1) or goes on (value 0)
    kTime,       // playback time in seconds (value)
  };
  Kind kind = kStarted;
  double value = 0;
};

class IStreamPlayer {
 public:
  virtual ~IStreamPlayer() = default;
  // Plays an address; false (nothing opened) unless it is an allowed one.
  virtual bool Play(const std::string& utf8Url) = 0;
  virtual void Stop() = 0;
  virtual void SetMute(bool mute) = 0;
  // 0 to 100.
  virtual void SetVolume(int percent) = 0;
  // Events since the last call, oldest first.
  virtual std::vector<TStreamEvent> TakeEvents() = 0;
  // Draws the newest frame, scaled into w x h, into 32-bit pixels (B, G, R,
  // unused, per pixel) when a new one is due or `force` is set; true when
  // the pixels were written.
  virtual bool RenderFrame(int w, int h, int stride, void* pixels, bool force) = 0;
  // Playback time in seconds; negative when nothing plays.
  virtual double TimePos() = 0;
};

// The module's entry point "ZavoStreamCreate": null when libmpv cannot start.
using CreateStreamFn = IStreamPlayer* (*)();

// Only these addresses reach the stream player: rtmp, rtmps, http and https
// with a host; nothing local, no other scheme, no control characters.
inline bool IsAllowedStreamAddress(const std::string& url) {
  static const char* const kSchemes[] = {"rtmp://", "rtmps://", "http://", "https://"};
  size_t rest = 0;
  for (const char* scheme : kSchemes) {
    const std::string s = scheme;
    if (url.size() > s.size()) {
      bool same = true;
      for (size_t i = 0; i < s.size() && same; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = c == s[i];
      }
      if (same) {
        rest = s.size();
        break;
      }
    }
  }
  if (!rest) return false;
  // A host must follow: not empty, not another path.
  if (url[rest] == '/' || url[rest] == '\\' || url[rest] == '?' || url[rest] == '#') return false;
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
  return true;
}

}  // namespace flash
