// WTL's message-loop classes: message filters, idle handlers and the loop
// that runs them. The loop follows the layer's one idle rule
// (win32::MessagePump): one idle pass each time the queue has become empty
// after a message that counts (not mouse moves, paints or the caret-blink
// timer), and one before the first message. A pass runs the loop's idle
// handlers in the order they were added and then the thread's idle hook
// (win32::SetThreadIdleHook); so a pass registered as the thread hook, which
// modal loops run as well, must not also be added as a CIdleHandler.
#pragma once

#include <windows.h>

#include <vector>

namespace WTL {

class CMessageFilter {
 public:
  virtual ~CMessageFilter() = default;
  // True when the message was consumed and must not be dispatched.
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class CIdleHandler {
 public:
  virtual ~CIdleHandler() = default;
  virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
 public:
  CMessageLoop();
  virtual ~CMessageLoop();
  CMessageLoop(const CMessageLoop&) = delete;
  CMessageLoop& operator=(const CMessageLoop&) = delete;

  // A filter or handler may be added once; removing one that is absent
  // fails. Both lists may change while the loop runs (from a handler).
  BOOL AddMessageFilter(CMessageFilter* filter);
  BOOL RemoveMessageFilter(CMessageFilter* filter);
  BOOL AddIdleHandler(CIdleHandler* handler);
  BOOL RemoveIdleHandler(CIdleHandler* handler);

  // Runs until WM_QUIT; returns its wParam.
  int Run();

  // The rule used by Run: false for mouse moves (client and non-client),
  // WM_PAINT and the caret-blink timer 0x118.
  static BOOL IsIdleMessage(MSG* msg);

  // The current message (valid during dispatch).
  MSG m_msg;

 protected:
  // Filters, most recently added first; true when one consumed the message.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Runs every idle handler once, in the order added. Returns false, so a
  // pass is not repeated while the queue stays empty.
  virtual BOOL OnIdle(int idleCount);

 private:
  class CPump;
  std::vector<CMessageFilter*> m_filters;
  std::vector<CIdleHandler*> m_idleHandlers;
};

// The module object of WTL applications: keeps the message loop of each
// thread so windows can find it.
class CAppModule {
 public:
  HRESULT Init(void* objectMap, HINSTANCE instance, const GUID* libId = nullptr);
  void Term();
  HINSTANCE GetModuleInstance() const { return m_instance; }
  // One loop per thread; adding a second one for a thread fails.
  BOOL AddMessageLoop(CMessageLoop* loop);
  BOOL RemoveMessageLoop();
  // The calling thread's loop, or null.
  CMessageLoop* GetMessageLoop(DWORD threadId = 0) const;

 private:
  HINSTANCE m_instance = nullptr;
};

}  // namespace WTL
