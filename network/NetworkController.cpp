/*
 * Drives login, retry, logout and exit by feeding events to a state machine and doing the work in
 * lambdas bound to its states and transitions. Callers and worker threads just enqueue; the
 * machine advances in process, whose thread is remembered so that an enqueue from elsewhere can
 * wake it. Actions do not move the machine themselves but enqueue a follow-up event: a failed
 * login goes to the retry state and leaves it by a new attempt or a cancel. The retry counter,
 * m_userStopped and m_networkLost hold what the states do not. Detection and ping start separately
 * from construction and are ended by both shutdown and the destructor.
 */
#include "NetworkController.h"

#include <cstdlib>
#include <mutex>

#include "IOrbocast.h"
#include "NetworkLog.h"
#include "util/UtilVersion.h"
#include <windows.h>

namespace {

std::mutex g_envLock;
// The lock covers this flag too, so that a reader cannot pair a new flag with an old environment.
bool g_hasOverride = false;
NetworkEnvironment g_override;  // guarded by g_envLock

// "scheme://host:port/path" or "host:port" -> host and port.
StatusPing::PingTarget ParseHost(const std::string& text) {
  StatusPing::PingTarget target;
  std::string rest = text;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  // The path is cut off first, so that an '@' or ':' inside it is not taken for part of the host.
  const size_t slash = rest.find_first_of("/?#");
  if (slash != std::string::npos) rest = rest.substr(0, slash);
  // Drops a user name and password in front of the host.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos && scheme == std::string::npos) {
    // atoi answers 0 for text that is no number, so the range test turns that away together with
    // 0, negative values and 65536 upwards.
    const int port = std::atoi(rest.substr(colon + 1).c_str());
    if (port > 0 && port < 65536) target.port = static_cast<uint16_t>(port);
  }
  if (colon != std::string::npos) rest = rest.substr(0, colon);
  target.host = rest;
  return target;
}

}  // namespace

NetworkEnvironment NetworkEnvironment::system() {
  NetworkEnvironment env;
  // A factory and not an object, because each start of the detection after a shutdown needs a
  // fresh source; the check and the probe are shared between copies of the environment.
  env.makeAddressSource = [] { return std::make_shared<CNetlinkAddressSource>(); };
  env.connectivity = std::make_shared<CDefaultRouteCheck>();
  env.pingProbe = std::make_shared<StatusPing::CSystemPingProbe>();
  const char* setting = std::getenv("ZAVO_PING_HOST");
  // An empty setting counts as unset. From the API address just the host is taken.
  if (setting != nullptr && *setting != '\0')
    env.pingTarget = ParseHost(setting);
  else
    env.pingTarget.host = ParseHost(orbocast::OrboSettings::getApiBase()).host;
  return env;
}

void NetworkEnvironment::setOverride(const NetworkEnvironment* env) {
  std::lock_guard<std::mutex> lock(g_envLock);
  g_hasOverride = env != nullptr;
  // Stores a copy, so the caller's object may go away after the call. Null also overwrites the
  // stored copy, which lets go of the services it shared.
  g_override = env ? *env : NetworkEnvironment();
}

NetworkEnvironment NetworkEnvironment::current() {
  {
    // The inner block releases the lock before system() builds the real services.
    std::lock_guard<std::mutex> lock(g_envLock);
    if (g_hasOverride) return g_override;
  }
  return system();
}

NetworkController::NetworkController(const NetworkEnvironment& env)
    : m_env(env),
      m_machine(std::make_shared<NetworkMachine>()),
      m_set(std::make_shared<Util::MachineSet>()),
      m_retry(std::make_shared<NetworkRetry>(2)) {
  // The actions are bound before the machines join the set, so that no pass can run a machine
  // without them.
  bindStateActions();
  bindExitActions();
  bindTransitionActions();
  // The set gets plain pointers while m_machine keeps the ownership, so both machines must be
  // taken out before m_machine goes.
  m_set->addMachine(m_machine.get());
  m_set->addMachine(&m_machine->notifyMachine());
}

NetworkController::~NetworkController() {
  // Threads first: they report into this object.
  stopWorkers();
  // The bound lambdas capture this object.
  unbindActions();
  if (m_set && m_machine) {
    m_set->removeMachine(m_machine.get());
    m_set->removeMachine(&m_machine->notifyMachine());
  }
}

void NetworkController::enqueueLogged(const char* who, int type, LoginFailedInfo* payload) {
  // The payload belongs to this function from the call on, so the path that creates no event has
  // to free it.
  if (!m_machine || !m_set) {
    delete payload;
    return;
  }
  Util::EventPtr event(new NetworkMachineEvent(*m_machine, type, payload));
  // Logged before the enqueue: afterwards the UI thread may already be handling the event and
  // taking its payload.
  NETLOG(7) << who << " | Enqueue event type : " << *event;
  m_set->enqueue(event);
  // An event from another thread (a login reply, a detection report) is
  // taken up by the UI thread's next pass at once, not at its periodic tick.
  const uint32_t ui = m_processThread.load();
  // An action enqueues from within a pass, on the pass's own thread, and needs no wake-up.
  if (ui != 0 && ui != ::GetCurrentThreadId()) win32::WakeThread(ui);
}

void NetworkController::enqueueEvent(int type, LoginFailedInfo* payload) {
  enqueueLogged("NetworkController::enqueueEvent", type, payload);
}

void NetworkController::process() {
  // Recorded before the pass runs, so that events enqueued by its actions already count as coming
  // from this thread.
  m_processThread = ::GetCurrentThreadId();
  if (m_set) m_set->process();
}

void NetworkController::OnLoginApp() {
  NETLOG(7) << "NetworkController::OnLoginApp";
  // While this is false, transition_broken_retryLogin may log in again by itself after the network
  // returns.
  m_userStopped = false;
  enqueueLogged("NetworkController::OnLoginApp", EVT_APP_AUTH, nullptr);
}

void NetworkController::OnLogoutApp() {
  NETLOG(7) << "NetworkController::OnLogoutApp";
  // Set at once and not when the machine gets to the event, so that a recovery handled earlier in
  // the queue cannot begin a new login.
  m_userStopped = true;
  enqueueLogged("NetworkController::OnLogoutApp", EVT_LOGOUT, nullptr);
}

void NetworkController::OnCancelLoginApp() {
  NETLOG(7) << "NetworkController::OnCancelLoginApp";
  m_userStopped = true;
  // A cancel by the user carries no failure record; failed and timed-out logins go through the
  // same helper with one.
  internalLoginCancel(nullptr);
}

void NetworkController::OnExitApp() {
  NETLOG(7) << "NetworkController::OnExitApp";
  m_userStopped = true;
  enqueueLogged("NetworkController::OnExitApp", EVT_EXITING, nullptr);
}

// ---- actions ----------------------------------------------------------------

void NetworkController::bindStateActions() {
  NetworkMachine& m = *m_machine;
  m.loggedOut.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterLoggedOutState";
    // Of these entry actions just loggedOut, broken and apiReady change the meta state. The others
    // keep the last value, so an attempt begun after loggedOut or broken counts as logged out
    // until apiReady is entered.
    m_machine->setMetaState(m_machine->metaLoggedOut);
  });
  m.logOutting.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterLogouttingState";
    OnDoLogout(nullptr);
    // The logout counts as done as soon as the notice returns, whatever it answers.
    enqueueLogged("NetworkController::onEnterLogouttingState", EVT_LOGGEDOUT_DONE, nullptr);
  });
  m.retryLogin.setEntryAction(
      [](const Util::EventPtr&) { NETLOG(7) << "NetworkController::onEnterRetryLoginState"; });
  m.authoring.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterAuthoringState";
    OnDoLogin(nullptr);  // the result is ignored: a login not sent ends by the time-out
  });
  m.authrized.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterAuthrizedState";
    OnDoGetMyInfo(nullptr);
  });
  m.apiReady.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterApiReadyState";
    NETLOG(7) << "NetworkController::onEnterApiReadyState"
              << "| Set the machine meta state to logged in";
    m_machine->setMetaState(m_machine->metaLoggedIn);
  });
  m.broken.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterBrokenState";
    NETLOG(7) << "NetworkController::onEnterBrokenState"
              << "| Set the machine meta state to logged out";
    m_machine->setMetaState(m_machine->metaLoggedOut);
  });
  // A nonzero answer from OnExiting holds the exit back. The time-out transition of this state
  // then queues EVT_EXITED, so a listener can delay the exit but not block it for good.
  m.exiting.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterExitingState";
    // An empty notice answers 0 as well.
    if (OnExiting(nullptr) == 0)
      enqueueLogged("NetworkController::onEnterExitingState", EVT_EXITED, nullptr);
  });
  m.exited.setEntryAction([this](const Util::EventPtr&) {
    NETLOG(7) << "NetworkController::onEnterExitedState";
    OnExited(nullptr);
  });
}

void NetworkController::bindExitActions() {
  struct Row {
    Util::State* state;
    const char* name;
  };
  NetworkMachine& m = *m_machine;
  const Row rows[] = {
      {&m.loggedOut, "NetworkController::onExitLoggedOutState"},
      {&m.logOutting, "NetworkController::onExitLogouttingState"},
      {&m.retryLogin, "NetworkController::onExitRetryLoginState"},
      {&m.authoring, "NetworkController::onExitAuthoringState"},
      {&m.authrized, "NetworkController::onExitAuthrizedState"},
      {&m.apiReady, "NetworkController::onExitApiReadyState"},
      {&m.broken, "NetworkController::onExitBrokenState"},
      {&m.exiting, "NetworkController::onExitExitingState"},
      {&m.exited, "NetworkController::onExitExitedState"},
  };
  for (const Row& row : rows) {
    // Copied out of the row because the lambda outlives the table; the text itself is a literal
    // and stays valid.
    const char* name = row.name;
    row.state->setExitAction([name](const Util::EventPtr&) { NETLOG(7) << name; });
  }
}

void NetworkController::logTransition(const char* name, const Util::EventPtr& event) {
  // This function just logs: a missing or foreign event does not keep the transition's body from
  // running, so the payload helpers test the cast again.
  if (!event) {
    NETLOG(3) << name << " | Event empty";
  } else if (AsNetworkEvent(event) != nullptr) {
    NETLOG(7) << name << " | Handle event type : " << *event;
  } else {
    NETLOG(6) << name << " | Event type does not match : " << *event;
  }
}

void NetworkController::bindTransitionActions() {
  typedef NetworkMachine M;
  NetworkMachine& m = *m_machine;
  auto bind = [this, &m](M::TransitionId id, const char* name,
                         std::function<void(const Util::EventPtr&)> body) {
    // Logs before the body runs, as the body may take the payload out of the event. The name and
    // the body are copied into the lambda, which outlives this function; an empty body leaves the
    // log line alone.
    m.transition(id).setAction([this, name, body](const Util::EventPtr& event) {
      logTransition(name, event);
      if (body) body(event);
    });
  };
  // For notices: the record stays with the event, so a listener may use it during the call but
  // must neither keep nor free it.
  auto borrowedPayload = [](const Util::EventPtr& event) -> void* {
    NetworkMachineEvent* e = AsNetworkEvent(event);
    return e ? const_cast<LoginFailedInfo*>(e->payload()) : nullptr;
  };
  // For actions that pass the record on: it leaves the event, and the receiver must free it or
  // hand it to another event.
  auto takenPayload = [](const Util::EventPtr& event) -> LoginFailedInfo* {
    NetworkMachineEvent* e = AsNetworkEvent(event);
    return e ? e->takePayload() : nullptr;
  };

  // A login from loggedOut starts with the full number of retries, whereas broken_authoring leaves
  // the counter as it stands.
  bind(M::T_loggedOut_authoring, "NetworkController::transition_loggedOut_authoring",
       [this](const Util::EventPtr&) {
         OnLoginStart(nullptr);
         m_retry->remaining = m_retry->maxRetries;
       });
  bind(M::T_retryLogin_authoring, "NetworkController::transition_retryLogin_authoring",
       [this](const Util::EventPtr&) {
         // Counted when a retry starts, not when a login fails. With maxRetries 2, the first
         // failure finds 2 and retries, the second finds 1 and retries, the third finds 0 and
         // gives up: three attempts in all.
         if (m_retry->remaining > 0) --m_retry->remaining;
         OnLoginStart(nullptr);
       });
  // The failure record stays the event's and is freed with it, after the
  // notice has reported it.
  bind(M::T_retryLogin_loggedOut, "NetworkController::transition_retryLogin_loggedOut",
       [this, borrowedPayload](const Util::EventPtr& e) { OnLoginFailed(borrowedPayload(e)); });
  bind(M::T_authoring_authrized, "NetworkController::transition_authoring_authrized", nullptr);
  bind(M::T_authrized_apiReady, "NetworkController::transition_authrized_apiReady",
       [this](const Util::EventPtr&) { OnLoginSucceed(nullptr); });
  bind(M::T_authoring_retryLogin_optionFailed,
       "NetworkController::transition_authoring_retryLogin_optionFailed",
       [this](const Util::EventPtr& e) { procAppLoginFailed(e); });
  bind(M::T_authrized_retryLogin_optionFailed,
       "NetworkController::transition_authrized_retryLogin_optionFailed",
       [this](const Util::EventPtr& e) { procAppLoginFailed(e); });
  // The transition ends in retryLogin, which needs an event of its own to leave, so the cancel is
  // queued a second time. The record moves to that new event; left in the old one, it would be
  // freed before OnLoginFailed could report it.
  bind(M::T_authoring_retryLogin_loginCancel,
       "NetworkController::transition_authoring_retryLogin_loginCancel",
       [this, takenPayload](const Util::EventPtr& e) { internalLoginCancel(takenPayload(e)); });
  bind(M::T_authrized_retryLogin_loginCancel,
       "NetworkController::transition_authrized_retryLogin_loginCancel",
       [this, takenPayload](const Util::EventPtr& e) { internalLoginCancel(takenPayload(e)); });
  // Goes straight to the cancel and not through procAppLoginFailed, so a timed-out login is not
  // retried even when retries remain.
  auto timedOut = [this](const Util::EventPtr&) {
    LoginFailedInfo* info = new LoginFailedInfo();
    info->kind = LOGIN_TIMEOUT_KIND;
    info->code = LOGIN_TIMEOUT_CODE;
    internalLoginCancel(info);
  };
  bind(M::T_authoring_retryLogin_TimeOut,
       "NetworkController::transition_authoring_retryLogin_TimeOut", timedOut);
  bind(M::T_authrized_retryLogin_TimeOut,
       "NetworkController::transition_authrized_retryLogin_TimeOut", timedOut);
  bind(M::T_exiting_exting_TimeOut, "NetworkController::transition_exiting_exting_TimeOut",
       [this](const Util::EventPtr&) {
         enqueueLogged("NetworkController::transition_exiting_exting_TimeOut", EVT_EXITED, nullptr);
       });
  bind(M::T_broken_authoring, "NetworkController::transition_broken_authoring",
       [this](const Util::EventPtr&) { OnLoginStart(nullptr); });
  bind(M::T_broken_retryLogin, "NetworkController::transition_broken_retryLogin",
       [this](const Util::EventPtr&) {
         // After the user has logged out, cancelled or asked to exit, a returning network must not
         // start a login; the recovery notice is left out as well.
         if (m_userStopped) return;
         // The attempt queued below passes through retryLogin_authoring and uses up one retry
         // itself. From 2 this makes two attempts, against three from loggedOut.
         m_retry->remaining = m_retry->maxRetries;
         OnRecover(nullptr);
         enqueueLogged("NetworkController::transition_broken_retryLogin", EVT_APP_AUTH, nullptr);
       });
  // The counterpart of retryLogin_loggedOut: the login is reported as failed in the same way, but
  // the machine goes on to wait in broken.
  bind(M::T_retryLogin_broken, "NetworkController::transition_retryLogin_broken",
       [this, borrowedPayload](const Util::EventPtr& e) { OnLoginFailed(borrowedPayload(e)); });
  bind(M::T_apiReady_logOutting, "NetworkController::transition_apiReady_logOutting", nullptr);
  bind(M::T_logoutting_loggedOut, "NetworkController::transition_logoutting_loggedOut", nullptr);
  bind(M::T_exiting_exited, "NetworkController::transition_exiting_exited", nullptr);
  bind(M::T_metaLoggedIn_exiting, "NetworkController::transition_metaLoggedIn_exiting", nullptr);
  bind(M::T_metaLoggedOut_exiting, "NetworkController::transition_metaLoggedOut_exiting", nullptr);
  bind(M::T_metaLoggedIn_broken, "NetworkController::transition_metaLoggedIn_broken_NetworkLost",
       [this](const Util::EventPtr&) { OnBroken(nullptr); });
  bind(M::T_loggedOut_broken, "NetworkController::transition_loggedOut_broken_NetworkLost",
       [this](const Util::EventPtr&) { OnBroken(nullptr); });
}

void NetworkController::unbindActions() {
  if (!m_machine) return;
  // Walks the machine's own lists, not the tables used for binding, so a newly bound action needs
  // no change here.
  for (Util::State* s : m_machine->getStates()) s->clearActions();
  for (Util::Transition* t : m_machine->getTransitions()) t->clearAction();
}

bool NetworkController::checkLoginFailedParamIsFailed(const LoginFailedInfo* info) {
  NETLOG(7) << "NetworkController::checkLoginFailedParamIsFailed";
  // A missing record is not final, so the login may be retried.
  if (info == nullptr) return false;
  // The upper bits are ignored: a kind of 0x10003 counts as 3 and is final.
  const int16_t kind = static_cast<int16_t>(info->kind & 0xFFFF);
  return kind == 3 || kind == 4;
}

void NetworkController::procAppLoginFailed(const Util::EventPtr& event) {
  NETLOG(7) << "NetworkController::procAppLoginFailed";
  NetworkMachineEvent* e = AsNetworkEvent(event);
  // Taken out of the event at once, so each path below must hand the record on or free it.
  LoginFailedInfo* payload = e ? e->takePayload() : nullptr;
  // Gives up when no retry is left or when the server's answer is final, however many retries
  // remain.
  if (!m_retry || m_retry->remaining < 1 || checkLoginFailedParamIsFailed(payload)) {
    if (payload) {
      NETLOG(7) << "NetworkController::procAppLoginFailed"
                << " | does not retry."
                << " errCode: " << payload->kind << ", subErrCode: " << payload->code;
    }
    // The record travels with the cancel, so that the failure notice can report it.
    internalLoginCancel(payload);
    return;
  }
  if (payload) {
    NETLOG(7) << "NetworkController::procAppLoginFailed"
              << " | retry counter: " << m_retry->remaining << " errCode: " << payload->kind
              << ", subErrCode: " << payload->code;
  }
  // A failure that is retried is not reported, so its record ends here.
  delete payload;
  enqueueLogged("NetworkController::procAppLoginFailed", EVT_APP_AUTH, nullptr);
}

void NetworkController::internalLoginCancel(LoginFailedInfo* payload) {
  NETLOG(7) << "NetworkController::internalLoginCancel"
            << " | network lost: " << m_networkLost.load();
  // Both conditions are needed: with the network lost but the meta state already logged out, the
  // ordinary cancel is queued. Either way the event takes over the payload.
  if (m_networkLost && m_machine && m_machine->isLoggedInMeta())
    enqueueLogged("NetworkController::internalLoginCancel", EVT_NETWORK_CANNOTREACH, payload);
  else
    enqueueLogged("NetworkController::internalLoginCancel", EVT_LOGIN_CANCEL, payload);
}

// ---- detection and ping -------------------------------------------------------

void NetworkController::startDetection() {
  // Created before the detection, which may report from its own thread as soon as it is open and
  // then wants to start the ping.
  if (!m_ping) {
    m_ping = std::make_shared<NetworkPing>(m_env.pingTimeoutMs, m_env.pingTarget, m_env.pingProbe);
    m_ping->OnPingResult += std::make_pair(this, &NetworkController::onNotifierNetworkPing);
  }
  // Each worker is built just when it is absent, so a repeated call leaves running ones alone.
  if (!m_detection) {
    std::shared_ptr<IAddressSource> source;
    if (m_env.makeAddressSource) source = m_env.makeAddressSource();
    m_detection = std::make_shared<NetworkAddrDetection>(this, source, m_env.settleMs);
    m_detection->openDetection();
    m_networkLost = false;
  }
}

void NetworkController::shutdown() {
  // Unbound before the workers end, so a report that still comes in can queue an event but sets
  // off no action.
  unbindActions();
  if (m_set && m_machine) {
    m_set->removeMachine(m_machine.get());
    m_set->removeMachine(&m_machine->notifyMachine());
  }
  // A later start builds fresh workers.
  stopWorkers();
}

void NetworkController::stopWorkers() {
  // The detection may start a ping, so it is joined before the ping stops.
  if (m_detection) m_detection->shutdownDetection();
  if (m_ping) {
    m_ping->stop();
    m_ping->OnPingResult -= std::make_pair(this, &NetworkController::onNotifierNetworkPing);
  }
  // Emptied because startDetection builds a worker only where the pointer is null.
  m_detection.reset();
  m_ping.reset();
}

void NetworkController::onNotifierConnectState(int state) {
  static const char* const kWho = "NetworkController::onNotifierConnectState";
  NETLOG(7) << kWho << " | state: " << state << " network lost: " << m_networkLost.load();
  if (state == ics_noChange || !m_set) {
    NETLOG(7) << kWho << " | 网络监测1 ics_noChange == state .state=" << state;
    return;
  }
  const int shell = Util::UtilVersion::GetShellType();
  if (state == ics_Connected) {
    NETLOG(7) << kWho << " | 网络监测2 ics_Connected";
    // Up to shell type 7 a connection is first tested by a ping, and the recovery is queued from
    // onNotifierNetworkPing; above that it is queued at once.
    if (shell <= 7) {
      NETLOG(7) << kWho << " | 网络监测3  ics_Connected > WindowsXP startPing() ";
      if (m_ping) m_ping->start();
    } else {
      NETLOG(7) << kWho << " | 网络监测4  ics_Connected < WindowsXP EVT_NETWORK_RECOVER";
      enqueueLogged(kWho, EVT_NETWORK_RECOVER, nullptr);
    }
    return;
  }
  if (state == ics_Unconnected) {
    NETLOG(7) << kWho << " | 网络监测5 ics_Unconnected EVT_NETWORK_LOST";
    enqueueLogged(kWho, EVT_NETWORK_LOST, nullptr);
    m_networkLost = true;
  } else if (state == ics_Changed) {
    NETLOG(7) << kWho << " | 网络监测6 ics_Changed";
    // Below 7 a change counts as a loss until a ping or the route check behind it shows otherwise.
    // From 7 upwards the route check alone decides here, without waiting for a ping.
    if (shell < 7) {
      NETLOG(7) << kWho << " | 网络监测10 ics_Changed <WindowsXP";
      if (!m_networkLost) {
        NETLOG(7) << kWho << " | 网络监测11 ics_Changed <WindowsXP m_bNetworklosted is false";
        enqueueLogged(kWho, EVT_NETWORK_LOST, nullptr);
        m_networkLost = true;
      }
      NETLOG(7) << kWho << " | 网络监测12 ics_Changed <WindowsXP";
      if (m_ping) m_ping->start();
    } else {
      NETLOG(7) << kWho << " | 网络监测7 ics_Changed >=WindowsXP";
      if (IfNetworkAlive()) {
        NETLOG(7)
            << kWho
            << " | 网络监测8 ics_Changed >=WindowsXP IfNetworkAlive is alive EVT_NETWORK_RECOVER";
        NETLOG(7) << kWho << " | IfNetworkAlive is alive.";
        enqueueLogged(kWho, EVT_NETWORK_RECOVER, nullptr);
      } else {
        NETLOG(7)
            << kWho
            << " | 网络监测9 ics_Changed >=WindowsXP IfNetworkAlive is not alive EVT_NETWORK_LOST";
        NETLOG(7) << kWho << " | IfNetworkAlive is not alive.";
        enqueueLogged(kWho, EVT_NETWORK_LOST, nullptr);
        m_networkLost = true;
      }
    }
  }
  NETLOG(7) << kWho << " | 网络监测13 state: " << state << " network lost: " << m_networkLost.load()
            << " end";
}

void NetworkController::onNotifierNetworkPing(int code) {
  static const char* const kWho = "NetworkController::onNotifierNetworkPing";
  if (code == 0) {
    NETLOG(7) << kWho << " | ping succeed";
    enqueueLogged(kWho, EVT_NETWORK_RECOVER, nullptr);
    return;
  }
  NETLOG(7) << kWho << " | ping failed, code : " << code;
  // A failed ping does not prove a loss, since a reachable host may leave pings unanswered, so the
  // connectivity check has the last word. If that fails too, nothing is queued and the machine
  // stays where earlier events put it.
  if (IfNetworkAlive()) {
    NETLOG(7) << kWho << " | the network is connection.";
    enqueueLogged(kWho, EVT_NETWORK_RECOVER, nullptr);
  }
}

bool NetworkController::IfNetworkAlive() {
  NETLOG(7) << "NetworkController::IfNetworkAlive"
            << " | 检测网络状况：IfNetworkAlive begin";
  // Without a check the network counts as down: a change report from shell type 7 upwards then
  // becomes a loss, and a failed ping brings no recovery.
  const bool alive = m_env.connectivity ? m_env.connectivity->isNetworkAlive() : false;
  NETLOG(7) << "NetworkController::IfNetworkAlive"
            << " | default route: " << alive;
  NETLOG(7) << "NetworkController::IfNetworkAlive"
            << " | 检测网络状况：IfNetworkAlive end";
  return alive;
}
