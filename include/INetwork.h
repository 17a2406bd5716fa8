// IAPP_interface::INetwork: the network and login plug-in (OrboNetwork),
// registered as "core_network". It logs in with a token, runs the login and
// network state machine (one step per INetwork::CallUpdate, from the UI
// thread's idle pass), watches the network and reports through nine
// delegates, which the plug-in's adapter turns into events 100 to 104.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Delegate.h"

#ifndef ORBONETWORK_API
#define ORBONETWORK_API __attribute__((visibility("default")))
#endif

#include "NetworkEventParams.h"

namespace IAPP_interface {

// The first argument of INetwork::OnNotifyNetworkLoginFailed, carried in a
// pointer-sized value: (low 16 bits of the kind) << 16 | (low 16 bits of the
// code). Event 101 with 206 carries the code as p2 and the kind as p3, both
// as unsigned 16-bit values (so -1 arrives as 65535).
typedef uintptr_t LoginFailureWord;

inline LoginFailureWord MakeLoginFailureWord(int kind, int code) {
  return (static_cast<LoginFailureWord>(static_cast<uint32_t>(kind) & 0xFFFFu) << 16) |
         (static_cast<uint32_t>(code) & 0xFFFFu);
}
inline unsigned LoginFailureKind(LoginFailureWord word) {
  return static_cast<unsigned>((word >> 16) & 0xFFFFu);
}
inline unsigned LoginFailureCode(LoginFailureWord word) {
  return static_cast<unsigned>(word & 0xFFFFu);
}
inline void* LoginFailureWordToPtr(LoginFailureWord word) { return reinterpret_cast<void*>(word); }
inline LoginFailureWord LoginFailureWordFromPtr(void* p) { return reinterpret_cast<uintptr_t>(p); }

// All operations run on the UI thread, except GetSid (also the heartbeat
// thread). Every delegate fires on the UI thread inside CallUpdate.
class INetwork {
 public:
  typedef Util::Delegate<int(void*), Util::PolicySingleThreaded> NotifyDelegate;
  typedef Util::Delegate<int(void*, std::string), Util::PolicySingleThreaded> FailedDelegate;

  INetwork() = default;
  INetwork(const INetwork&) = default;  // each binding list is cloned
  INetwork& operator=(const INetwork&) = default;
  virtual ~INetwork() = default;

  // Starts detection, the login bindings and the server API client. 0.
  virtual int Startup() = 0;
  // Stops them and leaves the state machine inert for good. 0.
  virtual int Shutdown() = 0;
  // One step of the state machine. 0 (ignored by the launcher).
  virtual int CallUpdate() = 0;
  // Account login. 0 when a login was started, -1 for an empty account or
  // password.
  virtual int Login(const char* account, const char* password, void* reserved) = 0;
  // Account login with a verification code. 0, or -1 for a null code or an
  // empty account or password.
  virtual int LoginByCode(const char* account, const char* password, const char* code,
                          const char* sid, void* reserved) = 0;
  // Token login with the channel id. 0, or -1 without a login object. An
  // empty token is accepted; the login then fails in the machine.
  virtual int LoginByToken(const char* token, const char* channelId, void* reserved) = 0;
  virtual int CancelLogin() = 0;
  virtual int Logout() = 0;
  virtual int ReservedCommand(void* a, void* b, void* c) = 0;  // -1
  virtual int ReservedQuery() = 0;                             // 0
  virtual void Exit() = 0;
  // The session id of the signed-in user: empty when logged out, null
  // without a login object. The text belongs to the calling thread and stays
  // valid until that thread's next GetSid; callers copy it at once.
  virtual const char* GetSid() = 0;
  // The stored login token and the gateway id.
  virtual void GetTokenInfo(std::string& token, std::string& gatewayId) = 0;

  NotifyDelegate OnNotifyNetworkLogout;  // argument null
  NotifyDelegate OnNotifyNetworkLoginStart;
  NotifyDelegate OnNotifyNetworkLoginSucceed;
  FailedDelegate OnNotifyNetworkLoginFailed;  // (LoginFailureWord, server's text)
  NotifyDelegate OnNotifyNetworkBroken;
  NotifyDelegate OnNotifyNetworkRecover;
  NotifyDelegate OnNotifyNetworkAppRetryFailed;  // never fired
  NotifyDelegate OnNotifyNetworkExiting;
  NotifyDelegate OnNotifyNetworkExited;
};

class ORBONETWORK_API NetworkFactory {
 public:
  NetworkFactory& operator=(const NetworkFactory&) { return *this; }
  // A new network object that logs to logPath (null or empty: no file).
  static boost::shared_ptr<INetwork> createNetwork(const char* logPath);
};

}  // namespace IAPP_interface
