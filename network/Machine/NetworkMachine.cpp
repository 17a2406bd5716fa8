/*
 * Defines the states, events and transitions of the login machine. The constructor turns one table
 * into transitions, each guarded by a predicate that matches either an event type or a time-out.
 * Events carry an optional failure payload, which a transition's action can take over. Callers
 * reach a transition through its TransitionId, so the table and that enum must stay in step.
 */
#include "Machine/NetworkMachine.h"

#include "NetworkLog.h"

namespace {

// Indexed by event type, so the names must keep the order of the EVT_ values, with
// EVT_NETWORK_TESTING last.
const char* const kEventNames[] = {
    "EVT_APP_AUTH",       "EVT_APP_AUTHDONE",    "EVT_APIREADY_DONE",       "EVT_LOGOUT",
    "EVT_NETWORK_LOST",   "EVT_NETWORK_RECOVER", "EVT_NETWORK_CANNOTREACH", "EVT_LOGGEDOUT_DONE",
    "EVT_EXITING",        "EVT_EXITED",          "EVT_LOGIN_OPTION_FAILED", "EVT_LOGIN_CANCEL",
    "EVT_NETWORK_TESTING"};

}  // namespace

NetworkMachineEvent::NetworkMachineEvent(const Util::StateMachine& machine, int type,
                                         LoginFailedInfo* payload)
    : Util::Event(machine), m_type(type), m_payload(payload) {}

NetworkMachineEvent::~NetworkMachineEvent() { delete m_payload; }

LoginFailedInfo* NetworkMachineEvent::takePayload() {
  LoginFailedInfo* p = m_payload;
  // Clearing the pointer keeps the destructor from freeing what the caller now owns; a second call
  // returns null.
  m_payload = nullptr;
  return p;
}

const char* NetworkMachineEvent::typeName(int type) {
  // Types outside the name table give an empty string, so print can't read past its end.
  if (type < 0 || type > EVT_NETWORK_TESTING) return "";
  return kEventNames[type];
}

void NetworkMachineEvent::print(std::ostream& out) const {
  out << "NetworkMachineEvent::" << typeName(m_type);
}

NetworkMachineEvent* AsNetworkEvent(const Util::EventPtr& event) {
  // Gives null for an empty pointer as well as for events of another class.
  return dynamic_cast<NetworkMachineEvent*>(event.get());
}

bool NetworkMachinePredict::evaluate(const Util::StateMachine&, const Util::EventPtr& event) {
  const NetworkMachineEvent* e = AsNetworkEvent(event);
  // Events of another class, which have no type to compare, never match.
  return e != nullptr && e->type() == m_type;
}

const Util::MachineType& NetworkMachine::machineType() {
  static const Util::MachineType type("NetworkMachine");
  return type;
}

NetworkMachine::NetworkMachine()
    : Util::StateMachine(machineType(), "NetworkMachine"),
      loggedOut(*this, "loggedOut", 0),
      logOutting(*this, "logOutting", 10000),
      retryLogin(*this, "retryLogin", 20000),
      authoring(*this, "authoring", 60000),
      authrized(*this, "authrized", 30000),
      apiReady(*this, "apiReady", 10000),
      broken(*this, "broken", 30000),
      exiting(*this, "exiting", 5000),
      exited(*this, "exited", 10000),
      metaLoggedIn(*this, "metaLoggedIn", 10000),
      metaLoggedOut(*this, "metaLoggedOut", 10000),
      m_notify(machineType(), "NotifyEvent") {
  struct Row {
    const char* name;
    Util::State* from;
    Util::State* to;
    int event;  // -1: time-out
  };
  // Row n becomes the transition with TransitionId n, so a new row needs its enum value at the
  // same place. The array size rejects surplus rows at compile time, but a forgotten one leaves
  // null states that the loop below would dereference.
  const Row rows[T_COUNT] = {
      {"loggedOut_authoring", &loggedOut, &authoring, EVT_APP_AUTH},
      {"retryLogin_authoring", &retryLogin, &authoring, EVT_APP_AUTH},
      {"retryLogin_loggedOut", &retryLogin, &loggedOut, EVT_LOGIN_CANCEL},
      {"authoring_authrized", &authoring, &authrized, EVT_APP_AUTHDONE},
      {"authrized_apiReady", &authrized, &apiReady, EVT_APIREADY_DONE},
      {"authoring_retryLogin_optionFailed", &authoring, &retryLogin, EVT_LOGIN_OPTION_FAILED},
      {"authrized_retryLogin_optionFailed", &authrized, &retryLogin, EVT_LOGIN_OPTION_FAILED},
      {"authoring_retryLogin_loginCancel", &authoring, &retryLogin, EVT_LOGIN_CANCEL},
      {"authrized_retryLogin_loginCancel", &authrized, &retryLogin, EVT_LOGIN_CANCEL},
      {"authoring_retryLogin_TimeOut", &authoring, &retryLogin, -1},
      {"authrized_retryLogin_TimeOut", &authrized, &retryLogin, -1},
      {"exiting_exting_TimeOut", &exiting, &exiting, -1},
      {"broken_authoring", &broken, &authoring, EVT_APP_AUTH},
      {"broken_retryLogin", &broken, &retryLogin, EVT_NETWORK_RECOVER},
      {"retryLogin_broken", &retryLogin, &broken, EVT_NETWORK_CANNOTREACH},
      {"apiReady_logOutting", &apiReady, &logOutting, EVT_LOGOUT},
      {"logoutting_loggedOut", &logOutting, &loggedOut, EVT_LOGGEDOUT_DONE},
      {"exiting_exited", &exiting, &exited, EVT_EXITED},
      {"metaLoggedIn_exiting", &metaLoggedIn, &exiting, EVT_EXITING},
      {"metaLoggedOut_exiting", &metaLoggedOut, &exiting, EVT_EXITING},
      {"metaLoggedIn_broken", &metaLoggedIn, &broken, EVT_NETWORK_LOST},
      {"loggedOut_broken", &loggedOut, &broken, EVT_NETWORK_LOST},
  };
  for (const Row& row : rows) {
    Util::IPredicate* predicate =
        row.event < 0 ? static_cast<Util::IPredicate*>(new Util::TimeoutPredicate(machineType()))
                      : new NetworkMachinePredict(row.event);
    // Transitions refer to the state members. m_transitions is declared after those, so it is
    // destroyed before them; keep that order.
    m_transitions.emplace_back(
        new Util::Transition(*this, row.name, *row.from, *row.to, predicate));
  }
  // The machine begins in loggedOut with metaLoggedOut as its meta state, so isLoggedInMeta is
  // false at first.
  setStartState(loggedOut);
  setMetaState(metaLoggedOut);
  NETLOG(7) << "NetworkMachine::NetworkMachine";
}

NetworkMachine::~NetworkMachine() { NETLOG(7) << "NetworkMachine::~NetworkMachine"; }

bool NetworkMachine::isLoggedInMeta() const {
  NETLOG(7) << "NetworkMachine::isLoggedInMeta";
  // Compares addresses: the meta state has to be this machine's own metaLoggedIn member.
  return getMetaState() == &metaLoggedIn;
}
