// Parameter values of events 101 (p1) and 104 (p1), sent by the network
// plug-in and read by every event handler that follows the login state.
#pragma once

enum ePARAM0_LogCode {
  E_LOGCODE_PARAM0_LOGINSTART = 204,
  E_LOGCODE_PARAM0_LOGINSUCCEED = 205,
  E_LOGCODE_PARAM0_LOGINFAILED = 206,
  E_LOGCODE_PARAM0_RETRYFAILED = 208,
};

enum enSystemEventParam0 {
  E_SYSEVENT_PARAM0_NETLOST = 500,
  E_SYSEVENT_PARAM0_NETRECOVER = 501,
};
