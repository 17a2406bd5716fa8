/*
 * Takes the host's calls, stores the login data and hands each request to the network controller;
 * the response handler later reads that data back when the login step runs. The return value of a
 * login call therefore tells only whether the request was accepted, and the outcome arrives
 * through notifications. The object owns the controller, the login object and the handler, which
 * are connected by raw pointers, so order matters: the login client starts last and stops first.
 */
#include "OrboNetwork.h"

#include <cstdlib>

#include "NetworkLog.h"
#include "TextConvert.h"

namespace {

// Lets the callers pass null for a text, since building a std::string from a null pointer is
// undefined.
const char* Text(const char* p) { return p ? p : ""; }

}  // namespace

COrboNetwork::COrboNetwork(const char* logPath,
                           const boost::shared_ptr<orbocast::IOrbocast>& orbocast) {
  if (logPath != nullptr) {
    std::wstring wide;
    wchar_t* converted = nullptr;
    if (lo_C2W(&converted, logPath) > 0 && converted != nullptr) wide = converted;
    free(converted);
    Util::Log::initialize(136, 4, "Orbocast", wide);
  }
  m_controller = std::make_shared<NetworkController>();
  m_login = std::make_shared<COrboLogin>(orbocast);
  m_respHandler = std::make_shared<NetworkRespHandler>(this);
  // These four subscriptions last from construction to destruction, while the handler's controller
  // notices are bound only between Startup and Shutdown.
  m_login->OnLoginResult +=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateLoginResult);
  m_login->OnTokenResult +=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateVerifyToken);
  m_login->OnMyInfoResult +=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateMyInfo);
  m_login->OnLogoutResult +=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateLogout);
}

COrboNetwork::~COrboNetwork() {
  // Threads and the server API client stop before anything they report into
  // is released.
  Shutdown();
  m_login->OnLoginResult -=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateLoginResult);
  m_login->OnTokenResult -=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateVerifyToken);
  m_login->OnMyInfoResult -=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateMyInfo);
  m_login->OnLogoutResult -=
      std::make_pair(m_respHandler.get(), &NetworkRespHandler::onDelegateLogout);
  m_controller.reset();
  m_login.reset();
  m_respHandler.reset();
}

int COrboNetwork::Startup() {
  NETLOG(7) << "Enter COrboNetwork::Startup";
  if (!m_started) {
    // The handler subscribes before the login client starts, so an early reply finds its path to
    // the controller in place. A second call changes nothing.
    m_controller->startDetection();
    m_respHandler->initialize();
    m_login->initialize();
    m_started = true;
  }
  NETLOG(7) << "Exit COrboNetwork::Startup";
  return 0;
}

int COrboNetwork::Shutdown() {
  NETLOG(7) << "Enter COrboNetwork::Shutdown";
  if (m_started) {
    // Stopping the login client first keeps its replies from queuing events on a controller that
    // is shutting down.
    m_login->unInitialize();
    m_respHandler->unInitialize();
    m_controller->shutdown();
    m_started = false;
  }
  NETLOG(7) << "Exit COrboNetwork::Shutdown";
  return 0;
}

int COrboNetwork::CallUpdate() {
  if (!m_controller) {
    NETLOG(3) << "COrboNetwork::CallUpdate"
              << "| Network controller is null!";
    return 0;
  }
  m_controller->process();
  return 0;
}

int COrboNetwork::Login(const char* account, const char* password, void*) {
  m_account = Text(account);
  m_password = Text(password);
  m_sid.clear();
  // The stored account and password are already replaced when this returns -1; the login type
  // stays as it was.
  if (m_account.empty() || m_password.empty()) {
    NETLOG(3) << "COrboNetwork::Login"
              << " | Login failed, username null or password null";
    return -1;
  }
  NETLOG(7) << "COrboNetwork::Login"
            << " | Account: " << m_account;
  // Set before OnLoginApp, since onNetworkDoLogin picks the request by this type.
  m_loginType = en_LoginAccount;
  m_controller->OnLoginApp();
  return 0;
}

int COrboNetwork::LoginByCode(const char* account, const char* password, const char* code,
                              const char* sid, void*) {
  m_account = Text(account);
  m_password = Text(password);
  m_code = Text(code);
  m_sid = Text(sid);
  // A null code is refused but an empty one passes, and sid may be null.
  if (code == nullptr || m_account.empty() || m_password.empty()) {
    NETLOG(3) << "COrboNetwork::LoginByCode"
              << " | Login failed, code is null, username null or password null";
    return -1;
  }
  // The session id itself never reaches the log.
  NETLOG(7) << "COrboNetwork::LoginByCode"
            << " | sid given: " << !m_sid.empty();
  m_loginType = en_LoginAccountCode;
  m_controller->OnLoginApp();
  return 0;
}

int COrboNetwork::LoginByToken(const char* token, const char* channelId, void*) {
  // An empty token is accepted here with 0; onNetworkDoLogin refuses it later with -1.
  m_ppinf = Text(token);
  m_strChannelNo = Text(channelId);
  if (!m_login) {
    NETLOG(3) << "COrboNetwork::LoginByToken"
              << " | m_OrboLoginPtr is null.";
    return -1;
  }
  NETLOG(7) << "COrboNetwork::LoginByToken"
            << ", m_strChannelNo:" << m_strChannelNo;
  m_loginType = en_LoginToken;
  m_controller->OnLoginApp();
  return 0;
}

int COrboNetwork::CancelLogin() {
  if (m_controller) m_controller->OnCancelLoginApp();
  return 0;
}

int COrboNetwork::Logout() {
  if (!m_controller) {
    NETLOG(3) << "COrboNetwork::Logout"
              << "| Network controller is null!";
    return 0;
  }
  m_controller->OnLogoutApp();
  return 0;
}

int COrboNetwork::ReservedCommand(void*, void*, void*) { return -1; }

int COrboNetwork::ReservedQuery() { return 0; }

void COrboNetwork::Exit() {
  if (m_controller) m_controller->OnExitApp();
}

const char* COrboNetwork::GetSid() {
  if (!m_login) return nullptr;
  // The heartbeat thread asks too: each thread gets its own copy, taken
  // under the login object's lock.
  thread_local std::string copy;
  // This is the usid of the verify reply, not the sid given to LoginByCode. It is empty after a
  // logout, and the pointer holds until the same thread calls again.
  copy = m_login->getUserId();
  return copy.c_str();
}

void COrboNetwork::GetTokenInfo(std::string& token, std::string& gatewayId) {
  // Without a login object both outputs keep their old contents.
  if (m_login) m_login->getTokenInfo(token, gatewayId);
}

boost::shared_ptr<IAPP_interface::INetwork> IAPP_interface::NetworkFactory::createNetwork(
    const char* logPath) {
  // A null path becomes an empty one, so the constructor initialises the log in either case.
  return boost::shared_ptr<INetwork>(
      new COrboNetwork(logPath ? logPath : "", orbocast::OrboFactory::getOrbocast()));
}
