// The login and network state machine on the base library's engine. The
// machine only knows its states and transitions; the network controller
// binds the actions.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Machine/NetworkTypes.h"
#include "util/StateMachine.h"

// An event of the machine. It owns its failure payload: a transition action
// takes it with takePayload(); when nobody takes it (no transition, dropped
// event) it is freed with the event.
class NetworkMachineEvent : public Util::Event {
 public:
  NetworkMachineEvent(const Util::StateMachine& machine, int type, LoginFailedInfo* payload);
  ~NetworkMachineEvent() override;
  NetworkMachineEvent(const NetworkMachineEvent&) = delete;
  NetworkMachineEvent& operator=(const NetworkMachineEvent&) = delete;

  int type() const { return m_type; }
  const LoginFailedInfo* payload() const { return m_payload; }
  // Hands the payload over to the caller (null when none or already taken).
  LoginFailedInfo* takePayload();

  void print(std::ostream& out) const override;
  static const char* typeName(int type);

 private:
  int m_type;
  LoginFailedInfo* m_payload;  // owned until taken
};

// The event of a step, when it is one of ours; null otherwise.
NetworkMachineEvent* AsNetworkEvent(const Util::EventPtr& event);

// True when the event is a NetworkMachineEvent of the held type.
class NetworkMachinePredict : public Util::IPredicate {
 public:
  explicit NetworkMachinePredict(int type) : m_type(type) {}
  bool evaluate(const Util::StateMachine& machine, const Util::EventPtr& event) override;

 private:
  int m_type;
};

// The retry budget of a login.
class NetworkRetry {
 public:
  explicit NetworkRetry(int maxRetries) : maxRetries(maxRetries) {}
  virtual ~NetworkRetry() {}
  int maxRetries;
  int remaining = 0;
};

class NetworkMachine : public Util::StateMachine {
 public:
  // Transition indexes, in the order they are added.
  enum TransitionId {
    T_loggedOut_authoring = 0,
    T_retryLogin_authoring,
    T_retryLogin_loggedOut,
    T_authoring_authrized,
    T_authrized_apiReady,
    T_authoring_retryLogin_optionFailed,
    T_authrized_retryLogin_optionFailed,
    T_authoring_retryLogin_loginCancel,
    T_authrized_retryLogin_loginCancel,
    T_authoring_retryLogin_TimeOut,
    T_authrized_retryLogin_TimeOut,
    T_exiting_exting_TimeOut,
    T_broken_authoring,
    T_broken_retryLogin,
    T_retryLogin_broken,
    T_apiReady_logOutting,
    T_logoutting_loggedOut,
    T_exiting_exited,
    T_metaLoggedIn_exiting,
    T_metaLoggedOut_exiting,
    T_metaLoggedIn_broken,
    T_loggedOut_broken,
    T_COUNT
  };

  NetworkMachine();
  ~NetworkMachine() override;

  static const Util::MachineType& machineType();

  bool isLoggedInMeta() const;
  Util::Transition& transition(TransitionId id) { return *m_transitions[id]; }
  Util::ActionMachine& notifyMachine() { return m_notify; }

  Util::State loggedOut;
  Util::State logOutting;
  Util::State retryLogin;
  Util::State authoring;
  Util::State authrized;
  Util::State apiReady;
  Util::State broken;
  Util::State exiting;
  Util::State exited;
  Util::State metaLoggedIn;
  Util::State metaLoggedOut;

 private:
  std::vector<std::unique_ptr<Util::Transition>> m_transitions;
  Util::ActionMachine m_notify;
};
