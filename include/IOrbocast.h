// orbocast::IOrbocast: the server API client (OrboSDKAPI).
//
// One process-wide instance from OrboFactory::getOrbocast. It owns an HTTP
// engine, the request builders (getMethod), a pending queue and the table of
// active requests (at most 10), refuses a form request that duplicates one
// pending or active, and reports every request through its events, which fire
// on the engine's driver thread with the caller's task record.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "Delegate.h"
#include "IHttpEngine.h"
#include "IOrboMethod.h"
#include "OrboDefine.h"
#include "ParsingObject.h"

#ifndef ORBOSDK_API
#define ORBOSDK_API __attribute__((visibility("default")))
#endif

namespace orbocast {

// Events fire on the driver thread while subscribers change on the UI thread.
typedef Util::PolicyMultiThreaded OrboPolicy;

class ORBOSDK_API IOrbocast {
 public:
  IOrbocast();
  IOrbocast(const IOrbocast& other);
  IOrbocast& operator=(const IOrbocast& other);
  virtual ~IOrbocast();

  // Makes and starts the engine. 0, or -1 when no engine could be made.
  virtual int start() = 0;
  // Unsubscribes from the engine, stops it (waits for its thread) and
  // releases it. Returns 0; a second call does nothing.
  virtual int stop() = 0;
  // Releases every request the engine holds (each gets OnDelegateWillRelease);
  // pending requests are kept and start as slots free up.
  virtual void clearRequests() = 0;
  // The builders, owned by the manager, never null.
  virtual IOrboMethod* getMethod() = 0;
  virtual bool reserved1(intptr_t, intptr_t) { return false; }
  virtual bool reserved2(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return false; }
  virtual bool reserved3(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return false;
  }
  virtual bool reserved4(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return false;
  }

  // (optionId, responseHeader, body, task, details): HTTP status below 400.
  Util::Delegate<void(unsigned, const char*, ParsingObject*, const UserTaskInfo*,
                      const httpengine::RequestDetails*),
                 OrboPolicy>
      OnDelegateComplated;
  // (optionId, code (OrboErrorCode), subCode, body, task, details). details
  // may be null for a request that never reached the engine.
  Util::Delegate<void(unsigned, int, int, ParsingObject*, const UserTaskInfo*,
                      const httpengine::RequestDetails*),
                 OrboPolicy>
      OnDelegateErrored;
  // (optionId, task): the last event of every queued request; the caller
  // frees what its task record points to.
  Util::Delegate<void(unsigned, const UserTaskInfo*), OrboPolicy> OnDelegateWillRelease;
  Util::Delegate<void(), OrboPolicy> OnDelegateReserved1;
  Util::Delegate<void(), OrboPolicy> OnDelegateReserved2;
};

// The platform addresses and transport settings of the client. Each value is,
// in order of precedence: what the setter stored, the environment variable,
// the built-in default. Read when a request is built (addresses) or when the
// engine starts (the rest).
//   ZAVO_API_HOST     API base: a full base ("http://127.0.0.1:8080") or a
//                     bare host (then "https://" is put in front).
//   ZAVO_API_CA_FILE  PEM CA bundle used to verify TLS peers (default: the
//                     system store).
class ORBOSDK_API OrboSettings {
 public:
  // Null resets to the environment/default.
  static void setApiBase(const char* base);
  static std::string getApiBase();
  static void setCaFile(const char* path);
  static std::string getCaFile();
  // Connect time-out and stall time-out (no byte for that long) of every
  // transfer; 0 resets to the defaults (15000 ms, 30 s).
  static void setTimeouts(int connectTimeoutMs, int stallTimeoutS);
  static int getConnectTimeoutMs();
  static int getStallTimeoutS();
  // The time one API request may take in all (a server trickling a byte at a
  // time never stalls); 0 resets to the default (60000 ms).
  static void setRequestTimeLimit(int totalMs);
  static int getRequestTimeLimitMs();
};

class ORBOSDK_API OrboFactory {
 public:
  OrboFactory& operator=(const OrboFactory&) { return *this; }
  // The live instance, or a new one (stored in mOrboPtr). UI thread.
  static boost::shared_ptr<IOrbocast> getOrbocast();
  static boost::weak_ptr<IOrbocast> mOrboPtr;
};

}  // namespace orbocast
