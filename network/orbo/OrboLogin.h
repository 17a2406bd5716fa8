// The account-login object: sends the get-token, verify-token and my-info
// requests through the shared server API client, judges the replies, keeps
// the login token and the user id, and reports every outcome through four
// result delegates. (0, 0) means success; the reply view may be null.
#pragma once

#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Delegate.h"
#include "IOrbocast.h"

class IOrboLogin {
 public:
  typedef Util::Delegate<void(int, int, void*), Util::PolicyMultiThreaded> ResultDelegate;

  virtual ~IOrboLogin() {}
  virtual void initialize() = 0;
  virtual void unInitialize() = 0;
  virtual bool login(const char* account, const char* password) = 0;
  virtual bool loginByCode(const char* account, const char* password, const char* code,
                           const char* sid) = 0;
  virtual void logout(bool quiet) = 0;
  virtual void getMyInfo() = 0;
  virtual bool verifyToken(const char* token, const char* channelId) = 0;
  // A copy of the user id ("usid"), empty when logged out.
  virtual std::string getUserId() = 0;
  virtual void getTokenInfo(std::string& token, std::string& gatewayId) = 0;

  ResultDelegate OnLoginResult;                                   // the verify-token outcome
  ResultDelegate OnTokenResult;                                   // a failed get-token step
  ResultDelegate OnMyInfoResult;                                  // the my-info outcome
  ResultDelegate OnLogoutResult;                                  // a logout
  Util::Delegate<void(), Util::PolicyMultiThreaded> OnReserved1;  // never fired
  Util::Delegate<void(void*), Util::PolicyMultiThreaded> OnMyInfoDetails;  // request details
};

class COrboLogin : public IOrboLogin {
 public:
  // The gateway id handed out with the token.
  static const char* const kGatewayId;

  explicit COrboLogin(const boost::shared_ptr<orbocast::IOrbocast>& orbocast);
  ~COrboLogin() override;

  void initialize() override;
  void unInitialize() override;
  bool login(const char* account, const char* password) override;
  bool loginByCode(const char* account, const char* password, const char* code,
                   const char* sid) override;
  void logout(bool quiet) override;
  void getMyInfo() override;
  bool verifyToken(const char* token, const char* channelId) override;
  std::string getUserId() override;
  void getTokenInfo(std::string& token, std::string& gatewayId) override;

  // Server API events, on the HTTP engine's thread.
  void onOrboLoginComplated(unsigned optionId, const char* header, orbocast::ParsingObject* reply,
                            const orbocast::UserTaskInfo* task,
                            const httpengine::RequestDetails* details);
  void onOrboLoginErrored(unsigned optionId, int code, int subCode, orbocast::ParsingObject* reply,
                          const orbocast::UserTaskInfo* task,
                          const httpengine::RequestDetails* details);

  std::string currentTag();

 private:
  bool tagMatches(const orbocast::UserTaskInfo* task);
  static void fillTask(orbocast::UserTaskInfo& task, const char* tag);
  // Drops earlier requests and makes `tag` the one whose reply counts (with
  // `token`, when given, as the token being checked). Null when there is no
  // client to ask; nothing is changed then.
  orbocast::IOrboMethod* beginRequest(const char* tag, orbocast::UserTaskInfo& task,
                                      const char* token = nullptr);

  std::mutex m_lock;  // guards the three texts below (UI and HTTP engine threads)
  std::string m_currentTag;
  std::string m_userId;
  std::string m_token;
  const std::string m_gatewayId;
  boost::shared_ptr<orbocast::IOrbocast> m_orbocast;
  bool m_subscribed = false;  // UI thread
};
