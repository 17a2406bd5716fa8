// The engine's implementation: HEEngineImpl (options, commands), HEDriver
// (the thread that owns the libcurl multi handle) and HESessionInfo (one
// held request).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <boost/shared_ptr.hpp>

#include "IHttpEngine.h"
#include "util/Thread.h"

namespace httpengine {

class HEEngineImpl;

enum SessionState : int32_t {
  SS_NEW = 1,       // added; running once the easy handle exists
  SS_STOPPING = 2,  // a stop command named it
  SS_DONE = 3,      // transfer ended without failure
  SS_COMPLETE = 4,  // completion is due
  SS_ERRORED = 5,   // transfer failed
};

// Transport settings as they were when a request was added.
struct TransportSettings {
  ProxySettings proxy;
  int32_t proxyAuth = 0;
  std::string caFile;
  int32_t connectTimeoutMs = 15000;
  int32_t stallTimeoutS = 30;
  int32_t totalTimeoutMs = 0;  // 0: no limit
};

// One request held by the driver. Touched only by the driver thread once its
// add command has run.
class HESessionInfo {
 public:
  HESessionInfo(const boost::shared_ptr<RequestDetails>& details, HEEngineImpl* engine,
                const boost::shared_ptr<const TransportSettings>& settings);
  virtual ~HESessionInfo();
  HESessionInfo(const HESessionInfo&) = delete;
  HESessionInfo& operator=(const HESessionInfo&) = delete;

  // Creates and configures the easy handle (null when libcurl refuses or the
  // settings cannot be used; m_setUpError then tells why).
  void setUpTransfer();
  // Attaches the form parts (if any) once OnRequestStarted has run.
  void attachForm();
  // Frees the easy handle, its form and header list (multi: may be null).
  void freeTransfer(CURLM* multi);

  // Per-request options from setRequestOption.
  void addFormArray(va_list args);
  void addFormPart(const std::string& name, const std::string& value);
  void setPostData(const char* text);
  void addHeaders(va_list args);
  void setFileTime(int32_t value);
  void setFreshConnection();
  void setLowSpeedTime(int32_t seconds);
  intptr_t getInfo(RequestOption info);

  // Times, speeds and addresses into the details, before the final events.
  void recordFinalFigures();
  void recordFirstDataAndAddresses();
  void fireProgress();

  CURL* m_easy = nullptr;
  SessionState m_state = SS_NEW;
  boost::shared_ptr<RequestDetails> m_details;
  HEEngineImpl* m_engine;
  curl_slist* m_headers = nullptr;
  curl_mime* m_form = nullptr;
  // Shared with the engine and every request added under the same settings
  // (a change of settings makes a new record): nothing copied per request.
  boost::shared_ptr<const TransportSettings> m_settings;
  int32_t m_progressIntervalS = 0;
  int64_t m_lastProgressS = 0;
  // Why setUpTransfer made no easy handle (a libcurl result), 0 when it did.
  int32_t m_setUpError = 0;

 private:
  curl_mime* form();
  std::string m_postData;  // body of an HM_POST, outlives the transfer
  std::string m_proxyText;
};

typedef std::map<uint32_t, boost::shared_ptr<HESessionInfo>> SessionMap;

class HEDriver;

class IHEDriverCommand {
 public:
  virtual ~IHEDriverCommand() {}
  virtual void execute(HEDriver& driver, SessionMap& sessions, CURLM* multi) = 0;
  // Whether the state pass must run before the commands queued after it.
  virtual bool endsRun() const { return false; }
};

class HEDriverCommandBase : public IHEDriverCommand {};

class HEDriverCommandAdd : public HEDriverCommandBase {
 public:
  explicit HEDriverCommandAdd(const boost::shared_ptr<HESessionInfo>& session)
      : m_session(session) {}
  void execute(HEDriver& driver, SessionMap& sessions, CURLM* multi) override;

 private:
  boost::shared_ptr<HESessionInfo> m_session;
};

class HEDriverCommandStop : public HEDriverCommandBase {
 public:
  explicit HEDriverCommandStop(uint32_t requestId) : m_requestId(requestId) {}
  void execute(HEDriver& driver, SessionMap& sessions, CURLM* multi) override;
  bool endsRun() const override { return true; }

 private:
  uint32_t m_requestId;
};

class HEDriverCommandClear : public HEDriverCommandBase {
 public:
  void execute(HEDriver& driver, SessionMap& sessions, CURLM* multi) override;
  bool endsRun() const override { return true; }
};

// The driver thread. It alone touches the multi handle, the held-request map
// and every HESessionInfo; other threads only append commands under m_lock
// and wake the thread.
class HEDriver : public Util::ThreadIf {
 public:
  HEDriver();
  ~HEDriver() override;

  void postAdd(const boost::shared_ptr<HESessionInfo>& session);
  void postStop(uint32_t requestId);
  void postClear();
  void shutdown() override;

  int32_t heldCount() const { return m_count.load(); }
  // Driver thread only.
  boost::shared_ptr<HESessionInfo> find(uint32_t requestId) const;
  // Removes a held request from the map (driver thread): frees its transfer,
  // drops the count, then fires OnRequestWillRelease, so that a handler that
  // queues the next request finds the slot free.
  void release(SessionMap::iterator it);

 protected:
  void thread() override;

 private:
  void post(const boost::shared_ptr<IHEDriverCommand>& command);
  // Runs the commands queued so far, up to a stop or clear; false when
  // there was none.
  bool runCommands();
  bool commandsQueued();
  bool statePass(bool* added);
  void progressPass();
  void completionRead();
  void releaseAll();

  SessionMap m_sessions;            // driver thread only
  std::atomic<int32_t> m_count{0};  // written by the driver, read by addRequest
  Util::Mutex m_lock;               // guards m_commands
  std::list<boost::shared_ptr<IHEDriverCommand>> m_commands;
  CURLM* m_multi = nullptr;  // made and freed with the driver; wake-up is thread-safe
  bool m_globalInit = false;
  std::atomic<std::thread::id> m_threadId{std::thread::id()};  // the running body's thread
};

class HEEngineImpl : public IHttpEngine {
 public:
  HEEngineImpl();
  ~HEEngineImpl() override;

  int start() override;
  void stop() override;
  void shutdown() override;
  int addRequest(unsigned* requestId, const char* url, const char* body, HttpMethod method,
                 const char* extra, void* userData) override;
  int cancelRequest(unsigned requestId) override;
  int setOption(int option, intptr_t value, unsigned size, int reserved) override;
  intptr_t getOption(int option, unsigned size) override;
  int setRequestOption(unsigned requestId, RequestOption option, ...) override;
  intptr_t getRequestInfo(unsigned requestId, RequestOption info) override;
  virtual boost::shared_ptr<RequestDetails> getRequestDetails(unsigned requestId);

  // The id made from a URL: h = h * 31 + (signed byte), wrapping.
  static uint32_t urlId(const char* url);

 private:
  boost::shared_ptr<HEDriver> driver() const;

  mutable std::mutex m_lock;  // guards the fields below
  int64_t m_maxRequests = 10;
  boost::shared_ptr<HEDriver> m_driver;
  TransportSettings m_settings;
  // The settings as requests see them, made from m_settings by the first
  // request after a change and shared by every request until the next one.
  boost::shared_ptr<const TransportSettings> m_published;
};

}  // namespace httpengine
