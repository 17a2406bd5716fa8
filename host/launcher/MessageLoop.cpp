#include "MessageLoop.h"

#include <atomic>

#include "IMsgQueue.h"
#include "INetwork.h"
#include "rc/IRcMgr.h"
#include "UiSetup.h"

BOOL CMessageFilterDui::PreTranslateMessage(MSG* msg) {
  return UiKitTranslateMessage(msg) ? TRUE : FALSE;
}

MsgIdleHandler::MsgIdleHandler(IAPP_interface::IAppCore* core) {
  if (core == nullptr) return;
  void* p = nullptr;
  if (core->QueryComponent(L"core_msgqueue", &p) == 0)
    m_queue = static_cast<IAPP_msgqueue::IMsgQueue*>(p);
  p = nullptr;
  if (core->QueryComponent(L"core_network", &p) == 0)
    m_network = static_cast<IAPP_interface::INetwork*>(p);
  p = nullptr;
  if (core->QueryComponent(L"call_orborccore", &p) == 0) m_rcMgr = static_cast<RcMgr::IRcMgr*>(p);
}

bool MsgIdleHandler::OnIdle() {
  ++m_passes;
  if (m_network != nullptr) m_network->CallUpdate();
  // Each call delivers the oldest record and reports how many wait; records
  // queued meanwhile are delivered in the same pass.
  if (m_queue != nullptr) {
    while (m_queue->CallMsgQueue(0) > 0) {}
  }
  if (m_rcMgr != nullptr) m_rcMgr->OnIdle();
  return true;
}

namespace {
std::atomic<bool> g_loopEnded{false};
}

bool MessageLoopEnded() { return g_loopEnded.load(); }

void MsgIdleHandler::Hook(void* self) { static_cast<MsgIdleHandler*>(self)->OnIdle(); }

int RunMessageLoop(IAPP_interface::IAppCore* core) {
  WTL::CMessageLoop loop;
  CMessageFilterDui filter;
  loop.AddMessageFilter(&filter);
  MsgIdleHandler idle(core);
  // The pass is the thread's idle hook rather than a loop idle handler, so
  // that dialogs' and message boxes' modal loops run it by the same rule.
  win32::SetThreadIdleHook(&MsgIdleHandler::Hook, &idle);
  const int code = loop.Run();
  g_loopEnded = true;
  // Records queued while the main window closed are still delivered before
  // the plug-ins stop.
  idle.OnIdle();
  win32::SetThreadIdleHook(nullptr, nullptr);
  loop.RemoveMessageFilter(&filter);
  return code;
}
