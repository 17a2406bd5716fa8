// The UI thread's message loop and its idle pass.
#pragma once

#include <atlapp.h>

#include "IAppCore.h"

namespace IAPP_msgqueue {
class IMsgQueue;
}
namespace IAPP_interface {
class INetwork;
}
namespace RcMgr {
class IRcMgr;
}

// Hands every message to the UI kit's filter first.
class CMessageFilterDui : public WTL::CMessageFilter {
 public:
  BOOL PreTranslateMessage(MSG* msg) override;
};

// The idle pass: one network step, the message queue drained, one turn of
// the resource manager. Components are looked up once; an absent one only
// removes its step.
class MsgIdleHandler {
 public:
  explicit MsgIdleHandler(IAPP_interface::IAppCore* core);
  bool OnIdle();
  // Runs as the UI thread's idle hook, so modal loops run the same pass.
  static void Hook(void* self);

  int PassCount() const { return m_passes; }

 private:
  IAPP_msgqueue::IMsgQueue* m_queue = nullptr;
  IAPP_interface::INetwork* m_network = nullptr;
  RcMgr::IRcMgr* m_rcMgr = nullptr;
  int m_passes = 0;
};

// Runs the loop until the quit message, makes one final idle pass and
// returns the quit message's code. The core may be null.
int RunMessageLoop(IAPP_interface::IAppCore* core);

// True once a message loop run by RunMessageLoop has ended: the shut-down
// has begun and a quit message would no longer be read (any thread).
bool MessageLoopEnded();
