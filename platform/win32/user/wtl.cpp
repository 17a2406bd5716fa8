// WTL's message loop, message filters, idle handlers and module object, on
// top of the layer's shared idle rule (win32::MessagePump).
#include <atlapp.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace WTL {

// Runs the loop's idle handlers as its own part of every idle pass.
class CMessageLoop::CPump : public win32::MessagePump {
 public:
  explicit CPump(CMessageLoop* loop) : m_loop(loop) {}

 protected:
  bool OnLoopIdle(int idleCount) override { return m_loop->OnIdle(idleCount) != FALSE; }

 private:
  CMessageLoop* m_loop;
};

CMessageLoop::CMessageLoop() : m_msg() {}
CMessageLoop::~CMessageLoop() = default;

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) {
  // Null and duplicates are refused, so a filter is in the list at most once and a single removal
  // takes it out completely.
  if (!filter || std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end())
    return FALSE;
  m_filters.push_back(filter);
  return TRUE;
}

BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) {
  auto it = std::find(m_filters.begin(), m_filters.end(), filter);
  if (it == m_filters.end()) return FALSE;
  m_filters.erase(it);
  return TRUE;
}

BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
  if (!handler ||
      std::find(m_idleHandlers.begin(), m_idleHandlers.end(), handler) != m_idleHandlers.end())
    return FALSE;
  m_idleHandlers.push_back(handler);
  return TRUE;
}

BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
  auto it = std::find(m_idleHandlers.begin(), m_idleHandlers.end(), handler);
  if (it == m_idleHandlers.end()) return FALSE;
  m_idleHandlers.erase(it);
  return TRUE;
}

BOOL CMessageLoop::IsIdleMessage(MSG* msg) {
  // The null test comes first, so a null msg gives FALSE without being dereferenced.
  return msg && win32::IsIdleMessage(*msg) ? TRUE : FALSE;
}

BOOL CMessageLoop::PreTranslateMessage(MSG* msg) {
  // A copy, so filters may add or remove filters; a removed one is skipped.
  const std::vector<CMessageFilter*> filters = m_filters;
  // The newest filter is asked first: A, B, C added in that order are asked C, B, A, and the first
  // TRUE ends the round.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    // Only the pointer is compared, before any call through it, so a filter that was removed and
    // destroyed earlier in this round is not touched. One added meanwhile is first asked for the
    // next message.
    if (std::find(m_filters.begin(), m_filters.end(), *it) == m_filters.end()) continue;
    if ((*it)->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

BOOL CMessageLoop::OnIdle(int) {
  const std::vector<CIdleHandler*> handlers = m_idleHandlers;
  for (CIdleHandler* h : handlers) {
    // Handlers run in the order they were added, and one removed by an earlier handler in this
    // pass is skipped.
    if (std::find(m_idleHandlers.begin(), m_idleHandlers.end(), h) == m_idleHandlers.end())
      continue;
    h->OnIdle();
  }
  // The handlers' own results are not consulted; FALSE means this part asks for no further idle
  // turn.
  return FALSE;
}

int CMessageLoop::Run() {
  CPump pump(this);
  for (;;) {
    BOOL r = pump.GetMessage(&m_msg);
    // -1 is nonzero, so the WM_QUIT test below would let it through and m_msg would be dispatched
    // without a new message in it.
    if (r == -1) continue;  // an error of the wait is skipped
    if (!r) break;          // WM_QUIT
    // A filter that returns TRUE has consumed the message: it is neither translated nor
    // dispatched.
    if (!PreTranslateMessage(&m_msg)) {
      ::TranslateMessage(&m_msg);
      ::DispatchMessageW(&m_msg);
    }
  }
  // For WM_QUIT, wParam carries the exit code given to PostQuitMessage.
  return static_cast<int>(m_msg.wParam);
}

namespace {
std::mutex g_loopsLock;
std::map<DWORD, CMessageLoop*>& Loops() {
  // Never deleted, so the map stays usable during static destruction. Callers hold g_loopsLock
  // while they use the reference.
  static auto* loops = new std::map<DWORD, CMessageLoop*>();
  return *loops;
}
}  // namespace

HRESULT CAppModule::Init(void*, HINSTANCE instance, const GUID*) {
  m_instance = instance;
  return S_OK;
}

void CAppModule::Term() {
  std::lock_guard<std::mutex> g(g_loopsLock);
  // Drops the entries of all threads, not just the caller's; the loops themselves are not deleted.
  Loops().clear();
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
  if (!loop) return FALSE;
  std::lock_guard<std::mutex> g(g_loopsLock);
  // emplace leaves an existing entry alone: a second loop on the same thread gets FALSE and the
  // first stays registered.
  return Loops().emplace(win32::CurrentThreadId(), loop).second ? TRUE : FALSE;
}

BOOL CAppModule::RemoveMessageLoop() {
  std::lock_guard<std::mutex> g(g_loopsLock);
  return Loops().erase(win32::CurrentThreadId()) ? TRUE : FALSE;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) const {
  // Thread id 0 stands for the calling thread.
  if (!threadId) threadId = win32::CurrentThreadId();
  std::lock_guard<std::mutex> g(g_loopsLock);
  auto it = Loops().find(threadId);
  return it == Loops().end() ? nullptr : it->second;
}

}  // namespace WTL
