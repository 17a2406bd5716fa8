// Sits between the outside world and the login and network state machine:
// turns login calls and detection reports into machine events, binds the
// machine's actions and publishes what the machine decides as eleven notices.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Delegate.h"
#include "net/AddressSource.h"
#include "Detection/NetworkAddrDetection.h"
#include "net/NetworkAlive.h"
#include "Detection/NetworkDetectionNotifier.h"
#include "Detection/NetworkPing.h"
#include "Machine/NetworkMachine.h"
#include "net/PingProbe.h"
#include "Ping/PingRunner.h"
#include "util/StateMachine.h"

// The system services the controller watches the network with. Tests replace
// them with fakes.
struct NetworkEnvironment {
  std::function<std::shared_ptr<IAddressSource>()> makeAddressSource;
  std::shared_ptr<IConnectivityCheck> connectivity;
  std::shared_ptr<StatusPing::IPingProbe> pingProbe;
  StatusPing::PingTarget pingTarget;
  unsigned settleMs = NetworkAddrDetection::kDefaultSettleMs;
  uint64_t pingTimeoutMs = 5000;

  // The real services. The ping host is the setting ZAVO_PING_HOST ("host"
  // or "host:port"), else the host of the platform's API address.
  static NetworkEnvironment system();
  // Tests may install an environment for the network objects created next;
  // null restores the real one.
  static void setOverride(const NetworkEnvironment* env);
  static NetworkEnvironment current();
};

class NetworkController : public INetworkDetectionNotifier {
 public:
  typedef Util::Delegate<int(void*), Util::PolicySingleThreaded> Notice;

  explicit NetworkController(const NetworkEnvironment& env = NetworkEnvironment::current());
  ~NetworkController() override;
  NetworkController(const NetworkController&) = delete;
  NetworkController& operator=(const NetworkController&) = delete;

  // UI thread.
  void OnLoginApp();
  void OnLogoutApp();
  void OnCancelLoginApp();
  void OnExitApp();
  // Any thread. The event owns the payload.
  void enqueueEvent(int type, LoginFailedInfo* payload = nullptr);
  // One pass of the machine set (UI thread, INetwork::CallUpdate).
  void process();

  void startDetection();
  // Unbinds the actions, empties the machine set, joins the detection, then
  // stops the ping. The machine stays inert afterwards.
  void shutdown();

  void onNotifierConnectState(int state) override;
  void onNotifierNetworkPing(int code) override;
  bool IfNetworkAlive();

  Notice OnDoLogin;
  Notice OnDoLogout;
  Notice OnDoGetMyInfo;
  Notice OnLoginStart;
  Notice OnLoginSucceed;
  Notice OnLoginFailed;  // argument: a LoginFailedInfo* (borrowed) or null
  Notice OnBroken;
  Notice OnRecover;
  Notice OnAppRetryFailed;
  Notice OnExiting;
  Notice OnExited;

  // Inspection (tests, logs).
  NetworkMachine* machine() const { return m_machine.get(); }
  NetworkRetry* retry() const { return m_retry.get(); }
  Util::MachineSet* machineSet() const { return m_set.get(); }
  bool networkLost() const { return m_networkLost.load(); }
  bool userStopped() const { return m_userStopped.load(); }

 private:
  void bindStateActions();
  void bindExitActions();
  void bindTransitionActions();
  void unbindActions();
  // Joins the detection, then stops the ping, and frees both: a stopped
  // detection thread (and its raised wake-up) cannot be run again.
  void stopWorkers();
  void logTransition(const char* name, const Util::EventPtr& event);
  void procAppLoginFailed(const Util::EventPtr& event);
  bool checkLoginFailedParamIsFailed(const LoginFailedInfo* info);
  void internalLoginCancel(LoginFailedInfo* payload);
  void enqueueLogged(const char* who, int type, LoginFailedInfo* payload);

  NetworkEnvironment m_env;
  std::shared_ptr<NetworkMachine> m_machine;
  std::shared_ptr<Util::MachineSet> m_set;
  std::shared_ptr<NetworkRetry> m_retry;
  std::shared_ptr<NetworkPing> m_ping;
  std::shared_ptr<NetworkAddrDetection> m_detection;
  // Written by the detection thread and the UI thread, read by both.
  std::atomic<bool> m_networkLost{false};
  std::atomic<bool> m_userStopped{true};
  // The thread that runs the passes (the UI thread), woken by an enqueue
  // from any other; 0 before the first pass.
  std::atomic<uint32_t> m_processThread{0};
};
