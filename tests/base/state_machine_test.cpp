// The state-machine engine on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/StateMachine.h"
#include "win32/clock.h"

namespace {

using Util::EventPtr;

// Built on first use and then shared, so the machine, its events and its time-out predicate are
// all given the same type object.
const Util::MachineType& testType() {
  static Util::MachineType type("TestMachine");
  return type;
}

// An event with a type number and an optional owned payload that counts its
// own destruction.
struct Payload {
  // In deleted(deleted) the outer name is the member and the inner one the parameter. The counter
  // belongs to the test and must outlive the payload.
  explicit Payload(int* deleted) : deleted(deleted) {}
  ~Payload() { ++*deleted; }
  int* deleted;
};

// Owns its payload until take() or onUnhandled() sets the pointer to null. The destructor deletes
// whatever is left, and deleting null does nothing, so a payload is freed once whichever way the
// event ends.
class TestEvent : public Util::Event {
 public:
  TestEvent(int type, Payload* payload = nullptr)
      : Util::Event(testType()), type(type), payload(payload) {}
  ~TestEvent() override { delete payload; }
  void print(std::ostream& out) const override { out << "TestEvent::" << type; }
  void onUnhandled() override {
    delete payload;
    // Without this the destructor would delete the same payload again.
    payload = nullptr;
  }
  // A transition that takes the payload over.
  Payload* take() {
    // The caller must delete the result. A second call returns null.
    Payload* p = payload;
    payload = nullptr;
    return p;
  }
  int type;
  Payload* payload;
};

class OtherEvent : public Util::Event {
 public:
  // Built with a different type from testType(), so the test machine must not receive it.
  OtherEvent() : Util::Event(Util::MachineType("Other")) {}
};

class IsType : public Util::IPredicate {
 public:
  explicit IsType(int type) : m_type(type) {}
  bool evaluate(const Util::StateMachine&, const EventPtr& event) override {
    // The cast gives null for an empty pointer or another event class, so a time-out pass, which
    // carries no event, never matches here.
    auto* e = dynamic_cast<TestEvent*>(event.get());
    return e && e->type == m_type;
  }

 private:
  int m_type;
};

// A predicate that also requires a flag (a guarded transition).
class IsTypeWhen : public IsType {
 public:
  // Keeps the address of the flag, not its value, so a test can open the guard after the machine
  // is built.
  IsTypeWhen(int type, const bool* flag) : IsType(type), m_flag(flag) {}
  bool evaluate(const Util::StateMachine& m, const EventPtr& event) override {
    return *m_flag && IsType::evaluate(m, event);
  }

 private:
  const bool* m_flag;
};

// These numbers also show up in event text: EV_GO prints as "TestEvent::1".
enum { EV_GO = 1, EV_DONE = 2, EV_LOST = 3, EV_CHAIN = 4, EV_NEXT = 5, EV_GUARDED = 6 };

// idle --GO--> busy (time-out 1000) --DONE--> ready --CHAIN--> chain1 --NEXT--> chain2
// busy --time-out--> idle;  metaOn --LOST--> lost;  idle --GUARDED [flag]--> ready
class TestMachine : public Util::StateMachine {
 public:
  // Members are built in the order they are declared, not in the order of this list. The states
  // are declared before the transitions, so each transition is given states that already exist.
  TestMachine()
      : Util::StateMachine(testType(), "TestMachine"),
        idle(*this, "idle"),
        busy(*this, "busy", 1000),
        ready(*this, "ready", 500),
        chain1(*this, "chain1"),
        chain2(*this, "chain2"),
        lost(*this, "lost"),
        metaOn(*this, "metaOn", 10000),
        metaOff(*this, "metaOff", 10000),
        idle_busy(*this, "idle_busy", idle, busy, new IsType(EV_GO)),
        busy_ready(*this, "busy_ready", busy, ready, new IsType(EV_DONE)),
        busy_idle_timeout(*this, "busy_idle_timeout", busy, idle,
                          new Util::TimeoutPredicate(testType())),
        ready_chain1(*this, "ready_chain1", ready, chain1, new IsType(EV_CHAIN)),
        chain1_chain2(*this, "chain1_chain2", chain1, chain2, new IsType(EV_NEXT)),
        metaOn_lost(*this, "metaOn_lost", metaOn, lost, new IsType(EV_LOST)),
        idle_ready_guarded(*this, "idle_ready_guarded", idle, ready,
                           new IsTypeWhen(EV_GUARDED, &guard)) {
    setStartState(idle);
    // Starting in metaOff keeps metaOn_lost dormant until a test calls setMetaState.
    setMetaState(metaOff);
  }
  // Declared before idle_ready_guarded, whose predicate holds its address. It starts closed.
  bool guard = false;
  Util::State idle, busy, ready, chain1, chain2, lost, metaOn, metaOff;
  Util::Transition idle_busy, busy_ready, busy_idle_timeout, ready_chain1, chain1_chain2,
      metaOn_lost, idle_ready_guarded;
};

class StateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock goes in before the machine is built, so time moves only when a test calls
    // Advance.
    win32::SetClock(&clock);
    machine.reset(new TestMachine);
    set.addMachine(machine.get());
    // Every action records itself; events are recorded by their text.
    for (Util::State* s : machine->getStates()) {
      // Captured by value below, because this string ends with the loop pass while the actions run
      // much later.
      std::string name = s->getName();
      s->setEntryAction([this, name](const EventPtr&) { log.push_back("enter " + name); });
      s->setExitAction([this, name](const EventPtr&) { log.push_back("exit " + name); });
    }
    for (Util::Transition* t : machine->getTransitions()) {
      std::string name = t->getName();
      // The event pointer is empty when a time-out caused the transition, and the log entry shows
      // that.
      t->setAction([this, name](const EventPtr& e) {
        log.push_back("do " + name + (e ? "" : " (no event)"));
      });
    }
  }
  void TearDown() override {
    // The set gets a raw pointer, and the fixture destroys the machine before the set, so the
    // machine is taken out first. The clock is likewise uninstalled before the member it points to
    // goes away.
    set.removeMachine(machine.get());
    win32::SetClock(nullptr);
  }
  // Only queues the event. Nothing runs until set.process().
  void post(int type, Payload* payload = nullptr) {
    set.enqueue(EventPtr(new TestEvent(type, payload)));
  }
  std::string current() const { return machine->getCurrentState()->getName(); }

  win32::ManualClock clock;
  Util::MachineSet set;
  std::unique_ptr<TestMachine> machine;
  std::vector<std::string> log;
};

TEST_F(StateMachineTest, TransitionRunsExitThenActionThenEntry) {
  post(EV_GO);
  EXPECT_EQ(0u, log.size()) << "nothing happens before process";
  // The GO event leaves the queue here, and its three actions run on the calling thread before
  // process returns.
  set.process();
  EXPECT_EQ(current(), "busy");
  EXPECT_EQ(log, (std::vector<std::string>{"exit idle", "do idle_busy", "enter busy"}));
}

TEST_F(StateMachineTest, EventWithoutTransitionIsIgnored) {
  post(EV_DONE);  // idle has no DONE transition
  set.process();
  EXPECT_EQ(current(), "idle");
  EXPECT_TRUE(log.empty());
}

TEST_F(StateMachineTest, GuardedTransitionOnlyWhenGuardHolds) {
  post(EV_GUARDED);
  set.process();
  EXPECT_EQ(current(), "idle");
  machine->guard = true;
  // Posted anew because the pass above has already dealt with the first event while the guard was
  // closed.
  post(EV_GUARDED);
  set.process();
  EXPECT_EQ(current(), "ready");
}

TEST_F(StateMachineTest, TimeoutFiresWhenClockPassesItAndNotBefore) {
  post(EV_GO);
  set.process();
  log.clear();
  // One millisecond short of busy's 1000. The next Advance(1) reaches exactly 1000, which must
  // already fire.
  clock.Advance(999);
  set.process();
  EXPECT_EQ(current(), "busy") << "not before the time-out";
  clock.Advance(1);
  set.process();
  EXPECT_EQ(current(), "idle");
  EXPECT_EQ(log, (std::vector<std::string>{"exit busy", "do busy_idle_timeout (no event)",
                                           "enter idle"}));
}

TEST_F(StateMachineTest, TimeoutCountsFromEntryOfTheState) {
  clock.Advance(5000);  // time spent in idle does not count for busy
  post(EV_GO);
  set.process();
  // 600 is short of 1000, and the later 400 completes it. A count from the start of the machine
  // would stand at 5600 here and fire too soon, and a count restarted by each process call would
  // never reach 1000.
  clock.Advance(600);
  set.process();
  EXPECT_EQ(current(), "busy");
  clock.Advance(400);
  set.process();
  EXPECT_EQ(current(), "idle");
}

TEST_F(StateMachineTest, StateWithoutTimeoutTransitionStays) {
  post(EV_GO);
  post(EV_DONE);
  set.process();
  ASSERT_EQ(current(), "ready");  // time-out 500 but no time-out transition
  clock.Advance(100000);
  // The 500 has long passed, but a time-out needs a transition with a TimeoutPredicate to act on
  // it.
  set.process();
  EXPECT_EQ(current(), "ready");
}

TEST_F(StateMachineTest, EventsEnqueuedByActionsAreHandledInOrder) {
  // Entering busy posts DONE then CHAIN; entering ready posts NEXT. All run in
  // one pass, in the order they were queued.
  machine->busy.setEntryAction([this](const EventPtr&) {
    log.push_back("enter busy");
    // DONE and CHAIN are both queued while the machine is still entering busy. DONE moves it to
    // ready first, and only there does CHAIN find its transition, so handling them in reverse
    // would lose CHAIN.
    post(EV_DONE);
    post(EV_CHAIN);
  });
  // Replaces the recording action from SetUp, so this one has to log the entry itself. NEXT joins
  // the queue here and takes chain1 to chain2 in the same pass.
  machine->chain1.setEntryAction([this](const EventPtr&) {
    log.push_back("enter chain1");
    post(EV_NEXT);
  });
  post(EV_GO);
  set.process();
  EXPECT_EQ(current(), "chain2");
  // Keeps only the entries, since exits and transition actions are logged between them.
  std::vector<std::string> entries;
  for (const auto& l : log)
    if (l.compare(0, 6, "enter ") == 0) entries.push_back(l);
  EXPECT_EQ(entries, (std::vector<std::string>{"enter busy", "enter ready", "enter chain1",
                                               "enter chain2"}));
  EXPECT_EQ(0u, set.getPendingCount());
}

TEST_F(StateMachineTest, MetaStateTransitionLeavesTheCurrentState) {
  post(EV_GO);
  set.process();
  post(EV_LOST);  // meta is metaOff: no transition
  set.process();
  EXPECT_EQ(current(), "busy");
  // Set before the log is cleared, so anything this call might log stays out of the comparison
  // below.
  machine->setMetaState(machine->metaOn);
  log.clear();
  post(EV_LOST);
  set.process();
  EXPECT_EQ(current(), "lost");
  EXPECT_EQ(machine->getMetaState(), &machine->metaOn)
      << "only setMetaState changes the meta state";
  // The transition is declared from metaOn, yet the exit action that runs is that of busy, the
  // current state.
  EXPECT_EQ(log, (std::vector<std::string>{"exit busy", "do metaOn_lost", "enter lost"}));
}

TEST_F(StateMachineTest, UnhandledEventReleasesPayloadTakenOneDoesNot) {
  int deleted = 0;
  Payload* kept = nullptr;
  // Replaces the recording action and moves the payload out of the event, so the event's
  // destructor finds null. The cast relies on TestEvent being the only event class posted here.
  machine->idle_busy.setAction(
      [&](const EventPtr& e) { kept = static_cast<TestEvent*>(e.get())->take(); });
  // Idle has no DONE transition, so onUnhandled frees this payload and the count becomes 1.
  post(EV_DONE, new Payload(&deleted));  // no transition in idle
  set.process();
  EXPECT_EQ(1, deleted) << "the payload of an unhandled event is released";
  post(EV_GO, new Payload(&deleted));
  set.process();
  EXPECT_EQ(1, deleted) << "a transition owns the payload";
  ASSERT_NE(nullptr, kept);
  // The test owns the payload after take(), and this delete brings the count from 1 to 2.
  delete kept;
  EXPECT_EQ(2, deleted);
}

TEST_F(StateMachineTest, EventsForAnotherMachineTypeAreNotDelivered) {
  set.enqueue(EventPtr(new OtherEvent));
  set.process();
  EXPECT_EQ(current(), "idle");
  EXPECT_TRUE(log.empty());
}

TEST_F(StateMachineTest, ActionMachineSeesEveryEventOfItsType) {
  // Has no states: its action gets each event of the type, alongside the state machine that moves
  // on the same events.
  Util::ActionMachine notify(testType(), "NotifyEvent");
  std::vector<std::string> seen;
  notify.addAction([&](const EventPtr& e) {
    std::ostringstream s;
    // Prints through the virtual print, so the text is that of TestEvent.
    s << *e;
    seen.push_back(s.str());
  });
  set.addMachine(&notify);
  post(EV_GO);
  post(EV_DONE);
  set.process();
  // The set outlives this local machine, so it must let go of it before the test returns.
  set.removeMachine(&notify);
  EXPECT_EQ(seen, (std::vector<std::string>{"TestEvent::1", "TestEvent::2"}));
  EXPECT_EQ(current(), "ready");
}

TEST_F(StateMachineTest, UnboundActionsAndRemovedMachine) {
  // Leaves the transitions in place, so the machine must still move with no action bound.
  for (Util::State* s : machine->getStates()) s->clearActions();
  for (Util::Transition* t : machine->getTransitions()) t->clearAction();
  post(EV_GO);
  set.process();
  EXPECT_EQ(current(), "busy");
  EXPECT_TRUE(log.empty());
  // TearDown removes this machine again, so removeMachine has to accept one that is no longer in
  // the set.
  set.removeMachine(machine.get());
  int deleted = 0;
  post(EV_DONE, new Payload(&deleted));
  set.process();
  EXPECT_EQ(current(), "busy");
  // With no machine left to take the event, its payload must still be freed.
  EXPECT_EQ(1, deleted);
}

TEST(StateMachineEngine, SelfTransitionOnTimeout) {
  win32::ManualClock clock;
  win32::SetClock(&clock);
  Util::MachineType type("Self");
  struct M : Util::StateMachine {
    M(const Util::MachineType& t)
        : Util::StateMachine(t, "Self"),
          exiting(*this, "exiting", 5000),
          again(*this, "again", exiting, exiting, new Util::TimeoutPredicate(t)) {
      setStartState(exiting);
    }
    Util::State exiting;
    Util::Transition again;
  } m(type);
  int entries = 0;
  m.exiting.setEntryAction([&](const EventPtr&) { ++entries; });
  Util::MachineSet set;
  set.addMachine(&m);
  // Entries come at 5000 and 10000. At 9999 only 4999 have passed since the re-entry, so the count
  // stays at 1.
  clock.Advance(5000);
  set.process();
  EXPECT_EQ(1, entries);
  clock.Advance(4999);
  set.process();
  EXPECT_EQ(1, entries) << "the time-out restarts on re-entry";
  clock.Advance(1);
  set.process();
  EXPECT_EQ(2, entries);
  set.removeMachine(&m);
  win32::SetClock(nullptr);
}

TEST(StateMachineEngine, EnqueueFromManyThreadsWhileProcessing) {
  Util::MachineType type("Counter");
  struct CountEvent : Util::Event {
    explicit CountEvent(const Util::MachineType& t) : Util::Event(t) {}
  };
  Util::ActionMachine counter(type, "counter");
  // A plain int is enough: the actions run inside process(), which only the test's own thread
  // calls.
  int count = 0;
  counter.addAction([&](const EventPtr&) { ++count; });
  Util::MachineSet set;
  set.addMachine(&counter);
  const int kThreads = 4, kEach = 500;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < kEach; ++k) set.enqueue(EventPtr(new CountEvent(type)));
      // Counted after the producer's last enqueue, so four means that every event is at least in
      // the queue.
      ++finished;
    });
  // Process while the producers are still enqueueing.
  while (finished.load() < kThreads) set.process();
  for (auto& t : threads) t.join();
  // Events may have arrived after the last pass of the loop, so one more pass drains them. The
  // total is 4 x 500 = 2000.
  set.process();
  EXPECT_EQ(kThreads * kEach, count);
  set.removeMachine(&counter);
}

}  // namespace
