/*
 * Links the login object, the network controller and COrboNetwork. Controller notices enter
 * through the onNetwork methods, which call the login object or pass the notice on to the owner.
 * The login object's results enter through the onDelegate methods, which queue events on the
 * controller rather than call the owner's notifications; a failure travels as a LoginFailedInfo
 * record and returns through onNetworkLoginFailed. The logged-in flag and the count of exit
 * notices tie login, logout and exit together. Subscribing and unsubscribing both need the owner's
 * controller to exist.
 */
#include "NetworkRespHandler.h"

#include "NetworkLog.h"
#include "OrboNetwork.h"

namespace {

// Keeps the low 32 bits and reads them as signed: 4294967697 (2^32 + 401) gives 401, and
// 4294967295 gives -1.
int Low32(int64_t value) { return static_cast<int>(static_cast<uint32_t>(value & 0xFFFFFFFF)); }

orbocast::ParsingObject* AsReply(void* reply) {
  return static_cast<orbocast::ParsingObject*>(reply);
}

}  // namespace

NetworkRespHandler::NetworkRespHandler(COrboNetwork* owner) : m_owner(owner) {}

NetworkRespHandler::~NetworkRespHandler() {}

// The subscriptions hold a raw pointer to this object, so unInitialize has to run before the
// handler is destroyed.
void NetworkRespHandler::initialize() {
  NetworkController* c = m_owner ? m_owner->controller() : nullptr;
  if (c == nullptr) {
    NETLOG(3) << "NetworkRespHandler::initialize"
              << "point information == NULL";
    return;
  }
  c->OnDoLogin += std::make_pair(this, &NetworkRespHandler::onNetworkDoLogin);
  c->OnDoLogout += std::make_pair(this, &NetworkRespHandler::onNetworkDoLogout);
  c->OnDoGetMyInfo += std::make_pair(this, &NetworkRespHandler::onNetworkDoGetMyInfo);
  c->OnLoginStart += std::make_pair(this, &NetworkRespHandler::onNetworkLoginStart);
  c->OnLoginSucceed += std::make_pair(this, &NetworkRespHandler::onNetworkLoginSucceed);
  c->OnLoginFailed += std::make_pair(this, &NetworkRespHandler::onNetworkLoginFailed);
  c->OnBroken += std::make_pair(this, &NetworkRespHandler::onNetworkBroken);
  c->OnRecover += std::make_pair(this, &NetworkRespHandler::onNetworkRecover);
  c->OnAppRetryFailed += std::make_pair(this, &NetworkRespHandler::onNetworkAppRetryFailed);
  c->OnExiting += std::make_pair(this, &NetworkRespHandler::onNetworkExiting);
  c->OnExited += std::make_pair(this, &NetworkRespHandler::onNetworkExited);
}

void NetworkRespHandler::unInitialize() {
  NetworkController* c = m_owner ? m_owner->controller() : nullptr;
  if (c == nullptr) {
    NETLOG(3) << "NetworkRespHandler::unInitialize"
              << "point information == NULL";
    return;
  }
  // Removal names the same object and method pairs as initialize, so a notice added there needs
  // its line here too.
  c->OnDoLogin -= std::make_pair(this, &NetworkRespHandler::onNetworkDoLogin);
  c->OnDoLogout -= std::make_pair(this, &NetworkRespHandler::onNetworkDoLogout);
  c->OnDoGetMyInfo -= std::make_pair(this, &NetworkRespHandler::onNetworkDoGetMyInfo);
  c->OnLoginStart -= std::make_pair(this, &NetworkRespHandler::onNetworkLoginStart);
  c->OnLoginSucceed -= std::make_pair(this, &NetworkRespHandler::onNetworkLoginSucceed);
  c->OnLoginFailed -= std::make_pair(this, &NetworkRespHandler::onNetworkLoginFailed);
  c->OnBroken -= std::make_pair(this, &NetworkRespHandler::onNetworkBroken);
  c->OnRecover -= std::make_pair(this, &NetworkRespHandler::onNetworkRecover);
  c->OnAppRetryFailed -= std::make_pair(this, &NetworkRespHandler::onNetworkAppRetryFailed);
  c->OnExiting -= std::make_pair(this, &NetworkRespHandler::onNetworkExiting);
  c->OnExited -= std::make_pair(this, &NetworkRespHandler::onNetworkExited);
}

// ---- login results -------------------------------------------------------------

void NetworkRespHandler::reportFailure(int a, int b, void* replyPtr, const char* textKey,
                                       const char* codeKey) {
  // The pair (a, b) is the fallback and stands when there is no reply or no text under textKey.
  // With a text, the kind becomes 3 and the server's code replaces b. For example (0, -1) with msg
  // "wrong password" and status 0 ends as kind 3, code 0, while (1, -1) with an empty msg stays
  // kind 1, code -1.
  orbocast::ParsingObject* reply = AsReply(replyPtr);
  LoginFailedInfo* info = new LoginFailedInfo();
  info->kind = a;
  info->code = b;
  if (reply != nullptr) {
    NETLOG(3) << "auth failed " << a << " code: " << b << " [" << ReplyTextForLog(reply) << "]";
    const std::string text = reply->getSubStringByKey(textKey);
    if (!text.empty()) {
      info->code = Low32(reply->getSubNumbericByKey(codeKey));
      info->kind = 3;
      info->text = text;
    }
  } else {
    NETLOG(3) << "unexpected auth failed " << a << " code: " << b;
  }
  NetworkController* c = m_owner ? m_owner->controller() : nullptr;
  // The queued event takes over the record; with no controller to take it, it has to be deleted
  // here.
  if (c)
    c->enqueueEvent(EVT_LOGIN_OPTION_FAILED, info);
  else
    delete info;
}

void NetworkRespHandler::onDelegateLoginResult(int a, int b, void* reply) {
  NetworkController* c = m_owner ? m_owner->controller() : nullptr;
  if (a == 0 && b == 0) {
    if (c) c->enqueueEvent(EVT_APP_AUTHDONE);
    return;
  }
  reportFailure(a, b, reply, "info", "code");
}

// Bound to OnTokenResult, which COrboLogin raises when the get-token step fails. A successful step
// goes straight on to verifyToken, so the success pair (0, 0) queues no event here. This step's
// reply keeps its text in msg and its code in status.
void NetworkRespHandler::onDelegateVerifyToken(int a, int b, void* reply) {
  if (a == 0 && b == 0) {
    NETLOG(7) << "NetworkRespHandler::onDelegateVerifyToken"
              << " | 二次Token验证!";
    return;
  }
  reportFailure(a, b, reply, "msg", "status");
}

void NetworkRespHandler::onDelegateMyInfo(int a, int b, void* replyPtr) {
  NetworkController* c = m_owner ? m_owner->controller() : nullptr;
  if (a == 0 && b == 0) {
    if (c) c->enqueueEvent(EVT_APIREADY_DONE);
    return;
  }
  orbocast::ParsingObject* reply = AsReply(replyPtr);
  LoginFailedInfo* info = new LoginFailedInfo();
  if (reply != nullptr) {
    info->code = b;
    info->text = reply->getSubStringByKey("info");
    const int code = Low32(reply->getSubNumbericByKey("code"));
    // The reply's code counts only with a text and when it is not 200. With b = -1, info "expired"
    // and code 403 give 403, while code 200 or an empty info leaves -1.
    if (!info->text.empty() && code != 200) info->code = code;
    info->kind = 3;
    NETLOG(3) << "failed to get user info " << ReplyTextForLog(reply);
  } else {
    info->kind = a;
    info->code = b;
    NETLOG(3) << "failed to get user info " << a << " code: " << b;
  }
  if (c)
    c->enqueueEvent(EVT_LOGIN_OPTION_FAILED, info);
  else
    delete info;
}

void NetworkRespHandler::onDelegateLogout(int, int, void*) {
  // The quiet form clears the login data without raising OnLogoutResult, which would lead back
  // into this method.
  if (m_owner && m_owner->loginObject()) m_owner->loginObject()->logout(true);
  m_loggedIn = false;
  // Queued only once onNetworkExiting has stored a count, so an ordinary logout produces no
  // EVT_EXITED.
  if (m_exitingEntries > 0 && m_owner && m_owner->controller())
    m_owner->controller()->enqueueEvent(EVT_EXITED);
}

// ---- notices ----------------------------------------------------------------------

int NetworkRespHandler::onNetworkDoLogin(void*) {
  // Returns 0 when a request went out, which is not yet a login; the outcome comes later through
  // the delegates. The login type picks the call. An empty account, or an empty token for a token
  // login, returns -1 before anything is sent and leaves the logged-in flag as it was.
  bool sent = false;
  IOrboLogin* login = m_owner ? m_owner->loginObject() : nullptr;
  if (login != nullptr) {
    const std::string account = m_owner->account();
    const std::string password = m_owner->password();
    const int type = m_owner->loginType();
    NETLOG(7) << "NetworkRespHandler::onNetworkDoLogin"
              << " | 登陆类型 type = " << type;
    if (type == COrboNetwork::en_LoginAccountCode) {
      if (account.empty()) return -1;
      sent = login->loginByCode(account.c_str(), password.c_str(), m_owner->code().c_str(),
                                m_owner->sid().c_str());
    } else if (type == COrboNetwork::en_LoginToken) {
      if (m_owner->token().empty()) return -1;
      sent = login->verifyToken(m_owner->token().c_str(), m_owner->channelNo().c_str());
    } else {
      if (account.empty()) return -1;
      sent = login->login(account.c_str(), password.c_str());
    }
  }
  m_loggedIn = false;
  if (sent) return 0;
  NETLOG(3) << "NetworkRespHandler::onNetworkDoLogin"
            << " | failed to login";
  return -1;
}

// The loud logout raises OnLogoutResult, which comes back through onDelegateLogout; there the
// logged-in flag falls and pending requests are dropped.
int NetworkRespHandler::onNetworkDoLogout(void*) {
  NETLOG(7) << "NetworkRespHandler::onNetworkDoLogout"
            << "| fire OnNotifyNetworkLogout";
  if (m_owner && m_owner->loginObject()) m_owner->loginObject()->logout(false);
  if (m_owner) m_owner->OnNotifyNetworkLogout(nullptr);
  return 0;
}

int NetworkRespHandler::onNetworkDoGetMyInfo(void*) {
  if (m_owner && m_owner->loginObject()) m_owner->loginObject()->getMyInfo();
  return 0;
}

int NetworkRespHandler::onNetworkLoginStart(void* arg) {
  NETLOG(7) << "NetworkRespHandler::onNetworkLoginStart"
            << "| fire OnNotifyNetworkLoginStart";
  if (m_owner) m_owner->OnNotifyNetworkLoginStart(arg);
  return 0;
}

int NetworkRespHandler::onNetworkLoginSucceed(void* arg) {
  NETLOG(7) << "NetworkRespHandler::onNetworkLoginSucceed"
            << "| fire OnNotifyNetworkLoginSucceed";
  // Set before the owner is told, so code called from the notification already finds loggedIn()
  // true.
  m_loggedIn = true;
  if (m_owner) m_owner->OnNotifyNetworkLoginSucceed(arg);
  return 0;
}

int NetworkRespHandler::onNetworkLoginFailed(void* arg) {
  // Runs before the null test, so a failure without a record still clears the login data and
  // pending requests, but the owner is not told.
  if (m_owner && m_owner->loginObject()) m_owner->loginObject()->logout(true);
  const LoginFailedInfo* info = static_cast<const LoginFailedInfo*>(arg);
  if (info == nullptr) {
    NETLOG(3) << "NetworkRespHandler::onNetworkLoginFailed"
              << " | struError is null.";
    return 0;
  }
  // The record belongs to the machine event and is freed with it.
  const IAPP_interface::LoginFailureWord word =
      IAPP_interface::MakeLoginFailureWord(info->kind, info->code);
  if (m_owner)
    m_owner->OnNotifyNetworkLoginFailed(IAPP_interface::LoginFailureWordToPtr(word),
                                        std::string(info->text));
  return 0;
}

int NetworkRespHandler::onNetworkBroken(void* arg) {
  NETLOG(7) << "NetworkRespHandler::onNetworkBroken";
  if (m_owner && m_owner->loginObject()) m_owner->loginObject()->logout(true);
  m_loggedIn = false;
  if (m_owner) m_owner->OnNotifyNetworkBroken(arg);
  return 0;
}

int NetworkRespHandler::onNetworkRecover(void* arg) {
  NETLOG(7) << "NetworkRespHandler::onNetworkRecover";
  if (m_owner) m_owner->OnNotifyNetworkRecover(arg);
  return 0;
}

int NetworkRespHandler::onNetworkAppRetryFailed(void* arg) {
  NETLOG(7) << "NetworkRespHandler::onNetworkAppRetryFailed";
  if (m_owner) m_owner->OnNotifyNetworkAppRetryFailed(arg);
  return 0;
}

int NetworkRespHandler::onNetworkExiting(void* arg) {
  // Only the first notice logs out and tells the owner; later ones just count. The count is stored
  // after the logout call, so a logout result arriving during that call still sees 0 and queues no
  // EVT_EXITED.
  int n = m_exitingEntries;
  if (n == 0) {
    if (m_owner && m_owner->loginObject()) m_owner->loginObject()->logout(false);
    if (m_owner) m_owner->OnNotifyNetworkExiting(arg);
    n = 1;
  } else {
    ++n;
  }
  m_exitingEntries = n;
  // Once logged out, even the first notice returns 0. While still logged in, counts 1 and 2 return
  // -1 and count 3 returns 0, so the answer changes even if no logout result arrives.
  if (n > 2 || (n > 0 && !m_loggedIn)) return 0;
  return -1;
}

int NetworkRespHandler::onNetworkExited(void* arg) {
  if (m_owner) m_owner->OnNotifyNetworkExited(arg);
  return 0;
}
