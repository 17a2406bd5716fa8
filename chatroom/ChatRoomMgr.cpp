#include "ChatRoomMgr.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "ChatText.h"
#include "LogFile.h"

#ifdef ZAVO_CHAT_HAVE_SHELL_FOLDERS
#include <windows.h>
#endif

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
#ifdef ZAVO_CHAT_HAVE_SHELL_FOLDERS
  wchar_t buf[MAX_PATH] = {0};
  if (SHGetSpecialFolderPathW(nullptr, buf, CSIDL_LOCAL_APPDATA, TRUE)) folder = buf;
#endif
  if (folder.empty()) {
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    if (xdg && *xdg) folder = Utf8ToWide(xdg);
    else if (home && *home) folder = Utf8ToWide(std::string(home) + "/.local/share");
    else folder = L"/tmp";
  }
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
  CHATLOG(kLogFile) << "CChatRoomMgr::AsioThread" << " enter";
  boost::system::error_code ec;
  m_tasks.run(ec);
  CHATLOG(kLogFile) << "CChatRoomMgr::AsioThread" << " leave";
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
  // A host-name lookup cannot be interrupted; give one still running a
  // bounded time to finish before the plug-in may be unloaded.
  CTcpClient::WaitForLookups(5000);
  CHATLOG(kLogFile) << "CChatRoomMgr::Uninit" << " end";
  return 0;
}

void CChatRoomMgr::SetTimings(const ChatTimings& timings) {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  m_timings = timings;
}

bool CChatRoomMgr::EnterChatRoom(const EnterChatRoomInfo* info) {
  if (info == nullptr) return false;
  std::lock_guard<std::mutex> guard(m_sessionLock);
  m_target = *info;
  m_attempts.Reset();
  {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    m_lastFailReason = 0;
  }
  uint64_t generation = ++m_generation;
  boost::asio::post(m_tasks, [this, generation]() { TryEntryChatRoom(generation); });
  return true;
}

void CChatRoomMgr::DropSession() {
  // Called with the session lock held. The session stops speaking to the
  // listeners before it is left, so a report racing the leave is void.
  {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    m_currentSerial = 0;
  }
  if (m_session) {
    m_session->LeaveChatRoom();
    m_session.reset();
  }
}

bool CChatRoomMgr::LeaveChatRoom() {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  ++m_generation;  // voids any entry task already queued
  {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    m_listeners.clear();
    m_currentSerial = 0;
  }
  if (!m_session) return false;
  m_session->LeaveChatRoom();
  m_session.reset();
  return true;
}

void CChatRoomMgr::TryEntryChatRoom(uint64_t generation) {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  if (generation != m_generation.load()) {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    ++m_counters.staleTasksIgnored;
    return;
  }
  CHATLOG(kLogFile) << "CChatRoomMgr::TryEntryChatRoom" << "enter chatroom retrynum = "
                    << m_attempts.Used();
  if (!m_attempts.Next()) {
    // The failed session is closed before the listeners hear of the failure.
    DropSession();
    NotifyFailed();
    return;
  }
  DropSession();
  uint64_t serial;
  {
    std::lock_guard<std::mutex> listeners(m_listenerLock);
    serial = ++m_nextSerial;
    m_currentSerial = serial;
    m_currentGeneration = generation;
    ++m_counters.sessionsStarted;
  }
  m_session.reset(new CChatRoom(
      [this, serial](MESSAGE_TYPE type, void* payload) { return HandleChatRoomMsg(serial, type, payload); },
      m_timings));
  m_session->Start(m_target);
}

bool CChatRoomMgr::HandleChatRoomMsg(uint64_t serial, MESSAGE_TYPE type, void* payload) {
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
    boost::asio::post(m_tasks, [this, generation]() { TryEntryChatRoom(generation); });
    return true;
  }
  for (IChatRoomCallback* listener : m_listeners) {
    try {
      listener->OnChatRoomMsg(type, payload);
    } catch (...) {
      // A listener's exception must not end the dispatch thread.
    }
  }
  return false;
}

void CChatRoomMgr::NotifyFailed() {
  std::lock_guard<std::mutex> guard(m_listenerLock);
  int reason = m_lastFailReason;
  ++m_counters.failuresReported;
  for (IChatRoomCallback* listener : m_listeners) {
    try {
      listener->OnChatRoomMsg(CHATROOM_FAILED, &reason);
    } catch (...) {
    }
  }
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
  std::lock_guard<std::mutex> guard(m_listenerLock);
  auto it = std::find(m_listeners.begin(), m_listeners.end(), callback);
  if (it != m_listeners.end()) m_listeners.erase(it);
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
