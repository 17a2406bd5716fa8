// Records and codes of the server API client shared with its callers.
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstring>

namespace orbocast {

// The caller's task record, handed to a builder and returned with every
// event of that request (the client keeps its own copy).
struct UserTaskInfo {
  char name[256] = {};       // zero-terminated tag chosen by the caller
  void* taskWrap = nullptr;  // carried unchanged, never dereferenced
};

// Puts a tag into a task record, cut to fit and always terminated.
inline void SetTaskName(UserTaskInfo& task, const char* name) {
  std::strncpy(task.name, name ? name : "", sizeof task.name - 2);
  task.name[sizeof task.name - 2] = 0;
}

// Whether a task record carries the tag `name`, letters compared without
// regard to case; false for null.
inline bool TaskNameIs(const UserTaskInfo* task, const char* name) {
  return task && name && strncasecmp(task->name, name, sizeof task->name) == 0;
}

// Result of every builder.
enum OrboResult : int32_t {
  ORBO_OK = 0,
  ORBO_FAILED = -1,
  ORBO_ERR_EMPTY_ARG = 1,
  ORBO_ERR_NO_PPINF = 2,
  ORBO_ERR_NO_SID = 3,
  ORBO_ERR_NO_PASSPORT = 4,
  ORBO_ERR_NO_PASSWORD = 8,
  ORBO_ERR_ENGINE_BUSY = 14,  // internal to the manager; never returned by a builder
  ORBO_ERR_TASK_EXISTS = 15,
};

// The kind of a request, first argument of every IOrbocast event.
enum OrboOption : uint32_t {
  ORBOOPT_LOGIN_GET_TOKEN = 1,
  ORBOOPT_LOGIN_VERIFY_TOKEN = 2,
  ORBOOPT_GET_MYSELF_INFO = 3,
  ORBOOPT_PING_SESSION = 4,
  ORBOOPT_LOGOUT = 5,
  ORBOOPT_ACTION_REPORT = 9,
  ORBOOPT_CHECK_UPDATE = 10,
  ORBOOPT_UPLOAD_AVATAR_FILE = 11,
  ORBOOPT_UPDATE_AVATAR_URL = 12,
  ORBOOPT_GET_FOLLOW_MASTERS = 13,
  ORBOOPT_ADD_FOLLOW_MASTER = 14,
  ORBOOPT_DELETE_FOLLOW_MASTER = 15,
  ORBOOPT_RECOMMEND_MASTERS = 16,
  ORBOOPT_RECOMMEND_ACTIVITY = 17,
  ORBOOPT_USERS_FEEDBACK = 18,
  ORBOOPT_KEEP_HEART = 19,
  ORBOOPT_GET_ONLINE_USERS = 20,
  ORBOOPT_INIT_LIVE_ROOM = 21,
  ORBOOPT_COME_INTO_ROOM = 22,
  ORBOOPT_GIFT_INTERFACE = 23,
  ORBOOPT_SEND_SPEAKER = 24,
  ORBOOPT_PROP_INTERFACE = 25,
  ORBOOPT_BUY_NUMBER = 26,
  ORBOOPT_SEND_GIFT = 27,
  ORBOOPT_VIEW_USER_INFO = 28,
  ORBOOPT_SINGLE_SET_TYPE = 29,
  ORBOOPT_SINGLE_DISPART = 30,
  ORBOOPT_SET_USER_HIDDEN = 31,
  ORBOOPT_SINGLE_SET_CHAT = 32,
  ORBOOPT_SINGLE_SET_MIKE = 33,
  ORBOOPT_SINGLE_SET_OFFLINE_VIDEO = 34,
  ORBOOPT_SINGLE_SET_NOTICE = 35,
  ORBOOPT_SINGLE_END_LIVE = 36,
  ORBOOPT_GET_MASTER_LIVE_STATUS = 37,
  ORBOOPT_SINGLE_DO_BAN_CHAT = 38,
  ORBOOPT_SINGLE_UN_BAN_CHAT = 39,
  ORBOOPT_SINGLE_DO_BAN_IP = 40,
  ORBOOPT_SINGLE_DO_KICK = 41,
  ORBOOPT_SINGLE_NAMING = 42,
  ORBOOPT_SINGLE_WEEK_STAR = 43,
  ORBOOPT_SINGLE_TRANSFER = 44,
  ORBOOPT_GET_FANS_NUMBER = 45,
  ORBOOPT_RECOMMEND_HOT_LIVING_ROOM = 46,
  ORBOOPT_GET_SPREAD = 47,
  ORBOOPT_GET_ADVERTISEMENT = 48,
  ORBOOPT_SET_TOGGLE_PRIVATE = 49,
  ORBOOPT_GET_GAME_URL = 50,
  ORBOOPT_SET_ROOM_ADMIN = 51,
  ORBOOPT_GET_MY_BALANCE = 52,
  ORBOOPT_REPORT_REMIND = 53,
  ORBOOPT_SEND_FLY_SCREEN = 54,
  ORBOOPT_GET_LUCKY_DRAW_INFO = 55,
  ORBOOPT_JOIN_GRAB_GIFT_LIST = 56,
  ORBOOPT_QUERY_SIGNIN_INFO = 57,
  ORBOOPT_MY_GIFTS = 58,
  ORBOOPT_OPEN_TREASURE_BOX = 59,
  ORBOOPT_QUERY_TREASURE_BOX_LIST = 60,
  ORBOOPT_QUERY_TREASURE_BOX_STATUS = 61,
  ORBOOPT_GET_GRAD_REDPACKET_INFO = 62,
  ORBOOPT_GRAD_REDPACKET = 63,
  ORBOOPT_GET_MEDAL_LIST = 64,
};

// Codes of IOrbocast::OnDelegateErrored.
enum OrboErrorCode : int32_t {
  ORBO_CODE_OTHER = -1,
  ORBO_CODE_NONE = 0,
  ORBO_CODE_TRANSPORT = 1,    // transport failure; subCode the libcurl code
  ORBO_CODE_HTTP_STATUS = 2,  // HTTP status 400 or more; subCode the status
};

}  // namespace orbocast
