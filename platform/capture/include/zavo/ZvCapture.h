// Capture-device names and camera opening on Linux: V4L2 devices, plus a test
// camera chosen by the setting ZAVO_TEST_CAMERA ("pattern" or "pattern:WxH"
// for a generated test pattern, anything else the path of a video file that
// is played in a loop).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <string>
#include <vector>

namespace ZvCapture {

// The name under which the test camera is listed.
extern const char* const kTestCameraName;

// Names of the video capture devices, UTF-8, at most maxCount, V4L2 devices
// first (by device number) and the test camera last. A name's position is the
// camera index of CZvCamera::Open.
std::vector<std::string> VideoDeviceNames(size_t maxCount = 20);

class CZvCamera {
 public:
  CZvCamera() = default;
  ~CZvCamera() { Release(); }
  CZvCamera(const CZvCamera&) = delete;
  CZvCamera& operator=(const CZvCamera&) = delete;

  // index: position in VideoDeviceNames(); -1 = the first device.
  bool Open(int index);
  bool IsOpened() const { return m_cap.isOpened(); }
  // One BGR frame (8-bit, 3 channels); false when none could be read.
  bool Read(cv::Mat& frame);
  void Release();

 private:
  bool OpenTestCamera(const std::string& setting);

  cv::VideoCapture m_cap;
  std::string m_loopFile;  // non-empty: a file source reopened at its end
};

}  // namespace ZvCapture
