// Records and values shared by the parts of the network plug-in.
#pragma once

#include <string>

// A failed login step: travels as the payload of a machine event until the
// login-failed notice has reported it.
struct LoginFailedInfo {
  int kind = 0;  // only the low 16 bits travel further; 3 and 4 are final
  int code = 0;
  std::string text;  // the server's message, empty when there is none
};

// Machine event types. The names are used in log lines.
enum NetworkMachineEventType : int {
  EVT_APP_AUTH = 0,
  EVT_APP_AUTHDONE = 1,
  EVT_APIREADY_DONE = 2,
  EVT_LOGOUT = 3,
  EVT_NETWORK_LOST = 4,
  EVT_NETWORK_RECOVER = 5,
  EVT_NETWORK_CANNOTREACH = 6,
  EVT_LOGGEDOUT_DONE = 7,
  EVT_EXITING = 8,
  EVT_EXITED = 9,
  EVT_LOGIN_OPTION_FAILED = 10,
  EVT_LOGIN_CANCEL = 11,
  EVT_NETWORK_TESTING = 12,
};

// What the address-change detection reports.
enum NetworkConnectState : int {
  ics_noChange = 0,
  ics_Unconnected = 1,
  ics_Connected = 2,
  ics_Changed = 3,
};

// The kind and code of a login step that timed out.
enum : int { LOGIN_TIMEOUT_KIND = 0, LOGIN_TIMEOUT_CODE = 1115 };
