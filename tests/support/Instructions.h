// Counts the user-space instructions the calling thread retires, outside the
// code under test: a walk shows here whatever that code reports about its
// own visits. The kernel may refuse the counter (no PMU, a strict
// perf_event_paranoid): tests then skip with the reason.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace zavo_test {

class CInstructionCounter {
 public:
  CInstructionCounter() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // This thread only, on any CPU: the picture decoders and other threads
    // do not count.
    m_fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (m_fd < 0) m_why = std::string("perf_event_open: ") + std::strerror(errno);
  }
  ~CInstructionCounter() {
    if (m_fd >= 0) close(m_fd);
  }
  CInstructionCounter(const CInstructionCounter&) = delete;
  CInstructionCounter& operator=(const CInstructionCounter&) = delete;

  bool Available() const { return m_fd >= 0; }
  const std::string& Why() const { return m_why; }

  void Start() {
    if (m_fd < 0) return;
    ioctl(m_fd, PERF_EVENT_IOC_RESET, 0);
    ioctl(m_fd, PERF_EVENT_IOC_ENABLE, 0);
  }
  // Instructions since Start.
  uint64_t Stop() {
    if (m_fd < 0) return 0;
    ioctl(m_fd, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t count = 0;
    if (read(m_fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
    return count;
  }

 private:
  int m_fd = -1;
  std::string m_why;
};

}  // namespace zavo_test
