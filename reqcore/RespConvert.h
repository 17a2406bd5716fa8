// Converters: fill one result record from a JSON reply view. Each returns
// false and writes nothing for a null or unusable source. The record is
// allocated by the caller.
#pragma once

#include "OrboReqRecords.h"
#include "ParsingObject.h"

typedef orbocast::ParsingObject ParsingObj;

bool ConvertMyInfo(const ParsingObj* reply, RespMyInfo* rec);  // whole reply
bool ConvertMedalInfo(const ParsingObj* src, RespMedalInfo* rec);
bool ConvertUserTabInfo(const ParsingObj* reply, RespUserTabInfo* rec);  // whole reply
bool ConvertUpdateInfo(const ParsingObj* src, RespUpdateInfo* rec);
bool ConvertSigninInfo(const ParsingObj* src, RespSigninInfo* rec);

bool ConvertInitRoomInfo(const ParsingObj* src, RespInitRoomInfo* rec);
bool ConvertNamingInfo(const ParsingObj* src, RespNamingInfo* rec);
bool ConvertWeekStarInfo(const ParsingObj* src, RespWeekStarInfo* rec);
bool ConvertLuckyDrawInfo(const ParsingObj* src, RespLuckyDrawInfo* rec);
bool ConvertRedpacketInfo(const ParsingObj* src, RespRedpacketInfo* rec);

bool ConvertGiftInfo(const ParsingObj* src, RespGiftInfo* rec);
bool ConvertPropInfo(const ParsingObj* src, RespPropInfo* rec);
bool ConvertStoreInfo(const ParsingObj* src, RespStoreInfo* rec);
bool ConvertTreasureBoxInfo(const ParsingObj* src, RespTreasureBoxInfo* rec);
bool ConvertTreasureBoxStatus(const ParsingObj* src, RespTreasureBoxStatus* rec);

bool ConvertMasterInfo(const ParsingObj* src, RespMasterInfo* rec);
bool ConvertRemindInfo(const ParsingObj* src, RespRemindInfo* rec);  // false also for masterId 0
bool ConvertHotRoomInfo(const ParsingObj* src, RespHotRoomInfo* rec);
bool ConvertActivityInfo(const ParsingObj* src, RespActivityInfo* rec);
bool ConvertSpreadInfo(const ParsingObj* src, RespSpreadInfo* rec);
bool ConvertAdvertInfo(const ParsingObj* src, RespAdvertInfo* rec);
