// Fetchwell: the asynchronous HTTP engine.
//
// A client creates an engine with HttpEngineFactory::createHttpEngine, starts
// it, subscribes to its events and adds requests from any thread. One driver
// thread per engine runs every transfer on libcurl's multi interface and fires
// every event; client threads only queue commands (add, stop, clear).
//
// Calling order: createHttpEngine; start; subscribe; addRequest ...;
// cancelRequest to stop one or all; unsubscribe; stop; release.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Delegate.h"

#ifndef FETCHWELL_API
#define FETCHWELL_API __attribute__((visibility("default")))
#endif

namespace httpengine {

// How a request is transferred.
enum HttpMethod : int32_t {
  HM_GET = 0,        // plain GET of the URL
  HM_POST = 1,       // POST of the body text, sent unchanged
  HM_POST_FORM = 2,  // multipart form post (parts from RO_FORM, or split from the body text)
  HM_DELETE = 3,     // request with the method name "DELETE"
};

// RequestDetails::errorCode.
enum EngineError : int32_t {
  HE_ERR_NONE = 0,
  HE_ERR_HTTP_STATUS = -14,  // subErrorCode: the HTTP status (400 or more)
  HE_ERR_TRANSPORT = -15,    // subErrorCode: libcurl transfer result or multi-interface code
};

// Options of setOption/getOption.
enum EngineOption : int32_t {
  EO_PROXY = 1,         // value: const ProxySettings*; size: sizeof(ProxySettings)
  EO_MAX_REQUESTS = 2,  // value: signed 32-bit maximum of held requests; size 4 (default 10)
  EO_PROXY_AUTH = 3,    // value: libcurl proxy-authentication mask; size 4 (default 0)
  // Our own settings (pointed at the loopback peers by tests):
  EO_CA_FILE = 4,             // value: const char* path of a PEM CA bundle, or null/"" for the
                              // system store; size: the text's length. getOption: const char*.
  EO_CONNECT_TIMEOUT_MS = 5,  // value: connect time-out in ms; size 4 (default 15000)
  EO_STALL_TIMEOUT_S = 6,     // value: seconds without a byte that abort a transfer; size 4
                              // (default 30)
  EO_TOTAL_TIMEOUT_MS = 7,    // value: time a whole transfer may take, in ms; size 4 (default
                              // 0: no limit, as downloads need). A sender trickling a byte at
                              // a time never stalls, so API clients set it.
};

// Options of setRequestOption and getRequestInfo (one numbering; 14 unused).
enum RequestOption : int32_t {
  RO_FORM = 0,               // set: (int code, intptr_t/pointer value)... ending with code 17
  RO_POST_DATA = 1,          // set: const char* text
  RO_PROGRESS_INTERVAL = 2,  // set: int seconds (0 = no progress events)
  RO_CONTENT_LENGTH = 3,     // get
  RO_HEADERS = 4,          // set: (const char* name, const char* value)... ending with a null name
  RO_LOCAL_IP = 5,         // get: const char*
  RO_PRIMARY_IP = 6,       // get: const char*
  RO_NAMELOOKUP_TIME = 7,  // get: ms
  RO_CONNECT_TIME = 8,     // get: ms
  RO_STARTTRANSFER_TIME = 9,  // get: ms
  RO_DOWNLOAD_SPEED = 10,     // get: bytes per second
  RO_FILE_TIME = 11,          // set: int time (0/-1: only ask); get: the document time
  RO_RESPONSE_CODE = 12,      // get
  RO_FRESH_CONNECTION = 13,   // set, no value
  RO_LOW_SPEED_TIME = 15,     // set: int seconds below 1 byte/s that abort the transfer
};

// Form option codes of RO_FORM (libcurl's form option numbers).
enum FormCode : int32_t {
  FC_COPYNAME = 1,
  FC_COPYCONTENTS = 4,
  FC_CONTENTSLENGTH = 6,
  FC_CONTENTTYPE = 14,
  FC_FILENAME = 16,
  FC_END = 17,
  FC_STREAM = 19,
};

// Proxy of the requests added after EO_PROXY; copied by value. A proxy whose
// "host:port" text is longer than 511 characters is refused: its requests
// fail (HE_ERR_TRANSPORT, CURLE_COULDNT_RESOLVE_PROXY) and are never sent.
struct FETCHWELL_API ProxySettings {
  int32_t type = 0;  // 0 none, 1 HTTP, anything else SOCKS5
  std::string host;
  int32_t port = 8080;
  std::string user;
  std::string password;
};

class IHttpEngine;

// The stream pointer of a streamed multipart part (RO_FORM code 19). The
// client owns it and keeps it alive until the request is released.
struct FETCHWELL_API PostFormStreamData {
  uint32_t requestId = 0;
  IHttpEngine* engine = nullptr;
  void* userData = nullptr;
};

// One request; shared between the engine and the event handlers.
struct FETCHWELL_API RequestDetails {
  RequestDetails();
  RequestDetails(uint32_t requestId, HttpMethod method, const char* url, const char* body,
                 const char* extra, void* userData);
  RequestDetails(const RequestDetails& other);
  RequestDetails& operator=(const RequestDetails& other);
  virtual ~RequestDetails();

  uint32_t requestId = 0;
  int32_t errorCode = 0;
  int32_t subErrorCode = 0;
  void* userData = nullptr;
  std::string body;
  std::string url;
  std::string extra;  // stored and copied, never read by the engine
  uint64_t startTimeMs = 0;
  uint64_t firstDataTimeMs = 0;
  int32_t totalTimeMs = 0;
  int32_t nameLookupTimeMs = 0;
  int32_t connectTimeMs = 0;
  int32_t startTransferTimeMs = 0;
  int32_t downloadSpeed = 0;
  int32_t uploadSpeed = 0;
  std::string primaryIp;
  std::string localIp;
  HttpMethod method = HM_GET;
};

typedef Util::PolicyMultiThreaded EnginePolicy;
// (requestId, buffer, size, count, errorCode, subErrorCode, userData) -> bytes
typedef Util::Delegate<unsigned(unsigned, void*, unsigned, unsigned, int, int, void*), EnginePolicy>
    DataDelegate;
// (requestId, errorCode, subErrorCode, userData)
typedef Util::Delegate<void(unsigned, int, int, void*), EnginePolicy> StatusDelegate;
// (requestId, errorCode, subErrorCode, details, userData)
typedef Util::Delegate<void(unsigned, int, int, const RequestDetails*, void*), EnginePolicy>
    DetailsDelegate;
// (requestId, total, now, speed)
typedef Util::Delegate<void(unsigned, double, double, double), EnginePolicy> ProgressDelegate;
typedef Util::Delegate<void(), EnginePolicy> ReservedDelegate;

// The engine. Every event fires on the driver thread; each event holds its
// own lock while its subscribers run. A handler may call addRequest and
// cancelRequest, and setRequestOption/getRequestInfo for its request; it must
// never call stop (the driver would wait for itself).
class FETCHWELL_API IHttpEngine {
 public:
  IHttpEngine();
  IHttpEngine(const IHttpEngine& other);
  IHttpEngine& operator=(const IHttpEngine& other);
  virtual ~IHttpEngine();

  // Creates the driver and starts its thread. 0, or -1 when it could not start.
  virtual int start() = 0;
  // Ends the driver thread and waits for it; held requests get OnRequestWillRelease.
  virtual void stop() = 0;
  // Asks the driver thread to end without waiting.
  virtual void shutdown() = 0;
  // 0 queued; -1 url null or not started; -2 the driver holds the maximum.
  // *requestId 0 on entry: the engine writes an id made from the URL.
  virtual int addRequest(unsigned* requestId, const char* url, const char* body, HttpMethod method,
                         const char* extra, void* userData) = 0;
  // Non-zero id: stop that request; 0: release every held request. Returns -1.
  virtual int cancelRequest(unsigned requestId) = 0;
  // Stores an engine option when the size matches. Returns -1.
  virtual int setOption(int option, intptr_t value, unsigned size, int reserved) = 0;
  virtual intptr_t getOption(int option, unsigned size) = 0;
  // Driver thread only (from an event handler). Returns -1.
  virtual int setRequestOption(unsigned requestId, RequestOption option, ...) = 0;
  // Driver thread only (from an event handler); 0 for an unknown id or option.
  virtual intptr_t getRequestInfo(unsigned requestId, RequestOption info) = 0;

  ReservedDelegate OnRequestReserved;      // never fired
  DataDelegate OnRequestReadAction;        // next bytes of a streamed form part
  DataDelegate OnRequestWriteAction;       // response body bytes
  DataDelegate OnRequestHeaderAction;      // one response header line
  StatusDelegate OnRequestStarted;         // in the multi handle; options may be set now
  StatusDelegate OnRequestErroredBrief;    // right after OnRequestErrored
  StatusDelegate OnRequestComplatedBrief;  // right after OnRequestComplated
  StatusDelegate OnRequestStoped;          // stopped by cancelRequest(id)
  StatusDelegate OnRequestWillRelease;     // last event of every request that reached the driver
  DetailsDelegate OnRequestErrored;        // the request failed
  DetailsDelegate OnRequestComplated;      // finished without failure
  ProgressDelegate OnRequestProgress;      // at most once per progress interval
};

class FETCHWELL_API HttpEngineFactory {
 public:
  HttpEngineFactory& operator=(const HttpEngineFactory&) { return *this; }
  // A new engine with default options, not started.
  static boost::shared_ptr<IHttpEngine> createHttpEngine();
};

}  // namespace httpengine
