/*
 * Runs state machines that react to typed events and to timeouts. Events wait in a MachineSet
 * queue until process() offers each one to the member machines of the same type; a machine then
 * takes the first transition whose predicate accepts it. Once the queue is drained, process()
 * sends a null event to the members, which is what lets TimeoutPredicate fire. The set's lock
 * covers its queue and member list but is released while actions run, so actions may enqueue
 * events or change membership.
 */
#include "util/StateMachine.h"

#include <algorithm>

#include "win32/clock.h"

namespace Util {

namespace {
uint64_t nowMs() { return win32::GetClock()->NowMs(); }
}  // namespace

// ---- Event -----------------------------------------------------------------

Event::Event(const StateMachine& machine) : m_type(machine.getMachineType()) {}

void Event::print(std::ostream& out) const { out << "Event"; }

std::ostream& operator<<(std::ostream& out, const Event& event) {
  event.print(out);
  return out;
}

// ---- Predicates ------------------------------------------------------------

bool TimeoutPredicate::evaluate(const StateMachine& machine, const EventPtr& event) {
  // Only the null event from process() can trigger a timeout. The limit is the current state's,
  // even when the transition starts at the meta state, and 0 means no timeout. With a limit of
  // 500, an elapsed 499 fails and 500 passes.
  if (event || machine.getMachineType() != m_type) return false;
  const State* current = machine.getCurrentState();
  if (!current || current->getTimeoutMs() == 0) return false;
  return machine.getStateElapsedMs() >= current->getTimeoutMs();
}

// ---- State and Transition --------------------------------------------------

State::State(StateMachine& machine, const std::string& name, uint64_t timeoutMs)
    : m_name(name), m_timeoutMs(timeoutMs) {
  // The machine keeps a plain pointer, so the state must outlive its use there.
  machine.m_states.push_back(this);
}

Transition::Transition(StateMachine& machine, const std::string& name, State& from, State& to,
                       IPredicate* predicate)
    : m_name(name), m_from(from), m_to(to), m_predicate(predicate) {
  // Construction order is priority: tryTransitions scans this list from the front and stops at the
  // first match.
  machine.m_transitions.push_back(this);
}

// The transition owns its predicate, so one predicate object must not be shared between
// transitions.
Transition::~Transition() { delete m_predicate; }

// ---- StateMachine ----------------------------------------------------------

StateMachine::StateMachine(const MachineType& type, const std::string& name)
    : m_type(type), m_name(name), m_current(nullptr), m_meta(nullptr), m_enteredMs(nowMs()) {}

StateMachine::~StateMachine() {}

void StateMachine::setStartState(State& state) {
  // Sets the state and restarts its clock without running the entry action.
  m_current = &state;
  m_enteredMs = nowMs();
}

void StateMachine::setMetaState(State& state) { m_meta = &state; }

uint64_t StateMachine::getStateElapsedMs() const {
  uint64_t now = nowMs();
  // Guards the unsigned subtraction: if the clock steps back from 1000 to 990, the result is 0
  // instead of a huge value that would trip timeouts.
  return now > m_enteredMs ? now - m_enteredMs : 0;
}

bool StateMachine::handleEvent(const EventPtr& event) {
  if (!m_current) return false;
  if (event && event->getMachineType() != m_type) return false;
  if (tryTransitions(m_current, event)) return true;
  // The meta state's transitions are a fallback available from any current state, tried only when
  // the current state's own did not match.
  if (m_meta && m_meta != m_current) return tryTransitions(m_meta, event);
  return false;
}

bool StateMachine::tryTransitions(State* from, const EventPtr& event) {
  // Index loop: an action may not add transitions, but stay safe if it does.
  for (size_t i = 0; i < m_transitions.size(); ++i) {
    Transition* t = m_transitions[i];
    if (&t->m_from != from) continue;
    // A transition without a predicate never fires.
    if (!t->m_predicate || !t->m_predicate->evaluate(*this, event)) continue;
    take(*t, event);
    return true;
  }
  return false;
}

// Runs exit action, transition action, state change, then entry action. The first two still see
// the old state as current, while entry sees the new one with its clock restarted. A transition
// from the meta state exits the actual current state, and a self-transition runs both exit and
// entry.
void StateMachine::take(Transition& transition, const EventPtr& event) {
  // Copies: an action may rebind the actions it belongs to.
  State* leaving = m_current;
  if (leaving && leaving->m_exit) {
    Action exitAction = leaving->m_exit;
    exitAction(event);
  }
  if (transition.m_action) {
    Action action = transition.m_action;
    action(event);
  }
  m_current = &transition.m_to;
  m_enteredMs = nowMs();
  if (m_current->m_entry) {
    Action entry = m_current->m_entry;
    entry(event);
  }
}

// ---- ActionMachine ---------------------------------------------------------

void ActionMachine::addAction(const Action& action) {
  if (action) m_actions.push_back(action);
}

void ActionMachine::clearActions() { m_actions.clear(); }

bool ActionMachine::handleEvent(const EventPtr& event) {
  if (!event || event->getMachineType() != getMachineType()) return false;
  // Iterates a copy so an action can add or clear actions; such changes apply from the next event.
  std::vector<Action> actions = m_actions;
  for (const Action& a : actions) a(event);
  // Reports the event as not taken even after running actions, so these observers do not suppress
  // onUnhandled.
  return false;
}

// ---- MachineSet ------------------------------------------------------------

MachineSet::MachineSet() : m_processing(false) {}

MachineSet::~MachineSet() {}

void MachineSet::addMachine(StateMachine* machine) {
  if (!machine) return;
  std::lock_guard<std::mutex> g(m_lock);
  if (std::find(m_machines.begin(), m_machines.end(), machine) == m_machines.end())
    m_machines.push_back(machine);
}

void MachineSet::removeMachine(StateMachine* machine) {
  std::lock_guard<std::mutex> g(m_lock);
  m_machines.erase(std::remove(m_machines.begin(), m_machines.end(), machine), m_machines.end());
}

size_t MachineSet::getMachineCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_machines.size();
}

bool MachineSet::isMember(StateMachine* machine) const {
  std::lock_guard<std::mutex> g(m_lock);
  return std::find(m_machines.begin(), m_machines.end(), machine) != m_machines.end();
}

void MachineSet::enqueue(const EventPtr& event) {
  // Null is reserved for the timeout poll and never enters the queue.
  if (!event) return;
  std::lock_guard<std::mutex> g(m_lock);
  m_queue.push_back(event);
}

size_t MachineSet::getPendingCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_queue.size();
}

// Hands queued events to the machines, one at a time so that events enqueued
// by an action come after those queued before. False when the budget ran out.
bool MachineSet::deliverQueued(size_t& budget) {
  for (;;) {
    EventPtr event;
    std::vector<StateMachine*> machines;
    {
      // The lock must end with this block: isMember and enqueue take the same non-recursive mutex,
      // so holding it during handlers would deadlock.
      std::lock_guard<std::mutex> g(m_lock);
      if (m_queue.empty()) return true;
      if (budget == 0) return false;
      event = m_queue.front();
      m_queue.pop_front();
      machines = m_machines;
    }
    --budget;
    bool taken = false;
    for (StateMachine* m : machines) {
      // A machine removed by an earlier action of this event is skipped.
      if (!isMember(m)) continue;
      if (m->getMachineType() != event->getMachineType()) continue;
      if (m->handleEvent(event)) taken = true;
    }
    if (!taken) event->onUnhandled();
  }
}

void MachineSet::process() {
  // A nested call from an action returns at once; the outer pass continues with the queue.
  if (m_processing) return;
  m_processing = true;
  // Shared by both deliveries below, so actions that keep enqueuing events cannot hold the pass
  // forever. If it runs out in the first, timeouts are skipped and the remaining events wait for
  // the next call.
  size_t budget = kMaxEventsPerPass;
  if (deliverQueued(budget)) {
    std::vector<StateMachine*> machines;
    {
      std::lock_guard<std::mutex> g(m_lock);
      machines = m_machines;
    }
    for (StateMachine* m : machines) {
      if (!isMember(m)) continue;
      m->handleEvent(EventPtr());
    }
    // Delivers events enqueued by timeout actions in the same pass, within what is left of the
    // budget.
    deliverQueued(budget);
  }
  m_processing = false;
}

}  // namespace Util
