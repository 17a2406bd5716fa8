/*
 * Runs the server login as a chain of requests. login or loginByCode asks for a token, the reply
 * leads to verifyToken, and that reply stores the user id which getMyInfo needs. Replies and
 * errors come back through two handlers on the client, which sort them by option id, check the
 * task's tag where the step needs it and raise the matching result delegate. One mutex guards the
 * user id, the token and the current tag, and it is released before a delegate is raised.
 * initialize has to run before the first request, or no reply reaches this object.
 */
#include "orbo/OrboLogin.h"

#include <strings.h>

#include <cstring>

#include <json/value.h>

#include "NetworkLog.h"
#include "util/Redact.h"

namespace {

// Each task carries one of these names, by which a reply is matched to its request.
const char kTagGetToken[] = "login_oauth";
const char kTagVerify[] = "verify_token";
const char kTagMyInfo[] = "get_myselfinfo";

int Low32(int64_t value) { return static_cast<int>(static_cast<uint32_t>(value & 0xFFFFFFFF)); }

// A login reply's "code" (verify and my-info alike): an integer number, or a
// text of decimal digits (with an optional sign), which platforms send as
// well. Anything else (a fraction, a word, an empty text, a missing member)
// is no code at all.
bool ReplyCode(const orbocast::ParsingObject& reply, int64_t* code) {
  if (reply.getSubIntegerByKey("code", code)) return true;
  const Json::Value& root = reply.json();
  const Json::Value* member = root.isObject() ? root.find("code", "code" + 4) : nullptr;
  if (member == nullptr || !member->isString()) return false;
  const std::string text = member->asString();
  // Skips one sign: "-12" leaves "12" and passes, a lone "-" or an empty text has nothing left,
  // and "12a" fails the digit test.
  const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() == start) return false;
  if (text.find_first_not_of("0123456789", start) != std::string::npos) return false;
  *code = reply.getSubNumbericByKey("code");
  return true;
}

}  // namespace

const char* const COrboLogin::kGatewayId = "BBWQOG-5987";

COrboLogin::COrboLogin(const boost::shared_ptr<orbocast::IOrbocast>& orbocast)
    : m_gatewayId(kGatewayId), m_orbocast(orbocast) {}

COrboLogin::~COrboLogin() { unInitialize(); }

void COrboLogin::fillTask(orbocast::UserTaskInfo& task, const char* tag) {
  task = orbocast::UserTaskInfo();
  orbocast::SetTaskName(task, tag);
}

// Clears the earlier requests and makes this tag the current one, so a late reply with another tag
// no longer matches. A null token keeps the stored one, while an empty text overwrites it. Without
// a client or method it returns null and leaves tag and token unchanged.
orbocast::IOrboMethod* COrboLogin::beginRequest(const char* tag, orbocast::UserTaskInfo& task,
                                                const char* token) {
  if (!m_orbocast) return nullptr;
  m_orbocast->clearRequests();
  orbocast::IOrboMethod* method = m_orbocast->getMethod();
  if (method == nullptr) return nullptr;
  fillTask(task, tag);
  std::lock_guard<std::mutex> lock(m_lock);
  m_currentTag = tag;
  if (token != nullptr) m_token = token;
  return method;
}

std::string COrboLogin::currentTag() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_currentTag;
}

void COrboLogin::initialize() {
  if (!m_orbocast) return;
  // Subscribes once and before start, so the first reply is not missed; a repeated call only calls
  // start again.
  if (!m_subscribed) {
    m_orbocast->OnDelegateComplated += std::make_pair(this, &COrboLogin::onOrboLoginComplated);
    m_orbocast->OnDelegateErrored += std::make_pair(this, &COrboLogin::onOrboLoginErrored);
    m_subscribed = true;
  }
  m_orbocast->start();
}

void COrboLogin::unInitialize() {
  if (!m_orbocast || !m_subscribed) return;
  // Stop the client first, so that no reply runs into this object while it
  // unsubscribes and afterwards.
  m_orbocast->stop();
  m_orbocast->OnDelegateComplated -= std::make_pair(this, &COrboLogin::onOrboLoginComplated);
  m_orbocast->OnDelegateErrored -= std::make_pair(this, &COrboLogin::onOrboLoginErrored);
  m_subscribed = false;
}

// True means that the request call returned 0, not that the login succeeded; the token and the
// user id arrive later through the completion handler.
bool COrboLogin::login(const char* account, const char* password) {
  orbocast::UserTaskInfo task;
  orbocast::IOrboMethod* method = beginRequest(kTagGetToken, task);
  if (method == nullptr) return false;
  return method->OnLoginGetToken(account ? account : "", password ? password : "", &task) == 0;
}

bool COrboLogin::loginByCode(const char* account, const char* password, const char* code,
                             const char* sid) {
  orbocast::UserTaskInfo task;
  orbocast::IOrboMethod* method = beginRequest(kTagGetToken, task);
  if (method == nullptr) return false;
  return method->OnLoginGetTokenWithCode(account ? account : "", password ? password : "",
                                         code ? code : "", sid ? sid : "", &task) == 0;
}

void COrboLogin::logout(bool quiet) {
  {
    // The lock ends with this block because the subscriber of OnLogoutResult calls logout(true),
    // which locks the same non-recursive mutex; raising the result under the lock would deadlock.
    std::lock_guard<std::mutex> lock(m_lock);
    m_userId.clear();
    m_token.clear();
  }
  // Quiet drops pending requests and raises nothing; loud raises the result and leaves the
  // requests to the subscriber's quiet call.
  if (quiet) {
    if (m_orbocast) m_orbocast->clearRequests();
  } else {
    OnLogoutResult(0, 0, nullptr);
  }
}

void COrboLogin::getMyInfo() {
  // Does not go through beginRequest, so it cancels nothing and leaves the current tag alone; its
  // reply is therefore compared with kTagMyInfo directly.
  const std::string userId = getUserId();
  if (userId.empty()) {
    NETLOG(3) << "COrboLogin::getMyInfo"
              << "| My user id is null, update failed!";
    return;
  }
  if (!m_orbocast) return;
  orbocast::IOrboMethod* method = m_orbocast->getMethod();
  if (method == nullptr) return;
  orbocast::UserTaskInfo task;
  fillTask(task, kTagMyInfo);
  method->OnGetMyselfInfo(userId.c_str(), &task);
}

bool COrboLogin::verifyToken(const char* token, const char* channelId) {
  orbocast::UserTaskInfo task;
  // The token is stored before the server has confirmed it, so getTokenInfo can return it while
  // the verification is still running.
  orbocast::IOrboMethod* method = beginRequest(kTagVerify, task, token ? token : "");
  if (method == nullptr) return false;
  return method->OnLoginVerifyToken(token ? token : "", channelId ? channelId : "", &task) == 0;
}

std::string COrboLogin::getUserId() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_userId;
}

void COrboLogin::getTokenInfo(std::string& token, std::string& gatewayId) {
  std::lock_guard<std::mutex> lock(m_lock);
  token = m_token;
  gatewayId = m_gatewayId;
}

bool COrboLogin::tagMatches(const orbocast::UserTaskInfo* task) {
  if (task == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  // The length limit keeps the comparison inside the name field. With verify_token current, a late
  // login_oauth reply gives false.
  return std::strncmp(task->name, m_currentTag.c_str(), sizeof task->name) == 0;
}

void COrboLogin::onOrboLoginComplated(unsigned optionId, const char*,
                                      orbocast::ParsingObject* reply,
                                      const orbocast::UserTaskInfo* task,
                                      const httpengine::RequestDetails* details) {
  // Used by the token and verify steps; in the other steps reply may still be null.
  const bool matches = reply != nullptr && reply->isUseable() && tagMatches(task);
  switch (optionId) {
    case orbocast::ORBOOPT_LOGIN_GET_TOKEN: {
      if (!matches) {
        NETLOG(3) << "COrboLogin::onOrboLoginComplated"
                  << "| result is NULL! ";
        return;
      }
      const int status = Low32(reply->getSubNumbericByKey("status"));
      const std::string message = reply->getSubStringByKey("msg");
      // Status 1 alone is not enough: msg must hold a text as well. Success raises no result here,
      // since the verify reply decides the login.
      if (status == 1 && !message.empty()) {
        std::string token;
        boost::shared_ptr<orbocast::ParsingObject> data = reply->getSubObjectByKey("data");
        if (data) token = data->getSubStringByKey("ppinf");
        verifyToken(token.c_str(), "");
      } else {
        NETLOG(3) << "COrboLogin::onOrboLoginComplated"
                  << "| ORBOOPT_LOGIN_GET_TOKEN error :" << ReplyTextForLog(reply);
        // The -1 keeps this from looking like the success pair (0, 0) when status is 0.
        OnTokenResult(status, -1, reply);
      }
      return;
    }
    case orbocast::ORBOOPT_LOGIN_VERIFY_TOKEN: {
      if (!matches) {
        // Unlike in the token step, an unmatched reply is reported here, as (3, 1) with no reply
        // to take a text from.
        OnLoginResult(3, 1, nullptr);
        NETLOG(3) << "COrboLogin::onOrboLoginComplated"
                  << "| result is NULL! ";
        return;
      }
      // Success is a code 0 (the number or its text) with a session id; a
      // reply without either would leave the client authorised with no
      // session.
      int64_t raw = -1;
      if (!ReplyCode(*reply, &raw)) {
        NETLOG(3) << "COrboLogin::onOrboLoginComplated"
                  << "| ORBOOPT_LOGIN_VERIFY_TOKEN no code :" << ReplyTextForLog(reply);
        OnLoginResult(3, 1, reply);
        return;
      }
      const int code = Low32(raw);
      if (code != 0) {
        NETLOG(3) << "COrboLogin::onOrboLoginComplated"
                  << "| ORBOOPT_LOGIN_VERIFY_TOKEN error :" << ReplyTextForLog(reply);
        OnLoginResult(code, -1, reply);
        return;
      }
      boost::shared_ptr<orbocast::ParsingObject> obj = reply->getSubObjectByKey("obj");
      const std::string usid =
          obj && obj->isUseable() ? obj->getSubStringByKey("usid") : std::string();
      if (usid.empty()) {
        NETLOG(3) << "COrboLogin::onOrboLoginComplated"
                  << " | data is null.";
        OnLoginResult(3, 1, reply);
        return;
      }
      {
        // Stored before the result is raised, since getMyInfo sends nothing while the user id is
        // empty.
        std::lock_guard<std::mutex> lock(m_lock);
        m_userId = usid;
      }
      OnLoginResult(0, 0, reply);
      return;
    }
    case orbocast::ORBOOPT_GET_MYSELF_INFO: {
      // The request core's own my-info requests carry another tag.
      if (!orbocast::TaskNameIs(task, kTagMyInfo)) return;
      // Only a JSON object whose "code" is 0 (the number or its text) logs
      // in: an HTML page, an empty body, a reply without "code" or with a
      // word as "code" would otherwise read as 0 and pass as success.
      int64_t raw = -1;
      // The null test comes first because ReplyCode takes a reference. A missing code becomes -1
      // and takes the failure branch.
      const bool hasCode = reply && ReplyCode(*reply, &raw);
      const int code = hasCode ? Low32(raw) : -1;
      if (hasCode && code == 0) {
        OnMyInfoResult(0, 0, reply);
        OnMyInfoDetails(const_cast<httpengine::RequestDetails*>(details));
      } else {
        NETLOG(3) << "COrboLogin::onOrboLoginComplated"
                  << "| ORBOOPT_GET_MYSELF_INFO error :" << ReplyTextForLog(reply);
        OnMyInfoResult(code, -1, reply);
      }
      return;
    }
    case orbocast::ORBOOPT_LOGOUT:
      // Logout results are passed on without a tag test.
      OnLogoutResult(0, 0, reply);
      return;
    default:
      return;
  }
}

void COrboLogin::onOrboLoginErrored(unsigned optionId, int code, int subCode,
                                    orbocast::ParsingObject* reply,
                                    const orbocast::UserTaskInfo* task,
                                    const httpengine::RequestDetails*) {
  switch (optionId) {
    case orbocast::ORBOOPT_LOGIN_GET_TOKEN:
      // Here and in the verify step, an error whose tag is not the current one is dropped without
      // a result; otherwise both codes go on unchanged.
      if (tagMatches(task)) OnTokenResult(code, subCode, reply);
      return;
    case orbocast::ORBOOPT_LOGIN_VERIFY_TOKEN:
      if (tagMatches(task)) OnLoginResult(code, subCode, reply);
      return;
    case orbocast::ORBOOPT_GET_MYSELF_INFO:
      if (orbocast::TaskNameIs(task, kTagMyInfo)) OnMyInfoResult(code, subCode, reply);
      return;
    case orbocast::ORBOOPT_LOGOUT:
      OnLogoutResult(code, subCode, reply);
      return;
    default:
      return;
  }
}
