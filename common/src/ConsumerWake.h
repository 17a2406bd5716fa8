// The queue's signal to its consumer: an auto-reset event (for getHandle) and
// a wake-up of the consumer thread's message wait, so a pushed record is
// delivered at once instead of at the next unrelated input.
#pragma once

#include <windows.h>

#include <atomic>

namespace orbocomm {

class CConsumerWake {
 public:
  CConsumerWake()
      : m_hEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_consumerThread(::GetCurrentThreadId()) {
    win32::EnsureThreadQueue();
  }
  ~CConsumerWake() {
    if (m_hEvent) ::CloseHandle(m_hEvent);
  }
  CConsumerWake(const CConsumerWake&) = delete;
  CConsumerWake& operator=(const CConsumerWake&) = delete;

  // The pumping thread is the consumer.
  void SetConsumerToCurrentThread() {
    const DWORD self = ::GetCurrentThreadId();
    if (m_consumerThread.exchange(self) != self) win32::EnsureThreadQueue();
  }

  void Signal() {
    if (m_hEvent) ::SetEvent(m_hEvent);
    win32::WakeThread(m_consumerThread.load());
  }

  HANDLE Handle() const { return m_hEvent; }

 private:
  HANDLE m_hEvent;
  std::atomic<DWORD> m_consumerThread;
};

}  // namespace orbocomm
