// The encoder library: captures camera and microphone, encodes H.264 and AAC
// and publishes an FLV stream over RTMP. Only one instance works at a time:
// capture delivers to the most recently constructed one.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#define OBENCODER_API __attribute__((visibility("default")))

// data: a zero-terminated error text for the error callbacks, the frame
// buffer for the frame callback; user: the pointer given with the callback.
typedef void (*ObEncoderCallBack)(void* data, void* user);

class ObVideoCapture;
class ObAudioCapture;
class ObEncoderThread;
class ObAudioEncoderThread;
class ObRtmpSendThread;

class OBENCODER_API ObEncoder {
 public:
  ObEncoder();
  // The caller stops the push first (a push still running is stopped).
  ~ObEncoder();
  ObEncoder(const ObEncoder&) = delete;
  ObEncoder& operator=(const ObEncoder&) = delete;

  // Called on the video capture thread for every frame, scaled to the
  // configured size: 8-bit blue, green, red, rows from the top, each row
  // padded to a multiple of 4 bytes; valid during the call only.
  void setVideoFrameCallBack(ObEncoderCallBack cb, void* user);
  void setVideoCaptureErrorCallBack(ObEncoderCallBack cb, void* user);
  void setAudioCaptureErrorCallBack(ObEncoderCallBack cb, void* user);

  // Names of the cameras (UTF-8, at most 20); a position is a camera index.
  static std::vector<std::string> videoListList();
  // Names of the audio input devices; a position is a device index.
  static std::vector<std::string> audioDeviceList();

  void setRtmpUrl(const char* url);
  void setVideoInfo(int width, int height, int fps, int bitrate, int deviceIndex);
  void setAudioInfo(int sampleRate, int bitrate, bool stereo, int deviceIndex);

  void init();
  void startPush();
  void stopPush();
  void closeMicroPhone(bool mute);

  void addVideoFrame(const char* data, int size, int width, int height);
  void addAudioFrame(const char* data, int size);
  bool isConnected();

  void videoDeviceError();
  void audioDeviceError();

  // Counters for the log and for tests.
  int connectionCount();

 private:
  struct Callback {
    ObEncoderCallBack cb = nullptr;
    void* user = nullptr;
  };

  // Calls the callback in `slot` (copied under m_lock, called without it)
  // with `text`, and logs it.
  void reportDeviceError(const Callback& slot, const char* text);

  std::mutex m_lock;  // guards the fields below against the capture threads
  std::string m_rtmpUrl;
  int m_fps = 12;
  int m_videoBitrate = 250000;
  int m_sampleRate = 44100;
  int m_audioBitrate = 96000;
  int m_width = 0;
  int m_height = 0;
  bool m_stereo = true;
  int m_audioDeviceId = -1;
  int m_videoDeviceIndex = -1;
  Callback m_frameCb;
  Callback m_videoErrorCb;
  Callback m_audioErrorCb;

  ObEncoderThread* m_videoEncoder = nullptr;
  ObAudioEncoderThread* m_audioEncoder = nullptr;
  ObRtmpSendThread* m_sender = nullptr;
  ObVideoCapture* m_videoCapture = nullptr;
  ObAudioCapture* m_audioCapture = nullptr;
  std::vector<unsigned char> m_scaled;  // the frame at the configured size (capture thread)
  std::atomic<int> m_connections{0};
};

// The library's operations for a user that loads it at run time (dlopen)
// instead of linking it, so that the capture and encoding stacks are mapped
// only once a broadcast or a device list needs them. The symbol
// "ObEncoderEntryPoints" returns the table; the members are called through
// the pointers, so the user needs no link-time symbol of the library.
struct ObEncoderEntry {
  int size;  // sizeof(ObEncoderEntry) of the library
  ObEncoder* (*create)();
  void (*destroy)(ObEncoder*);
  std::vector<std::string> (*videoListList)();
  std::vector<std::string> (*audioDeviceList)();
  void (ObEncoder::*setVideoFrameCallBack)(ObEncoderCallBack, void*);
  void (ObEncoder::*setVideoCaptureErrorCallBack)(ObEncoderCallBack, void*);
  void (ObEncoder::*setAudioCaptureErrorCallBack)(ObEncoderCallBack, void*);
  void (ObEncoder::*setRtmpUrl)(const char*);
  void (ObEncoder::*setVideoInfo)(int, int, int, int, int);
  void (ObEncoder::*setAudioInfo)(int, int, bool, int);
  void (ObEncoder::*init)();
  void (ObEncoder::*startPush)();
  void (ObEncoder::*stopPush)();
  void (ObEncoder::*closeMicroPhone)(bool);
};

extern "C" OBENCODER_API const ObEncoderEntry* ObEncoderEntryPoints();
typedef const ObEncoderEntry* (*PFN_ObEncoderEntryPoints)();
