/*
 * Copies parsed server replies into the fixed records that are delivered to the UI. Each converter
 * refuses a null or unusable source and a null record with false; otherwise it fills the record
 * field by field through the reader macros, which look up a key spelled like the field. Nested
 * groups that are absent are skipped and the result is still true, so the record should arrive
 * cleared, as NewRespArray makes it. Some converters take the whole reply and look for "obj" in
 * it, others take the data object itself.
 */
#include "RespConvert.h"

#include <cwchar>

#include "ReqCommon.h"

namespace {

typedef boost::shared_ptr<ParsingObj> PObj;

// Tests the pointer before calling isUseable, so callers can pass the result of a lookup without a
// check of their own. The overload below does the same for shared pointers.
bool Usable(const ParsingObj* src) { return src && src->isUseable(); }
bool Usable(const PObj& src) { return src && src->isUseable(); }

}  // namespace

// Field readers; the record is `r`, the source view `o` (a pointer).
#define R_INT(f) r.f = Low32(o->getSubNumbericByKey(#f))
// The field name is also the key, through #f, so renaming a record field changes which key is
// read. This reader keeps all 64 bits, while R_INT keeps the low 32: 4294967297 would arrive as 1.
#define R_I64(f) r.f = o->getSubNumbericByKey(#f)
#define R_BOOL(f) r.f = o->getSubBooleanByKey(#f)
#define R_DBL(f) r.f = o->getSubDoubleByKey(#f)
// Works only on array fields, because the template takes the width N from the array type. Longer
// text is cut to N - 1 characters.
#define R_TXT(f) CopyUtf8ToWide(o->getSubStringByKey(#f), r.f)
#define R_TXTL(f, limit) CopyUtf8ToWide(o->getSubStringByKey(#f), r.f, limit)
// Copies first and decodes second, so the cut to the field width counts encoded characters:
// "&amp;" uses five places, though it ends up as one. The do/while makes the two steps a single
// statement.
#define R_DEC(f)             \
  do {                       \
    R_TXT(f);                \
    DecodeDisplayField(r.f); \
  } while (0)

// ---- Account ----------------------------------------------------------------

bool ConvertMyInfo(const ParsingObj* reply, RespMyInfo* rec) {
  if (!Usable(reply) || !rec) return false;
  PObj obj = reply->getSubObjectByKey("obj");
  if (!Usable(obj)) return true;  // the record keeps its zeros
  // The macros need the names o and r. obj stays in scope and keeps the object behind the raw
  // pointer alive.
  const ParsingObj* o = obj.get();
  RespMyInfo& r = *rec;
  R_INT(jinbi);
  R_TXT(icon);
  R_INT(masterLevel);
  R_I64(masterId);
  R_INT(status);
  R_INT(fanLevel);
  R_INT(fanOffset);
  R_INT(nextFanLevel);
  R_DEC(masterNick);
  R_INT(sign);
  R_TXT(icon50X50);
  R_TXT(cover);
  R_INT(fpresent);
  R_INT(nextMasterLevel);
  R_I64(masterNo);
  R_TXT(domain);
  R_INT(liveLimit);
  R_TXT(icon80X80);
  R_INT(epresent);
  R_INT(jindou);
  R_INT(masterOffset);
  R_TXT(birthday);
  R_INT(constellation);
  R_INT(sex);
  R_INT(province);
  R_INT(city);
  R_TXT(address);
  R_INT(identity);
  // Must follow the read of identity. A value of 3 sets flags 0 and 1; zero or a negative value
  // sets none.
  SetIdentityFlags(r.identity, r.identityFlags);
  R_INT(hidden);
  R_I64(roomId);
  R_TXT(masterNoIcon);
  return true;
}

// Takes one medal object directly. ConvertUserTabInfo calls it for each element of its medal list.
bool ConvertMedalInfo(const ParsingObj* o, RespMedalInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespMedalInfo& r = *rec;
  R_TXT(desc);
  R_TXT(status);
  R_INT(weight);
  R_TXT(smallPic);
  R_TXT(bigPic);
  R_TXT(clientPic);
  R_INT(price);
  R_INT(medalId);
  R_TXT(medalName);
  R_INT(isUse);
  R_TXT(remark);
  R_INT(createtime);
  R_INT(levelreq);
  R_INT(medalType);
  R_INT(hasOwn);
  R_TXT(giftIds);
  R_INT(giftNumber);
  R_INT(needAllGifts);
  R_INT(needGift);
  R_TXT(medalTypeName);
  return true;
}

bool ConvertUserTabInfo(const ParsingObj* reply, RespUserTabInfo* rec) {
  if (!Usable(reply) || !rec) return false;
  PObj obj = reply->getSubObjectByKey("obj");
  // A reply without "obj" still counts as converted; the record stays as it came in and the list
  // gets no entries.
  if (!Usable(obj)) return true;
  const ParsingObj* o = obj.get();
  RespUserTabInfo& r = *rec;
  R_TXT(icon);
  R_TXT(birthday);
  R_INT(constellation);
  R_INT(sex);
  R_TXT(address);
  R_INT(province);
  R_INT(city);
  R_I64(masterNo);
  R_INT(fanLevel);
  R_INT(masterLevel);
  R_DEC(masterNick);
  R_INT(identity);
  SetIdentityFlags(r.identity, r.identityFlags);
  R_BOOL(isManager);
  R_I64(masterId);
  R_TXT(masterNoIcon);
  PObj list = o->getSubObjectByKey("medalList");
  // Only the pointer is tested here; the elements are tested one by one below. With an unusable
  // second element out of three, the list receives the first and the third.
  if (list) {
    const unsigned n = list->getSubCounts();
    for (unsigned i = 0; i < n; ++i) {
      PObj item = list->getSubObjectByIndex(static_cast<int>(i));
      if (!Usable(item)) continue;  // a null element is skipped
      RespMedalInfo medal;
      // The result can be ignored, since the element was tested above and the record address is
      // not null.
      ConvertMedalInfo(item.get(), &medal);
      r.medalList.push_back(medal);
    }
  }
  return true;
}

// Expects the data object itself, unlike ConvertMyInfo, which looks for "obj" inside the reply.
bool ConvertUpdateInfo(const ParsingObj* o, RespUpdateInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespUpdateInfo& r = *rec;
  R_TXT(update_content);
  R_TXT(filesize);
  R_TXT(update_type);
  R_TXT(file);
  R_TXT(filemd5);
  R_TXT(version);
  return true;
}

bool ConvertSigninInfo(const ParsingObj* o, RespSigninInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespSigninInfo& r = *rec;
  R_INT(index);
  // "continue" is a C++ keyword and cannot name a field, so the key is written out instead of
  // using R_INT.
  r.continue_ = Low32(o->getSubNumbericByKey("continue"));
  // This and the next two texts are assigned directly and do not pass through CopyUtf8ToWide.
  r.tasksign = o->getSubStringByKey("tasksign");
  r.sequence = o->getSubStringByKey("sequence");
  r.datetime = o->getSubStringByKey("datetime");
  return true;
}

// ---- Room --------------------------------------------------------------------

static void FillOrder(const ParsingObj* o, RespInitRoomInfo::LiveInfo::Order& r) {
  // Neither argument is checked here; the caller tests the member with Usable first.
  R_I64(masterId);
  R_I64(liveId);
  R_INT(liveStatus);
  R_TXT(liveTime);
  R_INT(masterLevel);
  R_TXT(play);
  R_INT(hd);
  R_DEC(nickName);
  R_I64(masterNo);
  R_INT(isInRoom);
  R_INT(isMute);
  R_INT(breaking);
  R_TXT(masterLiveTime);
}

// Each group is looked up and tested on its own, so a missing one leaves only its own part of the
// record untouched. Every block declares its own o and r, which point the macros at that group.
bool ConvertInitRoomInfo(const ParsingObj* src, RespInitRoomInfo* rec) {
  if (!Usable(src) || !rec) return false;
  PObj group = src->getSubObjectByKey("confInfo");
  if (Usable(group)) {
    const ParsingObj* o = group.get();
    RespInitRoomInfo::ConfInfo& r = rec->confInfo;
    R_INT(track);
  }
  group = src->getSubObjectByKey("roomInfo");
  if (Usable(group)) {
    const ParsingObj* o = group.get();
    RespInitRoomInfo::RoomInfo& r = rec->roomInfo;
    R_TXT(icon);
    R_DEC(text);
    R_TXT(cover);
    R_INT(masterLevel);
    R_DEC(nickName);
    R_TXT(masterLocation);
    R_I64(masterId);
    R_TXT(link);
    R_I64(masterNo);
    R_BOOL(isSub);
    R_DEC(name);
    R_I64(roomId);
    R_TXT(offline);
    R_I64(masterExp);
    R_INT(registCounts);
  }
  group = src->getSubObjectByKey("liveInfo");
  if (Usable(group)) {
    const ParsingObj* o = group.get();
    RespInitRoomInfo::LiveInfo& r = rec->liveInfo;
    R_INT(limit);
    R_INT(sparkwell);
    R_INT(livePrice);
    R_INT(publicChat);
    R_TXT(token);
    R_INT(roomType);
    // The group takes the last non-null member of "order" in key order.
    PObj order = o->getSubObjectByKey("order");
    if (order) {
      const unsigned n = order->getSubCounts();
      for (unsigned i = 0; i < n; ++i) {
        // The member names are not fixed, so they are taken by position and then used for the
        // lookup.
        std::string name = order->getKeyName(static_cast<int>(i));
        PObj member = order->getSubObjectByKey(name.c_str());
        if (!Usable(member)) continue;
        // Resets what an earlier member wrote. Without it, a text that cannot be converted would
        // leave the previous member's value in place. If the last of three members is unusable,
        // the second one stays.
        r.order = RespInitRoomInfo::LiveInfo::Order();
        FillOrder(member.get(), r.order);
      }
    }
    PObj push = o->getSubObjectByKey("push");
    if (Usable(push)) {
      const ParsingObj* p = push.get();
      // The view is called p here, so the macros, which read from o, would look in the surrounding
      // group instead.
      CopyUtf8ToWide(p->getSubStringByKey("n"), r.push.n);
      CopyUtf8ToWide(p->getSubStringByKey("y"), r.push.y);
    }
  }
  group = src->getSubObjectByKey("chatInfo");
  if (Usable(group)) {
    const ParsingObj* o = group.get();
    RespInitRoomInfo::ChatInfo& r = rec->chatInfo;
    R_INT(chatNodePort);
    R_TXT(chatNodeIp);
    R_TXT(address);
  }
  group = src->getSubObjectByKey("userInfo");
  if (Usable(group)) {
    const ParsingObj* o = group.get();
    RespInitRoomInfo::UserInfo& r = rec->userInfo;
    R_TXT(source);
    R_INT(masterLevel);
    R_TXT(roomRole);
    R_I64(userId);
    R_INT(fanLevel);
    R_INT(userType);
    R_BOOL(registStatus);
    // Tests for the digit anywhere in the text, so "13" sets roomRole1 and roomRole3. It reads the
    // copied field and therefore has to come after R_TXT(roomRole).
    r.roomRole1 = wcschr(r.roomRole, L'1') != nullptr;
    r.roomRole2 = wcschr(r.roomRole, L'2') != nullptr;
    r.roomRole3 = wcschr(r.roomRole, L'3') != nullptr;
    r.roomRole4 = wcschr(r.roomRole, L'4') != nullptr;
    r.roomRole5 = wcschr(r.roomRole, L'5') != nullptr;
  }
  return true;
}

bool ConvertNamingInfo(const ParsingObj* o, RespNamingInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespNamingInfo& r = *rec;
  R_I64(liveId);
  R_INT(sum);
  R_I64(fromUid);
  R_I64(toUid);
  // Both nicknames are decoded for display; the ids above stay 64-bit.
  R_DEC(fromNickname);
  R_DEC(toNickname);
  return true;
}

bool ConvertWeekStarInfo(const ParsingObj* o, RespWeekStarInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespWeekStarInfo& r = *rec;
  R_TXT(smallPic);
  R_TXT(giftName);
  R_INT(goods_number);
  R_INT(rank);
  return true;
}

bool ConvertLuckyDrawInfo(const ParsingObj* o, RespLuckyDrawInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespLuckyDrawInfo& r = *rec;
  R_INT(status);
  R_INT(hasOpenCount);
  R_INT(needCount);
  R_INT(remainTime);
  R_INT(joinStat);
  return true;
}

bool ConvertRedpacketInfo(const ParsingObj* o, RespRedpacketInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespRedpacketInfo& r = *rec;
  R_INT(hasJoin);
  R_INT(leaveTime);
  return true;
}

// ---- Gifts, props, store --------------------------------------------------------

bool ConvertGiftInfo(const ParsingObj* o, RespGiftInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespGiftInfo& r = *rec;
  R_INT(giftId);
  R_TXT(giftName);
  R_INT(giftPrice);
  R_INT(giftType);
  R_INT(displayType);
  R_TXT(giftSmallIcon);
  R_TXT(giftBigIcon);
  R_TXT(giftClientPic);
  R_INT(luckyMaster);
  R_INT(luckyAward);
  R_INT(isLottery);
  // Read as a double to keep the fraction that an integer reader would drop.
  R_DBL(incomeRatio);
  R_TXT(tips);
  R_INT(inWeekStar);
  R_INT(number);
  return true;
}

// Shared by ConvertPropInfo and ConvertStoreInfo, so a field added here is read for both. The
// caller must have tested the source.
static void FillPropBase(const ParsingObj* o, RespPropBase& r) {
  R_TXT(description);
  R_TXT(duration);
  R_TXT(status);
  R_INT(propId);
  R_TXT(propName);
  R_TXT(smallPic);
  R_TXT(bigPic);
  R_TXT(smallPicUrl);
  R_INT(levelReq);
  R_INT(propType);
  R_TXT(mdescription);
}

bool ConvertPropInfo(const ParsingObj* src, RespPropInfo* rec) {
  if (!Usable(src) || !rec) return false;
  PObj prop = src->getSubObjectByKey("prop");
  // The two parts are independent: either may be missing, and the result is true even when both
  // are.
  if (Usable(prop)) FillPropBase(prop.get(), rec->prop);
  PObj pkg = src->getSubObjectByKey("packageProp");
  if (Usable(pkg)) {
    const ParsingObj* o = pkg.get();
    RespPackageProp& r = rec->packageProp;
    R_I64(createTime);
    // A number here, whereas the status in FillPropBase is text, so the two need different
    // readers.
    R_INT(status);
    R_INT(itemType);
    R_INT(itemId);
    R_I64(deadLine);
    // Takes at most 16 characters even if the field is wider; a narrower field still limits it to
    // its width - 1.
    R_TXTL(itemName, 16);
    R_INT(itemNumber);
    R_INT(oneTime);
  }
  return true;
}

bool ConvertStoreInfo(const ParsingObj* src, RespStoreInfo* rec) {
  if (!Usable(src) || !rec) return false;
  PObj prop = src->getSubObjectByKey("prop");
  if (Usable(prop)) FillPropBase(prop.get(), rec->prop);
  PObj items = src->getSubObjectByKey("propItem");
  if (items) {
    const unsigned n = items->getSubCounts();
    for (unsigned i = 0; i < n; ++i) {
      PObj item = items->getSubObjectByIndex(static_cast<int>(i));
      if (!Usable(item)) continue;
      const ParsingObj* o = item.get();
      // Hides no outer r: the parts of this converter write through rec, and r exists only for one
      // element until it is appended.
      RespPropItem r;
      R_INT(id);
      R_INT(count);
      R_TXT(status);
      R_INT(propId);
      R_TXT(propName);
      R_INT(itemType);
      R_INT(price);
      R_INT(presentMoney);
      R_INT(itemId);
      R_TXT(unit);
      R_INT(itemPrice);
      R_TXT(itemName);
      // Any nonzero number counts as true, so 2 gives the same result as 1.
      r.upgrade = o->getSubNumbericByKey("upgrade") != 0;
      R_TXT(pName);
      R_INT(needPkg);
      R_I64(deadLine);
      R_BOOL(canUse);
      rec->propItem.push_back(r);
    }
  }
  return true;
}

bool ConvertTreasureBoxInfo(const ParsingObj* o, RespTreasureBoxInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespTreasureBoxInfo& r = *rec;
  R_TXT(name);
  R_INT(id);
  R_INT(order);
  R_INT(price);
  // Read as a 64-bit number and not expanded into flags, unlike identity in ConvertMyInfo.
  R_I64(identity);
  return true;
}

bool ConvertTreasureBoxStatus(const ParsingObj* o, RespTreasureBoxStatus* rec) {
  if (!Usable(o) || !rec) return false;
  RespTreasureBoxStatus& r = *rec;
  R_INT(status);
  R_TXT(nextTime);
  PObj box = o->getSubObjectByKey("box");
  if (box) {
    // Read by position, three entries regardless of how many the source holds, so the array in the
    // record needs at least three elements.
    for (int i = 0; i < 3; ++i) r.box[i] = Low32(box->getSubNumbericByIndex(i));
  }
  return true;
}

// ---- Host lists and promotion -------------------------------------------------------

bool ConvertMasterInfo(const ParsingObj* o, RespMasterInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespMasterInfo& r = *rec;
  R_TXT(userCount);
  // True only for the exact text "1"; "0", an empty text or "true" give false.
  r.isLive = o->getSubStringByKey("isLive") == "1";
  R_TXT(masterFanNum);
  R_INT(masterLevel);
  R_DEC(nickname);
  R_I64(masterId);
  // At most 64 characters are kept, or fewer if the field is smaller.
  R_TXTL(noLink, 64);
  R_INT(fanLevel);
  R_I64(liveRoomId);
  R_I64(masterNo);
  R_TXT(liveUrl);
  R_TXT(liveTitle);
  R_TXT(userImg);
  return true;
}

bool ConvertRemindInfo(const ParsingObj* o, RespRemindInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespRemindInfo& r = *rec;
  R_I64(masterId);
  // An entry without a host id is rejected before the other fields are read, so false can also
  // mean a usable source with id 0. Callers must not use the record then.
  if (r.masterId == 0) return false;
  R_TXT(userCount);
  // Kept as text here, while ConvertMasterInfo turns the same key into a bool; masterFanNum is the
  // reverse, a number here and text there.
  R_TXT(isLive);
  R_INT(masterFanNum);
  R_INT(masterLevel);
  R_DEC(nickname);
  R_TXT(noLink);
  R_INT(fanLevel);
  R_I64(liveRoomId);
  R_I64(masterNo);
  R_TXT(liveUrl);
  R_TXT(liveTitle);
  R_TXT(userImg);
  return true;
}

bool ConvertHotRoomInfo(const ParsingObj* o, RespHotRoomInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespHotRoomInfo& r = *rec;
  R_INT(userCount);
  R_INT(liveStatus);
  R_TXT(cover4IN3);
  R_TXT(picUrl);
  R_INT(masterLevel);
  R_I64(masterId);
  R_INT(showTime);
  R_TXT(address);
  // The only text of this record that is decoded; the others are copied as received.
  R_DEC(nickName);
  R_TXT(tagName);
  R_I64(masterNo);
  R_TXT(levelName);
  R_TXT(liveUrl);
  R_TXT(tagColor);
  R_I64(roomId);
  return true;
}

bool ConvertActivityInfo(const ParsingObj* o, RespActivityInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespActivityInfo& r = *rec;
  R_INT(id);
  R_I64(createTime);
  // Decoded for display, while url below is left alone, because replacing "&amp;" would change the
  // address.
  R_DEC(title);
  R_TXT(clientPic);
  R_TXT(url);
  return true;
}

bool ConvertSpreadInfo(const ParsingObj* o, RespSpreadInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespSpreadInfo& r = *rec;
  // This record has text fields only. One that cannot be converted keeps its previous content, so
  // a reused record could show old values.
  R_TXT(unload_finish);
  R_TXT(install_finish);
  R_TXT(home_page);
  R_TXT(quit);
  return true;
}

bool ConvertAdvertInfo(const ParsingObj* o, RespAdvertInfo* rec) {
  if (!Usable(o) || !rec) return false;
  RespAdvertInfo& r = *rec;
  R_INT(id);
  R_TXT(desc);
  R_TXT(add);
  R_TXT(url);
  return true;
}
