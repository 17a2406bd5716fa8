// One attempt to be in a room's chat: connect, Enter, heartbeats, dispatch of
// received frames on its own thread, the user's sends, and one failure report.
// It never retries by itself; the manager replaces a failed session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <json/json.h>

#include "IOrboChatRoom.h"
#include "TcpClient.h"
#include "WorkerThread.h"

// The chat timings and bounds. Tests shorten them; the product uses the
// defaults.
struct ChatTimings {
  int enterTimeoutMs = 5000;          // Enter sent, acknowledgement awaited
  int heartbeatIntervalMs = 10000;    // quiet time before each heartbeat
  int heartbeatAckTimeoutMs = 10000;  // heartbeat sent, acknowledgement awaited
  int connectTimeoutMs = 20000;       // resolution plus TCP connect
  int maxHeartbeatMisses = 3;         // the miss after this many ends the session
  // Received frames waiting for dispatch; at this many reading pauses until
  // half of them are done, so a slow listener holds the server back over TCP
  // instead of growing memory.
  int dispatchQueueFrames = 256;
  int retryFirstDelayMs = 1000;  // wait before the second session of an entry request
  int retryMaxDelayMs = 2000;    // the wait doubles up to this
};

class CChatRoom {
 public:
  typedef std::function<bool(MESSAGE_TYPE, void*)> EventCallback;

  struct Counters {
    uint64_t heartbeatsSent = 0;
    uint64_t heartbeatAcks = 0;
    uint64_t heartbeatMisses = 0;
    uint64_t framesDispatched = 0;
    uint64_t framesDropped = 0;
    uint64_t eventsGiven = 0;
    uint64_t framesQueuedMax = 0;   // most frames ever waiting for dispatch
    uint64_t readPauses = 0;        // times the queue filled and reading paused
    uint64_t ackWaitsExtended = 0;  // acknowledgement waits not charged: our own pause held them
  };

  explicit CChatRoom(EventCallback callback, const ChatTimings& timings = ChatTimings());
  ~CChatRoom();
  CChatRoom(const CChatRoom&) = delete;
  CChatRoom& operator=(const CChatRoom&) = delete;

  bool Start(const EnterChatRoomInfo& target);
  bool LeaveChatRoom();
  bool SendMsg(MESSAGE_TYPE type, void* request);

  bool SendOnlineMsg(const std::string& rid, const std::string& token);
  bool SendHeartbeat();
  bool SendUserList(const UserListRequest& request);
  bool SendChatMsg(const ChatSendInfo& info);
  bool SendSignin(const SigninRequest& request);

  // The TCP client's callbacks.
  bool OnTcpData(const uint8_t* frame, uint32_t length);
  bool HandleConnect(bool connected);

  // Decodes and dispatches one frame (type word and payload) on the calling
  // thread. The dispatch thread runs it for every received frame; tests and
  // the fuzzer call it directly on a session that was never started.
  void HandleRecvData(const uint8_t* frame, size_t length);

  // True on the session's dispatch thread, where its listeners run.
  bool OnDispatchThread() const { return m_dispatchThreadId.load() == std::this_thread::get_id(); }
  // Stops every event and failure report and wakes the session's threads,
  // without waiting for them: for a leave asked on the dispatch thread,
  // which LeaveChatRoom on another thread then completes.
  void BeginLeave();

  bool Entered() const { return m_entered.load(); }
  void SetEnteredForTest(bool entered) { m_entered = entered; }
  void SetUidForTest(int64_t uid) { m_uid = uid; }
  Counters GetCounters();
  // The connection's counters; zero before the connect.
  CTcpClient::Counters GetTcpCounters();

 private:
  bool HeartbeatThread();
  bool AsioThread();
  void ReportFailure(int reason);
  bool SendFrame(int msgtype, int action, const std::string& payload);
  void Give(MESSAGE_TYPE type, void* payload);
  // One received frame dispatched: lets reading go on once the queue has
  // drained to half its bound.
  void FrameDone();
  // Waits for an acknowledgement; time during which our own paused reading
  // may have held it back is not charged.
  bool WaitForAck(CManualEvent& acked, int timeoutMs);

  // Receive handlers (ChatRoomRecv.cpp) and parsers (ChatRoomParsers.cpp).
  void RecvErrorMsg(const Json::Value& envelope);
  void RecvOnlineMsg(int action, const Json::Value& element);
  void RecvSystemMsg(int action, const Json::Value& element);
  void RecvChatMsg(const Json::Value& element);
  void RecvUserOperateMsg(const Json::Value& element);
  void RecvUserListMsg(int action, const Json::Value& element);
  void RecvSigninMsg(int action, const Json::Value& element);
  void RecvUserCountMsg(const Json::Value& element, int action);

  bool ParseCt(const Json::Value& element, const char* parser, const char* emptyText,
               Json::Value& ct, bool logParseFailure = false);
  void RecvPresentMsg(const Json::Value& element);
  void RecvRoomNoticeMsg(const Json::Value& element);
  void RecvTurnPublicChatMsg(const Json::Value& element);
  void RecvRunwayMsg(const Json::Value& element);
  void RecvRoomAdminMsg(const Json::Value& element);
  void RecvLiveStartMsg(const Json::Value& element);
  void RecvLiveStopMsg(const Json::Value& element);
  void RecvMoveViewerMsg(const Json::Value& element);
  void RecvUpgradeMsg(const Json::Value& element);
  void RecvNoticeMsg(const Json::Value& element);
  void RecvTurnMicMsg(const Json::Value& element);
  void RecvBroadcastMsg(const Json::Value& element);
  void RecvOfflineVideoMsg(const Json::Value& element);
  void RecvUserRenameMsg(const Json::Value& element);
  void RecvBlockIpMsg(const Json::Value& element);
  void RecvRankingListMsg(const Json::Value& element);
  void RecvAttentionUpdateMsg(const Json::Value& element);
  void RecvLuckyPresentMsg(const Json::Value& element);
  void RecvLuckyPresentWinMsg(const Json::Value& element);
  void RecvFireworksMsg(const Json::Value& element);
  void RecvLuckyDrawMsg(const Json::Value& element);
  void RecvMasterExpMsg(const Json::Value& element);
  void RecvLuckyDrawResultMsg(const Json::Value& element);
  void RecvSigninUpdateUserCountMsg(const Json::Value& element);
  void RecvSigninStatusMsg(const Json::Value& element);
  void RecvSigninAwardGiveMsg(const Json::Value& element);
  void RecvMyGiftsNumberMsg(const Json::Value& element);
  void RecvGradRedPacketMsg(const Json::Value& element);
  void RecvRedPacketResultMsg(const Json::Value& element);
  void RecvOpenTreasureBoxMsg(const Json::Value& element);
  void RecvOpenTreasureBoxLuckyMsg(const Json::Value& element);
  void RecvUserMedalUpdateMsg(const Json::Value& element);
  void RecvGainMedalMsg(const Json::Value& element);
  void RecvMyGiftsAddMsg(const Json::Value& element);

  EventCallback m_callback;
  ChatTimings m_timings;

  boost::asio::io_context m_dispatch;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  CWorkerThread m_dispatchThread;
  CWorkerThread m_heartbeatThread;
  std::unique_ptr<CTcpClient> m_client;

  CManualEvent m_enterAcked;
  CManualEvent m_heartbeatAcked;
  CManualEvent m_quit;

  std::wstring m_host;
  uint16_t m_port = 0;
  std::wstring m_token;
  int64_t m_rid = 0;
  std::atomic<int64_t> m_uid{0};

  std::atomic<bool> m_entered{false};
  std::atomic<bool> m_leaving{false};
  std::atomic<bool> m_reported{false};
  bool m_left = false;

  // Serialises the senders with each other and with thread start-up, so a
  // leave that has begun keeps HandleConnect from starting threads.
  std::mutex m_lock;

  std::mutex m_countersLock;
  Counters m_counters;

  // The queue between reading and dispatch. Taken before the TCP client's
  // lock, never after it.
  std::mutex m_queueLock;
  uint64_t m_queued = 0;
  bool m_readPaused = false;
  uint64_t m_pauseCount = 0;
  std::atomic<std::thread::id> m_dispatchThreadId{};

  // Dispatch thread only: the inflate buffer, reused.
  std::vector<uint8_t> m_inflateBuffer;
};
