// Every request builder against what the loopback server received: option,
// method, path, query and the ordered form parts; and every refusal.
#include <json/reader.h>

#include <functional>
#include <memory>

#include "sdk_fixture.h"
#include "util/DiskId.h"
#include "util/Security.h"

using namespace orbocast;
using sdktest::LogCapture;

namespace {

// Name and value in arrival order. A vector rather than a map, so comparing two of them also
// catches parts that are swapped, repeated or surplus.
typedef std::vector<std::pair<std::string, std::string>> Parts;
// One builder call with its arguments already filled in; only the interface and the task are
// supplied when it runs. It is a std::function and not a plain function pointer because the
// OnCheckUpdate row captures an address built at run time.
typedef std::function<int(IOrboMethod&, PTask)> Call;

// One builder call and the request it must produce. The query and the parts are compared for every
// row, so a field left empty is a check too: a GET row demands that no form parts arrive, and a
// form row demands that nothing is put in the query.
struct Row {
  // Used three ways: as the trace shown with a failure, as the name given to the task, and as the
  // name expected back in the completion notice.
  const char* label;
  Call call;
  // Compared with the option in the completion notice, not with anything in the recorded request.
  // Two rows may share a number, as both ways of logging in do with 1.
  uint32_t option;
  const char* method;
  // The path alone; the server records the query apart from it.
  std::string path;
  // Compared undecoded, so a space has to arrive as %20 and a plus sign in its place would fail.
  std::string query;  // GET rows
  Parts parts;        // form rows: the parts as sent (empty values are left out)
};

// Expected digests are worked out here at run time instead of being written into the rows as
// constants.
std::string md5(const std::string& s) { return Util::USecurityTools::md5(s); }

// The expected value depends on the machine the test runs on, so it is read at run time. The
// buffer starts zeroed: if the call writes nothing, the result is an empty string and not stray
// bytes.
std::string macText() {
  char mac[20] = {};
  Util::DiskId::GetMacAddressInfo(mac, sizeof mac);
  return mac;
}

// Parts with an empty value never reach the wire.
Parts sent(Parts p) {
  // The order of the remaining parts is kept, since the comparison depends on it. On a machine
  // where macText() gives nothing, the four parts of the OnLoginVerifyToken row shrink to three:
  // platform, ppinf and vid. Without this step that row would wait for a "unique" part that is
  // left out of the form.
  Parts out;
  for (auto& kv : p)
    if (!kv.second.empty()) out.push_back(kv);
  return out;
}

// Adds nothing to the fixture and only gives these tests their suite name. The manager, the
// loopback server and the listener used below come from the base class, and each test calls
// startManager() itself before it asks for the method object.
class BuilderTest : public sdktest::SdkTest {};

// Runs the rows one after another against a single manager. Each row is sent, waited for and
// compared before the next one starts, so the newest notice and the newest recorded request are
// known to belong to the row in hand. A new builder needs only a new row, placed anywhere in the
// table.
TEST_F(BuilderTest, EveryBuilderSendsItsRequest) {
  startManager();
  IOrboMethod* m = orbo->getMethod();
  // Fatal on purpose, because every row dereferences this pointer.
  ASSERT_NE(nullptr, m);
  // Both login rows pass the plain text "pass word" and expect this digest in the query, so a
  // password sent as typed would fail them.
  const std::string pw = md5("pass word");
  // Expected as the "unique" part when OnInitLiveRoom gets no usid. That row differs from the
  // other rows without a usid, where the part is dropped and nothing takes its place. It also
  // differs from OnLoginVerifyToken, whose "unique" is the text from macText() and not a digest.
  const std::string device = md5(Util::DiskId::getDeviceInfo());
  // OnCheckUpdate takes a whole address from its caller, so the test has to point it at the
  // loopback server. The row expects only the path of this address to be recorded, with an empty
  // query.
  const std::string updateUrl = server.baseUrl() + "/update/check.xml";
  // Values stand exactly as they travel, and escaping differs from field to field. The message "hi
  // there" of OnSendSpeaker arrives as hi%20there, while the feedback "bad & slow=yes" and the
  // receiver name "Bob & Al" arrive as typed. Copy what a builder really sends and do not make the
  // rows uniform. Every form starts with platform=2, but the order after that varies:
  // OnInitLiveRoom puts roomId before usid, and OnComeIntoRoom does the reverse.
  const Row rows[] = {
      {"OnLoginGetToken",
       [](IOrboMethod& o, PTask t) { return o.OnLoginGetToken("user one", "pass word", t); },
       1,
       "GET",
       "/lg_login.action",
       "passport=user%20one&password=" + pw + "&type=0",
       {}},
      {"OnLoginGetTokenWithCode",
       [](IOrboMethod& o, PTask t) {
         // Same option and path as the plain login, with sid and validcode added at the end. The
         // arguments hold separators on purpose: u&x must arrive as u%26x and s=1 as s%3D1, or the
         // query would split into other fields. The code is passed before the sid but is sent
         // after it.
         return o.OnLoginGetTokenWithCode("u&x", "pass word", "c d", "s=1", t);
       },
       1,
       "GET",
       "/lg_login.action",
       "passport=u%26x&password=" + pw + "&type=0&sid=s%3D1&validcode=c%20d",
       {}},
      {"OnLoginVerifyToken",
       [](IOrboMethod& o, PTask t) { return o.OnLoginVerifyToken("PPINF", "V9", t); }, 2, "POST",
       "/client/login.action", "",
       sent({{"platform", "2"}, {"ppinf", "PPINF"}, {"vid", "V9"}, {"unique", macText()}})},
      {"OnGetMyselfInfo",
       [](IOrboMethod& o, PTask t) { return o.OnGetMyselfInfo("u1", t); },
       3,
       "POST",
       "/c/masterInfo.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnUpdateMyselfInfo",
       [](IOrboMethod& o, PTask t) {
         // The numbers 1, 3, 4 and 5 all differ, so two arguments passed on in the wrong order
         // would show up. Only the name is escaped, "A B&c" becoming A%20B%26c; the address "Road
         // 6" keeps its space.
         return o.OnUpdateMyselfInfo("u1", "A B&c", 1, "1990-01-02", 3, 4, 5, "Road 6", t);
       },
       3,
       "POST",
       "/c/updateInfo.action",
       "",
       {{"platform", "2"},
        {"usid", "u1"},
        {"name", "A%20B%26c"},
        {"sex", "1"},
        {"birthday", "1990-01-02"},
        {"constellation", "3"},
        {"province", "4"},
        {"city", "5"},
        {"address", "Road 6"}}},
      {"OnUpdateMyselfInfo without name",
       [](IOrboMethod& o, PTask t) {
         // An empty name drops its part altogether, whereas a sex of 0 is still sent as "0": only
         // empty text is left out, not zero.
         return o.OnUpdateMyselfInfo("u2", "", 0, "b", 1, 2, 3, "a", t);
       },
       3,
       "POST",
       "/c/updateInfo.action",
       "",
       {{"platform", "2"},
        {"usid", "u2"},
        {"sex", "0"},
        {"birthday", "b"},
        {"constellation", "1"},
        {"province", "2"},
        {"city", "3"},
        {"address", "a"}}},
      {"OnCheckUpdate",
       [updateUrl](IOrboMethod& o, PTask t) { return o.OnCheckUpdate(7, updateUrl.c_str(), t); },
       10,
       "GET",
       "/update/check.xml",
       "",
       {}},
      {"OnPingSession",
       [](IOrboMethod& o, PTask t) { return o.OnPingSession("S 1", t); },
       4,
       "GET",
       "/",
       "cmd=ping&sid=S%201",
       {}},
      {"OnUpdateAvatarUrl",
       [](IOrboMethod& o, PTask t) { return o.OnUpdateAvatarUrl("u1", "http://p/a b.jpg", t); },
       12,
       "POST",
       "/c/upLoadPhoto.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"url", "http%3A%2F%2Fp%2Fa%20b.jpg"}}},
      {"OnGetFollowMasters",
       [](IOrboMethod& o, PTask t) { return o.OnGetFollowMasters("u1", 2, 20, t); },
       13,
       "POST",
       "/c/subInfo.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"pnum", "2"}, {"psize", "20"}}},
      {"OnAddFollowMaster",
       [](IOrboMethod& o, PTask t) { return o.OnAddFollowMaster("u1", 9000000000LL, t); },
       14,
       "POST",
       "/c/dosub.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"subid", "9000000000"}}},
      {"OnDeleteFollowMaster",
       [](IOrboMethod& o, PTask t) { return o.OnDeleteFollowMaster("u1", -5, t); },
       15,
       "POST",
       "/c/unsub.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"subid", "-5"}}},
      {"OnRecommendMasters",
       [](IOrboMethod& o, PTask t) { return o.OnRecommendMasters(6, t); },
       16,
       "POST",
       "/c/recomendMaster.action",
       "",
       {{"platform", "2"}, {"psize", "6"}}},
      {"OnRecommendActivity",
       [](IOrboMethod& o, PTask t) { return o.OnRecommendActivity(4, t); },
       17,
       "POST",
       "/c/clientActivity.action",
       "",
       {{"platform", "2"}, {"count", "4"}}},
      {"OnUsersFeedback",
       [](IOrboMethod& o, PTask t) { return o.OnUsersFeedback("u1", 2, "bad & slow=yes", t); },
       18,
       "POST",
       "/c/feedBack.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"type", "2"}, {"info", "bad & slow=yes"}}},
      {"OnKeepHeart",
       [](IOrboMethod& o, PTask t) { return o.OnKeepHeart("u1", t); },
       19,
       "POST",
       "/c/heart.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnGetOnlineUsers",
       [](IOrboMethod& o, PTask t) { return o.OnGetOnlineUsers(t); },
       20,
       "POST",
       "/c/uonline.action",
       "",
       {{"platform", "2"}}},
      {"OnInitLiveRoom",
       [](IOrboMethod& o, PTask t) { return o.OnInitLiveRoom("u1", 200, t); },
       21,
       "POST",
       "/c/single/init.action",
       "",
       {{"platform", "2"}, {"roomId", "200"}, {"usid", "u1"}}},
      {"OnInitLiveRoom without usid",
       [](IOrboMethod& o, PTask t) { return o.OnInitLiveRoom(nullptr, 201, t); },
       21,
       "POST",
       "/c/single/init.action",
       "",
       {{"platform", "2"}, {"roomId", "201"}, {"unique", device}}},
      {"OnGiftInterface",
       [](IOrboMethod& o, PTask t) { return o.OnGiftInterface(t); },
       23,
       "POST",
       "/c/gift.action",
       "",
       {{"platform", "2"}}},
      {"OnSendSpeaker",
       [](IOrboMethod& o, PTask t) { return o.OnSendSpeaker("u1", 200, "hi there", t); },
       24,
       "POST",
       "/c/speaker.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"msg", "hi%20there"}, {"roomId", "200"}}},
      {"OnPropInterface",
       [](IOrboMethod& o, PTask t) { return o.OnPropInterface("u1", t); },
       25,
       "POST",
       "/c/prop.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnBuyNumber",
       [](IOrboMethod& o, PTask t) { return o.OnBuyNumber("u1", 88888, t); },
       26,
       "POST",
       "/c/buyno.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"no", "88888"}}},
      {"OnSendGift",
       [](IOrboMethod& o, PTask t) { return o.OnSendGift("u1", 3, 7, 100, 200, true, t); },
       27,
       "POST",
       "/c/sendgift.action",
       "",
       {{"platform", "2"},
        {"usid", "u1"},
        {"count", "3"},
        {"giftId", "7"},
        {"receiverId", "100"},
        {"roomId", "200"},
        {"isGift", "true"}}},
      {"OnSendGift not a gift",
       [](IOrboMethod& o, PTask t) { return o.OnSendGift("u1", 1, -2, 100, 200, false, t); },
       27,
       "POST",
       "/c/sendgift.action",
       "",
       {{"platform", "2"},
        {"usid", "u1"},
        {"count", "1"},
        {"giftId", "-2"},
        {"receiverId", "100"},
        {"roomId", "200"},
        {"isGift", "false"}}},
      {"OnViewUserInfo",
       [](IOrboMethod& o, PTask t) { return o.OnViewUserInfo(55, 200, t); },
       28,
       "POST",
       "/c/masterTabInfo.action",
       "",
       {{"platform", "2"}, {"masterNo", "55"}, {"roomId", "200"}}},
      {"OnComeIntoRoom",
       [](IOrboMethod& o, PTask t) { return o.OnComeIntoRoom("u1", 200, 1, "pw", t); },
       22,
       "POST",
       "/c/single/comein.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"type", "1"}, {"pwd", "pw"}}},
      {"OnSingle_SetType",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_SetType("u1", 200, 2, "p", t); },
       29,
       "POST",
       "/c/single/settype.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"type", "2"}, {"pwd", "p"}}},
      {"OnSingle_Dispart",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_Dispart("u1", t); },
       30,
       "POST",
       "/c/single/dispart.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnSetUserHidden",
       [](IOrboMethod& o, PTask t) { return o.OnSetUserHidden("u1", true, t); },
       31,
       "POST",
       "/c/uhidden.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"hideStatus", "1"}}},
      {"OnSingle_SetChat",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_SetChat("u1", 200, false, t); },
       32,
       "POST",
       "/c/single/setchat.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"flag", "0"}}},
      {"OnSingle_SetMike",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_SetMike("u1", 200, 300, t); },
       33,
       "POST",
       "/c/single/setmike.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"masterId", "300"}}},
      {"OnSingle_SetOfflineVideo",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_SetOfflineVideo("u1", 200, "v/1.flv", t); },
       34,
       "POST",
       "/c/single/setvideo.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"url", "v%2F1.flv"}, {"roomId", "200"}}},
      {"OnSingle_SetOfflineVideo empty",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_SetOfflineVideo("u1", 201, "", t); },
       34,
       "POST",
       "/c/single/setvideo.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "201"}}},
      {"OnSingle_SetNotice",
       [](IOrboMethod& o, PTask t) {
         // Both the text and the link are escaped here, so "a&b" is expected as a%26b.
         return o.OnSingle_SetNotice("u1", 200, "hello all", 1, "a&b", t);
       },
       35,
       "POST",
       "/c/single/setnotice.action",
       "",
       {{"platform", "2"},
        {"usid", "u1"},
        {"roomId", "200"},
        {"type", "1"},
        {"text", "hello%20all"},
        {"url", "a%26b"}}},
      {"OnSingle_SetNotice without text",
       [](IOrboMethod& o, PTask t) {
         // Without a text the link is dropped as well, although one is passed; the type is still
         // sent. This is a rule of the builder and not of empty values in general, as the link
         // here is not empty.
         return o.OnSingle_SetNotice("u1", 201, "", 1, "http://x", t);
       },
       35,
       "POST",
       "/c/single/setnotice.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "201"}, {"type", "1"}}},
      {"OnSingle_EndLive",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_EndLive("u1", 77, 2, t); },
       36,
       "POST",
       "/c/single/endlive.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"liveId", "77"}, {"closeCode", "2"}}},
      {"OnGetMasterLiveStatus",
       [](IOrboMethod& o, PTask t) { return o.OnGetMasterLiveStatus(300, t); },
       37,
       "POST",
       "/c/liveStatus.action",
       "",
       {{"platform", "2"}, {"masterId", "300"}}},
      {"OnSingle_DoBanChat",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_DoBanChat("u1", 200, 400, t); },
       38,
       "POST",
       "/c/single/dobanchat.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"targetUserId", "400"}}},
      {"OnSingle_UnBanChat",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_UnBanChat("u1", 200, 400, t); },
       39,
       "POST",
       "/c/single/unbanchat.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"targetUserId", "400"}}},
      {"OnSingle_DoBanIp",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_DoBanIp("u1", 200, 400, "10.0.0.1", t); },
       40,
       "POST",
       "/c/single/dobanip.action",
       "",
       {{"platform", "2"},
        {"usid", "u1"},
        {"roomId", "200"},
        {"targetUserId", "400"},
        {"ip", "10.0.0.1"}}},
      {"OnSingle_DoKick",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_DoKick("u1", 200, 400, t); },
       41,
       "POST",
       "/c/single/dokick.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"targetUserId", "400"}}},
      {"OnSingle_Naming",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_Naming(300, 77, t); },
       42,
       "POST",
       "/c/single/naming.action",
       "",
       {{"platform", "2"}, {"masterId", "300"}, {"liveId", "77"}}},
      {"OnSingle_WeekStar",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_WeekStar(300, t); },
       43,
       "POST",
       "/c/weekStar.action",
       "",
       {{"platform", "2"}, {"masterId", "300"}, {"num", "5"}}},
      {"OnSingle_Transfer",
       [](IOrboMethod& o, PTask t) { return o.OnSingle_Transfer("u1", 200, 500, t); },
       44,
       "POST",
       "/c/single/transfer.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"tmasterNo", "500"}}},
      {"OnGetFansNumber",
       [](IOrboMethod& o, PTask t) { return o.OnGetFansNumber("u1", 300, t); },
       45,
       "POST",
       "/c/subFans.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"subid", "300"}}},
      {"OnGetFansNumber without usid",
       [](IOrboMethod& o, PTask t) { return o.OnGetFansNumber("", 301, t); },
       45,
       "POST",
       "/c/subFans.action",
       "",
       {{"platform", "2"}, {"subid", "301"}}},
      {"OnRecommendHotLivingRoom",
       [](IOrboMethod& o, PTask t) { return o.OnRecommendHotLivingRoom(t); },
       46,
       "POST",
       "/c/hotRoom.action",
       "",
       {{"platform", "2"}}},
      {"OnGetSpread",
       [](IOrboMethod& o, PTask t) { return o.OnGetSpread(t); },
       47,
       "POST",
       "/c/spread.action",
       "",
       {{"platform", "2"}}},
      {"OnGetAdvertisement",
       [](IOrboMethod& o, PTask t) { return o.OnGetAdvertisement(t); },
       48,
       "POST",
       "/c/advert.action",
       "",
       {{"platform", "2"}}},
      {"OnSetTogglePrivate",
       [](IOrboMethod& o, PTask t) { return o.OnSetTogglePrivate("u1", true, t); },
       49,
       "POST",
       "/c/single/toggleprivate.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"flag", "1"}}},
      {"OnGetGameURL",
       [](IOrboMethod& o, PTask t) { return o.OnGetGameURL(t); },
       50,
       "POST",
       "/c/game.action",
       "",
       {{"platform", "2"}}},
      {"OnSetRoomAdmin",
       [](IOrboMethod& o, PTask t) { return o.OnSetRoomAdmin("u1", 200, 400, true, t); },
       51,
       "POST",
       "/c/setadmin.action",
       "",
       {{"platform", "2"},
        {"usid", "u1"},
        {"roomId", "200"},
        {"targetUserId", "400"},
        {"flag", "1"}}},
      {"OnGetMyBalance",
       [](IOrboMethod& o, PTask t) { return o.OnGetMyBalance("u1", t); },
       52,
       "POST",
       "/c/balance.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnReportRemind",
       [](IOrboMethod& o, PTask t) { return o.OnReportRemind("u1", 300, t); },
       53,
       "POST",
       "/c/subread.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"subid", "300"}}},
      {"OnSendFlyScreen",
       [](IOrboMethod& o,
          PTask t) { return o.OnSendFlyScreen("u1", 2, 200, "fly high", 100, "Bob & Al", t); },
       54,
       "POST",
       "/c/flyScreen.action",
       "",
       {{"platform", "2"},
        {"usid", "u1"},
        {"flyId", "2"},
        {"roomId", "200"},
        {"msg", "fly%20high"},
        {"receiverId", "100"},
        {"receiverName", "Bob & Al"}}},
      {"OnGetLuckyDrawInfo",
       [](IOrboMethod& o, PTask t) { return o.OnGetLuckyDrawInfo("u1", 300, t); },
       55,
       "POST",
       "/c/getDrawStat.action",
       "",
       {{"platform", "2"}, {"masterId", "300"}, {"usid", "u1"}}},
      {"OnGetLuckyDrawInfo without usid",
       [](IOrboMethod& o, PTask t) { return o.OnGetLuckyDrawInfo(nullptr, 301, t); },
       55,
       "POST",
       "/c/getDrawStat.action",
       "",
       {{"platform", "2"}, {"masterId", "301"}}},
      {"OnJoinGrabGiftList",
       [](IOrboMethod& o, PTask t) { return o.OnJoinGrabGiftList("u1", 300, t); },
       56,
       "POST",
       "/c/joinQueue.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"masterId", "300"}}},
      {"OnGetGradRedpacketInfo",
       [](IOrboMethod& o, PTask t) { return o.OnGetGradRedpacketInfo("u1", 200, t); },
       62,
       "POST",
       "/c/redBagRoomInit.action",
       "",
       {{"platform", "2"}, {"roomId", "200"}, {"usid", "u1"}}},
      {"OnGetGradRedpacketInfo without usid",
       [](IOrboMethod& o, PTask t) { return o.OnGetGradRedpacketInfo("", 201, t); },
       62,
       "POST",
       "/c/redBagRoomInit.action",
       "",
       {{"platform", "2"}, {"roomId", "201"}}},
      {"OnGradRedpacket",
       [](IOrboMethod& o, PTask t) { return o.OnGradRedpacket("u1", 200, t); },
       63,
       "POST",
       "/c/grabRedBag.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}}},
      {"OnQuerySigninInfo",
       [](IOrboMethod& o, PTask t) { return o.OnQuerySigninInfo("u1", t); },
       57,
       "POST",
       "/c/query.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnMyGifts",
       [](IOrboMethod& o, PTask t) { return o.OnMyGifts("u1", t); },
       58,
       "POST",
       "/c/myGifts.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnOpenTreasureBox",
       [](IOrboMethod& o, PTask t) { return o.OnOpenTreasureBox("u1", 3, 200, t); },
       59,
       "POST",
       "/c/boxDuang.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "200"}, {"box", "3"}}},
      {"OnQueryTreasureBoxList",
       [](IOrboMethod& o, PTask t) { return o.OnQueryTreasureBoxList(t); },
       60,
       "POST",
       "/c/boxList.action",
       "",
       {{"platform", "2"}}},
      {"OnQueryTreasureBoxStatus",
       [](IOrboMethod& o, PTask t) { return o.OnQueryTreasureBoxStatus("u1", t); },
       61,
       "POST",
       "/c/boxStatus.action",
       "",
       {{"platform", "2"}, {"usid", "u1"}}},
      {"OnQueryTreasureBoxStatus without usid",
       [](IOrboMethod& o, PTask t) { return o.OnQueryTreasureBoxStatus(nullptr, t); },
       61,
       "POST",
       "/c/boxStatus.action",
       "",
       {{"platform", "2"}}},
      {"OnGetMedalList",
       [](IOrboMethod& o, PTask t) { return o.OnGetMedalList(t); },
       64,
       "POST",
       "/c/hd_listAll.action",
       "",
       {{"platform", "2"}}},
  };
  // Rows finished so far. The same number serves as the expected total of releases, completion
  // notices and connections, which holds only while each row causes exactly one of each.
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Its address is handed over as the task's user pointer and must come back unchanged. Being a
    // local of this pass, it differs from anything the builder could make up by itself.
    int marker = 0;
    UserTaskInfo t = sdktest::task(row.label, &marker);
    // Fatal rather than an EXPECT: a refused call would bring no release, and every later row
    // would then be compared against totals that are one too high.
    ASSERT_EQ(0, row.call(*m, &t));
    // Waits for the running total, not for one more: the first row waits for 1, the second for 2.
    // It also keeps this pass from ending, and the task and marker from going out of scope, before
    // the request is done with them.
    ASSERT_TRUE(listener->waitReleases(++n));
    std::vector<sdktest::Delivered> done = listener->of("complated");
    // Must hold before back() is used below: it proves that the list is not empty and that its
    // last entry was added by this row. A second notice for the same request would fail here too.
    ASSERT_EQ(n, done.size());
    EXPECT_EQ(row.option, done.back().option);
    EXPECT_EQ(row.label, done.back().task);
    EXPECT_EQ(&marker, done.back().taskWrap);
    EXPECT_TRUE(done.back().useable);
    // The last request is this row's because nothing else is sent until its release has been seen.
    zavo_peer::RecordedRequest rec = server.requests().back();
    EXPECT_EQ(row.method, rec.method);
    EXPECT_EQ(row.path, rec.path);
    EXPECT_EQ(row.query, rec.query);
    // Reduces the recorded parts to name and value so that they can be compared with the row in
    // one step, order included. For a GET row the result has to be empty.
    Parts got;
    for (const auto& p : rec.parts) got.emplace_back(p.name, p.data);
    EXPECT_EQ(row.parts, got);
    // Every request goes on a fresh connection.
    EXPECT_EQ(n, server.connectionCount());
  }
  // Logging out is accepted but sends nothing: the server's count must still equal the number of
  // rows.
  EXPECT_EQ(0, m->OnLogout());
  EXPECT_EQ(n, server.requestCount());
  // Covers the whole run, so an error notice that came along with any of the rows is caught here.
  EXPECT_TRUE(listener->of("errored").empty());
}

// Checked apart from the table because the report goes out as one json= field holding a whole
// document, not as form parts. The raw body is looked at first, then decoded and parsed to see
// that the arguments survived the trip.
TEST_F(BuilderTest, UsageReportPostsTheStyledDocument) {
  startManager();
  UserTaskInfo t = sdktest::task("report");
  // The awkward arguments are deliberate: a&b=c holds both form separators, the second parameter
  // is null, and 100% ends in the escape character itself. If that last sign were sent bare, the
  // decoder below would take the quote after it for a hex digit and std::stoi would throw.
  ASSERT_EQ(0, orbo->getMethod()->OnActionReport("client_start", "t1", "a&b=c", nullptr, "100%",
                                                 "S1", &t));
  ASSERT_TRUE(listener->waitReleases(1));
  zavo_peer::RecordedRequest rec = server.requests().back();
  EXPECT_EQ("POST", rec.method);
  EXPECT_EQ("/", rec.path);
  EXPECT_EQ(9u, listener->of("complated").back().option);
  // Fatal because the offset 5 used from here on is the length of this prefix.
  ASSERT_EQ(0u, rec.body.compare(0, 5, "json="));
  // Members in key order, three-space indentation, one per line.
  EXPECT_EQ(0u, rec.body.compare(5, 29, "{\n   \"cmd\" : \"platform_log\",\n"));
  // The bytes a form decoder would treat as separators arrive escaped, so a
  // parameter cannot open another field; decoding gives the document back.
  EXPECT_EQ(std::string::npos, rec.body.find('&'));
  // A small decoder of the test's own, so the check does not lean on the code that did the
  // escaping. It leaves a plus sign as it is and does not turn it into a space.
  std::string decoded;
  for (size_t i = 5; i < rec.body.size(); ++i) {
    // The bound makes sure that two more characters exist after the sign; one nearer the end is
    // copied as it stands.
    if (rec.body[i] == '%' && i + 2 < rec.body.size()) {
      // For %26 this reads "26" as hexadecimal, 38, which is the ampersand. The index then moves
      // on by two here and by one in the loop, past all three characters.
      decoded += static_cast<char>(std::stoi(rec.body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += rec.body[i];
    }
  }
  Json::Value doc;
  Json::CharReaderBuilder b;
  std::string errs;
  // newCharReader() hands over ownership, so the reader is held in a unique_ptr.
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  // Fatal, since the lookups below mean nothing without a parsed document; the parser's own
  // message is printed on failure.
  ASSERT_TRUE(reader->parse(decoded.data(), decoded.data() + decoded.size(), &doc, &errs)) << errs;
  EXPECT_EQ("platform_log", doc["cmd"].asString());
  EXPECT_EQ("client_start", doc["data"]["name"].asString());
  EXPECT_EQ("t1", doc["data"]["type"].asString());
  EXPECT_EQ("S1", doc["data"]["sid"].asString());
  // None of the arguments above is 100 without a per cent sign: the builder adds this member
  // itself.
  EXPECT_EQ("100", doc["data"]["reason"].asString());
  EXPECT_EQ("a&b=c", doc["data"]["param1"].asString());
  // The null pointer passed for this parameter reads back as empty text.
  EXPECT_EQ("", doc["data"]["param2"].asString());
  EXPECT_EQ("100%", doc["data"]["param3"].asString());
  // The seven are the members looked up above, so an extra one in the report fails here.
  EXPECT_EQ(7u, doc["data"].size());
}

// Each row leaves out or zeroes a needed argument, or calls too early, and expects an immediate
// non-zero return. Whether anything was sent all the same is settled once, after the loop, by a
// single good request.
TEST_F(BuilderTest, RefusalsSendNothingAndLogWhereTheyShould) {
  // No login succeeds in this test, and the row "upload before any token" relies on that. A
  // successful OnLoginVerifyToken placed ahead of it would take away its reason to be refused.
  startManager();
  struct Refusal {
    const char* label;
    Call call;
    // The value also shows which check comes first when several would fail. An upload with no path
    // gives 1 although there is no token either, so the path is looked at before the token. An
    // avatar address with both arguments empty gives 1 and not 3, so the address is looked at
    // before the usid.
    int code;
    const char* log;  // "" when the refusal is not logged
  } rows[] = {
      {"passport empty", [](IOrboMethod& o, PTask t) { return o.OnLoginGetToken("", "p", t); }, 4,
       ""},
      {"password empty", [](IOrboMethod& o, PTask t) { return o.OnLoginGetToken("u", nullptr, t); },
       8, ""},
      {"with code, password empty",
       [](IOrboMethod& o, PTask t) { return o.OnLoginGetTokenWithCode("u", "", "c", "s", t); }, 8,
       ""},
      {"ppinf empty", [](IOrboMethod& o, PTask t) { return o.OnLoginVerifyToken("", "v", t); }, 2,
       ""},
      {"upload before any token",
       [](IOrboMethod& o, PTask t) { return o.OnUploadAvatarFile("/tmp/a.jpg", t); }, 2,
       "orbocast::CSDKMethodImpl::OnUploadAvatarFile | m_ppinf is null."},
      {"upload without path", [](IOrboMethod& o, PTask t) { return o.OnUploadAvatarFile("", t); },
       1, "orbocast::CSDKMethodImpl::OnUploadAvatarFile | file is null."},
      {"myself info without usid",
       [](IOrboMethod& o, PTask t) { return o.OnGetMyselfInfo(nullptr, t); }, 3, ""},
      {"update info without usid",
       [](IOrboMethod& o, PTask t) { return o.OnUpdateMyselfInfo("", "n", 0, "", 0, 0, 0, "", t); },
       3, ""},
      {"report without name",
       [](IOrboMethod& o, PTask t) { return o.OnActionReport("", "t", "", "", "", "s", t); }, 1,
       ""},
      {"ping without sid", [](IOrboMethod& o, PTask t) { return o.OnPingSession("", t); }, 3, ""},
      {"avatar url without url",
       [](IOrboMethod& o, PTask t) { return o.OnUpdateAvatarUrl("", "", t); }, 1,
       "orbocast::CSDKMethodImpl::OnUpdateAvatarUrl | file is null."},
      {"avatar url without usid",
       [](IOrboMethod& o, PTask t) { return o.OnUpdateAvatarUrl("", "u", t); }, 3,
       "orbocast::CSDKMethodImpl::OnUpdateAvatarUrl | sid is null."},
      {"heart without usid", [](IOrboMethod& o, PTask t) { return o.OnKeepHeart("", t); }, 3,
       "orbocast::CSDKMethodImpl::OnKeepHeart | sid is null."},
      {"room 0", [](IOrboMethod& o, PTask t) { return o.OnInitLiveRoom("u1", 0, t); }, -1,
       "orbocast::CSDKMethodImpl::OnInitLiveRoom | room id is 0."},
      {"speaker without usid",
       [](IOrboMethod& o, PTask t) { return o.OnSendSpeaker(nullptr, 1, "m", t); }, 3,
       "orbocast::CSDKMethodImpl::OnSendSpeaker | sid is null."},
      {"speaker without msg",
       [](IOrboMethod& o, PTask t) { return o.OnSendSpeaker("u1", 1, "", t); }, 1,
       "orbocast::CSDKMethodImpl::OnSendSpeaker | msg is null."},
      {"gift without usid",
       [](IOrboMethod& o, PTask t) { return o.OnSendGift("", 1, 1, 1, 1, true, t); }, 3,
       "orbocast::CSDKMethodImpl::OnSendGift | sid is null."},
      {"fly screen without usid",
       [](IOrboMethod& o, PTask t) { return o.OnSendFlyScreen("", 1, 1, "m", 1, "n", t); }, 3,
       "orbocast::CSDKMethodImpl::OnSendFlyScreen | sid is null."},
      {"treasure box without usid",
       [](IOrboMethod& o, PTask t) { return o.OnOpenTreasureBox("", 1, 1, t); }, 3,
       "orbocast::CSDKMethodImpl::OnOpenTreasureBox | sid is null."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Without this, a line logged by an earlier row could satisfy the check of a later one.
    LogCapture::instance().clear();
    // Lives for this pass only, and nothing waits for a release here, so a refused call must not
    // keep hold of it.
    UserTaskInfo t = sdktest::task(row.label);
    EXPECT_EQ(row.code, row.call(*orbo->getMethod(), &t));
    // An empty text skips the log check for that row.
    if (*row.log) {
      EXPECT_TRUE(LogCapture::instance().contains(row.log));
    }
  }
  // One request afterwards proves the queue was left empty.
  ASSERT_EQ(0, orbo->getMethod()->OnGetOnlineUsers(nullptr));
  // The good request passes no task at all, which is accepted as well. Had a refused call left
  // something in the queue, it would show up in the totals below.
  ASSERT_TRUE(listener->waitReleases(1));
  EXPECT_EQ(1u, server.requestCount());
  // Expects exactly two events in total, all from the one good request, so the refusals reported
  // nothing to the listener. With no events the unsigned subtraction would wrap to a huge number
  // and still fail.
  EXPECT_EQ(1u, listener->events().size() - 1);
}

}  // namespace
