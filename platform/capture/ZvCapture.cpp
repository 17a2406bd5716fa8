/*
 * Lists V4L2 capture devices and opens one by its position in that list, or a test source set
 * through the environment. Open enumerates afresh on each call, so an index from VideoDeviceNames
 * holds only while the devices and the setting stay the same. Read then pulls frames, and
 * m_loopFile lets it restart a test video file.
 */
#include "zavo/ZvCapture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ZvCapture {

const char* const kTestCameraName = "Zavo Test Camera";

namespace {

struct Device {
  std::string name;
  int v4l2Number = -1;  // -1: the test camera
};

std::string testCameraSetting() {
  const char* v = std::getenv("ZAVO_TEST_CAMERA");
  return v ? std::string(v) : std::string();
}

std::vector<Device> enumerate(size_t maxCount) {
  std::vector<Device> out;
  for (int n = 0; n < 64 && out.size() < maxCount; ++n) {
    char path[32];
    std::snprintf(path, sizeof(path), "/dev/video%d", n);
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof(cap));
    if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // device_caps describes this node alone, while capabilities covers the whole physical
      // device, so a camera's metadata node is left out.
      unsigned caps =
          (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) {
        const char* card = reinterpret_cast<const char*>(cap.card);
        out.push_back(Device{std::string(card, strnlen(card, sizeof(cap.card))), n});
      }
    }
    ::close(fd);
  }
  if (!testCameraSetting().empty() && out.size() < maxCount)
    out.push_back(Device{kTestCameraName, -1});
  return out;
}

}  // namespace

std::vector<std::string> VideoDeviceNames(size_t maxCount) {
  std::vector<std::string> names;
  for (const Device& d : enumerate(maxCount)) names.push_back(d.name);
  return names;
}

bool CZvCamera::OpenTestCamera(const std::string& setting) {
  if (setting.compare(0, 7, "pattern") == 0) {
    int w = 640, h = 480;
    // In "pattern:1280x720" the size starts at offset 8; a malformed or non-positive size keeps
    // 640x480.
    if (setting.size() > 8 && setting[7] == ':') {
      int pw = 0, ph = 0;
      if (std::sscanf(setting.c_str() + 8, "%dx%d", &pw, &ph) == 2 && pw > 0 && ph > 0) {
        w = pw;
        h = ph;
      }
    }
    // The source draws BGR itself: a conversion element between would
    // cost a second full-frame pass for every frame.
    char pipeline[512];
    // With sync=false frames are not paced by the clock, and drop=false makes a full queue of two
    // hold the source back instead of losing frames.
    std::snprintf(pipeline, sizeof(pipeline),
                  "videotestsrc is-live=false pattern=smpte"
                  " ! video/x-raw,format=BGR,width=%d,height=%d,framerate=30/1"
                  " ! appsink sync=false max-buffers=2 drop=false",
                  w, h);
    return m_cap.open(pipeline, cv::CAP_GSTREAMER);
  }
  if (!m_cap.open(setting, cv::CAP_ANY)) return false;
  m_loopFile = setting;
  return true;
}

bool CZvCamera::Open(int index) {
  // This also clears m_loopFile; otherwise a device opened after a test file would switch to that
  // file on its first failed read.
  Release();
  std::vector<Device> devices = enumerate(20);
  if (devices.empty()) return false;
  if (index < 0) index = 0;
  if (static_cast<size_t>(index) >= devices.size()) return false;
  const Device& d = devices[static_cast<size_t>(index)];
  if (d.v4l2Number < 0) return OpenTestCamera(testCameraSetting());
  return m_cap.open(d.v4l2Number, cv::CAP_V4L2);
}

bool CZvCamera::Read(cv::Mat& frame) {
  if (!m_cap.isOpened()) return false;
  if (m_cap.read(frame) && !frame.empty()) return true;
  if (m_loopFile.empty()) return false;
  // A file source starts again at its end.
  m_cap.release();
  if (!m_cap.open(m_loopFile, cv::CAP_ANY)) return false;
  // Only one retry: a file that gives no frame even from its start makes Read fail instead of
  // looping forever.
  return m_cap.read(frame) && !frame.empty();
}

void CZvCamera::Release() {
  if (m_cap.isOpened()) m_cap.release();
  m_loopFile.clear();
}

}  // namespace ZvCapture
