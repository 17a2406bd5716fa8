#include "ChatRoom.h"

#include <algorithm>
#include <ctime>

#include "ChatText.h"
#include "LogFile.h"

namespace {
const char kLogFile[] = ".\\ChatRoom";

std::string WriteJson(const Json::Value& value) {
  // Members in ascending key order, no blanks, a line feed at the end: the
  // form the server has always been sent.
  Json::FastWriter writer;
  return writer.write(value);
}
}  // namespace

CChatRoom::CChatRoom(EventCallback callback, const ChatTimings& timings)
    : m_callback(std::move(callback)),
      m_timings(timings),
      m_work(boost::asio::make_work_guard(m_dispatch)) {}

CChatRoom::~CChatRoom() {
  LeaveChatRoom();
  CHATLOG(kLogFile) << "CChatRoom::~CChatRoom"
                    << " end";
}

bool CChatRoom::Start(const EnterChatRoomInfo& target) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_client || m_leaving) return false;
  m_host = target.host;
  m_port = target.port;
  m_token = target.token;
  m_rid = target.rid;
  m_uid = target.uid;
  m_client.reset(new CTcpClient([this](const uint8_t* f, uint32_t n) { return OnTcpData(f, n); },
                                m_timings.connectTimeoutMs));
  m_client->AsyncConnect(WideToAnsi(m_host), m_port, [this](bool ok) { return HandleConnect(ok); });
  return true;
}

bool CChatRoom::HandleConnect(bool connected) {
  std::string host = WideToAnsi(m_host);
  if (!connected) {
    CHATLOG(kLogFile) << "CChatRoom::HandleConnect"
                      << " 连接服务器失败，ip = " << host << " port = " << static_cast<int>(m_port);
    ReportFailure(FAIL_CONNECT);
    return true;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_leaving) return true;  // a leave has begun: start nothing
    m_dispatchThread.Start([this]() { return AsioThread(); }, "chat-dispatch");
    m_heartbeatThread.Start([this]() { return HeartbeatThread(); }, "chat-heartbeat");
  }
  CHATLOG(kLogFile) << "CChatRoom::HandleConnect"
                    << " 连接服务器成功，ip = " << host << " port = " << static_cast<int>(m_port);
  return true;
}

bool CChatRoom::AsioThread() {
  m_dispatchThreadId = std::this_thread::get_id();
  CHATLOG(kLogFile) << "CChatRoom::AsioThread"
                    << " enter";
  boost::system::error_code ec;
  size_t ran = m_dispatch.run(ec);
  CHATLOG(kLogFile) << "CChatRoom::AsioThread"
                    << " error_msg = " << ec.message() << " ret = " << static_cast<unsigned>(ran)
                    << " leave";
  return true;
}

bool CChatRoom::HeartbeatThread() {
  CHATLOG(kLogFile) << "CChatRoom::HeartbeatThread"
                    << " enter";
  SendOnlineMsg(Int64ToText(m_rid), WideToAnsi(m_token));  // a lost Enter shows as the time-out
  if (!WaitForAck(m_enterAcked, m_timings.enterTimeoutMs)) {
    CHATLOG(kLogFile) << "CChatRoom::HeartbeatThread"
                      << " 等待超时，登录聊天室失败";
    ReportFailure(FAIL_ENTER_TIMEOUT);
    return true;
  }
  int misses = 0;
  bool quit = m_quit.Wait(m_timings.heartbeatIntervalMs);
  while (!quit) {
    // Cleared before the send, so an answer to the previous heartbeat does
    // not count for this one.
    m_heartbeatAcked.Reset();
    if (!SendHeartbeat()) {
      CHATLOG(kLogFile) << "CChatRoom::HeartbeatThread"
                        << " 与服务器连接被断开";
      ReportFailure(FAIL_SEND_HEARTBEAT);
      break;
    }
    if (!WaitForAck(m_heartbeatAcked, m_timings.heartbeatAckTimeoutMs)) {
      CHATLOG(kLogFile) << "CChatRoom::HeartbeatThread"
                        << " 服务器未响应心跳消息";
      {
        std::lock_guard<std::mutex> guard(m_countersLock);
        ++m_counters.heartbeatMisses;
      }
      // The server drops a client after three unanswered heartbeats, so the
      // fourth miss in a row ends the session.
      if (++misses > m_timings.maxHeartbeatMisses) {
        CHATLOG(kLogFile) << "CChatRoom::HeartbeatThread"
                          << " 服务器累计3次未回应心跳消息,通知上层";
        ReportFailure(FAIL_HEARTBEAT_TIMEOUT);
        break;
      }
    } else {
      misses = 0;
    }
    quit = m_quit.Wait(m_timings.heartbeatIntervalMs);
  }
  CHATLOG(kLogFile) << "CChatRoom::HeartbeatThread"
                    << " leave";
  return true;
}

bool CChatRoom::WaitForAck(CManualEvent& acked, int timeoutMs) {
  for (;;) {
    uint64_t pausesBefore;
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      pausesBefore = m_pauseCount;
    }
    if (acked.Wait(timeoutMs)) return true;
    if (m_leaving.load()) return false;
    {
      // The answer may be waiting in the socket behind frames we have not
      // read yet: wait again rather than blame the server.
      std::lock_guard<std::mutex> guard(m_queueLock);
      if (!m_readPaused && m_pauseCount == pausesBefore) return false;
    }
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.ackWaitsExtended;
  }
}

void CChatRoom::ReportFailure(int reason) {
  // One report per session, and none once a leave has begun.
  if (m_leaving.load()) return;
  bool expected = false;
  if (!m_reported.compare_exchange_strong(expected, true)) return;
  int value = reason;
  m_callback(CHATROOM_FAILED, &value);
}

void CChatRoom::BeginLeave() {
  {
    // From here on no thread is started, no failure is reported and every
    // frame is dropped.
    std::lock_guard<std::mutex> guard(m_lock);
    m_leaving = true;
  }
  m_enterAcked.Set();
  m_heartbeatAcked.Set();
  m_quit.Set();
}

bool CChatRoom::LeaveChatRoom() {
  if (m_left) return true;
  CHATLOG(kLogFile) << "CChatRoom::LeaveChatRoom"
                    << " enter";
  BeginLeave();
  m_heartbeatThread.Join();
  // The client stays allocated until the dispatch thread, which may still
  // send a user-list request, has ended; once closed it refuses every send.
  if (m_client) m_client->Close();
  m_work.reset();
  m_dispatch.stop();
  m_dispatchThread.Join();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_client.reset();
  }
  m_entered = false;
  m_left = true;
  CHATLOG(kLogFile) << "CChatRoom::LeaveChatRoom"
                    << " leave";
  return true;
}

bool CChatRoom::SendMsg(MESSAGE_TYPE type, void* request) {
  if (request == nullptr) return false;
  switch (type) {
    case CHAT_MSG:
      return SendChatMsg(*static_cast<const ChatSendInfo*>(request));
    case USER_LIST:
      return SendUserList(*static_cast<const UserListRequest*>(request));
    case SIGNIN:
      return SendSignin(*static_cast<const SigninRequest*>(request));
    default:
      return false;
  }
}

bool CChatRoom::SendFrame(int msgtype, int action, const std::string& payload) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_client) return false;
  return m_client->Send(static_cast<int>(payload.size()), payload.data(),
                        chatframe::TypeWord(msgtype, action));
}

bool CChatRoom::SendOnlineMsg(const std::string& rid, const std::string& token) {
  // Written by hand in this member order. The values are JSON-escaped, so a
  // token cannot add members; ordinary tokens go out byte for byte.
  const std::string head = "{\"_method_\":\"Enter\",\"type\":\"0\",\"majorType\":\"0\",\"rid\":\"" +
                           JsonEscapeValue(rid) + "\",\"token\":\"";
  const std::string tail = "\",\"md5\":\"\"}";
  std::string msg = head + JsonEscapeValue(token) + tail;
  CHATLOG(kLogFile) << "CChatRoom::SendOnlineMsg"
                    << " msg = " << head << "***" << tail;
  return SendFrame(0, 0, msg);
}

bool CChatRoom::SendHeartbeat() {
  bool ok = SendFrame(0, 3, Int64ToText(static_cast<int64_t>(time(nullptr))));
  if (ok) {
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.heartbeatsSent;
  }
  return ok;
}

bool CChatRoom::SendUserList(const UserListRequest& request) {
  Json::Value v(Json::objectValue);
  v["pno"] = request.pno;
  v["rpp"] = request.rpp;
  return SendFrame(6, 0, WriteJson(v));
}

bool CChatRoom::SendChatMsg(const ChatSendInfo& info) {
  Json::Value v(Json::objectValue);
  v["ct"] = EscapeChatText(info.text);
  int action = 0;
  int msgtype = 2;
  switch (info.msgKind) {
    case 0:
      v["_method_"] = "SendPubMsg";
      break;
    case 1:
    case 2:
      action = info.msgKind;
      v["_method_"] = "SendPrvMsg";
      v["pub"] = info.msgKind == 1 ? "1" : "0";
      v["toMasterId"] = Int64ToText(info.toMasterId);
      v["toMasterNick"] = WideToUtf8(info.toMasterNick);
      break;
    default:
      msgtype = 0;  // a line without method
      break;
  }
  return SendFrame(msgtype, action, WriteJson(v));
}

bool CChatRoom::SendSignin(const SigninRequest& request) {
  Json::Value v(Json::objectValue);
  v["ip"] = WideToUtf8(request.ip);
  v["mid"] = Int64ToText(request.mid);
  v["rid"] = Int64ToText(request.rid);
  v["uid"] = Int64ToText(request.uid);
  return SendFrame(8, 0, WriteJson(v));
}

bool CChatRoom::OnTcpData(const uint8_t* frame, uint32_t length) {
  if (m_leaving.load()) return true;
  if (frame != nullptr && length >= 4) {
    const uint32_t typeWord = chatframe::ReadBE32(frame);
    if (chatframe::MsgType(typeWord) == 0 && chatframe::Action(typeWord) == 3) {
      // A heartbeat acknowledgement counts when it arrives, not when the
      // dispatch gets to it behind a slow listener.
      std::lock_guard<std::mutex> guard(m_countersLock);
      ++m_counters.heartbeatAcks;
      m_heartbeatAcked.Set();
      return true;
    }
  }
  // Every other frame is copied and handed to the dispatch thread.
  auto copy = std::make_shared<std::vector<uint8_t>>(frame, frame + length);
  uint64_t queued;
  bool paused = false;
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    queued = ++m_queued;
    const uint64_t bound = static_cast<uint64_t>(std::max(1, m_timings.dispatchQueueFrames));
    if (queued >= bound && !m_readPaused) {
      m_readPaused = true;
      ++m_pauseCount;
      paused = true;
      // Under the queue lock, so a resume cannot overtake it. The client
      // lives as long as its I/O thread, which runs this.
      if (m_client) m_client->PauseReading();
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_countersLock);
    if (queued > m_counters.framesQueuedMax) m_counters.framesQueuedMax = queued;
    if (paused) ++m_counters.readPauses;
  }
  boost::asio::post(m_dispatch, [this, copy]() {
    HandleRecvData(copy->data(), copy->size());
    FrameDone();
  });
  return true;
}

void CChatRoom::FrameDone() {
  std::lock_guard<std::mutex> guard(m_queueLock);
  if (m_queued > 0) --m_queued;
  const uint64_t bound = static_cast<uint64_t>(std::max(1, m_timings.dispatchQueueFrames));
  if (m_readPaused && m_queued <= bound / 2) {
    m_readPaused = false;
    // The dispatch thread ends before the client is released.
    if (m_client) m_client->ResumeReading();
  }
}

void CChatRoom::Give(MESSAGE_TYPE type, void* payload) {
  {
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.eventsGiven;
  }
  m_callback(type, payload);
}

CChatRoom::Counters CChatRoom::GetCounters() {
  std::lock_guard<std::mutex> guard(m_countersLock);
  return m_counters;
}

CTcpClient::Counters CChatRoom::GetTcpCounters() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_client ? m_client->GetCounters() : CTcpClient::Counters();
}
