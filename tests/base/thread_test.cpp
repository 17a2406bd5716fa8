// ThreadIf and Mutex.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "util/Thread.h"
#include "util/UtilVersion.h"

namespace {

using Clock = std::chrono::steady_clock;

// Loops on sleep() until shut down; records its name and how it ended.
class Sleeper : public Util::ThreadIf {
 public:
  Sleeper() : Util::ThreadIf(false, "SleeperThread") {}
  // The thread writes to members of this class, so it must be stopped and joined here, before they
  // are destroyed. The base destructor would run too late for that.
  ~Sleeper() override {
    shutdown();
    join();
  }
  std::atomic<int> rounds{0};
  std::atomic<bool> wokenEarly{false};
  std::atomic<bool> started{false};
  // Linux thread names take at most 16 bytes with the terminator. The thread writes this plain
  // array, and the test reads it only after join.
  char name[16] = {0};

 protected:
  void thread() override {
    pthread_getname_np(pthread_self(), name, sizeof(name));
    started = true;
    // Sleep at least once: a shutdown that lands before the first sleep must
    // make that sleep return at once, just as one that lands during it.
    do {
      // False means that a shutdown cut the sleep short.
      if (!sleep(60000)) wokenEarly = true;
      ++rounds;
    } while (!isShutdown());
  }
};

TEST(ThreadIf, ShutdownWakesSleepPromptly) {
  Sleeper s;
  EXPECT_FALSE(s.isRunning());
  ASSERT_EQ(0, s.run());
  EXPECT_TRUE(s.isRunning());
  EXPECT_EQ(-1, s.run()) << "already running";
  auto waitStart = Clock::now();
  // Waits until the body runs, for ten seconds at most, so a thread that fails to start fails the
  // test instead of hanging it.
  while (!s.started && Clock::now() - waitStart < std::chrono::seconds(10))
    std::this_thread::yield();
  ASSERT_TRUE(s.started);
  auto t0 = Clock::now();
  s.shutdown();
  EXPECT_TRUE(s.isShutdown());
  s.join();
  // The sleep was for a minute; the join must come long before.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
  EXPECT_TRUE(s.wokenEarly);
  // One round shows that the loop ended right after the interrupted sleep.
  EXPECT_EQ(1, s.rounds.load());
  EXPECT_FALSE(s.isRunning());
  EXPECT_STREQ("SleeperThread", s.name);
}

TEST(ThreadIf, SleepRunsItsTimeWithoutShutdown) {
  struct Once : Util::ThreadIf {
    std::atomic<bool> full{false};
    void thread() override { full = sleep(1); }
  } t;
  ASSERT_EQ(0, t.run());
  t.join();
  EXPECT_TRUE(t.full);
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(0, t.run()) << "a joined thread can run again";
  t.join();
  // Cleared so the last check can't pass on the first run's result.
  t.full = false;
  EXPECT_EQ(0, t.run());
  // This time the end of the body is awaited through isRunning(), without a join.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (t.isRunning() && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(0, t.run()) << "an ended body needs no join before the next run";
  t.join();
  EXPECT_TRUE(t.full);
}

// A thread without a name is named after its class.
class UnnamedWorker : public Util::ThreadIf {
 public:
  char name[16] = {0};
  void thread() override { pthread_getname_np(pthread_self(), name, sizeof(name)); }
};

TEST(ThreadIf, UnnamedThreadTakesItsClassName) {
  UnnamedWorker w;
  ASSERT_EQ(0, w.run());
  w.join();
  EXPECT_STREQ("UnnamedWorker", w.name);
}

TEST(ThreadIf, SleepAfterShutdownReturnsAtOnce) {
  struct Late : Util::ThreadIf {
    // Starts true, so a false can come only from sleep().
    std::atomic<bool> result{true};
    void thread() override { result = sleep(60000); }
  } t;
  t.shutdown();  // before run: run clears the request
  ASSERT_EQ(0, t.run());
  // May land before or during the sleep, and either way sleep() must return false.
  t.shutdown();
  t.join();
  EXPECT_FALSE(t.result);
}

TEST(ThreadIf, AutoDeleteDeletesItselfWhenTheBodyEnds) {
  // Static because a local class can't use the automatic variables of the function around it.
  static std::mutex lock;
  static std::condition_variable cv;
  static bool deleted = false;
  struct Self : Util::ThreadIf {
    Self() : Util::ThreadIf(true, "SelfDelete") {}
    ~Self() override {
      std::lock_guard<std::mutex> g(lock);
      deleted = true;
      cv.notify_all();
    }
    void thread() override {}
  };
  // The pointer isn't kept: the object may be gone before run() returns.
  ASSERT_EQ(0, (new Self)->run());
  std::unique_lock<std::mutex> g(lock);
  // The predicate is checked before waiting, so a deletion that came first isn't missed.
  EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [] { return deleted; }));
}

TEST(ThreadIf, DestroyedFromItsOwnBody) {
  static std::mutex lock;
  static std::condition_variable cv;
  static bool done = false;
  struct Owner : Util::ThreadIf {
    std::unique_ptr<Owner>* holder = nullptr;
    void thread() override {
      // Destroys this object, so the lines after it touch only statics, not members.
      holder->reset();  // drops the last reference from inside the body
      std::lock_guard<std::mutex> g(lock);
      done = true;
      cv.notify_all();
    }
  };
  // The holder lives on the heap apart from the Owner, which empties it from its own thread. It is
  // deleted once done is set.
  std::unique_ptr<Owner>* holder = new std::unique_ptr<Owner>(new Owner);
  (*holder)->holder = holder;
  ASSERT_EQ(0, (*holder)->run());
  std::unique_lock<std::mutex> g(lock);
  EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [] { return done; }));
  delete holder;
}

TEST(Mutex, GuardsACounter) {
  Util::Mutex m;
  long counter = 0;
  struct Adder : Util::ThreadIf {
    Adder(Util::Mutex& m, long& c) : m(m), c(c) {}
    // Joins while the mutex and counter it refers to still exist.
    ~Adder() override { join(); }
    void thread() override {
      for (int i = 0; i < 100000; ++i) {
        Util::Lock g(m);
        ++c;
      }
    }
    Util::Mutex& m;
    long& c;
  };
  Adder a(m, counter), b(m, counter);
  a.run();
  b.run();
  a.join();
  b.join();
  // Two threads add 100000 each. Without the lock, increments could overwrite one another and the
  // sum fall short.
  EXPECT_EQ(200000, counter);
  // Succeeds only if both threads released the mutex.
  EXPECT_TRUE(m.tryLock());
  m.unlock();
}

TEST(TimeUtil, FollowsTheProcessClock) {
  unsigned long long a = Util::TimeUtil::getTimeMs();
  unsigned long long b = Util::TimeUtil::getTimeMs();
  // Two reads may fall in the same millisecond, so equal values pass.
  EXPECT_LE(a, b);
}

}  // namespace
