// COrboNetwork: the plug-in's INetwork. Fronts the network controller and
// holds the login data that the state machine's login step reads.
#pragma once

#include <memory>
#include <string>

#include "INetwork.h"
#include "NetworkController.h"
#include "NetworkRespHandler.h"
#include "orbo/OrboLogin.h"

class COrboNetwork : public IAPP_interface::INetwork {
 public:
  enum LoginType { en_LoginAccount = 1, en_LoginAccountCode = 2, en_LoginToken = 3 };

  // logPath: the plug-in's log file, with which the process-wide log is
  // initialised (empty: no file; null: the log is left as it is). orbocast:
  // the server API client the login object uses (may be null).
  COrboNetwork(const char* logPath, const boost::shared_ptr<orbocast::IOrbocast>& orbocast);
  ~COrboNetwork() override;

  int Startup() override;
  int Shutdown() override;
  int CallUpdate() override;
  int Login(const char* account, const char* password, void* reserved) override;
  int LoginByCode(const char* account, const char* password, const char* code, const char* sid,
                  void* reserved) override;
  int LoginByToken(const char* token, const char* channelId, void* reserved) override;
  int CancelLogin() override;
  int Logout() override;
  int ReservedCommand(void* a, void* b, void* c) override;
  int ReservedQuery() override;
  void Exit() override;
  const char* GetSid() override;
  void GetTokenInfo(std::string& token, std::string& gatewayId) override;

  // For the response handler (UI thread).
  NetworkController* controller() const { return m_controller.get(); }
  IOrboLogin* loginObject() const { return m_login.get(); }
  int loginType() const { return m_loginType; }
  const std::string& account() const { return m_account; }
  const std::string& password() const { return m_password; }
  const std::string& sid() const { return m_sid; }
  const std::string& code() const { return m_code; }
  const std::string& token() const { return m_ppinf; }
  const std::string& channelNo() const { return m_strChannelNo; }
  NetworkRespHandler* respHandler() const { return m_respHandler.get(); }

 private:
  bool m_started = false;
  int m_loginType = en_LoginAccount;
  std::string m_account;
  std::string m_password;
  std::string m_sid;
  std::string m_code;
  std::string m_ppinf;
  std::string m_strChannelNo;
  std::shared_ptr<IOrboLogin> m_login;
  std::shared_ptr<NetworkController> m_controller;
  std::shared_ptr<NetworkRespHandler> m_respHandler;
};
