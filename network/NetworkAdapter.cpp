/*
 * Carries network notices to the client through the message queue. Start subscribes, registers and
 * joins the queue before it starts the network object, so that notices raised during startup
 * already have a way out; Stop undoes these steps before it shuts the object down. In between, a
 * notice runs through its handler and push into the queue and returns through OnMsg, where the
 * request core may claim it ahead of the general event handlers. m_consumer gates the sending
 * side: while no queue is joined, notices are dropped.
 */
#include "NetworkAdapter.h"

#include <cstdio>
#include <cstdlib>

#include "IOrboReqCore.h"
#include "NetworkLog.h"
#include "TextConvert.h"
#include "util/FilePathUtil.h"

using IAPP_interface::INetwork;

std::string NetworkAdapter::BuildLogPath() {
  const std::wstring folder = Util::FilePathUtil::GetAppDataLogPath();
  const std::wstring name = Util::FilePathUtil::GetAppLogFileName();
  char* a = nullptr;
  char* b = nullptr;
  std::string path;
  // Both converted strings belong to this function and are freed below on the failure path too;
  // free accepts the null left by a conversion that did not run.
  if (lo_W2C(&a, folder.c_str()) > 0 && lo_W2C(&b, name.c_str()) > 0 && a && b) {
    char buffer[260] = {};
    // The format puts nothing between folder and name, so the folder must end with its own
    // separator: "C:\logs\" and "app" give "C:\logs\app(network).log".
    std::snprintf(buffer, sizeof buffer, "%s%s(network).log", a, b);
    path = buffer;
  }
  free(a);
  free(b);
  return path;
}

// Nothing is subscribed or registered until Start. A null core is allowed: Start then skips
// registration and the queue, and OnMsg returns at once.
NetworkAdapter::NetworkAdapter(IAPP_interface::IAppCore* core,
                               const boost::shared_ptr<INetwork>& network)
    : m_network(network), m_core(core) {
  if (!m_network) {
    const std::string logPath = BuildLogPath();
    m_network = IAPP_interface::NetworkFactory::createNetwork(logPath.c_str());
  }
}

NetworkAdapter::~NetworkAdapter() {
  // Stop needs m_network, so it runs before the reset. After an earlier Stop it repeats just the
  // unsubscribing and the Shutdown call, since the flag and the cookie guard the rest.
  Stop();
  m_network.reset();
}

void NetworkAdapter::bindDelegates(bool bind) {
  // Dereferenced without a test, so a caller must have checked m_network.
  INetwork& n = *m_network;
  if (bind) {
    // The logout delegate stands for all nine, which are added and removed together; this keeps a
    // second Start from subscribing twice. A new delegate has to go into both lists.
    if (!n.OnNotifyNetworkLogout.Contains(std::make_pair(this, &NetworkAdapter::OnNetworkLogout))) {
      n.OnNotifyNetworkLogout += std::make_pair(this, &NetworkAdapter::OnNetworkLogout);
      n.OnNotifyNetworkLoginStart += std::make_pair(this, &NetworkAdapter::OnNetworkLoginStart);
      n.OnNotifyNetworkLoginSucceed += std::make_pair(this, &NetworkAdapter::OnNetworkLoginSucceed);
      n.OnNotifyNetworkLoginFailed += std::make_pair(this, &NetworkAdapter::OnNetworkLoginFailed);
      n.OnNotifyNetworkBroken += std::make_pair(this, &NetworkAdapter::OnNetworkBroken);
      n.OnNotifyNetworkRecover += std::make_pair(this, &NetworkAdapter::OnNetworkRecover);
      n.OnNotifyNetworkAppRetryFailed +=
          std::make_pair(this, &NetworkAdapter::OnNetworkAppRetryFailed);
      n.OnNotifyNetworkExiting += std::make_pair(this, &NetworkAdapter::OnNetworkExiting);
      n.OnNotifyNetworkExited += std::make_pair(this, &NetworkAdapter::OnNetworkExited);
    }
    return;
  }
  n.OnNotifyNetworkLogout -= std::make_pair(this, &NetworkAdapter::OnNetworkLogout);
  n.OnNotifyNetworkLoginStart -= std::make_pair(this, &NetworkAdapter::OnNetworkLoginStart);
  n.OnNotifyNetworkLoginSucceed -= std::make_pair(this, &NetworkAdapter::OnNetworkLoginSucceed);
  n.OnNotifyNetworkLoginFailed -= std::make_pair(this, &NetworkAdapter::OnNetworkLoginFailed);
  n.OnNotifyNetworkBroken -= std::make_pair(this, &NetworkAdapter::OnNetworkBroken);
  n.OnNotifyNetworkRecover -= std::make_pair(this, &NetworkAdapter::OnNetworkRecover);
  n.OnNotifyNetworkAppRetryFailed -= std::make_pair(this, &NetworkAdapter::OnNetworkAppRetryFailed);
  n.OnNotifyNetworkExiting -= std::make_pair(this, &NetworkAdapter::OnNetworkExiting);
  n.OnNotifyNetworkExited -= std::make_pair(this, &NetworkAdapter::OnNetworkExited);
}

int NetworkAdapter::Start() {
  if (m_network) {
    bindDelegates(true);
    if (m_core != nullptr) {
      if (m_cookie == nullptr)
        m_cookie =
            m_core->RegisterComponent(L"core_network", static_cast<INetwork*>(m_network.get()));
      void* queue = nullptr;
      // When the queue is not available yet, m_consumer stays false and a later Start tries again.
      if (!m_consumer && m_core->QueryComponent(L"core_msgqueue", &queue) == 0 &&
          queue != nullptr) {
        m_queue.SetMsgQueuePtr(static_cast<IAPP_msgqueue::IMsgQueue*>(queue));
        m_queue.Query()->AddCallBack(this);
        m_consumer = true;
      }
    }
    m_network->Startup();
  }
  return 0;
}

void NetworkAdapter::Stop() {
  if (!m_network) return;
  bindDelegates(false);
  if (m_consumer && m_queue.Query() != nullptr) {
    // Nothing may reach this adapter once it is gone.
    m_queue.Query()->RemoveCallBack(this);
    m_consumer = false;
  }
  // Withdrawn from the core before Shutdown, so that a lookup no longer finds an object that is
  // going down.
  if (m_core != nullptr && m_cookie != nullptr) {
    m_core->UnregisterComponent(m_cookie);
    m_cookie = nullptr;
  }
  m_network->Shutdown();
}

void NetworkAdapter::OnMsg(const IAPP_msgqueue::TMSGDATA* msg) {
  if (msg == nullptr || m_core == nullptr) return;
  // Looked up on each message until it is found, because the request core may be registered later
  // than this adapter; after that the pointer is kept.
  if (m_reqCore == nullptr) {
    void* p = nullptr;
    if (m_core->QueryComponent(L"orbo_reqcore", &p) == 0) m_reqCore = static_cast<IOrboReqCore*>(p);
  }
  // Both receivers read the same copied fields, whatever becomes of the caller's record meanwhile.
  // The copy is shallow: p1 to p4 still point where they did.
  const IAPP_msgqueue::TMSGDATA copy = *msg;
  if (m_reqCore != nullptr && m_reqCore->HandleMsg(&copy)) return;
  m_core->SendEvent(copy.id, copy.p1, copy.p2, copy.p3, copy.p4, copy.levelRange);
}

void NetworkAdapter::push(unsigned long id, uintptr_t p1, uintptr_t p2, uintptr_t p3,
                          unsigned long levelRange) {
  // The values travel as plain numbers in the pointer slots, so a receiver must cast them back and
  // not dereference them.
  IAPP_msgqueue::IMsgQueue* queue = m_consumer ? m_queue.Query() : nullptr;
  if (queue == nullptr) return;
  // A refused push (queue stopped) is ignored.
  queue->Push(id, reinterpret_cast<void*>(p1), reinterpret_cast<void*>(p2),
              reinterpret_cast<void*>(p3), nullptr, nullptr, nullptr, levelRange);
}

int NetworkAdapter::OnNetworkLogout(void*) {
  // Tested here as well as in push, because RemoveAll needs the queue itself.
  IAPP_msgqueue::IMsgQueue* queue = m_consumer ? m_queue.Query() : nullptr;
  if (queue == nullptr) return 0;
  // Results of the old login reach the handlers before they see the logout.
  queue->RemoveAll(true);
  push(IAPP_interface::E_EVENT_HCODE_LOGOUT, 0, 0, 0, IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  // This login failure carries 0 as code and kind, unlike the one from OnNetworkLoginFailed.
  push(IAPP_interface::E_EVENT_HCODE_LOGIN, E_LOGCODE_PARAM0_LOGINFAILED, 0, 0,
       IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkLoginStart(void*) {
  push(IAPP_interface::E_EVENT_HCODE_LOGIN, E_LOGCODE_PARAM0_LOGINSTART, 0, 0,
       IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkLoginSucceed(void*) {
  push(IAPP_interface::E_EVENT_HCODE_LOGIN, E_LOGCODE_PARAM0_LOGINSUCCEED, 0, 0,
       IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkLoginFailed(void* word, std::string) {
  // The pointer argument is itself the packed value. The code goes out as p2 and the kind as p3;
  // the text is not forwarded.
  const IAPP_interface::LoginFailureWord w = IAPP_interface::LoginFailureWordFromPtr(word);
  push(IAPP_interface::E_EVENT_HCODE_LOGIN, E_LOGCODE_PARAM0_LOGINFAILED,
       IAPP_interface::LoginFailureCode(w), IAPP_interface::LoginFailureKind(w),
       IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkBroken(void*) {
  push(IAPP_interface::E_EVENT_HCODE_SYSTEM, E_SYSEVENT_PARAM0_NETLOST, 0, 0,
       IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkRecover(void*) {
  push(IAPP_interface::E_EVENT_HCODE_SYSTEM, E_SYSEVENT_PARAM0_NETRECOVER, 0, 0,
       IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkAppRetryFailed(void*) {
  push(IAPP_interface::E_EVENT_HCODE_LOGIN, E_LOGCODE_PARAM0_RETRYFAILED, 0, 0,
       IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkExiting(void*) {
  push(IAPP_interface::E_EVENT_HCODE_PRE_EXIT, 0, 0, 0, IAPP_interface::EVENT_RANGE_UP_TO_FOUR);
  return 0;
}

int NetworkAdapter::OnNetworkExited(void*) {
  // Pushed before Stop, since a stopped queue refuses new records.
  push(IAPP_interface::E_EVENT_HCODE_EXIT, 0, 0, 0, IAPP_interface::EVENT_RANGE_ALL);
  IAPP_msgqueue::IMsgQueue* queue = m_consumer ? m_queue.Query() : nullptr;
  if (queue != nullptr) queue->Stop();
  return 0;
}
