// State machines driven by events.
//
// A StateMachine has states (each with an optional time-out), a current state
// and a second current "meta" state, and transitions guarded by predicates.
// A MachineSet holds machines; enqueue() may be called from any thread,
// process() runs on one thread and does all the work there.
//
// Semantics of one process() pass:
//  1. Every queued event is handed, in queue order, to every machine of the
//     set whose type equals the event's machine type. Events enqueued while
//     the pass runs (from actions, or from other threads) are handled in the
//     same pass, after those queued earlier (at most kMaxEventsPerPass).
//  2. Then each machine is checked once for time-outs: its transitions are
//     tested with a null event, which only TimeoutPredicate accepts. Events
//     enqueued by those actions are handled as in step 1.
// A machine takes at most one transition per event: the candidates are the
// transitions that start from the current state, in the order they were
// added, then those that start from the meta state. The first whose
// predicate is true is taken:
//   exit action of the current state, transition action, the target becomes
//   current (its time-out restarts), entry action of the target.
// A self-transition runs the exit and entry actions too. The meta state is
// only changed by setMetaState (usually from an entry action).
// An event that no machine takes a transition for gets Event::onUnhandled()
// after the pass has offered it to every machine: an event that owns a
// payload releases it there; when a transition takes the event, the payload
// belongs to that transition's action.
// Time comes from win32::GetClock(), so tests drive time-outs with a manual
// clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace Util {

class Event;
class StateMachine;
typedef boost::shared_ptr<Event> EventPtr;

// Entry, exit and transition actions get the event that caused the step;
// null for a time-out and for steps without an event.
typedef std::function<void(const EventPtr& event)> Action;

// The kind of a machine; events name the kind they are meant for. Two types
// are equal when their names are equal.
class MachineType {
 public:
  explicit MachineType(const std::string& name) : m_name(name) {}
  const std::string& getName() const { return m_name; }
  bool operator==(const MachineType& other) const { return m_name == other.m_name; }
  bool operator!=(const MachineType& other) const { return m_name != other.m_name; }

 private:
  std::string m_name;
};

class Event {
 public:
  explicit Event(const MachineType& type) : m_type(type) {}
  // For the type of that machine.
  explicit Event(const StateMachine& machine);
  virtual ~Event() {}

  const MachineType& getMachineType() const { return m_type; }
  // The text form used in log lines ("Event" unless overridden).
  virtual void print(std::ostream& out) const;
  // Called once when no machine took a transition for this event.
  virtual void onUnhandled() {}

 private:
  MachineType m_type;
};

std::ostream& operator<<(std::ostream& out, const Event& event);

class IPredicate {
 public:
  virtual ~IPredicate() {}
  // event is null during the time-out check.
  virtual bool evaluate(const StateMachine& machine, const EventPtr& event) = 0;
};

// True, during the time-out check only, when the machine is of the given type
// and its current state has a time-out (above 0) that has elapsed.
class TimeoutPredicate : public IPredicate {
 public:
  explicit TimeoutPredicate(const MachineType& type) : m_type(type) {}
  bool evaluate(const StateMachine& machine, const EventPtr& event) override;

 private:
  MachineType m_type;
};

class State {
 public:
  // Registers itself with the machine, in construction order. timeoutMs 0:
  // no time-out. The state must live as long as the machine uses it (states
  // are usually members of the derived machine).
  State(StateMachine& machine, const std::string& name, uint64_t timeoutMs = 0);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const std::string& getName() const { return m_name; }
  uint64_t getTimeoutMs() const { return m_timeoutMs; }

  // An empty function unbinds.
  void setEntryAction(const Action& action) { m_entry = action; }
  void setExitAction(const Action& action) { m_exit = action; }
  void clearActions() {
    m_entry = nullptr;
    m_exit = nullptr;
  }

 private:
  friend class StateMachine;
  std::string m_name;
  uint64_t m_timeoutMs;
  Action m_entry;
  Action m_exit;
};

class Transition {
 public:
  // Registers itself with the machine, in construction order, and takes
  // ownership of the predicate.
  Transition(StateMachine& machine, const std::string& name, State& from, State& to,
             IPredicate* predicate);
  ~Transition();
  Transition(const Transition&) = delete;
  Transition& operator=(const Transition&) = delete;

  const std::string& getName() const { return m_name; }
  State& getFrom() const { return m_from; }
  State& getTo() const { return m_to; }
  // An empty function unbinds.
  void setAction(const Action& action) { m_action = action; }
  void clearAction() { m_action = nullptr; }

 private:
  friend class StateMachine;
  std::string m_name;
  State& m_from;
  State& m_to;
  IPredicate* m_predicate;
  Action m_action;
};

class StateMachine {
 public:
  StateMachine(const MachineType& type, const std::string& name);
  virtual ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  const MachineType& getMachineType() const { return m_type; }
  const std::string& getName() const { return m_name; }

  // Sets the current state without running any action; its time-out starts.
  void setStartState(State& state);
  // Sets the meta state (no actions run).
  void setMetaState(State& state);
  State* getCurrentState() const { return m_current; }
  State* getMetaState() const { return m_meta; }
  // Milliseconds since the current state was entered (process clock).
  uint64_t getStateElapsedMs() const;

  // Offers one event (null: the time-out check). True when a transition was
  // taken. MachineSet calls this; tests may too.
  virtual bool handleEvent(const EventPtr& event);

  const std::vector<State*>& getStates() const { return m_states; }
  const std::vector<Transition*>& getTransitions() const { return m_transitions; }

 private:
  friend class State;
  friend class Transition;
  bool tryTransitions(State* from, const EventPtr& event);
  void take(Transition& transition, const EventPtr& event);

  MachineType m_type;
  std::string m_name;
  std::vector<State*> m_states;
  std::vector<Transition*> m_transitions;
  State* m_current;
  State* m_meta;
  uint64_t m_enteredMs;
};

// A machine without states that runs its actions for every event of its
// type. It never takes a transition.
class ActionMachine : public StateMachine {
 public:
  ActionMachine(const MachineType& type, const std::string& name) : StateMachine(type, name) {}
  void addAction(const Action& action);
  void clearActions();
  bool handleEvent(const EventPtr& event) override;

 private:
  std::vector<Action> m_actions;
};

class MachineSet {
 public:
  static const size_t kMaxEventsPerPass = 10000;

  MachineSet();
  ~MachineSet();
  MachineSet(const MachineSet&) = delete;
  MachineSet& operator=(const MachineSet&) = delete;

  // Machines are not owned; remove them before they die. Call on the
  // processing thread (also allowed from inside an action).
  void addMachine(StateMachine* machine);
  void removeMachine(StateMachine* machine);
  size_t getMachineCount() const;

  // Any thread. A null event is ignored.
  void enqueue(const EventPtr& event);
  size_t getPendingCount() const;

  // One pass (see the top of this file). On one thread only; a call from
  // inside an action returns at once.
  void process();

 private:
  bool deliverQueued(size_t& budget);
  bool isMember(StateMachine* machine) const;

  mutable std::mutex m_lock;  // guards m_queue and m_machines
  std::deque<EventPtr> m_queue;
  std::vector<StateMachine*> m_machines;
  bool m_processing;
};

}  // namespace Util
