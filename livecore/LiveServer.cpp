// The broadcast core's requests to the API host and the stream dispatch host.
#include <json/json.h>

#include <cstdio>
#include <ctime>

#include "LiveHttpRequest.h"
#include "LiveLog.h"
#include "VideoLive.h"
#include "util/JsonRead.h"
#include "util/Redact.h"
#include "util/StringEncoding.h"

using Util::StringEncoding;

namespace {

// Both in UTF-8; reported in the local code page.
const char kServerError[] = "服务器异常，请稍候重试";
const char kOk[] = "000000";
// A call on the caller's (UI) thread gives up after this long in all.
const long kCallerTimeoutMs = 10000;
// Reply bytes a log line keeps; the line says how long the reply was.
const size_t kReplyLogBytes = 4096;

// Replies go through the one bounded reader of outside JSON; false when the
// body does not parse.
bool parseJson(const std::string& text, Json::Value* root) {
  Util::JsonRead::Options o;
  o.maxBytes = 1u << 20;
  o.allowComments = false;
  return Util::JsonRead::Parse(text, *root, o) == Util::JsonRead::JR_OK;
}

// Lenient reads: a missing or mistyped member is null, 0 or empty.
const Json::Value& member(const Json::Value& v, const char* key) {
  static const Json::Value null;
  if (!v.isObject()) return null;
  const Json::Value* found = v.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : null;
}

int64_t asInt64(const Json::Value& v) {
  if (v.isInt64()) return v.asInt64();
  if (v.isUInt64()) return static_cast<int64_t>(v.asUInt64());
  if (v.isDouble() && v.asDouble() >= -9.2e18 && v.asDouble() <= 9.2e18)
    return static_cast<int64_t>(v.asDouble());
  return 0;
}

int asInt(const Json::Value& v) {
  int64_t n = asInt64(v);
  return n < INT32_MIN || n > INT32_MAX ? 0 : static_cast<int>(n);
}

// UTF-8 as received.
std::string asText(const Json::Value& v) { return v.isString() ? v.asString() : std::string(); }

// "code" as text: a string as it is, a number in decimal.
std::string codeText(const Json::Value& root) {
  const Json::Value& v = member(root, "code");
  if (v.isString()) return v.asString();
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  return std::string();
}

// A "nickName" string value with bytes JSON does not allow, emptied; only the
// text between its quotes changes. False when there is nothing to blank.
bool blankNickName(std::string* body) {
  const std::string key = "\"nickName\"";
  size_t k = body->find(key);
  if (k == std::string::npos) return false;
  size_t p = body->find_first_not_of(" \t\r\n", k + key.size());
  if (p == std::string::npos || (*body)[p] != ':') return false;
  p = body->find_first_not_of(" \t\r\n", p + 1);
  if (p == std::string::npos || (*body)[p] != '"') return false;
  const size_t open = p;
  // The closing quote is the first one followed by "," or "}" (after blanks).
  for (size_t q = open + 1; q < body->size(); ++q) {
    if ((*body)[q] != '"') continue;
    size_t next = body->find_first_not_of(" \t\r\n", q + 1);
    if (next != std::string::npos && ((*body)[next] == ',' || (*body)[next] == '}')) {
      body->erase(open + 1, q - open - 1);
      return true;
    }
  }
  return false;
}

std::string nowSeconds() { return std::to_string(static_cast<long long>(std::time(nullptr))); }

std::string toMbcs(const std::string& utf8) { return StringEncoding::utf8ToMbcs(utf8); }

}  // namespace

void CVideoLive::FailServer(const char* name, const char* codeText, int failCode) {
  m_errorText = toMbcs(std::string(kServerError) + codeText);
  LC_LOG(6, "Request") << name << ": " << kServerError << codeText;
  Report(failCode, m_errorText);
}

void CVideoLive::SetRefusal(const char* name, const Json::Value& root) {
  m_errorText = toMbcs(asText(member(root, "msg")));
  ORBO_LOG_SRC(6, "OrboLiveCore", "VideoLive")
      << "CVideoLive::" << name << " | " << name << ": " << asText(member(root, "msg"));
}

bool CVideoLive::Call(const char* name, const std::string& url, CallKind kind,
                      const char* errorCode, int failCode, Json::Value* root) {
  std::string body;
  if (!Fetch(name, url, &body, kind) || !parseJson(body, root)) {
    FailServer(name, errorCode, failCode);
    return false;
  }
  if (codeText(*root) != kOk) {
    SetRefusal(name, *root);
    Report(failCode, m_errorText);
    return false;
  }
  return true;
}

bool CVideoLive::Fetch(const char* name, const std::string& url, std::string* body, CallKind kind) {
  body->clear();
  // The platform's own log prefixes, per request.
  const std::string n = name;
  const char* urlLabel = n == "GetPushRtmp" ? "strUrl=" : n == "CloseLive" ? "" : "url=";
  const char* resLabel = n == "GetPushRtmp" || n == "CloseLive" ? "strRes=" : "res=";
  LC_LOG(6, "Request") << name << ": " << urlLabel << Util::Redact::Text(url);
  CLiveHttpRequest request;
  if (!request.SetUrl(url)) {
    LC_LOG(6, "Request") << name << ": not a usable address";
    return false;
  }
  request.SetLimits(kind == ON_CALLER ? kCallerTimeoutMs : 0,
                    kind == ON_TASK ? &m_cancelTasks : nullptr);
  if (!request.Get(*body)) {
    LC_LOG(6, "Request") << name << ": no reply: " << request.LastError();
    return false;
  }
  // Reply bodies may carry keys and addresses: debug level only, redacted.
  ORBO_LOG_SRC(8, "OrboLiveCore", "VideoLive")
      << "CVideoLive::Request | " << name << ": " << resLabel
      << Util::Redact::Head(*body, kReplyLogBytes);
  return !body->empty();
}

bool CVideoLive::GetOrdersInfo(bool bOwner, CallKind kind) {
  const int failCode = bOwner ? LIVESTATE_LIVE_FAILED : LIVESTATE_PLAY_FAILED;
  const std::string url =
      LiveApiHost() + "/fd_ordersInfo.action?roomId=" + std::to_string(m_roomId);
  std::string body;
  Json::Value root;
  bool parsed = Fetch("GetOrdersInfo", url, &body, kind) && parseJson(body, &root);
  // A nickname with bytes JSON does not allow must not cost the whole reply.
  if (!parsed && !body.empty() && blankNickName(&body)) parsed = parseJson(body, &root);
  if (!parsed) {
    FailServer("GetOrdersInfo", "(错误码001)", failCode);
    return false;
  }
  if (codeText(root) != kOk) {
    SetRefusal("GetOrdersInfo", root);
    Report(failCode, m_errorText);
    return false;
  }
  const Json::Value& obj = member(root, "obj");
  if (!obj.empty()) {
    const Json::Value& order = member(member(obj, "order"), "1");
    m_liveStatus = asInt(member(order, "liveStatus"));
    m_liveId = asInt64(member(order, "liveId"));
    m_breaking = asInt(member(order, "breaking"));
    m_cdnType = asInt(member(order, "cdnType"));
    m_cId = asInt64(member(order, "cId"));
    m_ckey = toMbcs(asText(member(order, "ckey")));
    m_streamName = toMbcs(asText(member(order, "streamName")));
  }
  return true;
}

bool CVideoLive::SetRoomType(int roomType, const std::string& password) {
  const std::string url =
      LiveApiHost() + "/c/single/settype.action?platform=2&usid=" + LivePercentEncode(m_sessionId) +
      "&roomId=" + std::to_string(m_roomId) + "&type=" + std::to_string(roomType) +
      "&pwd=" + LivePercentEncode(password);
  Json::Value root;
  if (!Call("SetRoomType", url, ON_TASK, "(错误码002)", LIVESTATE_LIVE_FAILED, &root)) return false;
  m_liveId = asInt64(member(root, "obj"));
  if (roomType != 0) Report(LIVESTATE_PAY_OK, "pay_ok");
  return true;
}

void CVideoLive::GetPlayRtmp() {
  const std::string url = LiveDispatchHost() + "/show/live?cdntype=" + std::to_string(m_cdnType) +
                          "&prot=3&cid=" + std::to_string(m_cId) + "&t=" + nowSeconds() +
                          "&optimal=1&ckey=" + LivePercentEncode(m_ckey) +
                          "&ver=2&btype=1&sip=&name=" + LivePercentEncode(m_streamName);
  Json::Value root;
  // No address means the viewer cannot play: say so rather than keep it waiting.
  if (!Call("GetPlayRtmp", url, ON_TASK, "", LIVESTATE_PLAY_FAILED, &root)) return;
  const std::string playUrl = asText(member(root, "url"));
  if (playUrl.empty()) {
    FailServer("GetPlayRtmp", "", LIVESTATE_PLAY_FAILED);
    return;
  }
  Report(LIVESTATE_PLAY_URL, toMbcs(playUrl));
}

bool CVideoLive::GetPushRtmp() {
  m_pushUrl.clear();
  const std::string url = LiveDispatchHost() + "/show/push?sip=&optimal=1&n=&y=&t=" + nowSeconds() +
                          "&ver=2.0&type=liveroom&btype=1&name=" + LivePercentEncode(m_streamName);
  std::string body;
  Json::Value root;
  const bool parsed = Fetch("GetPushRtmp", url, &body, ON_TASK) && parseJson(body, &root);
  if (parsed && codeText(root) != kOk) {
    SetRefusal("GetPushRtmp", root);
    // A refused re-push while live is not reported: the broadcast goes on.
    if (!m_live) Report(LIVESTATE_LIVE_FAILED, m_errorText);
    return false;
  }
  if (parsed) {
    m_pushKey = toMbcs(asText(member(root, "key")));
    const Json::Value& data = member(root, "data");
    if (!data.empty()) {
      m_pushUrl = toMbcs(asText(member(data, "addr")));
      m_hid = m_pushUrl;
    }
  }
  // Without an address there is nothing to publish to.
  if (m_pushUrl.empty()) {
    FailServer("GetPushRtmp", "(错误码003)", LIVESTATE_LIVE_FAILED);
    return false;
  }
  return true;
}

void CVideoLive::DistributeStream() {
  const std::string url =
      LiveApiHost() + "/c/single/dispart.action?platform=2&usid=" + LivePercentEncode(m_sessionId) +
      "&name=" + LivePercentEncode(m_streamName) + "&key=" + LivePercentEncode(m_pushKey) +
      "&v=&t=" + nowSeconds() + "&hid=" + LivePercentEncode(m_hid) +
      "&rtmp=" + LivePercentEncode(m_pushUrl) + "&hd=1";
  Json::Value root;
  Call("DistributeStream", url, ON_TASK, "(错误码005)", LIVESTATE_LIVE_FAILED, &root);
}

bool CVideoLive::CloseLive(int64_t liveId, CallKind kind) {
  const std::string url =
      LiveApiHost() + "/c/single/endlive.action?platform=2&usid=" + LivePercentEncode(m_sessionId) +
      "&liveId=" + std::to_string(liveId) + "&closeCode=2";
  Json::Value root;
  return Call("CloseLive", url, kind, "(错误码006)", LIVESTATE_LIVE_FAILED, &root);
}

void CVideoLive::ProcessOffline(std::string offlineId) {
  Util::Lock lock(m_lock);
  if (!m_attached) return;
  // An empty or all-dots id would name another path once "/.." is folded.
  if (offlineId.find_first_not_of('.') == std::string::npos) {
    FailServer("ProcessOffline", "(错误码007)", LIVESTATE_PLAY_FAILED);
    return;
  }
  const std::string url = LiveApiHost() + "/api/video/vInfo/id/" + LivePercentEncode(offlineId);
  std::string body;
  Json::Value root;
  if (!Fetch("ProcessOffline", url, &body, ON_TASK) || !parseJson(body, &root)) {
    FailServer("ProcessOffline", "(错误码007)", LIVESTATE_PLAY_FAILED);
    return;
  }
  const int success = asInt(member(root, "success"));
  if (success != 1) {
    LC_LOG(6, "ProcessOffline") << "ProcessOffline: " << success;
    Report(LIVESTATE_PLAY_FAILED, "");
    return;
  }
  const Json::Value& split = member(member(root, "data"), "splitInfo");
  if (split.empty()) return;
  std::vector<std::string> found;
  const Json::Value& first = split.isArray() ? split[0u] : Json::Value::nullSingleton();
  const Json::Value& info = member(first, "info");
  if (info.isArray()) {
    for (const Json::Value& item : info) {
      const Json::Value& urls = member(item, "url");
      if (urls.isArray() && !urls.empty()) found.push_back(asText(urls[0u]));
    }
  }
  size_t count;
  {
    std::lock_guard<std::mutex> lk(m_dataLock);
    m_offlineAddresses.insert(m_offlineAddresses.end(), found.begin(), found.end());
    count = m_offlineAddresses.size();
  }
  char text[32];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(count));
  Report(LIVESTATE_OFFLINE_COUNT, text);
}
