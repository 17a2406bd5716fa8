// Result records of the request core, delivered as p2 of event 901 and freed
// after the handlers have run (handlers copy what they keep). Text fields are
// fixed-width wide texts, cut to fit and always NUL-terminated. Each field is
// named after the JSON key it is read from. Every record starts value-
// initialised: zero numbers, empty texts, empty lists and strings.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <wchar.h>

// ---- Account ------------------------------------------------------------

enum { RESP_IDENTITY_FLAGS = 6 };

// The one record for task 401, with every text inside the struct, so copying the struct copies the
// texts too. A reply that lacks a key and one that sends 0 for it both leave 0 here, so a handler
// can't tell them apart by the field alone.
struct RespMyInfo {  // task 401
  int jinbi = 0;
  wchar_t icon[512] = {};
  int masterLevel = 0;
  int64_t masterId = 0;
  int status = 0;
  int fanLevel = 0;
  int fanOffset = 0;
  int nextFanLevel = 0;
  wchar_t masterNick[64] = {};
  int sign = 0;
  wchar_t icon50X50[512] = {};
  wchar_t cover[256] = {};
  int fpresent = 0;
  int nextMasterLevel = 0;
  int64_t masterNo = 0;
  wchar_t domain[256] = {};
  int liveLimit = 0;
  wchar_t icon80X80[512] = {};
  int epresent = 0;
  int jindou = 0;
  int masterOffset = 0;
  // Holds at most 9 characters, since the tenth place is for the NUL; the same limit applies to
  // the birthday in RespUserTabInfo.
  wchar_t birthday[10] = {};
  int constellation = 0;
  int sex = 0;
  int province = 0;
  int city = 0;
  wchar_t address[256] = {};
  int identity = 0;
  // Unpacks the low six bits of the number above: identity 5 is binary 101, so entries 0 and 2 are
  // true and the other four false. A bit from 6 upwards shows only in identity itself, and valid
  // indexes end at RESP_IDENTITY_FLAGS - 1.
  bool identityFlags[RESP_IDENTITY_FLAGS] = {};  // bit k of "identity"
  int hidden = 0;
  int64_t roomId = 0;
  wchar_t masterNoIcon[512] = {};
};

// The text arrays alone take 2896 wide characters, about 11 KB per medal where wchar_t is 4 bytes,
// so pass medals by reference and avoid needless list copies.
struct RespMedalInfo {  // tasks 403, 471 (arrays); RespUserTabInfo::medalList
  wchar_t desc[512] = {};
  wchar_t status[16] = {};  // a text
  int weight = 0;
  wchar_t smallPic[512] = {};
  wchar_t bigPic[512] = {};
  wchar_t clientPic[512] = {};
  int price = 0;
  int medalId = 0;
  wchar_t medalName[128] = {};
  int isUse = 0;
  wchar_t remark[512] = {};
  // Spelt in lower case here but createTime in other records. Field names mirror the JSON keys,
  // which are case-sensitive, so making the spelling uniform would break that match.
  int createtime = 0;
  int levelreq = 0;
  int medalType = 0;
  int hasOwn = 0;
  wchar_t giftIds[64] = {};
  int giftNumber = 0;
  int needAllGifts = 0;
  int needGift = 0;
  wchar_t medalTypeName[128] = {};
};

struct RespUserTabInfo {  // task 434
  wchar_t icon[512] = {};
  wchar_t birthday[10] = {};
  int constellation = 0;
  int sex = 0;
  wchar_t address[256] = {};
  int province = 0;
  int city = 0;
  int64_t masterNo = 0;
  int fanLevel = 0;
  int masterLevel = 0;
  wchar_t masterNick[64] = {};
  int identity = 0;
  bool identityFlags[RESP_IDENTITY_FLAGS] = {};
  bool isManager = false;
  int64_t masterId = 0;
  wchar_t masterNoIcon[512] = {};
  // The list belongs to the record and goes with it after the handlers have run. A handler that
  // needs the medals later must copy the elements, not keep pointers or iterators to them.
  std::list<RespMedalInfo> medalList;
};

struct RespUpdateInfo {  // task 408
  // The odd size leaves room for 1024 characters plus the NUL; the 256-wide fields below hold 255.
  wchar_t update_content[1025] = {};
  wchar_t filesize[256] = {};
  wchar_t update_type[256] = {};
  wchar_t file[256] = {};
  wchar_t filemd5[256] = {};
  wchar_t version[256] = {};
};

// The std::string members make this record unfit for memset or memcpy; copy it by assignment.
struct RespSigninInfo {  // task 464; the strings are the UTF-8 texts as received
  int index = 0;
  // The trailing underscore is needed because "continue" is a C++ keyword.
  int continue_ = 0;  // "continue"
  std::string tasksign;
  std::string sequence;
  std::string datetime;
};

// ---- Room -----------------------------------------------------------------

struct RespInitRoomInfo {  // task 425
  struct ConfInfo {
    int track = 0;
  } confInfo;
  struct RoomInfo {
    wchar_t icon[512] = {};
    wchar_t text[2048] = {};
    wchar_t cover[512] = {};
    int masterLevel = 0;
    wchar_t nickName[64] = {};
    wchar_t masterLocation[32] = {};
    int64_t masterId = 0;
    wchar_t link[512] = {};
    int64_t masterNo = 0;
    bool isSub = false;
    wchar_t name[64] = {};
    int64_t roomId = 0;
    wchar_t offline[512] = {};
    int64_t masterExp = 0;
    int registCounts = 0;
  } roomInfo;
  struct LiveInfo {
    int limit = 0;
    int sparkwell = 0;
    int publicChat = 0;
    int livePrice = 0;
    // With members a: null, b: an object, c: null, the record describes b. Earlier non-null
    // members are not kept, and when there is none the fields stay zero and empty.
    struct Order {  // the last non-null member of "order"
      int64_t masterId = 0;
      int64_t liveId = 0;
      int liveStatus = 0;
      wchar_t liveTime[16] = {};
      int masterLevel = 0;
      wchar_t play[512] = {};
      int hd = 0;
      wchar_t nickName[64] = {};
      int64_t masterNo = 0;
      int isInRoom = 0;
      int isMute = 0;
      int breaking = 0;
      wchar_t masterLiveTime[16] = {};
    } order;
    wchar_t token[1024] = {};
    int roomType = 0;
    struct Push {
      wchar_t n[32] = {};
      wchar_t y[32] = {};
    } push;
  } liveInfo;
  struct ChatInfo {
    int chatNodePort = 0;
    // Room for 19 characters: a dotted IPv4 address needs at most 15, while a longer host text
    // would be cut.
    wchar_t chatNodeIp[20] = {};
    wchar_t address[20] = {};
  } chatInfo;
  struct UserInfo {
    wchar_t source[256] = {};
    int masterLevel = 0;
    wchar_t roomRole[16] = {};
    int64_t userId = 0;
    int fanLevel = 0;
    int userType = 0;
    bool registStatus = false;
    // These flags look for a digit character anywhere in the text, not for a whole number: "12"
    // sets both roomRole1 and roomRole2, and an empty text sets none.
    bool roomRole1 = false;  // "roomRole" contains '1', and so on
    bool roomRole2 = false;
    bool roomRole3 = false;
    bool roomRole4 = false;
    bool roomRole5 = false;
  } userInfo;
};

struct RespLiveStatus {  // task 443
  int liveStatus = 0;
  int streamStatus = 0;
  int64_t liveId = 0;
};

struct RespNamingInfo {  // task 448 (array)
  int64_t liveId = 0;
  int sum = 0;
  int64_t fromUid = 0;
  int64_t toUid = 0;
  wchar_t fromNickname[64] = {};
  wchar_t toNickname[64] = {};
};

struct RespWeekStarInfo {  // task 449 (array)
  wchar_t smallPic[512] = {};
  // Half as wide as giftName in RespGiftInfo, so a 40-character name is cut to 31 here. Code that
  // copies between the two must use the size of the destination.
  wchar_t giftName[32] = {};
  int goods_number = 0;
  int rank = 0;
};

struct RespLuckyDrawInfo {  // task 462
  int status = 0;
  int hasOpenCount = 0;
  int needCount = 0;
  int remainTime = 0;
  int joinStat = 0;
};

struct RespRedpacketInfo {  // task 469
  int hasJoin = 0;
  int leaveTime = 0;
};

// ---- Gifts, props, store ----------------------------------------------------

struct RespGiftInfo {  // tasks 427, 465 (arrays)
  int giftId = 0;
  wchar_t giftName[64] = {};
  int giftPrice = 0;
  int giftType = 0;
  int displayType = 0;
  wchar_t giftSmallIcon[512] = {};
  wchar_t giftBigIcon[512] = {};
  wchar_t giftClientPic[512] = {};
  int luckyMaster = 0;
  int luckyAward = 0;
  int isLottery = 0;
  // A floating-point field so that a fractional ratio survives; reading it as an integer would
  // turn 0.5 into 0.
  double incomeRatio = 0.0;
  wchar_t tips[128] = {};
  int inWeekStar = 0;
  int number = 0;
};

// Shared by value between RespPropInfo and RespStoreInfo, so a change to its fields affects the
// results of both tasks 430 and 431.
struct RespPropBase {  // an element's "prop"
  wchar_t description[2048] = {};
  wchar_t duration[512] = {};
  wchar_t status[16] = {};
  int propId = 0;
  wchar_t propName[64] = {};
  wchar_t smallPic[512] = {};
  wchar_t bigPic[512] = {};
  wchar_t smallPicUrl[512] = {};
  int levelReq = 0;
  int propType = 0;
  wchar_t mdescription[1024] = {};
};

struct RespPackageProp {  // an element's "packageProp"
  int64_t createTime = 0;
  int status = 0;
  int itemType = 0;
  int itemId = 0;
  int64_t deadLine = 0;
  // The limit of 16 is far below the array's 63, so a longer name arrives shortened although it
  // would fit.
  wchar_t itemName[64] = {};  // at most 16 characters
  int itemNumber = 0;
  int oneTime = 0;
};

struct RespPropInfo {  // task 430 (array)
  RespPropBase prop;
  RespPackageProp packageProp;
};

struct RespPropItem {
  int id = 0;
  int count = 0;
  wchar_t status[16] = {};
  int propId = 0;
  wchar_t propName[64] = {};
  int itemType = 0;
  int price = 0;
  int presentMoney = 0;
  int itemId = 0;
  wchar_t unit[64] = {};
  int itemPrice = 0;
  wchar_t itemName[64] = {};
  bool upgrade = false;
  wchar_t pName[64] = {};
  int needPkg = 0;
  int64_t deadLine = 0;
  bool canUse = false;
};

struct RespStoreInfo {  // task 431 (array)
  RespPropBase prop;
  // An empty list is a normal state, so check it before taking the first item.
  std::list<RespPropItem> propItem;
};

struct RespTreasureBoxInfo {  // task 467 (array)
  wchar_t name[32] = {};
  int id = 0;
  int order = 0;
  int price = 0;
  int64_t identity = 0;
};

struct RespTreasureBoxStatus {  // task 468
  int status = 0;
  // Valid indexes are 0 to 2, and an entry that was not filled reads 0.
  int box[3] = {};
  wchar_t nextTime[64] = {};
};

// ---- Host lists and promotion ---------------------------------------------

struct RespMasterInfo {  // tasks 416, 420 (arrays)
  wchar_t userCount[16] = {};
  // The comparison is strict: "01", "2" and "true" all give false. RespRemindInfo keeps the text
  // instead, so its users must do their own comparison.
  bool isLive = false;  // the "isLive" text is exactly "1"
  wchar_t masterFanNum[16] = {};
  int masterLevel = 0;
  wchar_t nickname[64] = {};
  int64_t masterId = 0;
  wchar_t noLink[512] = {};  // at most 64 characters
  int fanLevel = 0;
  int64_t liveRoomId = 0;
  int64_t masterNo = 0;
  wchar_t liveUrl[512] = {};
  // Holds 63 characters, against 127 in RespRemindInfo, so a 100-character title is complete there
  // and cut here.
  wchar_t liveTitle[64] = {};
  wchar_t userImg[512] = {};
};

struct RespRemindInfo {  // task 458 (array)
  wchar_t userCount[20] = {};
  wchar_t isLive[10] = {};
  int masterFanNum = 0;
  int masterLevel = 0;
  wchar_t nickname[64] = {};
  int64_t masterId = 0;
  wchar_t noLink[512] = {};
  int fanLevel = 0;
  int64_t liveRoomId = 0;
  int64_t masterNo = 0;
  wchar_t liveUrl[512] = {};
  wchar_t liveTitle[128] = {};
  wchar_t userImg[512] = {};
};

struct RespHotRoomInfo {  // task 452 (array)
  // A number here but a text in RespMasterInfo and RespRemindInfo, so code shared between these
  // lists has to convert it.
  int userCount = 0;
  int liveStatus = 0;
  wchar_t cover4IN3[256] = {};
  wchar_t picUrl[512] = {};
  int masterLevel = 0;
  int64_t masterId = 0;
  int showTime = 0;
  wchar_t address[64] = {};
  wchar_t nickName[64] = {};
  wchar_t tagName[64] = {};
  int64_t masterNo = 0;
  wchar_t levelName[64] = {};
  wchar_t liveUrl[512] = {};
  wchar_t tagColor[256] = {};
  int64_t roomId = 0;
};

struct RespActivityInfo {  // task 421 (array)
  int id = 0;
  int64_t createTime = 0;
  wchar_t title[64] = {};
  wchar_t clientPic[512] = {};
  wchar_t url[512] = {};
};

struct RespSpreadInfo {  // task 453
  wchar_t unload_finish[256] = {};
  wchar_t install_finish[256] = {};
  wchar_t home_page[256] = {};
  wchar_t quit[256] = {};
};

// The same type serves a single result and an array, so a handler must look at the task number
// before it interprets p2.
struct RespAdvertInfo {  // task 454 (one), task 456 (array)
  int id = 0;
  wchar_t desc[512] = {};
  wchar_t add[512] = {};
  wchar_t url[512] = {};
};

struct RespFollowPage {  // task 417
  int subTotal = 0;
  int pNum = 0;
};

struct RespFansInfo {  // task 451
  int masterFanNum = 0;
  int subStatus = 0;
};

// Code 0 may have been sent or may mean that the key was missing, because fields start at zero.
struct RespHeartItem {  // task 423 (array)
  int code = 0;
  int key = 0;
  wchar_t text[256] = {};
};
