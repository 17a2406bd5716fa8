// The room entered by the hall: chat lines out and back, a gift sent and
// shown, the room's users and rankings. Each step checks what the peers saw
// (chat frames, platform requests) and what the client's windows show.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "RoadData.h"
#include "RoadHarness.h"
#include "RoadSteps.h"

namespace {

using road::Hwnd;
using road::RoadClient;
using road::RoadRun;

// ---- small helpers ---------------------------------------------------------------

Json::Value Obj() { return Json::Value(Json::objectValue); }

Json::Value Named(Hwnd hwnd, const std::string& name, int index = -1) {
  Json::Value v = Obj();
  v["hwnd"] = Json::UInt64(hwnd);
  v["name"] = name;
  if (index >= 0) v["index"] = index;
  return v;
}

bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexAt(const std::string& s, size_t at, size_t n, uint32_t* value) {
  if (at + n > s.size()) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int h = Hex(s[at + i]);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  *value = v;
  return true;
}

// The chat protocol's text escape ("%uXXXX" per UTF-16 unit, "%XX" per
// code unit below 256) back to UTF-8.
std::string ChatUnescape(const std::string& s) {
  std::string out;
  uint32_t high = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t unit = 0;
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == 'u' && HexAt(s, i + 2, 4, &unit)) {
      i += 6;
    } else if (s[i] == '%' && HexAt(s, i + 1, 2, &unit)) {
      i += 3;
    } else {
      unit = static_cast<unsigned char>(s[i]);
      ++i;
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000 && high) {
      AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), &out);
      high = 0;
      continue;
    }
    high = 0;
    AppendUtf8(unit, &out);
  }
  return out;
}

// The numbers of a text in their order ("2026-12-14 09:00" -> 2026 12 14 9 0).
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    int n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    out.push_back(n);
  }
  return out;
}

// ---- the client's side ---------------------------------------------------------------

// One call of a page function the page host recorded.
struct PageCall {
  std::string function;
  std::vector<std::string> args;
};

// The page functions the client called on a browser control of a window.
std::vector<PageCall> PageCalls(RoadClient& client, Hwnd hwnd, const std::string& name) {
  std::vector<PageCall> calls;
  const Json::Value reply = client.Call("browser", Named(hwnd, name));
  for (const Json::Value& entry : reply["scripts"]) {
    if (!entry.isMember("function")) continue;  // script text run, not a call
    PageCall call;
    call.function = entry["function"].asString();
    for (const Json::Value& arg : entry["args"]) call.args.push_back(arg.asString());
    calls.push_back(std::move(call));
  }
  return calls;
}

// The "InsertChatInfo" calls of the room's chat view: msgtype, action, own id
// and the chat server's body.
std::vector<PageCall> ChatViewLines(RoadClient& client, Hwnd room) {
  std::vector<PageCall> lines;
  for (PageCall& call : PageCalls(client, room, "chat_web"))
    if (call.function == "InsertChatInfo" && call.args.size() >= 4)
      lines.push_back(std::move(call));
  return lines;
}

// The texts ("ct", unescaped) of the chat-server body handed to the page.
std::vector<std::string> BodyTexts(const std::string& body) {
  std::vector<std::string> texts;
  Json::Value v;
  if (!ParseJson(body, &v)) return texts;
  const Json::Value& msg = v["msg"];
  if (!msg.isArray()) return texts;
  for (const Json::Value& el : msg)
    if (el.isObject() && el["ct"].isString()) texts.push_back(ChatUnescape(el["ct"].asString()));
  return texts;
}

std::string Text(RoadClient& client, Hwnd hwnd, const std::string& name, int index = -1) {
  if (index < 0) return client.Text(hwnd, name);
  const Json::Value reply = client.Call("text", Named(hwnd, name, index));
  return reply.get("value", "").asString();
}

// A driver command on a control; "" when it went through, else why not.
std::string Do(RoadClient& client, const std::string& cmd, const Json::Value& args) {
  const Json::Value reply = client.Call(cmd, args);
  if (reply.get("ok", false).asBool()) return std::string();
  const std::string why = reply.get("error", "").asString();
  return cmd + " " + args.get("name", "").asString() + ": " + (why.empty() ? "failed" : why);
}

int Count(RoadClient& client, Hwnd hwnd, const std::string& name) {
  const Json::Value reply = client.Call("count", Named(hwnd, name));
  return reply.get("ok", false).asBool() ? reply.get("value", -1).asInt() : -1;
}

bool Selected(RoadClient& client, Hwnd hwnd, const std::string& name) {
  return client.Call("selected", Named(hwnd, name)).get("value", false).asBool();
}

bool Exists(RoadClient& client, Hwnd hwnd, const std::string& name) {
  return client.Call("exists", Named(hwnd, name)).get("value", false).asBool();
}

// Top-level windows of the client, by title, that are visible now.
bool VisibleTitled(RoadClient& client, const std::string& title) {
  const Json::Value reply = client.Call("windows");
  for (const Json::Value& w : reply["windows"])
    if (w.get("title", "").asString() == title && w.get("visible", false).asBool()) return true;
  return false;
}

// Whether a top-level window of that class is shown.
bool VisibleClass(RoadClient& client, const std::string& className) {
  // The reply is kept: a loop over a member of the temporary reads freed memory.
  const Json::Value reply = client.Call("windows");
  for (const Json::Value& w : reply["windows"])
    if (w.get("class", "").asString() == className && w.get("visible", false).asBool()) return true;
  return false;
}

// Whether a window is shown: a top-level one, or a child of `parent`.
bool WindowVisible(RoadClient& client, Hwnd hwnd, Hwnd parent = 0) {
  Json::Value args = Obj();
  args["hwnd"] = Json::UInt64(parent);
  const Json::Value list = parent ? client.Call("children", args) : client.Call("windows");
  for (const Json::Value& w : list["windows"])
    if (w.get("hwnd", 0).asUInt64() == hwnd) return w.get("visible", false).asBool();
  return false;
}

std::string WindowList(RoadClient& client) {
  std::string out;
  const Json::Value reply = client.Call("windows");
  for (const Json::Value& w : reply["windows"])
    out += w.get("class", "").asString() + " \"" + w.get("title", "").asString() + "\"" +
           (w.get("visible", false).asBool() ? " visible" : " hidden") + "; ";
  return out;
}

// ---- the peers' side ---------------------------------------------------------------

// The frames the chat server received, heartbeats left out.
std::string FramesSeen(RoadRun& run) {
  std::string out;
  for (const chatpeer::ReceivedFrame& f : run.Platform().Chat().Received()) {
    if (f.msgtype == 0 && f.action == 3) continue;  // heartbeats
    out += "\n  msgtype " + std::to_string(f.msgtype) + " action " + std::to_string(f.action) +
           ": " + f.payload.substr(0, 300);
  }
  return out.empty() ? " (none)" : out;
}

// Chat lines the server received (msgtype 2), parsed.
std::vector<Json::Value> ChatFrames(RoadRun& run) {
  std::vector<Json::Value> lines;
  for (const chatpeer::ReceivedFrame& f : run.Platform().Chat().Received()) {
    if (f.msgtype != 2) continue;
    Json::Value v;
    if (!ParseJson(f.payload, &v) || !v.isObject()) continue;
    v["__action"] = f.action;
    lines.push_back(v);
  }
  return lines;
}

std::vector<zavo_peer::RecordedRequest> Requests(RoadRun& run, const std::string& path) {
  std::vector<zavo_peer::RecordedRequest> out;
  for (zavo_peer::RecordedRequest& r : run.Platform().Api().requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

std::string PathsSeen(RoadRun& run) { return "\n" + road::RequestedPaths(run.Platform()); }

// A form field of a recorded request, "" when it has none.
std::string Field(const zavo_peer::RecordedRequest& r, const std::string& name) {
  const std::map<std::string, std::string> fields = zavo_road::RequestFields(r);
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// Asks the platform server a path the way the client does (a form POST),
// for the data a window is expected to show. Loopback only, bounded.
bool AskPlatform(RoadRun& run, const std::string& path, Json::Value* reply) {
  const uint16_t port = run.Platform().Api().port();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  std::string response;
  if (ok) {
    const std::string body = "platform=2";
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
    char buf[4096];
    for (ssize_t n; ok && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
      response.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  const size_t head = response.find("\r\n\r\n");
  if (!ok || head == std::string::npos) return false;
  return ParseJson(response.substr(head + 4), reply);
}

// ---- the room's windows -------------------------------------------------------------

Hwnd RoomWindow(RoadRun& run) { return run.Client().WaitWindow("UILiveRoomWnd"); }
Hwnd ChatInput(RoadRun& run) { return run.Client().WaitWindow("ChatRoomWnd"); }

// Types Chinese text as the input method delivers it.
bool ImeType(RoadClient& c, Hwnd hwnd, const std::string& name, const std::string& text) {
  Json::Value args = Named(hwnd, name);
  args["text"] = text;
  return c.Call("ime_type", args).get("ok", false).asBool();
}

// Types a line into the chat input and sends it with the send button.
void SendLine(RoadRun& run, Hwnd chat, const std::string& text) {
  RoadClient& c = run.Client();
  ASSERT_TRUE(ImeType(c, chat, "edit_sendmsg", text)) << "typing into the chat input";
  ASSERT_TRUE(c.Click(chat, "button_sendmsg"));
}

// Waits for the server to receive a chat line with this text; returns it.
Json::Value WaitChatFrame(RoadRun& run, const std::string& text, int timeoutMs = 10000) {
  Json::Value found;
  RoadRun::WaitUntil(
      [&] {
        for (const Json::Value& f : ChatFrames(run))
          if (ChatUnescape(f.get("ct", "").asString()) == text) {
            found = f;
            return true;
          }
        return false;
      },
      timeoutMs);
  return found;
}

// Waits for the chat view to be handed the server's echo of a line.
bool WaitChatViewLine(RoadRun& run, Hwnd room, const std::string& text, const std::string& action,
                      PageCall* line, int timeoutMs = 10000) {
  return RoadRun::WaitUntil(
      [&] {
        for (PageCall& call : ChatViewLines(run.Client(), room)) {
          if (call.args[0] != "2" || call.args[1] != action) continue;
          for (const std::string& t : BodyTexts(call.args[3]))
            if (t == text) {
              *line = call;
              return true;
            }
        }
        return false;
      },
      timeoutMs);
}

std::string ChatViewSeen(RoadRun& run, Hwnd room) {
  std::string out;
  const std::vector<PageCall> lines = ChatViewLines(run.Client(), room);
  const size_t from = lines.size() > 8 ? lines.size() - 8 : 0;
  for (size_t i = from; i < lines.size(); ++i)
    out += lines[i].args[0] + "/" + lines[i].args[1] + " " + lines[i].args[3].substr(0, 160) + "; ";
  return std::to_string(lines.size()) + " lines, last: " + out;
}

const zavo_road::RoadUser* AudienceByNick(RoadRun& run, const std::string& nick) {
  for (const zavo_road::RoadUser& u : run.Platform().Audience())
    if (u.nick == nick) return &u;
  return nullptr;
}

// A marker that keeps this run's lines apart from the audience's.
std::string Marker() { return std::to_string(static_cast<long long>(std::time(nullptr)) % 100000); }

}  // namespace

ROAD_STEP(3, "chat") {
  RoadClient& c = run.Client();
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  const Hwnd room = RoomWindow(run);
  ASSERT_NE(room, 0u) << "no room window; windows: " << WindowList(c);
  const Hwnd chat = ChatInput(run);
  ASSERT_NE(chat, 0u) << "no chat input in the room";
  const std::string mark = Marker();

  // A public line: out to the chat server, back into the chat view.
  const std::string pub = "大家好 road" + mark;
  ASSERT_NO_FATAL_FAILURE(SendLine(run, chat, pub));
  const Json::Value sent = WaitChatFrame(run, pub);
  ASSERT_FALSE(sent.isNull()) << "chat server frames: " << FramesSeen(run);
  EXPECT_EQ(sent["__action"].asInt(), 0);
  EXPECT_EQ(sent.get("_method_", "").asString(), "SendPubMsg");
  EXPECT_EQ(c.Text(chat, "edit_sendmsg"), "") << "the input is emptied after a send";
  PageCall line;
  ASSERT_TRUE(WaitChatViewLine(run, room, pub, "0", &line))
      << "chat view: " << ChatViewSeen(run, room);
  EXPECT_EQ(line.args[2], std::to_string(rec.uid)) << "the page is told who the viewer is";

  // A private line to a user of the list: the user list's menu makes him the
  // addressee, the private option is chosen, the line goes to him alone.
  const Hwnd users = c.WaitWindow("UserListWnd");
  ASSERT_NE(users, 0u);
  // Clicks reach the list once it is shown in its place, as for a person.
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return WindowVisible(c, users, room); }, 10000))
      << "the user list is not shown";
  ASSERT_TRUE(run.Platform().Play("enter"));
  int row = -1;
  std::string nick;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        const int rows = Count(c, users, "user_list");
        for (int i = 0; i < rows; ++i) {
          nick = Text(c, users, "nickname_lab", i);
          if (AudienceByNick(run, nick)) {
            row = i;
            return true;
          }
        }
        return false;
      },
      10000))
      << "no user of the audience in the list (" << Count(c, users, "user_list")
      << " rows); chat frames: " << FramesSeen(run);
  ASSERT_EQ(Do(c, "right_click", Named(users, "nickname_lab", row)), "");
  const Hwnd menu = c.WaitWindow("MenuWnd", "", 5000);
  ASSERT_NE(menu, 0u) << "no user menu; windows: " << WindowList(c);
  ASSERT_TRUE(c.Click(menu, "对TA说"));
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return c.Text(chat, "combo_user") == nick; }, 5000))
      << "addressee: \"" << c.Text(chat, "combo_user") << "\", expected \"" << nick << "\"";
  ASSERT_TRUE(c.Click(chat, "option_private"));
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return Selected(c, chat, "option_private"); }, 3000))
      << "the private option stays off with an addressee chosen";
  const std::string prv = "悄悄话 road" + mark;
  ASSERT_NO_FATAL_FAILURE(SendLine(run, chat, prv));
  const Json::Value whisper = WaitChatFrame(run, prv);
  ASSERT_FALSE(whisper.isNull()) << "chat server frames: " << FramesSeen(run);
  EXPECT_EQ(whisper["__action"].asInt(), 2);
  EXPECT_EQ(whisper.get("_method_", "").asString(), "SendPrvMsg");
  EXPECT_EQ(whisper.get("pub", "").asString(), "0");
  const std::string to = whisper.get("toMasterId", "").asString();
  EXPECT_EQ(to, std::to_string(AudienceByNick(run, nick)->uid)) << "the line goes to " << nick;
  ASSERT_TRUE(WaitChatViewLine(run, room, prv, "2", &line))
      << "chat view: " << ChatViewSeen(run, room);

  // A fly-screen line to the same user: a platform request, answered by an
  // emptied input; it is always public, so the private option goes off.
  const std::string fly = "飞屏 road" + mark;
  ASSERT_TRUE(ImeType(c, chat, "edit_sendmsg", fly));
  ASSERT_TRUE(c.Click(chat, "button_fly"));
  const Hwnd picker = c.WaitWindow("SendFlyScreenWnd", "", 5000);
  ASSERT_NE(picker, 0u) << "no fly-screen picker; windows: " << WindowList(c);
  ASSERT_TRUE(c.Click(picker, "button_normal_fly"));
  std::vector<zavo_peer::RecordedRequest> flights;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] { return !(flights = Requests(run, "/c/flyScreen.action")).empty(); }, 10000))
      << "platform paths: " << PathsSeen(run);
  const zavo_peer::RecordedRequest& flight = flights.back();
  EXPECT_EQ(Field(flight, "flyId"), "111");
  EXPECT_EQ(zavo_road::PercentDecode(Field(flight, "msg")), fly);
  EXPECT_EQ(Field(flight, "roomId"), std::to_string(rec.roomId));
  EXPECT_EQ(Field(flight, "receiverId"), to);
  EXPECT_EQ(Field(flight, "receiverName"), nick);
  EXPECT_EQ(Field(flight, "usid"), rec.sessionId);
  EXPECT_FALSE(Selected(c, chat, "option_private")) << "a fly-screen line is always public";
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return c.Text(chat, "edit_sendmsg").empty(); }, 10000))
      << "the platform's answer did not empty the input: \"" << c.Text(chat, "edit_sendmsg")
      << "\"";
  // The platform shows the line to the room through the chat server.
  EXPECT_TRUE(WaitChatViewLine(run, room, fly, "0", &line))
      << "chat view: " << ChatViewSeen(run, room);
}

namespace {

// The gifts of the platform's gift list, in its order.
struct Gift {
  int64_t id = 0;
  std::string name;
};

std::vector<Gift> PlatformGifts(RoadRun& run) {
  std::vector<Gift> gifts;
  Json::Value reply;
  if (!AskPlatform(run, "/c/gift.action", &reply)) return gifts;
  const Json::Value& obj = reply["obj"];
  const Json::Value& list = obj.isArray() ? obj : obj["gifts"];
  for (const Json::Value& g : list)
    if (g.isObject() && g["giftName"].isString())
      gifts.push_back({g.get("giftId", 0).asInt64(), g["giftName"].asString()});
  return gifts;
}

// The newest lines of the gift record list (description and time), the
// newest last; read while animations run, so only a few.
std::vector<std::string> RecordLines(RoadClient& c, Hwnd room) {
  std::vector<std::string> lines;
  const int n = Count(c, room, "lstPresentGiftRecord");
  for (int i = std::max(0, n - 6); i < n; ++i)
    lines.push_back(Text(c, room, "tPresentDesc", i) + "|" + Text(c, room, "labTime", i));
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out.empty() ? "(none)" : out;
}

// The site-wide gift the chat server announces for the runway ("ct").
Json::Value SiteGift(const zavo_road::RoadRecords& rec) {
  zavo_road::RoadContext context;
  context.records = rec;
  int msgtype = 0, action = 0;
  std::string body;
  Json::Value envelope, ct;
  if (!zavo_road::AudienceMessage(context, "gift-site", 0, &msgtype, &action, &body) ||
      !ParseJson(body, &envelope) || !ParseJson(envelope["msg"][0].get("ct", "").asString(), &ct))
    return Json::Value();
  return ct;
}

// A gift animation window is up: a Flash movie or a PNG present.
bool GiftAnimationShown(RoadClient& c) {
  return VisibleTitled(c, "TransparentFlashWnd") || VisibleTitled(c, "PngWnd");
}

}  // namespace

ROAD_STEP(4, "gifts") {
  RoadClient& c = run.Client();
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  const Hwnd room = RoomWindow(run);
  ASSERT_NE(room, 0u);
  const Hwnd store = c.WaitWindow("CGiftStoreWnd");
  ASSERT_NE(store, 0u) << "no gift store; windows: " << WindowList(c);

  // The store shows the platform's gifts; the first one on its page goes to
  // the host, the store's default receiver, 99 at once.
  const std::vector<Gift> gifts = PlatformGifts(run);
  ASSERT_FALSE(gifts.empty()) << "the platform's gift list is empty";
  const Gift* chosen = nullptr;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        for (const Gift& g : gifts)
          if (Exists(c, store, g.name)) {
            chosen = &g;
            return true;
          }
        return false;
      },
      15000))
      << "no gift of the platform's list in the store";
  ASSERT_TRUE(c.Click(store, chosen->name));
  ASSERT_TRUE(Selected(c, store, chosen->name));
  // 99 at once: the count typed over the store's "1".
  ASSERT_TRUE(c.Click(store, "number_edit"));
  for (unsigned vk : {0x23u /* end */, 0x08u, 0x08u, 0x08u, 0x08u /* back space */}) {
    Json::Value key = Obj();
    key["hwnd"] = Json::UInt64(store);
    key["vk"] = vk;
    key["mods"] = 0;
    ASSERT_EQ(Do(c, "key", key), "");
  }
  ASSERT_TRUE(c.Type(store, "number_edit", "99"));
  ASSERT_EQ(c.Text(store, "number_edit"), "99");
  const size_t before = Requests(run, "/c/sendgift.action").size();
  ASSERT_TRUE(c.Click(store, "sendgift_btn"));
  std::vector<zavo_peer::RecordedRequest> sent;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] { return (sent = Requests(run, "/c/sendgift.action")).size() > before; }, 10000))
      << "no gift request; platform paths: " << PathsSeen(run);
  const zavo_peer::RecordedRequest& gift = sent.back();
  EXPECT_EQ(Field(gift, "receiverId"), std::to_string(rec.hostUid)) << "the host receives the gift";
  EXPECT_EQ(Field(gift, "giftId"), std::to_string(chosen->id));
  EXPECT_EQ(Field(gift, "roomId"), std::to_string(rec.roomId));
  EXPECT_EQ(Field(gift, "count"), "99");
  EXPECT_EQ(Field(gift, "isGift"), "false") << "bought in the store, not taken from stock";
  EXPECT_EQ(Field(gift, "usid"), rec.sessionId);

  // The chat server announces the gift to the room: the show manager plays
  // the 99 present over the player and the gift records add its line.
  const std::string mine = rec.nick + " 送给 " + rec.hostNick + " 99个" + chosen->name;
  bool animated = false;
  std::vector<std::string> lines;
  auto listed = [&](const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        animated = animated || GiftAnimationShown(c);
        lines = RecordLines(c, room);
        return animated && listed(mine);
      },
      10000))
      << (animated ? "" : "no gift animation window; ") << "gift records: " << Joined(lines)
      << "; windows: " << WindowList(c);

  // A gift of the audience: one more line, not the viewer's.
  const std::vector<std::string> linesBefore = RecordLines(c, room);
  ASSERT_TRUE(run.Platform().Play("gift"));
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        lines = RecordLines(c, room);
        return lines != linesBefore && !lines.empty() &&
               lines.back().find(" 送给 " + rec.hostNick) != std::string::npos &&
               lines.back().find(rec.nick + " 送给") == std::string::npos;
      },
      10000))
      << "gift records: " << Joined(lines);

  // A site-wide gift runs on the runway under the player: who gave whom
  // which gift, as the chat server announces it.
  const Json::Value site = SiteGift(rec);
  ASSERT_TRUE(site.isObject()) << "no site-wide gift of the platform";
  ASSERT_TRUE(run.Platform().Play("gift-site"));
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        return c.Visible(room, "containerRunWayItem") &&
               Text(c, room, "labGiftName") == site.get("giftName", "").asString() + " " &&
               Text(c, room, "labToUser") == site.get("toUserName", "").asString();
      },
      10000))
      << "runway: \"" << Text(c, room, "labFromUser") << Text(c, room, "labSendGive")
      << Text(c, room, "labToUser") << Text(c, room, "labGiftNum") << Text(c, room, "labGiftName")
      << "\"";
  EXPECT_NE(AudienceByNick(run, Text(c, room, "labFromUser")), nullptr)
      << Text(c, room, "labFromUser");
}

namespace {

struct Giver {
  std::string nick;
  int64_t sum = 0;
};

// The show's contribution ranking as the chat server announces it.
std::vector<Giver> ChatRanking(const zavo_road::RoadRecords& rec) {
  std::vector<Giver> givers;
  zavo_road::RoadContext context;
  context.records = rec;
  int msgtype = 0, action = 0;
  std::string body;
  Json::Value envelope, ct;
  if (!zavo_road::AudienceMessage(context, "ranking", 0, &msgtype, &action, &body) ||
      !ParseJson(body, &envelope) || !ParseJson(envelope["msg"][0].get("ct", "").asString(), &ct))
    return givers;
  for (const Json::Value& e : ct[0])
    givers.push_back({e.get("fromNickname", "").asString(), e.get("sum", 0).asInt64()});
  return givers;
}

std::string RankingRows(RoadClient& c, Hwnd room) {
  std::string out;
  const int n = Count(c, room, "lstThisRankingList");
  for (int i = 0; i < n; ++i)
    out += Text(c, room, "labNickName", i) + " " + Text(c, room, "labGoldNum", i) + "; ";
  return out + (c.Visible(room, "btnBottom") ? "更多" : "");
}

// The list of a ranking reply ("obj" itself, or a list inside it).
const Json::Value& ReplyList(const Json::Value& reply) {
  const Json::Value& obj = reply["obj"];
  if (obj.isArray()) return obj;
  for (const char* key : {"namingList", "list"})
    if (obj.isObject() && obj[key].isArray()) return obj[key];
  return obj;
}

}  // namespace

ROAD_STEP(5, "users") {
  RoadClient& c = run.Client();
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  const Hwnd room = RoomWindow(run);
  ASSERT_NE(room, 0u);

  // The user list: a row per user the chat server lists, by the platform's
  // names.
  const Hwnd users = c.WaitWindow("UserListWnd");
  ASSERT_NE(users, 0u);
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return Count(c, users, "user_list") > 0; }, 10000))
      << "chat frames: " << FramesSeen(run);
  const zavo_road::RoadUser* listed = nullptr;
  int listedRow = -1;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        const int rows = Count(c, users, "user_list");
        for (int i = 0; i < rows && !listed; ++i) {
          listed = AudienceByNick(run, Text(c, users, "nickname_lab", i));
          listedRow = i;
        }
        return listed != nullptr;
      },
      10000))
      << "no user of the audience in the list; chat frames: " << FramesSeen(run);
  // The list holds the rows in view only.
  const int rows = Count(c, users, "user_list");
  for (int i = 0; i < rows; ++i) {
    const std::string nick = Text(c, users, "nickname_lab", i);
    EXPECT_TRUE(AudienceByNick(run, nick) || nick == rec.nick)
        << "row " << i << " names \"" << nick << "\"";
  }
  if (c.Visible(users, "artiste_layout")) {
    EXPECT_EQ(Text(c, users, "roomownername_lab"), rec.hostNick);
  }

  // An audience user's card and details: the pointer rests on his row (the
  // card) and a double click opens his details, both from the platform's
  // user details for this room. The pointer first leaves the rows, which
  // closes a card shown before, so that it enters his row anew.
  ASSERT_EQ(Do(c, "hover", Named(users, "visitornum_lab")), "");
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return !VisibleClass(c, "UserCardWnd"); }, 5000))
      << "a card stays after the pointer left the rows";
  const size_t asked = Requests(run, "/c/masterTabInfo.action").size();
  ASSERT_EQ(Do(c, "double_click", Named(users, "nickname_lab", listedRow)), "");
  const Hwnd info = c.WaitWindow("UserInfoWnd", "", 10000);
  ASSERT_NE(info, 0u) << "no user details; platform paths: " << PathsSeen(run);
  // The details window is modal: everything below is checked before it is
  // closed, without leaving the step early.
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return c.Text(info, "name_lab") == listed->nick; }, 10000))
      << "details name: \"" << c.Text(info, "name_lab") << "\", expected \"" << listed->nick
      << "\"";
  EXPECT_EQ(c.Text(info, "prenum_lab"), std::to_string(listed->masterNo));
  std::vector<zavo_peer::RecordedRequest> details;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] { return (details = Requests(run, "/c/masterTabInfo.action")).size() >= asked + 2; },
      10000))
      << "the card and the details each ask the platform; new requests: " << details.size() - asked;
  for (size_t i = asked; i < details.size(); ++i) {
    EXPECT_EQ(Field(details[i], "roomId"), std::to_string(rec.roomId));
    EXPECT_EQ(Field(details[i], "masterNo"), std::to_string(listed->masterNo));
  }
  const Hwnd card = c.WaitWindow("UserCardWnd", "", 10000);
  EXPECT_NE(card, 0u) << "no user card";
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] { return card && WindowVisible(c, card) && c.Text(card, "name_btn") == listed->nick; },
      10000))
      << "card name: \"" << c.Text(card, "name_btn") << "\", expected \"" << listed->nick << "\"";
  EXPECT_EQ(c.Text(card, "prenum_lab"), std::to_string(listed->masterNo));
  EXPECT_TRUE(c.Click(info, "closebtn"));
  ASSERT_TRUE(c.WaitGone(info, 5000)) << "the details stay open";

  // The contribution ranking: asked of the platform for the host's show,
  // then kept current by the chat server; after its latest ranking the room
  // shows places 1 to 5, and 6 on below "更多".
  const std::vector<zavo_peer::RecordedRequest> naming = Requests(run, "/c/single/naming.action");
  ASSERT_FALSE(naming.empty()) << "the room never asked for its ranking; platform paths: "
                               << PathsSeen(run);
  EXPECT_EQ(Field(naming.back(), "masterId"), std::to_string(rec.hostUid));
  const std::vector<Giver> givers = ChatRanking(rec);
  ASSERT_GT(givers.size(), 5u);
  ASSERT_TRUE(run.Platform().Play("ranking"));
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        if (Count(c, room, "lstThisRankingList") != 5) return false;
        for (int i = 0; i < 5; ++i)
          if (Text(c, room, "labNickName", i) != givers[i].nick ||
              Text(c, room, "labGoldNum", i) != std::to_string(givers[i].sum))
            return false;
        return c.Visible(room, "btnBottom");
      },
      10000))
      << "ranking: " << RankingRows(c, room);
  ASSERT_TRUE(c.Click(room, "btnBottom"));
  const Hwnd lastFive = c.WaitWindow("UIRankingListsLastFiveWnd", "", 5000);
  ASSERT_NE(lastFive, 0u);
  EXPECT_TRUE(WindowVisible(c, lastFive, room)) << "places 6 on are not shown";
  EXPECT_EQ(Count(c, lastFive, "lstThisRankingListLastFive"),
            static_cast<int>(std::min<size_t>(givers.size(), 10) - 5));
  EXPECT_EQ(Text(c, lastFive, "labNickName", 0), givers[5].nick);
  EXPECT_EQ(Text(c, lastFive, "labGoldNum", 0), std::to_string(givers[5].sum));
  EXPECT_TRUE(c.Click(lastFive, "btnUp"));
  EXPECT_FALSE(WindowVisible(c, lastFive, room)) << "places 6 on stay shown";

  // The host's week stars.
  Json::Value weekStar;
  ASSERT_TRUE(AskPlatform(run, "/c/weekStar.action", &weekStar));
  const Json::Value& stars = ReplyList(weekStar);
  ASSERT_TRUE(stars.isArray() && !stars.empty());
  ASSERT_TRUE(c.Click(room, "btnGiftWeekRanking"));
  const Hwnd panel = c.WaitWindow("UIGiftWeekRankingWnd", "", 10000);
  ASSERT_NE(panel, 0u);
  EXPECT_TRUE(WindowVisible(c, panel, room)) << "the week stars are not shown";
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        return Count(c, panel, "lstGiftWeekRanking") ==
               std::min<int>(5, static_cast<int>(stars.size()));
      },
      10000))
      << Count(c, panel, "lstGiftWeekRanking") << " week-star rows";
  EXPECT_EQ(Text(c, panel, "labSum", 0), std::to_string(stars[0].get("goods_number", 0).asInt()));
  EXPECT_EQ(Text(c, panel, "labOrder", 0), std::to_string(stars[0].get("rank", 0).asInt()));
  // The panel lies over the room's buttons beside it (the sign-in among
  // them): a person closes it before going on.
  EXPECT_TRUE(c.Click(panel, "btnClose"));
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return !WindowVisible(c, panel, room); }, 5000))
      << "the week stars stay open";

  // The sign-in: a frame to the chat server, whose answer has the room ask
  // the platform for the viewer's sign-in record and show it as a calendar.
  Json::Value signin;
  ASSERT_TRUE(AskPlatform(run, "/c/query.action", &signin));
  const std::vector<int> date = Numbers(signin["obj"].get("datetime", "").asString());
  ASSERT_GE(date.size(), 3u) << "sign-in date: " << signin["obj"].get("datetime", "").asString();
  const std::string month = std::to_string(date[0]) + "年" + std::to_string(date[1]) + "月";
  const std::string days = std::to_string(std::max(1, signin["obj"].get("continue", 0).asInt()));
  const size_t queried = Requests(run, "/c/query.action").size();
  ASSERT_TRUE(c.Click(room, "btnsigin"));
  Json::Value signinFrame;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        for (const chatpeer::ReceivedFrame& f : run.Platform().Chat().Received())
          if (f.msgtype == 8 && ParseJson(f.payload, &signinFrame)) return true;
        return false;
      },
      10000))
      << "chat frames: " << FramesSeen(run);
  EXPECT_EQ(signinFrame.get("rid", "").asString(), std::to_string(rec.roomId));
  EXPECT_EQ(signinFrame.get("uid", "").asString(), std::to_string(rec.uid));
  EXPECT_EQ(signinFrame.get("mid", "").asString(), std::to_string(rec.hostUid));
  ASSERT_TRUE(
      RoadRun::WaitUntil([&] { return Requests(run, "/c/query.action").size() > queried; }, 10000))
      << "the sign-in record was not asked for; platform paths: " << PathsSeen(run);
  // Each answer replaces the calendar, so it is looked up anew.
  Hwnd calendar = 0;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        calendar = c.WaitWindow("SignInWnd", "", 1000);
        return calendar && c.Text(calendar, "labCurDay") == month &&
               c.Text(calendar, "labSigininDays") == days;
      },
      10000))
      << "calendar: \"" << (calendar ? c.Text(calendar, "labCurDay") : "no window") << "\", "
      << (calendar ? c.Text(calendar, "labSigininDays") : "") << " days; expected \"" << month
      << "\", " << days;
  ASSERT_NE(calendar, 0u);

  // The later steps find the room as the viewer left it: pop-ups closed.
  EXPECT_TRUE(c.Click(calendar, "closebtn"));
  EXPECT_TRUE(c.WaitGone(calendar, 5000)) << "the calendar stays open";
}
