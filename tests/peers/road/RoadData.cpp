/*
 * Answers the platform's HTTP calls and builds chat messages for a small made-up world of one
 * host, one user, an audience and a few gifts. ApiReply turns a request's query and body into one
 * field map, checks the session, then walks a chain of path tests and fills the Reply with JSON
 * from the builders above it. AudienceMessage, SigninAnswer, ChatLineBody and PresentBody build
 * the bodies for the chat side, wrapped in an envelope of "retcode" and "msg". Both sides read the
 * same RoadContext, constants and tables, so ids, names and amounts must agree between them.
 * Nothing a request changes is kept: the same request gets the same answer, apart from the date in
 * the sign-in reply.
 */
#include "FormFields.h"
#include "RoadData.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tuple>

namespace zavo_road {

namespace {

using zavo_peer::RecordedRequest;
using zavo_peer::Reply;

// Numbers shown for the host and the user, separate from their uids. Both follow 880000 + uid with
// the default records (3001 gives 883001), the rule that ChatLineBody and PresentBody use for
// other people.
const int64_t kHostNo = 883001;
const int64_t kUserNo = 881001;
const int64_t kLiveId = 700001;     // the live show of room 20001
const int64_t kOwnLiveId = 700002;  // the user's own broadcast in room 30001

// The usual success shape: a numeric code 0 with the payload under "obj", which may be an object,
// a list, a number or plain text.
Json::Value Ok(const Json::Value& obj) {
  Json::Value root(Json::objectValue);
  root["code"] = 0;
  root["msg"] = "ok";
  root["obj"] = obj;
  return root;
}

// The broadcast core's and the updater's calls use the text code.
Json::Value OkText(const Json::Value& obj) {
  // Replaces the number 0 with text, so the JSON type of "code" differs from Ok's, not just its
  // value.
  Json::Value root = Ok(obj);
  root["code"] = "000000";
  return root;
}

// Carries no "obj". It also serves successes that have just a message to show, by passing code 0,
// as "/c/dosub.action" does.
Json::Value Refused(int code, const std::string& msg) {
  Json::Value root(Json::objectValue);
  root["code"] = code;
  root["msg"] = msg;
  return root;
}

// Leaves status and content type at Reply's defaults, 200 and JSON in UTF-8.
Reply JsonReply(const Json::Value& root) {
  Reply r;
  r.body = ToJson(root);
  return r;
}

// A missing key and text that is no number both give 0, so callers can treat 0 as "not given" with
// a single test.
int64_t ToInt(const std::map<std::string, std::string>& fields, const char* key) {
  auto it = fields.find(key);
  return it == fields.end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 10);
}

// The path must keep the "/road/avatar/" prefix, which ApiReply leaves for the picture replies to
// answer.
std::string Avatar(const RoadContext& c, int64_t uid) {
  return c.self + "/road/avatar/" + std::to_string(uid) + ".png";
}

// Accepts either the shown number or the uid: 881004 and 1004 find the same person. The pointer
// leads into the static table and stays valid; null when nobody matches.
const RoadUser* UserByNo(int64_t masterNo) {
  for (const RoadUser& u : AudienceTable())
    if (u.masterNo == masterNo || u.uid == masterNo) return &u;
  return nullptr;
}

// The id doubles as the weight, and the three picture sizes share one file, so a medal needs no
// picture of its own.
Json::Value Medal(int id, const std::string& name, const RoadContext& c) {
  Json::Value m(Json::objectValue);
  m["medalId"] = id;
  m["medalName"] = name;
  m["desc"] = name + "勋章";
  m["status"] = "1";
  m["weight"] = id;
  m["smallPic"] = c.self + "/gifts/crown.png";
  m["bigPic"] = c.self + "/gifts/crown.png";
  m["clientPic"] = c.self + "/gifts/crown.png";
  m["isUse"] = 1;
  m["hasOwn"] = 1;
  m["medalType"] = 1;
  m["medalTypeName"] = "活动勋章";
  return m;
}

// The host of the hall's live room, as hall lists show a host.
Json::Value HostEntry(const RoadContext& c) {
  const RoadRecords& r = c.records;
  Json::Value m(Json::objectValue);
  m["masterId"] = Json::Int64(r.hostUid);
  m["masterNo"] = Json::Int64(kHostNo);
  // The nickname goes out under both spellings, "nickname" and "nickName", so a reader of either
  // finds it.
  m["nickname"] = r.hostNick;
  m["nickName"] = r.hostNick;
  m["isLive"] = "1";
  // Text here, while "/c/hotRoom.action" sends the same count as a number; keep the two at the
  // same value.
  m["userCount"] = "1288";
  m["masterFanNum"] = "5210";
  m["masterLevel"] = 18;
  m["fanLevel"] = 9;
  m["liveRoomId"] = Json::Int64(r.roomId);
  m["roomId"] = Json::Int64(r.roomId);
  m["noLink"] = c.self + "/" + std::to_string(kHostNo);
  m["liveUrl"] = c.self + "/" + std::to_string(r.roomId);
  m["liveTitle"] = r.hostNick + "的直播间";
  m["userImg"] = Avatar(c, r.hostUid);
  return m;
}

Json::Value MyInfo(const RoadContext& c) {
  const RoadRecords& r = c.records;
  Json::Value o(Json::objectValue);
  o["masterId"] = Json::Int64(r.uid);
  o["masterNo"] = Json::Int64(kUserNo);
  o["masterNick"] = r.nick;
  // The user's own room, not the host's room that the hall lists.
  o["roomId"] = Json::Int64(r.ownRoomId);
  o["identity"] = 2;  // a host: the user broadcasts from room 30001
  // The same amount as "/c/balance.action" reports; change both together.
  o["jinbi"] = 52000;
  o["jindou"] = 800;
  o["masterLevel"] = 6;
  o["nextMasterLevel"] = 7;
  o["masterOffset"] = 320;
  o["fanLevel"] = 4;
  o["nextFanLevel"] = 5;
  o["fanOffset"] = 120;
  o["sex"] = 1;
  o["province"] = 33;
  o["city"] = 1;
  o["address"] = "浙江 杭州";
  o["birthday"] = "1996-05-20";
  o["constellation"] = 2;
  o["status"] = 1;
  o["sign"] = 0;
  o["hidden"] = 0;
  o["liveLimit"] = 0;
  o["domain"] = std::to_string(kUserNo);
  o["icon"] = Avatar(c, r.uid);
  o["icon50X50"] = Avatar(c, r.uid);
  o["icon80X80"] = Avatar(c, r.uid);
  o["cover"] = Avatar(c, r.uid);
  o["masterNoIcon"] = "";
  Json::Value medals(Json::arrayValue);
  medals.append(Medal(1, "新人", c));
  o["medalList"] = medals;
  return o;
}

// One builder serves both rooms, and `own` swaps host, levels, status and stream. Any id other
// than the user's room is described as the host's room, so the caller must refuse unknown ids
// first, as ApiReply does.
Json::Value InitRoom(const RoadContext& c, int64_t roomId) {
  const RoadRecords& r = c.records;
  const bool own = roomId == r.ownRoomId;
  const int64_t hostUid = own ? r.uid : r.hostUid;
  const std::string hostNick = own ? r.nick : r.hostNick;
  const int64_t hostNo = own ? kUserNo : kHostNo;
  Json::Value o(Json::objectValue);
  o["confInfo"]["track"] = 0;
  // A reference into `o`: jsoncpp creates the missing member on access, and what is set through
  // `room` lands directly in the reply. `live`, `chat` and `user` work the same way.
  Json::Value& room = o["roomInfo"];
  room["roomId"] = Json::Int64(roomId);
  room["masterId"] = Json::Int64(hostUid);
  room["masterNo"] = Json::Int64(hostNo);
  room["nickName"] = hostNick;
  room["name"] = hostNick + "的直播间";
  room["icon"] = Avatar(c, hostUid);
  room["cover"] = Avatar(c, hostUid);
  room["link"] = c.self + "/" + std::to_string(hostNo);
  room["text"] = own ? "欢迎来到我的直播间" : "晚风轻拂，欢迎来听歌";
  room["masterLocation"] = "杭州";
  room["masterLevel"] = own ? 6 : 18;
  room["masterExp"] = own ? 3200 : 186000;
  room["registCounts"] = own ? 3 : 12;
  // The user follows the host but not himself, in step with the one entry of "/c/subInfo.action".
  room["isSub"] = !own;
  room["offline"] = "";
  Json::Value& live = o["liveInfo"];
  live["limit"] = 0;
  live["sparkwell"] = 1;
  live["livePrice"] = 0;
  live["publicChat"] = 1;
  live["roomType"] = 0;
  live["token"] = "room-" + std::to_string(roomId);
  Json::Value order(Json::objectValue);
  order["masterId"] = Json::Int64(hostUid);
  // The live id and status must match what "/fd_ordersInfo.action" says for the same room: 700001
  // with status 1 for the host, 700002 with status 0 for the user's own.
  order["liveId"] = Json::Int64(own ? kOwnLiveId : kLiveId);
  order["liveStatus"] = own ? 0 : 1;
  order["nickName"] = hostNick;
  order["masterNo"] = Json::Int64(hostNo);
  order["masterLevel"] = own ? 6 : 18;
  order["isInRoom"] = 1;
  order["isMute"] = 0;
  order["breaking"] = 0;
  order["hd"] = 1;
  order["liveTime"] = "20:00";
  order["masterLiveTime"] = "20:00";
  // The condition groups as (own or no ingest). The user's own room and a run without a stream
  // server get an empty address; otherwise it is the ingest address, a slash and the stream name,
  // ending in "/room20001" with the default records.
  order["play"] = own || c.ingest.empty() ? "" : c.ingest + "/" + r.streamName;
  // "order" is an object keyed by the text "1", not an array; "/fd_ordersInfo.action" uses the
  // same shape.
  live["order"]["1"] = order;
  // Push data appears just for the user's own room and when an ingest address is set; in other
  // cases the "push" member is absent rather than empty.
  if (own && !c.ingest.empty()) {
    // Gives "room30001" for the default own room, the same name that "/fd_ordersInfo.action"
    // builds, so both calls point at one stream.
    live["push"]["n"] = "room" + std::to_string(roomId);
    live["push"]["y"] = c.ingest;
  }
  Json::Value& chat = o["chatInfo"];
  // Host and port come from the context, so the chat server's address must be known there before a
  // room is opened.
  chat["chatNodeIp"] = c.chatHost;
  chat["chatNodePort"] = c.chatPort;
  chat["address"] = c.chatHost;
  Json::Value& user = o["userInfo"];
  user["userId"] = Json::Int64(r.uid);
  // 20 stands for the host of the room, as in UserListEntries; here a visitor gets 0.
  user["userType"] = own ? 20 : 0;
  user["roomRole"] = own ? "1" : "0";
  user["masterLevel"] = 6;
  user["fanLevel"] = 4;
  user["registStatus"] = false;
  user["source"] = "hall";
  return o;
}

// A negative `number` leaves the field out, for the shop list; zero would still be written, as an
// owned count of none.
Json::Value GiftEntry(const RoadContext& c, const RoadGift& g, int number) {
  Json::Value o(Json::objectValue);
  o["giftId"] = g.giftId;
  o["giftName"] = g.name;
  o["giftPrice"] = g.price;
  o["giftType"] = g.giftType;
  o["displayType"] = g.displayType;
  o["giftSmallIcon"] = c.self + g.icon;
  o["giftBigIcon"] = c.self + g.icon;
  o["giftClientPic"] = c.self + g.icon;
  // Follows giftType, so a gift given type 1 in the table becomes a lottery gift here without
  // further change.
  o["isLottery"] = g.giftType == 1 ? 1 : 0;
  o["luckyMaster"] = 0;
  o["luckyAward"] = 0;
  o["incomeRatio"] = 0.5;
  o["tips"] = g.name + "，" + std::to_string(g.price) + "金币";
  o["inWeekStar"] = g.giftId == 1 ? 1 : 0;
  if (number >= 0) o["number"] = number;
  return o;
}

// Shared by the host, the user, audience members and people known just to the context's extraUser;
// what differs between them comes in as arguments, the rest is the same for all.
Json::Value UserCard(const RoadContext& c, int64_t uid, int64_t masterNo, const std::string& nick,
                     int masterLevel, int fanLevel, bool manager) {
  Json::Value o(Json::objectValue);
  o["masterId"] = Json::Int64(uid);
  o["masterNo"] = Json::Int64(masterNo);
  o["masterNick"] = nick;
  o["icon"] = Avatar(c, uid);
  o["birthday"] = "1998-10-01";
  o["constellation"] = 7;
  // Derived from the uid's parity so that cards vary but stay stable: 1002 gives 0, 1003 gives 1.
  o["sex"] = static_cast<int>(uid % 2);
  o["address"] = "浙江 杭州";
  o["province"] = 33;
  o["city"] = 1;
  o["fanLevel"] = fanLevel;
  o["masterLevel"] = masterLevel;
  o["identity"] = 1;
  o["isManager"] = manager;
  o["masterNoIcon"] = "";
  Json::Value medals(Json::arrayValue);
  medals.append(Medal(2, "守护", c));
  o["medalList"] = medals;
  return o;
}

// For answers that are not JSON; the caller names the content type, since Reply's default says
// JSON.
Reply Page(const std::string& text, const char* type) {
  Reply r;
  r.body = text;
  r.contentType = type;
  return r;
}

}  // namespace

// ApiReply compares incoming values with `token` and `sessionId`, so a client must send back
// exactly what the login calls gave it. The room ids must differ, because the own room is
// recognised by its id alone.
RoadRecords DefaultRecords() {
  RoadRecords r;
  r.uid = 1001;
  r.nick = "小航";
  r.token = "ROAD-TOKEN-7f3c91e2";
  r.sessionId = "ROAD-SID-52ad0e44";
  r.roomId = 20001;
  r.hostUid = 3001;
  r.ownRoomId = 30001;
  r.hostNick = "晚风";
  r.streamName = "room20001";
  return r;
}

// Row order matters: AudienceMessage picks a row by turn, and the rankings give the first row the
// highest sum. The numbers must keep to 880000 + uid, because PresentBody computes a receiver's
// number that way instead of looking it up. Built once, on first use.
const std::vector<RoadUser>& AudienceTable() {
  static const std::vector<RoadUser> users = {
      {1002, 881002, "星河", 12, 8},  {1003, 881003, "青柠", 9, 5},
      {1004, 881004, "阿木", 21, 12}, {1005, 881005, "糖糖", 4, 2},
      {1006, 881006, "北辰", 16, 10}, {1007, 881007, "鹿鸣", 7, 3},
      {1008, 881008, "半夏", 25, 15}, {1009, 881009, "山风", 2, 1},
  };
  return users;
}

// A gift must sit at index giftId - 1, since several callers index by position: [3] is expected to
// be gift 4 and [6] gift 7. Each icon needs a slash and a ".png" ending, which PresentBody relies
// on to name the movie.
const std::vector<RoadGift>& GiftTable() {
  static const std::vector<RoadGift> gifts = {
      {1, "玫瑰", 10, 0, 0, "/gifts/rose.png"},       {2, "棒棒糖", 20, 0, 0, "/gifts/lolly.png"},
      {3, "灯笼", 100, 0, 1, "/gifts/lantern.png"},   {4, "四叶草", 10, 1, 0, "/gifts/clover.png"},
      {5, "烟花", 500, 0, 2, "/gifts/fireworks.png"}, {6, "皇冠", 5000, 2, 2, "/gifts/crown.png"},
      {7, "跑车", 10000, 2, 2, "/gifts/car.png"},
  };
  return gifts;
}

std::string PercentDecode(const std::string& text) { return zavo_test::PercentDecode(text); }

// Later sources are laid over the query's fields. A POST body is read as form text just when there
// are no multipart parts, since a multipart body is not in that format; of several parts with one
// name the last wins.
std::map<std::string, std::string> RequestFields(const RecordedRequest& request) {
  std::map<std::string, std::string> fields = zavo_test::FormFields(request.query);
  if (request.parts.empty() && request.method == "POST")
    fields = zavo_test::FormFields(request.body, zavo_test::Plus::kSpace, fields);
  for (const auto& part : request.parts) fields[part.name] = part.data;
  return fields;
}

std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder b;
  // Empty indentation puts the whole document on one line, with no line breaks between members.
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, value);
}

// Produces the format of JavaScript's escape(): ASCII letters, digits and @*_+-./ stay, other
// characters below 0x100 become %XX and the rest %uXXXX. So "a{" becomes "a%7B" and "晚" (U+665A)
// becomes "%u665A". Expects valid UTF-8.
std::string ChatEscape(const std::string& utf8) {
  std::string out;
  // The longest output is a surrogate pair, twelve characters and the terminator.
  char buf[16];
  for (size_t i = 0; i < utf8.size();) {
    unsigned char ch = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = ch;
    size_t len = 1;
    // Each multi-byte branch first checks that the whole sequence fits. A sequence cut off at the
    // end falls through to len 1 and comes out as single bytes, so a final E6 gives "%E6" and
    // nothing past the end is read.
    if (ch >= 0xF0 && i + 3 < utf8.size() + 0) {
      cp = ((ch & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
           (utf8[i + 3] & 0x3Fu);
      len = 4;
    } else if (ch >= 0xE0 && i + 2 < utf8.size()) {
      // Joins 4 + 6 + 6 bits: E6 99 9A gives 0x6000 | 0x640 | 0x1A = 0x665A.
      cp = ((ch & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
      len = 3;
    } else if (ch >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((ch & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      len = 2;
    }
    i += len;
    // The test for ASCII must come first: it keeps the value within the range isalnum accepts and
    // makes the cast to char lossless.
    if (cp < 0x80 && (isalnum(static_cast<int>(cp)) ||
                      std::string("@*_+-./").find(static_cast<char>(cp)) != std::string::npos)) {
      out += static_cast<char>(cp);
    } else if (cp < 0x100) {
      std::snprintf(buf, sizeof buf, "%%%02X", cp);
      out += buf;
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "%%u%04X", cp);
      out += buf;
    } else {
      // Beyond 16 bits the character is split into a UTF-16 surrogate pair. U+1F600 minus 0x10000
      // is 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00, so the
      // output is "%uD83D%uDE00".
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "%%u%04X%%u%04X", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
      out += buf;
    }
  }
  return out;
}

// True means `*reply` is filled, also when the answer is a refusal. False means that this function
// has no answer for the path, and `*reply` is left as it was, so the caller can try something
// else. Every path is tested after the session check.
bool ApiReply(const RoadContext& c, const RecordedRequest& request, Reply* reply) {
  const RoadRecords& r = c.records;
  const std::string& path = request.path;
  const std::map<std::string, std::string> f = RequestFields(request);
  // A session the platform did not hand out is refused, as the platform would.
  auto usid = f.find("usid");
  // A missing or empty "usid" passes, which the login calls need because no session exists yet;
  // just a non-empty wrong one is refused, with code -1 and for whatever path.
  if (usid != f.end() && !usid->second.empty() && usid->second != r.sessionId) {
    *reply = JsonReply(Refused(-1, "会话已失效，请重新登录"));
    return true;
  }

  // Login and the user.
  if (path == "/client/login.action") {
    // Second step of the login: the "ppinf" value handed out by "/lg_login.action" is traded for
    // the session id that later calls send as "usid". A missing token and a wrong one are refused
    // alike.
    auto token = f.find("ppinf");
    if (token == f.end() || token->second != r.token) {
      *reply = JsonReply(Refused(1, "登录已失效"));
      return true;
    }
    Json::Value obj(Json::objectValue);
    obj["usid"] = r.sessionId;
    obj["masterId"] = Json::Int64(r.uid);
    *reply = JsonReply(Ok(obj));
    return true;
  }
  // First step of the login. It accepts any fields and has its own shape, with "status" and "data"
  // instead of "code" and "obj".
  if (path == "/lg_login.action") {
    Json::Value root(Json::objectValue);
    root["status"] = 1;
    root["msg"] = "ok";
    root["data"]["ppinf"] = r.token;
    *reply = JsonReply(root);
    return true;
  }
  // Reading and updating the profile give the same answer; submitted changes are not stored, so a
  // later read shows the original values.
  if (path == "/c/masterInfo.action" || path == "/c/updateInfo.action") {
    *reply = JsonReply(Ok(MyInfo(c)));
    return true;
  }
  // Here "obj" is a bare number, not an object.
  if (path == "/c/uonline.action") {
    *reply = JsonReply(Ok(Json::Value(12876)));
    return true;
  }
  if (path == "/c/heart.action") {
    *reply = JsonReply(Ok(Json::Value(Json::objectValue)));
    return true;
  }
  if (path == "/c/upLoadPhoto.action" || path == "/c/feedBack.action" ||
      path == "/c/uhidden.action" || path == "/c/subread.action") {
    *reply = JsonReply(Ok(Json::Value("ok")));
    return true;
  }
  // The upload is not kept; the answer names the user's existing avatar, so the client gets an
  // address of the usual form.
  if (path == "/image_upload.action") {
    *reply = JsonReply(Ok(Json::Value(Avatar(c, r.uid))));
    return true;
  }
  // 13 is the length of "/road/avatar/", making this a prefix test; a shorter path simply compares
  // unequal.
  if (path.compare(0, 13, "/road/avatar/") == 0) return false;  // the picture, set by the platform

  // The hall.
  if (path == "/c/subInfo.action") {
    Json::Value obj(Json::objectValue);
    obj["subInfo"]["subTotal"] = 1;
    obj["pNum"] = 1;
    // Appending to a member that does not exist yet turns it into an array, so no declaration is
    // needed.
    obj["dataList"].append(HostEntry(c));
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/recomendMaster.action") {
    Json::Value list(Json::arrayValue);
    list.append(HostEntry(c));
    *reply = JsonReply(Ok(list));
    return true;
  }
  // One entry, the host's live room. It is built apart from HostEntry because field names and
  // types differ, such as the numeric "userCount".
  if (path == "/c/hotRoom.action") {
    Json::Value list(Json::arrayValue);
    Json::Value h(Json::objectValue);
    h["roomId"] = Json::Int64(r.roomId);
    h["masterId"] = Json::Int64(r.hostUid);
    h["masterNo"] = Json::Int64(kHostNo);
    h["nickName"] = r.hostNick;
    h["userCount"] = 1288;
    h["liveStatus"] = 1;
    h["masterLevel"] = 18;
    h["showTime"] = 20;
    h["address"] = "杭州";
    h["tagName"] = "唱歌";
    h["tagColor"] = "#ff6688";
    h["levelName"] = "人气主播";
    h["cover4IN3"] = Avatar(c, r.hostUid);
    h["picUrl"] = Avatar(c, r.hostUid);
    h["liveUrl"] = c.self + "/" + std::to_string(r.roomId);
    list.append(h);
    *reply = JsonReply(Ok(list));
    return true;
  }
  if (path == "/c/clientActivity.action") {
    Json::Value obj(Json::objectValue);
    const char* titles[] = {"晚风音乐节", "新人礼包", "周星争霸"};
    // Ids run 501 to 503 and also name the picture and the page; "/c/advert.action" links to the
    // page of 501, so renumbering affects it too.
    for (int i = 0; i < 3; ++i) {
      Json::Value a(Json::objectValue);
      a["id"] = 501 + i;
      a["createTime"] = Json::Int64(1765000000000LL + i);
      a["title"] = titles[i];
      a["clientPic"] = c.self + "/pic/activity_" + std::to_string(501 + i) + ".png";
      a["url"] = c.self + "/act/" + std::to_string(501 + i) + ".html";
      obj["HDLIST"].append(a);
    }
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/advert.action") {
    Json::Value obj(Json::objectValue);
    obj["id"] = 1;
    obj["desc"] = "晚风音乐节";
    obj["add"] = c.self + "/pic/advert.png";
    obj["url"] = c.self + "/act/501.html";
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/game.action") {
    Json::Value list(Json::arrayValue);
    Json::Value g(Json::objectValue);
    g["id"] = 1;
    g["desc"] = "幸运转盘";
    g["add"] = c.self + "/gifts/clover.png";
    g["url"] = c.self + "/act/game.html";
    list.append(g);
    *reply = JsonReply(Ok(list));
    return true;
  }
  if (path == "/c/spread.action") {
    Json::Value obj(Json::objectValue);
    obj["unload_finish"] = c.self + "/uninstalled.html";
    obj["install_finish"] = c.self + "/installed.html";
    obj["home_page"] = c.self + "/";
    // Empty text: no page is named for quitting, while the other three moments have one.
    obj["quit"] = "";
    *reply = JsonReply(OkText(obj));
    return true;
  }
  // Acknowledged but not remembered: "/c/subFans.action" goes on reporting the user as a follower
  // after an unsubscribe.
  if (path == "/c/dosub.action" || path == "/c/unsub.action") {
    *reply = JsonReply(Refused(0, path == "/c/dosub.action" ? "关注成功" : "已取消关注"));
    return true;
  }

  // The room.
  if (path == "/c/single/init.action") {
    // A missing or unreadable "roomId" becomes 0 and is refused like any unknown room. This check
    // is what lets InitRoom assume one of the two known rooms.
    const int64_t roomId = ToInt(f, "roomId");
    if (roomId != r.roomId && roomId != r.ownRoomId) {
      *reply = JsonReply(Refused(1, "房间不存在"));
      return true;
    }
    *reply = JsonReply(Ok(InitRoom(c, roomId)));
    return true;
  }
  if (path == "/c/single/comein.action") {
    *reply = JsonReply(Refused(0, "ok"));
    return true;
  }
  // Reports the host's show whatever room the request names.
  if (path == "/c/liveStatus.action") {
    Json::Value obj(Json::objectValue);
    obj["liveStatus"] = 1;
    obj["streamStatus"] = 1;
    obj["liveId"] = Json::Int64(kLiveId);
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/subFans.action") {
    Json::Value obj(Json::objectValue);
    obj["masterFanNum"] = 5210;
    obj["subStatus"] = 1;
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/gift.action") {
    Json::Value obj(Json::objectValue);
    // Set to an array explicitly, so that an empty gift table would still yield an empty list
    // instead of a missing member.
    obj["gifts"] = Json::Value(Json::arrayValue);
    for (const RoadGift& g : GiftTable()) obj["gifts"].append(GiftEntry(c, g, -1));
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/myGifts.action") {
    Json::Value list(Json::arrayValue);
    // Five of gift 1 and two of gift 4, picked by table position.
    list.append(GiftEntry(c, GiftTable()[0], 5));
    list.append(GiftEntry(c, GiftTable()[3], 2));
    *reply = JsonReply(Ok(list));
    return true;
  }
  if (path == "/c/balance.action") {
    Json::Value obj(Json::objectValue);
    // Fixed: gifts sent do not lower it, so it stays equal to "jinbi" in MyInfo.
    obj["jinbi"] = 52000;
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/sendgift.action") {
    const int64_t giftId = ToInt(f, "giftId");
    bool known = false;
    // Scans the whole table, leaving `known` true once any id matched.
    for (const RoadGift& g : GiftTable()) known = known || g.giftId == giftId;
    // A missing field reads as 0, so leaving out gift, count or receiver is refused by the same
    // tests as a wrong value. Balance and the receiver's existence are not checked.
    if (!known || ToInt(f, "count") <= 0 || ToInt(f, "receiverId") == 0) {
      *reply = JsonReply(Refused(-1, "礼物赠送失败"));
      return true;
    }
    *reply = JsonReply(Refused(0, "赠送成功"));
    return true;
  }
  if (path == "/c/flyScreen.action") {
    // The platform's limit: twenty characters.
    // The message is percent-encoded by the client on top of the form.
    const std::string msg = PercentDecode(f.count("msg") ? f.at("msg") : "");
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx): "晚上好"
    // is nine bytes but counts as 3. Twenty characters pass, twenty-one are refused.
    size_t chars = 0;
    for (unsigned char ch : msg) chars += (ch & 0xC0) != 0x80;
    if (chars > 20) {
      *reply = JsonReply(Refused(14, "飞屏最多只能发送20个字"));
      return true;
    }
    *reply = JsonReply(Refused(0, "发送成功"));
    return true;
  }
  if (path == "/c/speaker.action") {
    *reply = JsonReply(Refused(0, "发送成功"));
    return true;
  }
  if (path == "/c/buyno.action") {
    *reply = JsonReply(Refused(0, "购买成功"));
    return true;
  }
  if (path == "/c/prop.action") {
    Json::Value obj(Json::objectValue);
    Json::Value prop(Json::objectValue);
    // "PROP" holds an item with the number owned, "STORE" the same item with its price; both use
    // prop id 1 and item id 1, which ties them together.
    prop["prop"]["propId"] = 1;
    prop["prop"]["propName"] = "飞屏";
    prop["prop"]["propType"] = 1;
    prop["prop"]["smallPic"] = c.self + "/gifts/lantern.png";
    prop["packageProp"]["itemId"] = 1;
    prop["packageProp"]["itemName"] = "飞屏";
    prop["packageProp"]["itemNumber"] = 3;
    obj["PROP"].append(prop);
    Json::Value store(Json::objectValue);
    store["prop"]["propId"] = 1;
    store["prop"]["propName"] = "飞屏";
    Json::Value item(Json::objectValue);
    item["id"] = 1;
    item["propId"] = 1;
    item["itemId"] = 1;
    item["itemName"] = "飞屏";
    item["price"] = 100;
    item["itemPrice"] = 100;
    item["unit"] = "条";
    item["canUse"] = true;
    store["propItem"].append(item);
    obj["STORE"].append(store);
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/masterTabInfo.action") {
    // The number may be a shown number or a uid. The first match wins, in the order host, user,
    // audience, then the context's extraUser; a missing field reads as 0 and goes through the same
    // tests.
    const int64_t no = ToInt(f, "masterNo");
    Json::Value card;
    std::string nick;
    if (no == kHostNo || no == r.hostUid) {
      card = UserCard(c, r.hostUid, kHostNo, r.hostNick, 18, 9, false);
    } else if (no == kUserNo || no == r.uid) {
      card = UserCard(c, r.uid, kUserNo, r.nick, 6, 4, false);
    } else if (const RoadUser* u = UserByNo(no)) {
      // User 1004 is the manager; UserInfo marks the same person with room role "4", so the two
      // places must change together.
      card = UserCard(c, u->uid, u->masterNo, u->nick, u->masterLevel, u->fanLevel, u->uid == 1004);
    } else if (int64_t uid = 0; c.extraUser && c.extraUser(no, &uid, &nick)) {
      // Reached when extraUser is set and knows the number; it supplies uid and nickname, and the
      // levels are 0 because nothing gives them.
      card = UserCard(c, uid, no, nick, 0, 0, false);
    } else {
      *reply = JsonReply(Refused(1, "用户不存在"));
      return true;
    }
    *reply = JsonReply(Ok(card));
    return true;
  }
  if (path == "/c/single/naming.action") {
    Json::Value list(Json::arrayValue);
    int sum = 9999;
    for (const RoadUser& u : AudienceTable()) {
      Json::Value n(Json::objectValue);
      n["liveId"] = Json::Int64(kLiveId);
      n["sum"] = sum;
      // Integer division shrinks each sum by a third, so the list comes out in falling order:
      // 9999, 6666, 4444, 2962, 1974.
      sum = sum * 2 / 3;
      n["fromUid"] = Json::Int64(u.uid);
      n["fromNickname"] = u.nick;
      n["toUid"] = Json::Int64(r.hostUid);
      n["toNickname"] = r.hostNick;
      list.append(n);
      // Five names at most, though the audience table is longer.
      if (list.size() == 5) break;
    }
    Json::Value obj(Json::objectValue);
    obj["namingList"] = list;
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/weekStar.action") {
    Json::Value list(Json::arrayValue);
    int rank = 1;
    for (const RoadGift& g : GiftTable()) {
      Json::Value w(Json::objectValue);
      w["smallPic"] = c.self + g.icon;
      w["giftName"] = g.name;
      // Must use `rank` before the next line raises it: 3000, 1500, 1000, 750 for ranks 1 to 4.
      w["goods_number"] = 3000 / rank;
      w["rank"] = rank++;
      list.append(w);
      // `rank` has already moved on to the next entry, so this stops after four gifts.
      if (rank > 4) break;
    }
    *reply = JsonReply(Ok(list));
    return true;
  }
  if (path == "/c/hd_listAll.action") {
    Json::Value obj(Json::objectValue);
    // The same two medals that MyInfo and UserCard hand out, with matching ids and names.
    obj["medalList"].append(Medal(1, "新人", c));
    obj["medalList"].append(Medal(2, "守护", c));
    *reply = JsonReply(Ok(obj));
    return true;
  }

  // Sign-in and activities.
  if (path == "/c/query.action") {
    Json::Value obj(Json::objectValue);
    char day[16];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Local time, since the sign-in day follows the calendar of the machine. localtime_r fills
    // this call's own `tm`, so requests answered on different threads do not share a buffer.
    localtime_r(&now, &tm);
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    // Counts from 1, while positions in "sequence" count from 0: day n is at n - 1.
    obj["index"] = tm.tm_mday;
    obj["continue"] = 3;
    obj["tasksign"] = "0";
    // One mark a day of the month so far: signed on the three days before today.
    std::string sequence(static_cast<size_t>(tm.tm_mday), '0');
    // On the 15th, d runs 11 to 13, which marks the 12th, 13th and 14th and leaves today at '0'.
    // Early in the month the range reaches below zero, and the test below skips those: on the 2nd
    // just the 1st is marked, on the 1st nothing.
    for (int d = tm.tm_mday - 4; d < tm.tm_mday - 1; ++d)
      if (d >= 0) sequence[static_cast<size_t>(d)] = '1';
    obj["sequence"] = sequence;
    obj["datetime"] = day;
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/getDrawStat.action") {
    // Status, counts and remaining time match the "lucky-draw" chat event, so asking and being
    // told give the same picture.
    Json::Value obj(Json::objectValue);
    obj["status"] = 1;
    obj["hasOpenCount"] = 3;
    obj["needCount"] = 10;
    obj["remainTime"] = 30;
    obj["joinStat"] = 0;
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/joinQueue.action") {
    *reply = JsonReply(Refused(0, "已加入抽奖"));
    return true;
  }
  if (path == "/c/redBagRoomInit.action") {
    Json::Value obj(Json::objectValue);
    obj["hasJoin"] = 0;
    // The same 20 as the "red-packet" event announces.
    obj["leaveTime"] = 20;
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/grabRedBag.action") {
    *reply = JsonReply(Refused(0, "抢到 88 金币"));
    return true;
  }
  if (path == "/c/boxList.action") {
    Json::Value list(Json::arrayValue);
    const char* names[] = {"铜宝箱", "银宝箱", "金宝箱"};
    for (int i = 0; i < 3; ++i) {
      Json::Value b(Json::objectValue);
      b["id"] = i + 1;
      b["name"] = names[i];
      b["order"] = i + 1;
      // 100, 200 and 300 for the three boxes.
      b["price"] = (i + 1) * 100;
      b["identity"] = 0;
      list.append(b);
    }
    *reply = JsonReply(Ok(list));
    return true;
  }
  if (path == "/c/boxStatus.action") {
    Json::Value obj(Json::objectValue);
    obj["status"] = 1;
    obj["nextTime"] = "00:00";
    // One mark per box, in the order of "/c/boxList.action": three boxes, three entries.
    obj["box"].append(1);
    obj["box"].append(0);
    obj["box"].append(0);
    *reply = JsonReply(Ok(obj));
    return true;
  }
  if (path == "/c/boxDuang.action") {
    *reply = JsonReply(Ok(Json::Value("玫瑰×5")));
    return true;
  }

  // The broadcast core and the stream dispatch.
  if (path == "/fd_ordersInfo.action") {
    const int64_t roomId = ToInt(f, "roomId");
    const bool own = roomId == r.ownRoomId;
    if (roomId != r.roomId && !own) {
      Json::Value root = Refused(1, "房间不存在");
      // Refused sets a number; this path's clients get a text code on success, so the refusal is
      // changed to text as well.
      root["code"] = "100001";
      *reply = JsonReply(root);
      return true;
    }
    Json::Value order(Json::objectValue);
    order["liveStatus"] = own ? 0 : 1;
    order["liveId"] = Json::Int64(own ? kOwnLiveId : kLiveId);
    order["breaking"] = 0;
    order["cdnType"] = 1;
    order["cId"] = Json::Int64(roomId);
    order["ckey"] = "road";
    // Both rooms get a name of the form "room" + id by default, but the host's comes from the
    // records and may be set to something else.
    order["streamName"] = own ? "room" + std::to_string(roomId) : r.streamName;
    Json::Value obj(Json::objectValue);
    obj["order"]["1"] = order;
    *reply = JsonReply(OkText(obj));
    return true;
  }
  // "obj" is the live id itself, the one "/fd_ordersInfo.action" gives for the user's own room.
  if (path == "/c/single/settype.action") {
    *reply = JsonReply(OkText(Json::Value(Json::Int64(kOwnLiveId))));
    return true;
  }
  if (path == "/c/single/dispart.action" || path == "/c/single/endlive.action") {
    *reply = JsonReply(OkText(Json::Value("ok")));
    return true;
  }
  if (path == "/show/live") {
    auto name = f.find("name");
    // Without an ingest address there is no stream to offer, whatever name is asked for; a missing
    // or empty name is refused the same way.
    if (c.ingest.empty() || name == f.end() || name->second.empty()) {
      Json::Value root = Refused(1, "没有直播流");
      root["code"] = "100002";
      *reply = JsonReply(root);
      return true;
    }
    Json::Value root = OkText(Json::Value(Json::objectValue));
    // The address sits at the top level beside "code", not inside "obj", which stays empty.
    root["url"] = c.ingest + "/" + name->second;
    *reply = JsonReply(root);
    return true;
  }
  if (path == "/show/push") {
    auto name = f.find("name");
    if (c.ingest.empty() || name == f.end() || name->second.empty()) {
      Json::Value root = Refused(1, "没有推流地址");
      root["code"] = "100003";
      *reply = JsonReply(root);
      return true;
    }
    Json::Value root = OkText(Json::Value(Json::objectValue));
    root["key"] = "road-push";
    // Built exactly as "/show/live" builds its address, so a stream pushed under a name is fetched
    // under that same name.
    root["data"]["addr"] = c.ingest + "/" + name->second;
    *reply = JsonReply(root);
    return true;
  }
  // A prefix test over the 20 characters of the path; the video id that follows is ignored.
  if (path.compare(0, 20, "/api/video/vInfo/id/") == 0) {
    Json::Value root(Json::objectValue);
    root["success"] = 0;  // the road has no offline videos
    *reply = JsonReply(root);
    return true;
  }

  // The updater.
  if (path == "/c/getCurVersion.action") {
    Json::Value obj(Json::objectValue);
    obj["type"] = 2;
    // Version, address, size and checksum come from the context and must describe one and the same
    // package. The "{n}" marks in the text below are sent as they stand.
    obj["versionNo"] = c.packageVersion;
    obj["content"] = "更快的直播间{n}新的礼物动画{n}修复若干问题";
    obj["versionUrl"] = c.packageUrl;
    obj["versionSize"] = Json::Int64(c.packageSize);
    obj["versionSha256"] = c.packageSha256;
    *reply = JsonReply(OkText(obj));
    return true;
  }
  if (path == "/c/download.action") {
    *reply = Page("<!doctype html><title>下载</title><a href=\"" + c.packageUrl + "\">下载</a>",
                  "text/html;charset=UTF-8");
    return true;
  }
  if (path == "/pv") {
    *reply = Page("ok", "text/plain");
    return true;
  }
  // No path matched.
  return false;
}

// Builds one gift message. The details are serialised to JSON and then stored as a text member, so
// a reader has to parse twice: first the envelope, then "ct".
std::string PresentBody(const RoadContext& c, const RoadGift& g, int count, int64_t fromUid,
                        const std::string& fromNick, int64_t toUid, const std::string& toNick) {
  Json::Value ct(Json::objectValue);
  ct["giftCount"] = count;
  ct["giftId"] = g.giftId;
  ct["showFlash"] = 1;
  ct["giftStyle"] = 0;
  ct["giftGroup"] = 0;
  ct["userAgent"] = 0;
  ct["userFanLevel"] = 8;
  // The effect starts at 99 pieces; AudienceMessage sends exactly 99 on every third turn, which
  // reaches this branch.
  ct["giftEffect"] = count >= 99 ? 300 : 0;
  ct["giftType"] = g.giftType;
  ct["userType"] = 20;
  ct["roomId"] = Json::Int64(c.records.roomId);
  // The host's number is fixed; others are computed, so receiver 1002 gets 881002.
  ct["toUserNo"] = Json::Int64(toUid == c.records.hostUid ? kHostNo : 880000 + toUid);
  ct["userId"] = Json::Int64(fromUid);
  ct["toUserId"] = Json::Int64(toUid);
  ct["giftPath"] = "";
  ct["giftIcon"] = c.self + g.icon;
  ct["userName"] = fromNick;
  ct["toUserName"] = toNick;
  ct["giftName"] = g.name;
  // Every gift has its movie; the room plays it over the player and shows
  // the picture beside it, drawn for that size ("/gifts/movie/rose.png").
  std::string movie = "/gifts/movie" + g.icon.substr(g.icon.rfind('/'));
  // "/gifts/rose.png" has become "/gifts/movie/rose.png" and now ends in ".swf". An icon without
  // ".png" would make replace throw, because rfind would return npos.
  movie.replace(movie.rfind(".png"), 4, ".swf");
  ct["wDynamicEffect"] = c.self + movie;
  Json::Value el(Json::objectValue);
  // Hours and minutes, as the gift records' time column shows them.
  el["timestamp"] = "20:15";
  el["action"] = "3";
  el["ct"] = ToJson(ct);
  Json::Value env(Json::objectValue);
  env["retcode"] = "000000";
  env["msg"].append(el);
  return ToJson(env);
}

namespace {

// Wraps `ct` as PresentBody does, serialised to text inside the element. `ct` need not be an
// object: the ranking passes an array. The action is text here, while callers also report it as a
// number beside the body.
std::string SysBody(int action, const Json::Value& ct) {
  Json::Value el(Json::objectValue);
  el["timestamp"] = "20:15";
  el["action"] = std::to_string(action);
  el["ct"] = ToJson(ct);
  Json::Value env(Json::objectValue);
  env["retcode"] = "000000";
  env["msg"].append(el);
  return ToJson(env);
}

// Describes a person for the chat side: in user lists, enter messages and as the speaker of a chat
// line. The caller may pass a RoadUser that is not in the table.
Json::Value UserInfo(const RoadContext& c, const RoadUser& u) {
  Json::Value ct(Json::objectValue);
  ct["hidden"] = 0;
  ct["masterLevel"] = u.masterLevel;
  ct["nextMasterLevel"] = u.masterLevel + 1;
  ct["fanLevel"] = u.fanLevel;
  ct["nextFanLevel"] = u.fanLevel + 1;
  ct["agent"] = "0";
  ct["vipType"] = u.masterLevel > 15 ? 1 : 0;
  ct["userType"] = 10;
  ct["roomRole"] = u.uid == 1004 ? "4" : "";
  ct["privateChat"] = 1;
  ct["voTime"] = Json::Int64(1765000000000LL);
  // Position from the uid: 1002 gives 2, and the host's 3001 gives 2001.
  ct["sortNum"] = static_cast<int>(u.uid - 1000);
  // Ids are text in chat messages, while the HTTP replies send them as numbers.
  ct["userId"] = std::to_string(u.uid);
  ct["masterId"] = std::to_string(u.uid);
  ct["masterNo"] = std::to_string(u.masterNo);
  ct["masterNick"] = u.nick;
  ct["icon"] = Avatar(c, u.uid);
  ct["ip"] = "127.0.0.1";
  ct["masterNoIcon"] = "";
  // Rich users drive into the room.
  if (u.masterLevel > 15) {
    Json::Value extra(Json::objectValue);
    extra["enterEffectType"] = 2;
    extra["enterEffectClientPath"] = c.self + "/gifts/enter_car.swf";
    // Stored as JSON text, not as a nested object, so it needs a parse of its own.
    ct["extraInfo"] = ToJson(extra);
  }
  return ct;
}

}  // namespace

std::string ChatLineBody(const RoadContext& c, int64_t uid, const std::string& nick,
                         const std::string& text) {
  // Starts with the user's levels, 6 and 4, for a speaker outside the table; the loop below
  // replaces the whole record when the uid is an audience member's. "masterNick" still uses the
  // `nick` passed in.
  RoadUser speaker{uid, uid == c.records.uid ? kUserNo : 880000 + uid, nick, 6, 4};
  for (const RoadUser& u : AudienceTable())
    if (u.uid == uid) speaker = u;
  Json::Value el(Json::objectValue);
  el["msgtype"] = "2";
  el["action"] = "1";
  el["userType"] = 10;
  el["toUserType"] = 20;
  el["userInfo"] = UserInfo(c, speaker);
  // Zeros and empty text stand in the recipient's fields, because the line is addressed to nobody
  // in particular.
  el["toUserInfo"]["masterId"] = "0";
  el["toUserInfo"]["roomRole"] = "";
  // Unlike the gift message, "ct" holds the bare text, escaped, and no JSON.
  el["ct"] = ChatEscape(text);
  el["masterNo"] = std::to_string(speaker.masterNo);
  el["masterId"] = std::to_string(uid);
  el["masterNick"] = nick;
  el["toMasterNo"] = "0";
  el["toMasterId"] = "0";
  el["toMasterNick"] = "";
  el["timestamp"] = "20:15";
  Json::Value env(Json::objectValue);
  env["retcode"] = "000000";
  env["msg"].append(el);
  return ToJson(env);
}

// The messages that follow the user's sign-in, as (message type, action, body) in the order of the
// list: the confirmation first, then the sign-in status, then the award.
std::vector<std::tuple<int, int, std::string>> SigninAnswer(const RoadContext& c) {
  std::vector<std::tuple<int, int, std::string>> out;
  Json::Value ok(Json::objectValue);
  ok["ok"] = 1;
  Json::Value el(Json::objectValue);
  // Here the JSON is escaped as well: {"ok":1} goes out as "%7B%22ok%22%3A1%7D". The two messages
  // after it carry plain JSON text.
  el["ct"] = ChatEscape(ToJson(ok));
  Json::Value env(Json::objectValue);
  env["retcode"] = "000000";
  env["msg"].append(el);
  out.emplace_back(8, 0, ToJson(env));
  Json::Value status(Json::objectValue);
  status["uid"] = Json::Int64(c.records.uid);
  status["status"] = true;
  out.emplace_back(1, 85, SysBody(85, status));
  Json::Value award(Json::objectValue);
  award["name"] = "金币";
  award["coin"] = 100;
  award["rank"] = 3;
  out.emplace_back(1, 86, SysBody(86, award));
  return out;
}

// Host first, then the user, then the audience: ten entries with the present table, the number
// that the "user-count" event announces as table size plus two. Adding a person here means
// changing that sum.
Json::Value UserListEntries(const RoadContext& c) {
  const RoadRecords& r = c.records;
  Json::Value list(Json::arrayValue);
  Json::Value host = UserInfo(c, RoadUser{r.hostUid, kHostNo, r.hostNick, 18, 9});
  // UserInfo writes 10 for everybody; the host has to be marked 20 afterwards.
  host["userType"] = 20;
  list.append(host);
  list.append(UserInfo(c, RoadUser{r.uid, kUserNo, r.nick, 6, 4}));
  for (const RoadUser& u : AudienceTable()) list.append(UserInfo(c, u));
  return list;
}

// Makes one message for the named event. It depends just on its arguments, so the same `turn`
// repeats the same message. An unknown event returns false and leaves the three outputs untouched;
// otherwise all three are written, so none may be null.
bool AudienceMessage(const RoadContext& c, const std::string& event, unsigned turn, int* msgtype,
                     int* action, std::string* body) {
  const std::vector<RoadUser>& users = AudienceTable();
  // Wraps around the table: with eight people, turn 9 picks index 1, user 1003. The table must not
  // be empty, as the remainder would divide by zero.
  const RoadUser& u = users[turn % users.size()];
  const RoadRecords& r = c.records;
  if (event == "enter") {
    Json::Value el(Json::objectValue);
    // The element says type "0", while the message itself is sent as type 100; the two values are
    // separate. "ct" is a nested object here, not text.
    el["msgtype"] = "0";
    el["action"] = "0";
    el["ct"] = UserInfo(c, u);
    el["masterId"] = std::to_string(u.uid);
    el["masterNick"] = u.nick;
    el["timestamp"] = "20:15";
    Json::Value env(Json::objectValue);
    env["retcode"] = "000000";
    env["msg"].append(el);
    *msgtype = 100;
    *action = 0;
    *body = ToJson(env);
    return true;
  }
  if (event == "chat") {
    // There are as many lines as audience members, so both wrap together and a person repeats the
    // same line on later rounds.
    static const char* const lines[] = {"晚上好，主播！",   "这首歌好好听",   "来啦来啦",
                                        "主播今天唱什么？", "刚下班，来听歌", "666",
                                        "声音好温柔",       "点歌：晚风"};
    *msgtype = 2;
    *action = 0;
    *body = ChatLineBody(c, u.uid, u.nick, lines[turn % (sizeof lines / sizeof lines[0])]);
    return true;
  }
  if (event == "gift") {
    // Ordinary and lucky gifts in turn, to the host.
    static const int ids[] = {1, 2, 3, 4};
    // Turns the gift id into its table index. Turn 2 sends gift 3 with a count of 99, because 2 %
    // 3 is 2; turn 3 sends gift 4 with 1 + 3 = 4 pieces.
    const RoadGift& g = GiftTable()[static_cast<size_t>(ids[turn % 4] - 1)];
    *msgtype = 1;
    *action = 3;
    *body = PresentBody(c, g, turn % 3 == 2 ? 99 : 1 + static_cast<int>(turn % 5), u.uid, u.nick,
                        r.hostUid, r.hostNick);
    return true;
  }
  if (event == "gift-site") {
    // Gift 7 by position, the dearest in the table. This message has its own field names, with a
    // room name and a link to the room, so PresentBody is not used.
    const RoadGift& g = GiftTable()[6];
    Json::Value ct(Json::objectValue);
    ct["userFanLevel"] = u.fanLevel;
    ct["giftCount"] = 1;
    ct["from"] = 1;
    ct["type"] = 3;
    ct["roomId"] = Json::Int64(r.roomId);
    ct["userNo"] = Json::Int64(u.masterNo);
    ct["toUserNo"] = Json::Int64(kHostNo);
    ct["time"] = "20:15";
    ct["url"] = c.self + "/" + std::to_string(r.roomId);
    ct["giftIcon"] = c.self + g.icon;
    ct["toUserName"] = r.hostNick;
    ct["roomName"] = r.hostNick + "的直播间";
    ct["userName"] = u.nick;
    ct["giftName"] = g.name;
    *msgtype = 1;
    *action = 12;
    *body = SysBody(12, ct);
    return true;
  }
  if (event == "signin") {
    Json::Value ct(Json::objectValue);
    // An audience member's sign-in; SigninAnswer builds the same action 85 for the logged-in user.
    ct["uid"] = Json::Int64(u.uid);
    ct["status"] = true;
    *msgtype = 1;
    *action = 85;
    *body = SysBody(85, ct);
    return true;
  }
  if (event == "lucky-draw") {
    Json::Value ct(Json::objectValue);
    ct["status"] = 1;
    ct["hasOpenCount"] = 3;
    ct["needCount"] = 10;
    ct["remainTime"] = 30;
    *msgtype = 1;
    *action = 81;
    *body = SysBody(81, ct);
    return true;
  }
  if (event == "red-packet") {
    Json::Value ct(Json::objectValue);
    ct["roomId"] = Json::Int64(r.roomId);
    ct["leaveTime"] = 20;
    *msgtype = 1;
    *action = 90;
    *body = SysBody(90, ct);
    return true;
  }
  if (event == "ranking") {
    // The contribution ranking of the current show, highest first.
    Json::Value list(Json::arrayValue);
    int64_t sum = 52000;
    for (const RoadUser& a : users) {
      Json::Value e(Json::objectValue);
      e["liveId"] = Json::Int64(kLiveId);
      e["sum"] = Json::Int64(sum);
      e["fromUid"] = Json::Int64(a.uid);
      e["toUid"] = Json::Int64(r.hostUid);
      e["fromNickname"] = a.nick;
      list.append(e);
      // Falls by a third each time: 52000, 34666, 23110 and so on, which keeps the list in order
      // without sorting.
      sum = sum * 2 / 3;
    }
    Json::Value ct(Json::arrayValue);
    // The list is wrapped in another array, so "ct" reads [[...]] and the entries are one level
    // down.
    ct.append(list);
    *msgtype = 1;
    *action = 64;
    *body = SysBody(64, ct);
    return true;
  }
  if (event == "user-count") {
    Json::Value el(Json::objectValue);
    // The audience plus the host and the user, as text: "10" with eight rows.
    el["ct"] = std::to_string(users.size() + 2);
    Json::Value env(Json::objectValue);
    env["retcode"] = "000000";
    env["msg"].append(el);
    *msgtype = 11;
    *action = 1;
    *body = ToJson(env);
    return true;
  }
  if (event == "treasure-box") {
    Json::Value ct(Json::objectValue);
    // Status and time equal those of "/c/boxStatus.action"; the marks for the single boxes are
    // left out here.
    ct["status"] = 1;
    ct["nextTime"] = "00:00";
    *msgtype = 1;
    *action = 93;
    *body = SysBody(93, ct);
    return true;
  }
  return false;
}

}  // namespace zavo_road
