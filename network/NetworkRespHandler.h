// Carries out the controller's notices (login requests, logout, delegates of
// INetwork) and turns the login object's results into machine events.
#pragma once

class COrboNetwork;

class NetworkRespHandler {
 public:
  explicit NetworkRespHandler(COrboNetwork* owner);
  virtual ~NetworkRespHandler();
  NetworkRespHandler(const NetworkRespHandler&) = delete;
  NetworkRespHandler& operator=(const NetworkRespHandler&) = delete;

  // Subscribes to / unsubscribes from the controller's eleven notices.
  void initialize();
  void unInitialize();

  // Results of the login object (HTTP engine thread, or UI thread for a logout).
  void onDelegateLoginResult(int a, int b, void* reply);
  void onDelegateVerifyToken(int a, int b, void* reply);
  void onDelegateMyInfo(int a, int b, void* reply);
  void onDelegateLogout(int a, int b, void* reply);

  // Notices (UI thread, inside INetwork::CallUpdate).
  int onNetworkDoLogin(void*);
  int onNetworkDoLogout(void*);
  int onNetworkDoGetMyInfo(void*);
  int onNetworkLoginStart(void*);
  int onNetworkLoginSucceed(void*);
  int onNetworkLoginFailed(void* info);
  int onNetworkBroken(void*);
  int onNetworkRecover(void*);
  int onNetworkAppRetryFailed(void*);
  int onNetworkExiting(void*);
  int onNetworkExited(void*);

  bool loggedIn() const { return m_loggedIn; }
  int exitingEntries() const { return m_exitingEntries; }

 private:
  void reportFailure(int a, int b, void* reply, const char* textKey, const char* codeKey);

  bool m_loggedIn = false;   // UI thread
  int m_exitingEntries = 0;  // UI thread; read by the logout result (UI thread)
  COrboNetwork* m_owner;
};
