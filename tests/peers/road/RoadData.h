// The platform's data on the road: the records, the tables of gifts,
// audience, rankings and activities, the API replies built from them and the
// chat messages the audience sends. Shared by RoadPlatform and its test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <json/json.h>

#include "PlatformServer.h"
#include "RoadPlatform.h"

namespace zavo_road {

struct RoadGift {
  int giftId;
  std::string name;
  int price;
  int giftType;  // 0 ordinary, 1 lucky, 2 luxury (site-wide runway)
  int displayType;
  std::string icon;  // picture path on the API server
};

// What the replies need to know about the running peers.
struct RoadContext {
  RoadRecords records;
  std::string self;      // http://127.0.0.1:P of the API and web host
  std::string chatHost;  // 127.0.0.1
  int chatPort = 0;
  std::string ingest;      // rtmp://127.0.0.1:P/live, "" without stream
  std::string packageUrl;  // https://127.0.0.1:P/pkg/NAME
  std::string packageVersion;
  int64_t packageSize = 0;
  std::string packageSha256;
  // Users beyond the road's own whose details are asked for by room number
  // (a crowd brought in through the chat server): their id and nick.
  std::function<bool(int64_t masterNo, int64_t* uid, std::string* nick)> extraUser;
};

RoadRecords DefaultRecords();
const std::vector<RoadUser>& AudienceTable();
const std::vector<RoadGift>& GiftTable();

// Form fields of a request: the query and, for a form post, the body.
std::map<std::string, std::string> RequestFields(const zavo_peer::RecordedRequest& request);
std::string PercentDecode(const std::string& text);

// The API's answer to a request; false when the road has none (the server's
// default reply then answers).
bool ApiReply(const RoadContext& context, const zavo_peer::RecordedRequest& request,
              zavo_peer::Reply* reply);

// One chat message of the audience: the frame's type and action and its
// JSON body (the envelope), or false for an unknown event. `turn` varies
// who speaks and what.
bool AudienceMessage(const RoadContext& context, const std::string& event, unsigned turn,
                     int* msgtype, int* action, std::string* body);

// The room's user list as the chat server gives it ("ulist"): the host, the
// user and the audience.
Json::Value UserListEntries(const RoadContext& context);

// The present message the room gets when the user sends a gift.
std::string PresentBody(const RoadContext& context, const RoadGift& gift, int count,
                        int64_t fromUid, const std::string& fromNick, int64_t toUid,
                        const std::string& toNick);

// A public chat line of a user (the audience's, or a fly-screen line).
std::string ChatLineBody(const RoadContext& context, int64_t uid, const std::string& nick,
                         const std::string& text);

// The chat server's answer to the user's sign-in: the reply, the user's
// sign-in status and the award (type, action, body each).
std::vector<std::tuple<int, int, std::string>> SigninAnswer(const RoadContext& context);

// Chat text as the chat server carries it (%XX, %uXXXX).
std::string ChatEscape(const std::string& utf8);

using zavo_peer::Sha256Hex;
std::string ToJson(const Json::Value& value);

}  // namespace zavo_road
