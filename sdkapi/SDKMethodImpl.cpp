// The request builders: the platform's API, one request per builder.
#include "SDKMethodImpl.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstdlib>
#include <string>

#include "SDKManager.h"
#include "TextConvert.h"
#include "util/DiskId.h"
#include "util/Log.h"
#include "util/Security.h"

// Used by refusal() alone, so the level and tag for refused arguments are set here and nowhere
// else in the builders.
#define METHOD_LOG() ORBO_LOG_SRC(Util::Log::LOG_ERROR, "OrboSDKAPI", "SDKMethodImpl")

namespace orbocast {

namespace {

// Treats a null pointer and a zero-length string alike, which is what the argument checks of the
// builders rely on: after a failed empty() test the pointer can go straight into a std::string.
bool empty(const char* s) { return !s || !*s; }
// Building a std::string from a null pointer is undefined behaviour, so optional arguments go
// through here and are sent as an empty value instead.
std::string text(const char* s) { return s ? s : ""; }
// Takes the 64-bit type so that the int arguments (counts, types, page numbers) and the int64_t
// ids share one helper; int widens without loss.
std::string num(int64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "1" : "0"; }

// Percent-encoded with the system's URL encoding; "" for null or empty.
std::string encoded(const char* s) {
  if (empty(s)) return std::string();
  char* out = nullptr;
  // The encoder hands back a buffer through out and its length as the result. A result of zero or
  // less, or a buffer left null, gives an empty string, so a failed encoding looks the same as an
  // empty argument to the caller.
  int n = lo_UrlEncodeA(&out, s, 0);
  std::string r = (n > 0 && out) ? std::string(out, static_cast<size_t>(n)) : std::string();
  // The text has been copied into r by now, so the buffer can go. It is released with free(), not
  // delete, and a null out is harmless here.
  std::free(out);
  return r;
}

// A raw form body value must not be able to open another field: the bytes
// a form decoder treats specially are escaped, everything else stays.
std::string escapeFormSpecials(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  // One pass over the input, so the '%' of an escape just written is never escaped again. For
  // example "a&b+5%" becomes "a%26b%2B5%25". A '=' and the line breaks of the styled JSON stay as
  // they are.
  for (char c : s) {
    if (c == '%')
      r += "%25";
    else if (c == '&')
      r += "%26";
    else if (c == '+')
      r += "%2B";
    else
      r += c;
  }
  return r;
}

// The report server reads the classic styled layout: members in key order,
// three-space indentation, one member per line, a final line break. Newer
// jsoncpp formats toStyledString differently, so the classic writer is used.
std::string styled(const Json::Value& doc) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(doc);
#pragma GCC diagnostic pop
}

// The two texts are joined with nothing between them, so why has to bring its own separator.
// OnSendGift without a session logs "orbocast::CSDKMethodImpl::OnSendGift | sid is null."
void refusal(const char* builder, const char* why) {
  METHOD_LOG() << "orbocast::CSDKMethodImpl::" << builder << why;
}

const char kNoSid[] = " | sid is null.";

typedef std::pair<std::string, std::string> Part;

}  // namespace

// The manager holds this object through its m_methods pointer, and this pointer leads back to it
// so that submit() can queue requests there.
CSDKMethodImpl::CSDKMethodImpl(CSDKManager* manager) : m_manager(manager) {}
CSDKMethodImpl::~CSDKMethodImpl() = default;

// Last step of send(), form() and the avatar upload. The result of enqueueRequest is passed on
// unchanged (0 queued, 15 duplicate, -1 refused by the engine), so a builder's caller sees these
// codes as well as the argument errors returned before a request exists.
int CSDKMethodImpl::submit(const OrboRequestPtr& r, PTask task) {
  if (!m_manager || !r) return ORBO_FAILED;
  r->freshConnection = 1;
  // The task data is copied into the request, so the caller's structure need not outlive this
  // call. A null task leaves the request's own default in place.
  if (task) r->taskInfo = *task;
  // The copied name is a fixed array that the caller may have filled to the end. Ending it here
  // lets later code read it as a C string; a name that fills the array loses its last character.
  r->taskInfo.name[sizeof r->taskInfo.name - 1] = '\0';
  return m_manager->enqueueRequest(r);
}

// For requests whose url and body go out as given. formParts stays empty here, and the body is
// real content, unlike in form(), where it is built for comparison.
int CSDKMethodImpl::send(uint32_t option, httpengine::HttpMethod method, const std::string& url,
                         const std::string& body, PTask task) {
  OrboRequestPtr r(new OrboRequest());
  r->optionId = option;
  r->method = method;
  r->url = url;
  r->body = body;
  return submit(r, task);
}

// The parts are taken by value, so a builder can pass a braced list or a local vector and this
// method may still move them into the request. path is appended to the API base as it is and
// therefore starts with a slash.
int CSDKMethodImpl::form(uint32_t option, const char* path, FormParts parts, PTask task) {
  OrboRequestPtr r(new OrboRequest());
  r->optionId = option;
  r->method = httpengine::HM_POST_FORM;
  r->url = OrboSettings::getApiBase() + path;
  // The joined text serves duplicate detection only.
  size_t size = 0;
  // Two extra bytes per part cover '=' and '&', one more than needed in total because the first
  // part has no '&'. The parts platform=2 and usid=ab reserve 11 + 8 = 19 bytes for the 18 of
  // "platform=2&usid=ab".
  for (const Part& p : parts) size += p.first.size() + p.second.size() + 2;
  r->body.reserve(size);
  for (const Part& p : parts) {
    // An empty body marks the first part, since each part adds at least its '='. The order of the
    // parts therefore shows in the text: the same fields in another order would not compare as
    // equal.
    if (!r->body.empty()) r->body += '&';
    r->body += p.first;
    r->body += '=';
    r->body += p.second;
  }
  // Has to come after both loops, which still read parts; once moved from, the vector must not be
  // relied on.
  r->formParts = std::move(parts);
  return submit(r, task);
}

// ---- account ---------------------------------------------------------------

int CSDKMethodImpl::OnLoginGetToken(const char* passport, const char* password, PTask task) {
  // The passport is tested before the password, so a call lacking both reports
  // ORBO_ERR_NO_PASSPORT. On either error no request is made, so no event will follow.
  if (empty(passport)) return ORBO_ERR_NO_PASSPORT;
  if (empty(password)) return ORBO_ERR_NO_PASSWORD;
  // The passport is percent-encoded so that a '&' or '=' in it stays part of the value. The
  // password is put in as its MD5 text.
  std::string url = OrboSettings::getApiBase() + "/lg_login.action?passport=" + encoded(passport) +
                    "&password=" + Util::USecurityTools::md5(password) + "&type=0";
  return send(ORBOOPT_LOGIN_GET_TOKEN, httpengine::HM_GET, url, "", task);
}

int CSDKMethodImpl::OnLoginGetTokenWithCode(const char* passport, const char* password,
                                            const char* validCode, const char* sid, PTask task) {
  if (empty(passport)) return ORBO_ERR_NO_PASSPORT;
  if (empty(password)) return ORBO_ERR_NO_PASSWORD;
  // Differs from OnLoginGetToken by the sid and the validation code. Neither is checked: a null
  // one is sent as an empty value, as in "&sid=&validcode=". Both builders use the same option id,
  // so that id alone does not tell which of them made the request.
  std::string url = OrboSettings::getApiBase() + "/lg_login.action?passport=" + encoded(passport) +
                    "&password=" + Util::USecurityTools::md5(password) +
                    "&type=0&sid=" + encoded(sid) + "&validcode=" + encoded(validCode);
  return send(ORBOOPT_LOGIN_GET_TOKEN, httpengine::HM_GET, url, "", task);
}

int CSDKMethodImpl::OnLoginVerifyToken(const char* ppinf, const char* vid, PTask task) {
  {
    // Stored before the check below, so a call with a null or empty ppinf also clears the earlier
    // value, and OnUploadAvatarFile refuses from then on. A stored value says nothing about the
    // server's answer, which comes later. The inner block releases the lock before the request is
    // queued.
    std::lock_guard<std::mutex> lk(m_ppinfLock);
    m_ppinf = text(ppinf);
  }
  if (empty(ppinf)) return ORBO_ERR_NO_PPINF;
  // Zero-filled, so if the lookup writes nothing the "unique" field is sent empty. The last byte
  // is set again after the call in case the buffer was filled to its end.
  char mac[20] = {};
  Util::DiskId::GetMacAddressInfo(mac, sizeof mac);
  mac[sizeof mac - 1] = '\0';
  return form(ORBOOPT_LOGIN_VERIFY_TOKEN, "/client/login.action",
              {{"platform", "2"}, {"ppinf", text(ppinf)}, {"vid", text(vid)}, {"unique", mac}},
              task);
}

int CSDKMethodImpl::OnLogout() { return ORBO_OK; }

int CSDKMethodImpl::OnGetMyselfInfo(const char* usid, PTask task) {
  // Returns the same code as REQUIRE_SID further down but writes no log line.
  if (empty(usid)) return ORBO_ERR_NO_SID;
  return form(ORBOOPT_GET_MYSELF_INFO, "/c/masterInfo.action", {{"platform", "2"}, {"usid", usid}},
              task);
}

int CSDKMethodImpl::OnUpdateMyselfInfo(const char* usid, const char* name, int sex,
                                       const char* birthday, int constellation, int province,
                                       int city, const char* address, PTask task) {
  if (empty(usid)) return ORBO_ERR_NO_SID;
  FormParts parts{{"platform", "2"}, {"usid", usid}};
  // An empty name is left out of the form altogether, while an empty birthday or address is sent
  // as an empty field. The list is built in two steps so that the name, when there is one, keeps
  // its place between usid and sex.
  if (!empty(name)) parts.push_back({"name", encoded(name)});
  FormParts rest{{"sex", num(sex)},
                 {"birthday", text(birthday)},
                 {"constellation", num(constellation)},
                 {"province", num(province)},
                 {"city", num(city)},
                 {"address", text(address)}};
  parts.insert(parts.end(), rest.begin(), rest.end());
  return form(ORBOOPT_GET_MYSELF_INFO, "/c/updateInfo.action", parts, task);
}

int CSDKMethodImpl::OnActionReport(const char* name, const char* type, const char* param1,
                                   const char* param2, const char* param3, const char* sid,
                                   PTask task) {
  if (empty(name)) return ORBO_ERR_EMPTY_ARG;
  Json::Value data(Json::objectValue);
  data["name"] = text(name);
  data["type"] = text(type);
  data["sid"] = text(sid);
  data["reason"] = "100";
  data["param1"] = text(param1);
  data["param2"] = text(param2);
  data["param3"] = text(param3);
  // The report is a command object with the details nested under "data". The writer puts members
  // in key order, so the order of the assignments here has no effect on the text sent.
  Json::Value doc(Json::objectValue);
  doc["cmd"] = "platform_log";
  doc["data"] = data;
  // Goes to the API base itself, with no path, as a plain POST whose body is one field named json.
  // The escaping keeps a '&' inside a parameter from ending that field early.
  return send(ORBOOPT_ACTION_REPORT, httpengine::HM_POST, OrboSettings::getApiBase(),
              "json=" + escapeFormSpecials(styled(doc)), task);
}

// The caller supplies the whole address, so it is neither joined to the API base nor encoded.
int CSDKMethodImpl::OnCheckUpdate(int, const char* url, PTask task) {
  return send(ORBOOPT_CHECK_UPDATE, httpengine::HM_GET, text(url), "", task);
}

int CSDKMethodImpl::OnPingSession(const char* sid, PTask task) {
  if (empty(sid)) return ORBO_ERR_NO_SID;
  // Like the action report this addresses the API base without a path; here the query string
  // carries the command.
  return send(ORBOOPT_PING_SESSION, httpengine::HM_GET,
              OrboSettings::getApiBase() + "?cmd=ping&sid=" + encoded(sid), "", task);
}

int CSDKMethodImpl::OnUploadAvatarFile(const char* filePath, PTask task) {
  if (empty(filePath)) {
    refusal("OnUploadAvatarFile", " | file is null.");
    return ORBO_ERR_EMPTY_ARG;
  }
  {
    std::lock_guard<std::mutex> lk(m_ppinfLock);
    // Needs an earlier OnLoginVerifyToken call with a non-empty ppinf. m_ppinf is shared with that
    // method, hence the lock, which the guard also releases on the early return.
    if (m_ppinf.empty()) {
      refusal("OnUploadAvatarFile", " | m_ppinf is null.");
      return ORBO_ERR_NO_PPINF;
    }
  }
  // Built by hand because form() has no way to pass a file. The body and the parts stay empty, so
  // two uploads are told apart by their file, which is part of the manager's comparison key.
  OrboRequestPtr r(new OrboRequest());
  r->optionId = ORBOOPT_UPLOAD_AVATAR_FILE;
  r->method = httpengine::HM_POST_FORM;
  r->url = OrboSettings::getApiBase() + "/image_upload.action";
  r->uploadFieldName = "file";
  r->setUploadFile(filePath);
  return submit(r, task);
}

int CSDKMethodImpl::OnUpdateAvatarUrl(const char* usid, const char* url, PTask task) {
  // The url is tested before the session, so a call lacking both gets ORBO_ERR_EMPTY_ARG.
  if (empty(url)) {
    refusal("OnUpdateAvatarUrl", " | file is null.");
    return ORBO_ERR_EMPTY_ARG;
  }
  if (empty(usid)) {
    refusal("OnUpdateAvatarUrl", kNoSid);
    return ORBO_ERR_NO_SID;
  }
  return form(ORBOOPT_UPDATE_AVATAR_URL, "/c/upLoadPhoto.action",
              {{"platform", "2"}, {"usid", usid}, {"url", encoded(url)}}, task);
}

// ---- builders that need a session id ------------------------------------------

#define REQUIRE_SID(builder)   \
  if (empty(usid)) {           \
    refusal(#builder, kNoSid); \
    return ORBO_ERR_NO_SID;    \
  }

int CSDKMethodImpl::OnGetFollowMasters(const char* usid, int pnum, int psize, PTask task) {
  // The macro reads a variable that must be called usid and returns from the builder itself when
  // it is empty. Below it usid is known not to be null and goes into the form without text(). The
  // builder's name is repeated for the log, so keep it in step when renaming or copying a builder.
  REQUIRE_SID(OnGetFollowMasters);
  return form(ORBOOPT_GET_FOLLOW_MASTERS, "/c/subInfo.action",
              {{"platform", "2"}, {"usid", usid}, {"pnum", num(pnum)}, {"psize", num(psize)}},
              task);
}

int CSDKMethodImpl::OnAddFollowMaster(const char* usid, int64_t subid, PTask task) {
  REQUIRE_SID(OnAddFollowMaster);
  return form(ORBOOPT_ADD_FOLLOW_MASTER, "/c/dosub.action",
              {{"platform", "2"}, {"usid", usid}, {"subid", num(subid)}}, task);
}

int CSDKMethodImpl::OnDeleteFollowMaster(const char* usid, int64_t subid, PTask task) {
  REQUIRE_SID(OnDeleteFollowMaster);
  return form(ORBOOPT_DELETE_FOLLOW_MASTER, "/c/unsub.action",
              {{"platform", "2"}, {"usid", usid}, {"subid", num(subid)}}, task);
}

int CSDKMethodImpl::OnRecommendMasters(int psize, PTask task) {
  return form(ORBOOPT_RECOMMEND_MASTERS, "/c/recomendMaster.action",
              {{"platform", "2"}, {"psize", num(psize)}}, task);
}

int CSDKMethodImpl::OnRecommendActivity(int count, PTask task) {
  return form(ORBOOPT_RECOMMEND_ACTIVITY, "/c/clientActivity.action",
              {{"platform", "2"}, {"count", num(count)}}, task);
}

// The session is optional here: a null usid is sent as an empty field, not refused.
int CSDKMethodImpl::OnUsersFeedback(const char* usid, int type, const char* info, PTask task) {
  return form(ORBOOPT_USERS_FEEDBACK, "/c/feedBack.action",
              {{"platform", "2"}, {"usid", text(usid)}, {"type", num(type)}, {"info", text(info)}},
              task);
}

// Calls with the same usid build identical requests, so a heartbeat made while the previous one is
// still pending or active can come back as a duplicate (15).
int CSDKMethodImpl::OnKeepHeart(const char* usid, PTask task) {
  REQUIRE_SID(OnKeepHeart);
  return form(ORBOOPT_KEEP_HEART, "/c/heart.action", {{"platform", "2"}, {"usid", usid}}, task);
}

int CSDKMethodImpl::OnGetOnlineUsers(PTask task) {
  return form(ORBOOPT_GET_ONLINE_USERS, "/c/uonline.action", {{"platform", "2"}}, task);
}

int CSDKMethodImpl::OnInitLiveRoom(const char* usid, int64_t roomId, PTask task) {
  // Zero alone is refused; a negative id passes and is sent as it is.
  if (roomId == 0) {
    refusal("OnInitLiveRoom", " | room id is 0.");
    return ORBO_FAILED;
  }
  // With a session the user is identified by usid. Without one the MD5 of the device information
  // is sent as "unique" instead, so exactly one of the two fields is in the form. text() covers a
  // null device string.
  if (!empty(usid))
    return form(ORBOOPT_INIT_LIVE_ROOM, "/c/single/init.action",
                {{"platform", "2"}, {"roomId", num(roomId)}, {"usid", usid}}, task);
  const char* device = Util::DiskId::getDeviceInfo();
  return form(ORBOOPT_INIT_LIVE_ROOM, "/c/single/init.action",
              {{"platform", "2"},
               {"roomId", num(roomId)},
               {"unique", Util::USecurityTools::md5(text(device))}},
              task);
}

int CSDKMethodImpl::OnGiftInterface(PTask task) {
  return form(ORBOOPT_GIFT_INTERFACE, "/c/gift.action", {{"platform", "2"}}, task);
}

int CSDKMethodImpl::OnSendSpeaker(const char* usid, int64_t roomId, const char* msg, PTask task) {
  REQUIRE_SID(OnSendSpeaker);
  // Checked after the session. An empty message is refused here, whereas OnSendFlyScreen sends it
  // as an empty field.
  if (empty(msg)) {
    refusal("OnSendSpeaker", " | msg is null.");
    return ORBO_ERR_EMPTY_ARG;
  }
  return form(ORBOOPT_SEND_SPEAKER, "/c/speaker.action",
              {{"platform", "2"}, {"usid", usid}, {"msg", encoded(msg)}, {"roomId", num(roomId)}},
              task);
}

int CSDKMethodImpl::OnPropInterface(const char* usid, PTask task) {
  return form(ORBOOPT_PROP_INTERFACE, "/c/prop.action", {{"platform", "2"}, {"usid", text(usid)}},
              task);
}

int CSDKMethodImpl::OnBuyNumber(const char* usid, int64_t no, PTask task) {
  REQUIRE_SID(OnBuyNumber);
  return form(ORBOOPT_BUY_NUMBER, "/c/buyno.action",
              {{"platform", "2"}, {"usid", usid}, {"no", num(no)}}, task);
}

int CSDKMethodImpl::OnSendGift(const char* usid, int count, int32_t giftId, int64_t receiverId,
                               int64_t roomId, bool isGift, PTask task) {
  REQUIRE_SID(OnSendGift);
  // isGift is sent as the word "true" or "false", not as the "1" or "0" of flag(). Two equal gifts
  // sent in quick succession are equal requests, so the second can return 15 and is then not
  // queued.
  return form(ORBOOPT_SEND_GIFT, "/c/sendgift.action",
              {{"platform", "2"},
               {"usid", usid},
               {"count", num(count)},
               {"giftId", num(giftId)},
               {"receiverId", num(receiverId)},
               {"roomId", num(roomId)},
               {"isGift", isGift ? "true" : "false"}},
              task);
}

int CSDKMethodImpl::OnViewUserInfo(int64_t masterNo, int64_t roomId, PTask task) {
  return form(ORBOOPT_VIEW_USER_INFO, "/c/masterTabInfo.action",
              {{"platform", "2"}, {"masterNo", num(masterNo)}, {"roomId", num(roomId)}}, task);
}

// Takes the same fields as OnSingle_SetType, but a missing session is sent as an empty usid
// instead of being refused. A null password becomes an empty field.
int CSDKMethodImpl::OnComeIntoRoom(const char* usid, int64_t roomId, int type, const char* pwd,
                                   PTask task) {
  return form(ORBOOPT_COME_INTO_ROOM, "/c/single/comein.action",
              {{"platform", "2"},
               {"usid", text(usid)},
               {"roomId", num(roomId)},
               {"type", num(type)},
               {"pwd", text(pwd)}},
              task);
}

int CSDKMethodImpl::OnSingle_SetType(const char* usid, int64_t roomId, int type, const char* pwd,
                                     PTask task) {
  REQUIRE_SID(OnSingle_SetType);
  return form(ORBOOPT_SINGLE_SET_TYPE, "/c/single/settype.action",
              {{"platform", "2"},
               {"usid", usid},
               {"roomId", num(roomId)},
               {"type", num(type)},
               {"pwd", text(pwd)}},
              task);
}

int CSDKMethodImpl::OnSingle_Dispart(const char* usid, PTask task) {
  REQUIRE_SID(OnSingle_Dispart);
  return form(ORBOOPT_SINGLE_DISPART, "/c/single/dispart.action",
              {{"platform", "2"}, {"usid", usid}}, task);
}

int CSDKMethodImpl::OnSetUserHidden(const char* usid, bool hideStatus, PTask task) {
  REQUIRE_SID(OnSetUserHidden);
  return form(ORBOOPT_SET_USER_HIDDEN, "/c/uhidden.action",
              {{"platform", "2"}, {"usid", usid}, {"hideStatus", flag(hideStatus)}}, task);
}

int CSDKMethodImpl::OnSingle_SetChat(const char* usid, int64_t roomId, bool on, PTask task) {
  REQUIRE_SID(OnSingle_SetChat);
  return form(ORBOOPT_SINGLE_SET_CHAT, "/c/single/setchat.action",
              {{"platform", "2"}, {"usid", usid}, {"roomId", num(roomId)}, {"flag", flag(on)}},
              task);
}

int CSDKMethodImpl::OnSingle_SetMike(const char* usid, int64_t roomId, int64_t masterId,
                                     PTask task) {
  REQUIRE_SID(OnSingle_SetMike);
  return form(
      ORBOOPT_SINGLE_SET_MIKE, "/c/single/setmike.action",
      {{"platform", "2"}, {"usid", usid}, {"roomId", num(roomId)}, {"masterId", num(masterId)}},
      task);
}

int CSDKMethodImpl::OnSingle_SetOfflineVideo(const char* usid, int64_t roomId, const char* url,
                                             PTask task) {
  REQUIRE_SID(OnSingle_SetOfflineVideo);
  return form(ORBOOPT_SINGLE_SET_OFFLINE_VIDEO, "/c/single/setvideo.action",
              {{"platform", "2"}, {"usid", usid}, {"url", encoded(url)}, {"roomId", num(roomId)}},
              task);
}

int CSDKMethodImpl::OnSingle_SetNotice(const char* usid, int64_t roomId, const char* noticeText,
                                       int type, const char* url, PTask task) {
  REQUIRE_SID(OnSingle_SetNotice);
  // Without a text the url is not sent either.
  bool hasText = !empty(noticeText);
  // With a null noticeText and a url of "x", both "text" and "url" go out empty; the type is sent
  // in either case.
  return form(ORBOOPT_SINGLE_SET_NOTICE, "/c/single/setnotice.action",
              {{"platform", "2"},
               {"usid", usid},
               {"roomId", num(roomId)},
               {"type", num(type)},
               {"text", hasText ? encoded(noticeText) : std::string()},
               {"url", hasText ? encoded(url) : std::string()}},
              task);
}

int CSDKMethodImpl::OnSingle_EndLive(const char* usid, int64_t liveId, int closeCode, PTask task) {
  REQUIRE_SID(OnSingle_EndLive);
  return form(
      ORBOOPT_SINGLE_END_LIVE, "/c/single/endlive.action",
      {{"platform", "2"}, {"usid", usid}, {"liveId", num(liveId)}, {"closeCode", num(closeCode)}},
      task);
}

int CSDKMethodImpl::OnGetMasterLiveStatus(int64_t masterId, PTask task) {
  return form(ORBOOPT_GET_MASTER_LIVE_STATUS, "/c/liveStatus.action",
              {{"platform", "2"}, {"masterId", num(masterId)}}, task);
}

namespace {
// Common fields of the builders that act on one user in a room. usid is turned into a std::string
// directly, so callers must have run REQUIRE_SID first. The list is returned by value, and callers
// may append their own field at its end.
FormParts targetParts(const char* usid, int64_t roomId, int64_t targetUserId) {
  return {{"platform", "2"},
          {"usid", usid},
          {"roomId", num(roomId)},
          {"targetUserId", num(targetUserId)}};
}
}  // namespace

int CSDKMethodImpl::OnSingle_DoBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                                       PTask task) {
  REQUIRE_SID(OnSingle_DoBanChat);
  return form(ORBOOPT_SINGLE_DO_BAN_CHAT, "/c/single/dobanchat.action",
              targetParts(usid, roomId, targetUserId), task);
}

int CSDKMethodImpl::OnSingle_UnBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                                       PTask task) {
  REQUIRE_SID(OnSingle_UnBanChat);
  return form(ORBOOPT_SINGLE_UN_BAN_CHAT, "/c/single/unbanchat.action",
              targetParts(usid, roomId, targetUserId), task);
}

int CSDKMethodImpl::OnSingle_DoBanIp(const char* usid, int64_t roomId, int64_t targetUserId,
                                     const char* ip, PTask task) {
  REQUIRE_SID(OnSingle_DoBanIp);
  FormParts parts = targetParts(usid, roomId, targetUserId);
  // Appended after the shared fields; a null ip is sent as an empty value, not refused.
  parts.push_back({"ip", text(ip)});
  return form(ORBOOPT_SINGLE_DO_BAN_IP, "/c/single/dobanip.action", parts, task);
}

int CSDKMethodImpl::OnSingle_DoKick(const char* usid, int64_t roomId, int64_t targetUserId,
                                    PTask task) {
  REQUIRE_SID(OnSingle_DoKick);
  return form(ORBOOPT_SINGLE_DO_KICK, "/c/single/dokick.action",
              targetParts(usid, roomId, targetUserId), task);
}

int CSDKMethodImpl::OnSingle_Naming(int64_t masterId, int64_t liveId, PTask task) {
  return form(ORBOOPT_SINGLE_NAMING, "/c/single/naming.action",
              {{"platform", "2"}, {"masterId", num(masterId)}, {"liveId", num(liveId)}}, task);
}

int CSDKMethodImpl::OnSingle_WeekStar(int64_t masterId, PTask task) {
  // The field called "num" is a fixed "5" and has nothing to do with the num() helper next to it.
  return form(ORBOOPT_SINGLE_WEEK_STAR, "/c/weekStar.action",
              {{"platform", "2"}, {"masterId", num(masterId)}, {"num", "5"}}, task);
}

int CSDKMethodImpl::OnSingle_Transfer(const char* usid, int64_t roomId, int64_t tmasterNo,
                                      PTask task) {
  REQUIRE_SID(OnSingle_Transfer);
  return form(
      ORBOOPT_SINGLE_TRANSFER, "/c/single/transfer.action",
      {{"platform", "2"}, {"usid", usid}, {"roomId", num(roomId)}, {"tmasterNo", num(tmasterNo)}},
      task);
}

int CSDKMethodImpl::OnGetFansNumber(const char* usid, int64_t subid, PTask task) {
  FormParts parts{{"platform", "2"}};
  // The usid is left out when empty, not sent blank. For subid 7 the joined text is
  // "platform=2&subid=7" without a session and "platform=2&usid=ab&subid=7" with the session "ab",
  // so the two do not count as duplicates.
  if (!empty(usid)) parts.push_back({"usid", usid});
  parts.push_back({"subid", num(subid)});
  return form(ORBOOPT_GET_FANS_NUMBER, "/c/subFans.action", parts, task);
}

int CSDKMethodImpl::OnRecommendHotLivingRoom(PTask task) {
  return form(ORBOOPT_RECOMMEND_HOT_LIVING_ROOM, "/c/hotRoom.action", {{"platform", "2"}}, task);
}

int CSDKMethodImpl::OnGetSpread(PTask task) {
  return form(ORBOOPT_GET_SPREAD, "/c/spread.action", {{"platform", "2"}}, task);
}

int CSDKMethodImpl::OnGetAdvertisement(PTask task) {
  return form(ORBOOPT_GET_ADVERTISEMENT, "/c/advert.action", {{"platform", "2"}}, task);
}

int CSDKMethodImpl::OnSetTogglePrivate(const char* usid, bool on, PTask task) {
  REQUIRE_SID(OnSetTogglePrivate);
  return form(ORBOOPT_SET_TOGGLE_PRIVATE, "/c/single/toggleprivate.action",
              {{"platform", "2"}, {"usid", usid}, {"flag", flag(on)}}, task);
}

int CSDKMethodImpl::OnGetGameURL(PTask task) {
  return form(ORBOOPT_GET_GAME_URL, "/c/game.action", {{"platform", "2"}}, task);
}

int CSDKMethodImpl::OnSetRoomAdmin(const char* usid, int64_t roomId, int64_t targetUserId, bool on,
                                   PTask task) {
  REQUIRE_SID(OnSetRoomAdmin);
  FormParts parts = targetParts(usid, roomId, targetUserId);
  // One address serves both directions: "1" makes the target an admin and "0" takes it back, where
  // the chat ban has a separate address for each.
  parts.push_back({"flag", flag(on)});
  return form(ORBOOPT_SET_ROOM_ADMIN, "/c/setadmin.action", parts, task);
}

int CSDKMethodImpl::OnGetMyBalance(const char* usid, PTask task) {
  REQUIRE_SID(OnGetMyBalance);
  return form(ORBOOPT_GET_MY_BALANCE, "/c/balance.action", {{"platform", "2"}, {"usid", usid}},
              task);
}

int CSDKMethodImpl::OnReportRemind(const char* usid, int64_t subid, PTask task) {
  REQUIRE_SID(OnReportRemind);
  return form(ORBOOPT_REPORT_REMIND, "/c/subread.action",
              {{"platform", "2"}, {"usid", usid}, {"subid", num(subid)}}, task);
}

int CSDKMethodImpl::OnSendFlyScreen(const char* usid, int flyId, int64_t roomId, const char* msg,
                                    int64_t receiverId, const char* receiverName, PTask task) {
  REQUIRE_SID(OnSendFlyScreen);
  // The message is percent-encoded but the receiver's name is sent as given. Null is accepted for
  // both and becomes an empty field.
  return form(ORBOOPT_SEND_FLY_SCREEN, "/c/flyScreen.action",
              {{"platform", "2"},
               {"usid", usid},
               {"flyId", num(flyId)},
               {"roomId", num(roomId)},
               {"msg", encoded(msg)},
               {"receiverId", num(receiverId)},
               {"receiverName", text(receiverName)}},
              task);
}

// ---- activities ----------------------------------------------------------------

int CSDKMethodImpl::OnGetLuckyDrawInfo(const char* usid, int64_t masterId, PTask task) {
  FormParts parts{{"platform", "2"}, {"masterId", num(masterId)}};
  // Works without a session, as do the red packet room query and the treasure box status: usid is
  // added when there is one and otherwise missing from the form.
  if (!empty(usid)) parts.push_back({"usid", usid});
  return form(ORBOOPT_GET_LUCKY_DRAW_INFO, "/c/getDrawStat.action", parts, task);
}

int CSDKMethodImpl::OnJoinGrabGiftList(const char* usid, int64_t masterId, PTask task) {
  REQUIRE_SID(OnJoinGrabGiftList);
  return form(ORBOOPT_JOIN_GRAB_GIFT_LIST, "/c/joinQueue.action",
              {{"platform", "2"}, {"usid", usid}, {"masterId", num(masterId)}}, task);
}

int CSDKMethodImpl::OnGetGradRedpacketInfo(const char* usid, int64_t roomId, PTask task) {
  FormParts parts{{"platform", "2"}, {"roomId", num(roomId)}};
  if (!empty(usid)) parts.push_back({"usid", usid});
  return form(ORBOOPT_GET_GRAD_REDPACKET_INFO, "/c/redBagRoomInit.action", parts, task);
}

int CSDKMethodImpl::OnGradRedpacket(const char* usid, int64_t roomId, PTask task) {
  REQUIRE_SID(OnGradRedpacket);
  return form(ORBOOPT_GRAD_REDPACKET, "/c/grabRedBag.action",
              {{"platform", "2"}, {"usid", usid}, {"roomId", num(roomId)}}, task);
}

int CSDKMethodImpl::OnQuerySigninInfo(const char* usid, PTask task) {
  REQUIRE_SID(OnQuerySigninInfo);
  return form(ORBOOPT_QUERY_SIGNIN_INFO, "/c/query.action", {{"platform", "2"}, {"usid", usid}},
              task);
}

int CSDKMethodImpl::OnMyGifts(const char* usid, PTask task) {
  REQUIRE_SID(OnMyGifts);
  return form(ORBOOPT_MY_GIFTS, "/c/myGifts.action", {{"platform", "2"}, {"usid", usid}}, task);
}

// box comes before roomId in the arguments but after it in the form. Both are integers, so
// swapping them in a call can compile without an error.
int CSDKMethodImpl::OnOpenTreasureBox(const char* usid, int box, int64_t roomId, PTask task) {
  REQUIRE_SID(OnOpenTreasureBox);
  return form(ORBOOPT_OPEN_TREASURE_BOX, "/c/boxDuang.action",
              {{"platform", "2"}, {"usid", usid}, {"roomId", num(roomId)}, {"box", num(box)}},
              task);
}

int CSDKMethodImpl::OnQueryTreasureBoxList(PTask task) {
  return form(ORBOOPT_QUERY_TREASURE_BOX_LIST, "/c/boxList.action", {{"platform", "2"}}, task);
}

int CSDKMethodImpl::OnQueryTreasureBoxStatus(const char* usid, PTask task) {
  FormParts parts{{"platform", "2"}};
  if (!empty(usid)) parts.push_back({"usid", usid});
  return form(ORBOOPT_QUERY_TREASURE_BOX_STATUS, "/c/boxStatus.action", parts, task);
}

int CSDKMethodImpl::OnGetMedalList(PTask task) {
  return form(ORBOOPT_GET_MEDAL_LIST, "/c/hd_listAll.action", {{"platform", "2"}}, task);
}

}  // namespace orbocast
