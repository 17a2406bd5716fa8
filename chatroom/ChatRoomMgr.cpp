#include "ChatRoomMgr.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "ChatText.h"
#include "LogFile.h"
#include "win32/files.h"

#include <windows.h>

namespace {
const char kLogFile[] = ".\\ChatRoomMgr";
}

CChatRoomMgr& CChatRoomMgr::Instance() {
  static CChatRoomMgr instance;
  return instance;
}

CChatRoomMgr::CChatRoomMgr() {}

CChatRoomMgr::~CChatRoomMgr() {
  if (m_started) Uninit();
}

std::wstring CChatRoomMgr::DefaultLogPath() {
  // The user's own data folder, not the machine-wide one: chat lines name
  // users and rooms, and the file is kept owner-only.
  std::wstring folder;
  wchar_t buf[MAX_PATH] = {0};
  if (SHGetSpecialFolderPathW(nullptr, buf, CSIDL_LOCAL_APPDATA, TRUE)) folder = buf;
  if (folder.empty()) folder = win32::FromNativePath(win32::UserDataFolder());
  if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  wchar_t name[128];
  swprintf(name, sizeof name / sizeof name[0], L"Zavo\\orbo\\log\\chatroom_%d_%d_%d_%d_%d_%d.log",
           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
           local.tm_sec);
  return folder + name;
}

int CChatRoomMgr::Init(IAPP_interface::IAppCore* core) {
  m_core = core;
  if (m_cookie == nullptr && core != nullptr) {
    m_cookie = core->RegisterComponent(L"core_OrboChatRoom", static_cast<IOrboChatRoom*>(this));
  }
  if (!CLogFile::Instance().IsOpen()) {
    std::wstring path = DefaultLogPath();
    CLogFile::Instance().Open(path.c_str());
  }
  if (!m_started) {
    m_tasks.restart();
    m_work.reset(new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
        boost::asio::make_work_guard(m_tasks)));
    m_thread.Start([this]() { return AsioThread(); }, "chat-manager");
    m_started = true;
  }
  return 0;
}

bool CChatRoomMgr::AsioThread() {
  CHATLOG(kLogFile) << "CChatRoomMgr::AsioThread"
                    << " enter";
  boost::system::error_code ec;
  m_tasks.run(ec);
  CHATLOG(kLogFile) << "CChatRoomMgr::AsioThread"
                    << " leave";
  return true;
}

int CChatRoomMgr::Uninit() {
  LeaveChatRoom();
  if (m_started) {
    m_work.reset();
    m_tasks.stop();
    m_thread.Join();  // without the session lock: the thread's tasks take it
    m_started = false;
  }
  ReapRetired();
  // A host-name lookup cannot be interrupted; give one still running a
  // bounded time to finish before the plug-in may be unloaded.
  CTcpClient::WaitForLookups(5000);
  CHATLOG(kLogFile) << "CChatRoomMgr::Uninit"
                    << " end";
  return 0;
}

void CChatRoomMgr::SetTimings(const ChatTimings& timings) {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  m_timings = timings;
  m_backoff = CRetryBackoff(timings.retryFirstDelayMs, timings.retryMaxDelayMs);
}

bool CChatRoomMgr::EnterChatRoom(const EnterChatRoomInfo* info) {
  if (info == nullptr) return false;
  std::lock_guard<std::mutex> guard(m_sessionLock);
  m_target = *info;
  m_attempts.Reset();
  m_backoff.Reset();
  {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    m_lastFailReason = 0;
  }
  uint64_t generation = ++m_generation;
  boost::asio::post(m_tasks, [this, generation]() { TryEntryChatRoom(generation); });
  return true;
}

std::unique_ptr<CChatRoom> CChatRoomMgr::DetachSession() {
  // The session stops speaking to the listeners before it is left, so a
  // report racing the leave is void.
  {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    m_currentSerial = 0;
  }
  return std::move(m_session);
}

void CChatRoomMgr::Retire(std::unique_ptr<CChatRoom> session) {
  if (!session) return;
  if (session->OnDispatchThread()) {
    // A listener left from inside one of this session's events: its thread
    // cannot wait for itself.
    session->BeginLeave();
    {
      std::lock_guard<std::mutex> guard(m_sessionLock);
      m_retired.push_back(std::move(session));
    }
    boost::asio::post(m_tasks, [this]() { ReapRetired(); });
    return;
  }
  session->LeaveChatRoom();
  session.reset();
}

void CChatRoomMgr::ReapRetired() {
  std::vector<std::unique_ptr<CChatRoom>> retired;
  {
    std::lock_guard<std::mutex> guard(m_sessionLock);
    retired.swap(m_retired);
  }
  for (auto& session : retired) session->LeaveChatRoom();
}

bool CChatRoomMgr::LeaveChatRoom() {
  std::unique_ptr<CChatRoom> session;
  {
    std::lock_guard<std::mutex> guard(m_sessionLock);
    ++m_generation;  // voids any entry task or retry already queued
    {
      std::lock_guard<std::mutex> listeners(m_listenerLock);
      m_listeners.clear();
    }
    session = DetachSession();
  }
  const bool had = session != nullptr;
  Retire(std::move(session));
  // A listener already running elsewhere finishes before the leave returns.
  std::unique_lock<std::mutex> listeners(m_listenerLock);
  WaitForCalls(listeners, nullptr);
  return had;
}

bool CChatRoomMgr::IsStaleTask(uint64_t generation) {
  if (generation == m_generation.load()) return false;
  std::lock_guard<std::mutex> listeners(m_listenerLock);
  ++m_counters.staleTasksIgnored;
  return true;
}

void CChatRoomMgr::TryEntryChatRoom(uint64_t generation) {
  std::unique_ptr<CChatRoom> old;
  bool exhausted = false;
  {
    std::lock_guard<std::mutex> guard(m_sessionLock);
    if (IsStaleTask(generation)) return;
    CHATLOG(kLogFile) << "CChatRoomMgr::TryEntryChatRoom"
                      << "enter chatroom retrynum = " << m_attempts.Used();
    old = DetachSession();
    exhausted = !m_attempts.Next();
  }
  // The failed session is closed before anything else happens, and without
  // the session lock: its listeners may still be calling us.
  Retire(std::move(old));
  if (exhausted) {
    NotifyFailed(generation);
    return;
  }
  std::lock_guard<std::mutex> guard(m_sessionLock);
  // Left or replaced while the old session was being closed?
  if (IsStaleTask(generation)) return;
  uint64_t serial;
  {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    serial = ++m_nextSerial;
    m_currentSerial = serial;
    m_currentGeneration = generation;
    ++m_counters.sessionsStarted;
  }
  m_session.reset(new CChatRoom(
      [this, serial](MESSAGE_TYPE type, void* payload) {
        return HandleChatRoomMsg(serial, type, payload);
      },
      m_timings));
  m_session->Start(m_target);
}

void CChatRoomMgr::ScheduleRetry(uint64_t generation) {
  int waitMs;
  {
    std::lock_guard<std::mutex> guard(m_sessionLock);
    if (IsStaleTask(generation)) return;
    if (m_attempts.Exhausted()) {
      waitMs = 0;  // no attempt left: the failure is told at once
    } else {
      waitMs = m_backoff.Next();
      std::lock_guard<std::mutex> listeners(m_listenerLock);
      m_counters.retryWaitsMs.push_back(waitMs);
    }
  }
  if (waitMs <= 0) {
    TryEntryChatRoom(generation);
    return;
  }
  // A restarting server gets time to come back. A leave or a new request
  // voids the wait through the generation.
  auto timer =
      std::make_shared<boost::asio::steady_timer>(m_tasks, std::chrono::milliseconds(waitMs));
  timer->async_wait([this, timer, generation](const boost::system::error_code& ec) {
    if (!ec) TryEntryChatRoom(generation);
  });
}

bool CChatRoomMgr::HandleChatRoomMsg(uint64_t serial, MESSAGE_TYPE type, void* payload) {
  {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    if (serial != m_currentSerial) {
      // A session that is being replaced or left no longer speaks.
      ++m_counters.staleReportsIgnored;
      return false;
    }
    if (type == CHATROOM_FAILED) {
      m_lastFailReason = payload ? *static_cast<int*>(payload) : 0;
      uint64_t generation = m_currentGeneration;
      if (generation != m_generation.load()) {
        ++m_counters.staleReportsIgnored;
        return true;
      }
      boost::asio::post(m_tasks, [this, generation]() { ScheduleRetry(generation); });
      return true;
    }
  }
  CallListeners(serial, type, payload);
  return false;
}

void CChatRoomMgr::CallListeners(uint64_t serial, MESSAGE_TYPE type, void* payload) {
  std::vector<IChatRoomCallback*> snapshot;
  {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    snapshot = m_listeners;
  }
  const std::thread::id self = std::this_thread::get_id();
  for (IChatRoomCallback* listener : snapshot) {
    {
      std::lock_guard<std::mutex> guard(m_listenerLock);
      // Removed since the snapshot, or the session was left meanwhile.
      if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        continue;
      if (serial != 0 && serial != m_currentSerial) break;
      m_activeCalls.push_back(ActiveCall{listener, self});
    }
    try {
      listener->OnChatRoomMsg(type, payload);
    } catch (...) {
      // A listener's exception must not end the calling thread.
    }
    std::lock_guard<std::mutex> guard(m_listenerLock);
    for (auto it = m_activeCalls.begin(); it != m_activeCalls.end(); ++it) {
      if (it->listener == listener && it->thread == self) {
        m_activeCalls.erase(it);
        break;
      }
    }
    m_callsDone.notify_all();
  }
}

void CChatRoomMgr::WaitForCalls(std::unique_lock<std::mutex>& guard, IChatRoomCallback* listener) {
  const std::thread::id self = std::this_thread::get_id();
  m_callsDone.wait(guard, [&] {
    for (const ActiveCall& call : m_activeCalls) {
      // A call on this thread is the caller itself: it cannot be waited for.
      if (call.thread != self && (listener == nullptr || call.listener == listener)) return false;
    }
    return true;
  });
}

void CChatRoomMgr::NotifyFailed(uint64_t generation) {
  int reason;
  {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    if (generation != m_generation.load()) return;  // left meanwhile
    reason = m_lastFailReason;
    ++m_counters.failuresReported;
  }
  CallListeners(0, CHATROOM_FAILED, &reason);
}

bool CChatRoomMgr::SendMsg(MESSAGE_TYPE type, void* request) {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  if (!m_session || request == nullptr) return false;
  return m_session->SendMsg(type, request);
}

bool CChatRoomMgr::AddCallback(IChatRoomCallback* callback) {
  if (callback == nullptr) return false;
  std::lock_guard<std::mutex> guard(m_listenerLock);
  m_listeners.push_back(callback);
  return true;
}

bool CChatRoomMgr::RemoveCallback(IChatRoomCallback* callback) {
  std::unique_lock<std::mutex> guard(m_listenerLock);
  auto it = std::find(m_listeners.begin(), m_listeners.end(), callback);
  if (it != m_listeners.end()) m_listeners.erase(it);
  // Once this returns the listener may be freed: a call of it on another
  // thread finishes first. A call on this thread is the caller itself.
  if (callback != nullptr &&
      std::find(m_listeners.begin(), m_listeners.end(), callback) == m_listeners.end())
    WaitForCalls(guard, callback);
  return true;
}

CChatRoomMgr::Counters CChatRoomMgr::GetCounters() {
  std::lock_guard<std::mutex> guard(m_listenerLock);
  return m_counters;
}

CChatRoom::Counters CChatRoomMgr::GetSessionCounters() {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  return m_session ? m_session->GetCounters() : CChatRoom::Counters();
}
