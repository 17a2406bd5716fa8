// Util::Delegate: bindings, order, results, copies, shared bindings and
// changes made while a firing runs, on one thread and across threads.
#include "Delegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CRecorder {
  explicit CRecorder(std::vector<std::string>* log, std::string name)
      : m_log(log), m_name(std::move(name)) {}
  int OnA(int x) {
    m_log->push_back(m_name + ".A");
    return x + m_bias;
  }
  int OnB(int x) {
    m_log->push_back(m_name + ".B");
    return x * 10;
  }
  std::vector<std::string>* m_log;
  std::string m_name;
  int m_bias = 0;
};

struct CCounted {
  static int s_alive;
  CCounted() { ++s_alive; }
  ~CCounted() { --s_alive; }
  void Hit() { ++m_hits; }
  int m_hits = 0;
};
int CCounted::s_alive = 0;

template <typename Policy>
class DelegateTest : public ::testing::Test {};
typedef ::testing::Types<Util::PolicySingleThreaded, Util::PolicyMultiThreaded> Policies;
TYPED_TEST_SUITE(DelegateTest, Policies);

TYPED_TEST(DelegateTest, EmptyFiresNothingAndReturnsZero) {
  Util::Delegate<int(int), TypeParam> d;
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_TRUE(!d);
  EXPECT_FALSE(static_cast<bool>(d));
  EXPECT_FALSE(d.IsMulticast());
  EXPECT_EQ(0, d(5));
}

TYPED_TEST(DelegateTest, RunsOldestFirstAndReturnsLastAddedResult) {
  std::vector<std::string> log;
  CRecorder a(&log, "a"), b(&log, "b"), c(&log, "c");
  a.m_bias = 1;
  b.m_bias = 2;
  c.m_bias = 3;
  Util::Delegate<int(int), TypeParam> d;
  d += std::make_pair(&a, &CRecorder::OnA);
  d += std::make_pair(&b, &CRecorder::OnA);
  d += std::make_pair(&c, &CRecorder::OnA);
  EXPECT_TRUE(d.IsMulticast());
  EXPECT_EQ(103, d(100));
  EXPECT_EQ((std::vector<std::string>{"a.A", "b.A", "c.A"}), log);
}

TYPED_TEST(DelegateTest, DuplicatesAndDistinctBindings) {
  std::vector<std::string> log;
  CRecorder a(&log, "a"), b(&log, "b");
  Util::Delegate<int(int), TypeParam> d;
  d += std::make_pair(&a, &CRecorder::OnA);
  d += std::make_pair(&a, &CRecorder::OnA);  // same pair: one binding
  d(0);
  EXPECT_EQ(1u, log.size());

  d += std::make_pair(&b, &CRecorder::OnA);  // other object, same function
  d += std::make_pair(&a, &CRecorder::OnB);  // same object, other function
  log.clear();
  d(0);
  EXPECT_EQ((std::vector<std::string>{"a.A", "b.A", "a.B"}), log);

  EXPECT_TRUE(d.Contains(std::make_pair(&a, &CRecorder::OnB)));
  EXPECT_TRUE(d -= std::make_pair(&a, &CRecorder::OnA));
  EXPECT_FALSE(d -= std::make_pair(&a, &CRecorder::OnA));
  EXPECT_FALSE(d.Contains(std::make_pair(&a, &CRecorder::OnA)));
  EXPECT_TRUE(d -= std::make_pair(&b, &CRecorder::OnA));
  EXPECT_TRUE(d -= std::make_pair(&a, &CRecorder::OnB));
  EXPECT_TRUE(d.IsEmpty());
}

TYPED_TEST(DelegateTest, CopyIsDeepAndKeepsOrder) {
  std::vector<std::string> log;
  CRecorder a(&log, "a"), b(&log, "b");
  Util::Delegate<int(int), TypeParam> d;
  d += std::make_pair(&a, &CRecorder::OnA);
  d += std::make_pair(&b, &CRecorder::OnA);
  Util::Delegate<int(int), TypeParam> copy(d);
  copy(0);
  EXPECT_EQ((std::vector<std::string>{"a.A", "b.A"}), log);

  copy -= std::make_pair(&a, &CRecorder::OnA);
  EXPECT_TRUE(d.Contains(std::make_pair(&a, &CRecorder::OnA)));

  Util::Delegate<int(int), TypeParam> assigned;
  assigned += std::make_pair(&a, &CRecorder::OnB);
  assigned = d;
  assigned = assigned;  // self-assignment changes nothing
  log.clear();
  assigned(0);
  EXPECT_EQ((std::vector<std::string>{"a.A", "b.A"}), log);

  d.Clear();
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_FALSE(assigned.IsEmpty());
}

TYPED_TEST(DelegateTest, CountedBindingKeepsObjectAliveUntilRemovedOrCleared) {
  typedef Util::Delegate<void(), TypeParam> D;
  ASSERT_EQ(0, CCounted::s_alive);
  D d;
  {
    boost::shared_ptr<CCounted> obj(new CCounted);
    d += std::make_pair(obj, &CCounted::Hit);
    EXPECT_TRUE(d.Contains(std::make_pair(obj, &CCounted::Hit)));
    // A plain-pointer pair is another kind of binding.
    EXPECT_FALSE(d.Contains(std::make_pair(obj.get(), &CCounted::Hit)));
  }
  EXPECT_EQ(1, CCounted::s_alive);
  d();
  {
    D copy(d);
    copy.Clear();
    EXPECT_EQ(1, CCounted::s_alive);
  }
  d.Clear();
  EXPECT_EQ(0, CCounted::s_alive);

  std::shared_ptr<CCounted> std_obj = std::make_shared<CCounted>();
  d += std::make_pair(std_obj, &CCounted::Hit);
  CCounted* raw = std_obj.get();
  std_obj.reset();
  d();
  EXPECT_EQ(1, raw->m_hits);
  // Equal by the raw pointer inside: a non-owning pointer to it removes it.
  EXPECT_TRUE(d -= std::make_pair(std::shared_ptr<CCounted>(std::shared_ptr<CCounted>(), raw),
                                  &CCounted::Hit));
  EXPECT_EQ(0, CCounted::s_alive);
}

// A binding that changes the delegate it is fired from.
template <typename Policy>
struct CMutator {
  typedef Util::Delegate<int(int), Policy> D;
  D* m_d = nullptr;
  std::vector<std::string>* m_log = nullptr;
  CMutator* m_victim = nullptr;
  CMutator* m_added = nullptr;
  std::string m_name;
  int Run(int x) {
    m_log->push_back(m_name);
    if (m_victim) *m_d -= std::make_pair(m_victim, &CMutator::Run);
    if (m_added) *m_d += std::make_pair(m_added, &CMutator::Run);
    return x;
  }
};

TYPED_TEST(DelegateTest, ChangesDuringFiringAreSafe) {
  typedef CMutator<TypeParam> M;
  typename M::D d;
  std::vector<std::string> log;
  M a, b, c, late;
  for (auto p : {std::make_pair(&a, "a"), std::make_pair(&b, "b"), std::make_pair(&c, "c"),
                 std::make_pair(&late, "late")}) {
    p.first->m_d = &d;
    p.first->m_log = &log;
    p.first->m_name = p.second;
  }
  a.m_victim = &b;    // a removes b before b's turn
  b.m_victim = &b;    // (b would remove itself)
  c.m_victim = &c;    // c removes itself while running
  a.m_added = &late;  // added during the firing
  d += std::make_pair(&a, &M::Run);
  d += std::make_pair(&b, &M::Run);
  d += std::make_pair(&c, &M::Run);
  d(1);
  // b was removed before its turn and is not called; a binding added during
  // a firing waits for the next one.
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), log);
  EXPECT_FALSE(d.Contains(std::make_pair(&b, &M::Run)));
  EXPECT_FALSE(d.Contains(std::make_pair(&c, &M::Run)));
  EXPECT_TRUE(d.Contains(std::make_pair(&late, &M::Run)));

  log.clear();
  a.m_victim = nullptr;
  a.m_added = nullptr;
  d(1);
  EXPECT_EQ((std::vector<std::string>{"a", "late"}), log);
}

TYPED_TEST(DelegateTest, RemovedCountedBindingDiesAfterFiringEnds) {
  struct CSelfRemover {
    Util::Delegate<void(), TypeParam>* m_d;
    boost::shared_ptr<CCounted> m_obj;
    void Run() {
      *m_d -= std::make_pair(m_obj, &CCounted::Hit);
      m_obj.reset();
    }
  };
  Util::Delegate<void(), TypeParam> d;
  CSelfRemover remover{&d, boost::shared_ptr<CCounted>(new CCounted)};
  CCounted* raw = remover.m_obj.get();
  d += std::make_pair(&remover, &CSelfRemover::Run);
  d += std::make_pair(remover.m_obj, &CCounted::Hit);
  d();  // the counted node is skipped and freed when the firing ends
  EXPECT_EQ(0, CCounted::s_alive);
  (void)raw;
  EXPECT_FALSE(d.IsMulticast());
}

// A counted object whose binding it removes itself dies when that node is
// freed, during the firing; its destructor removes the next binding, which
// must then not run.
TYPED_TEST(DelegateTest, DestructorRunMidFiringRemovesTheNextBinding) {
  typedef Util::Delegate<void(), TypeParam> D;
  struct CNext {
    int m_hits = 0;
    void Hit() { ++m_hits; }
  };
  struct CDying {
    D* m_d = nullptr;
    CNext* m_next = nullptr;
    boost::shared_ptr<CDying>* m_holder = nullptr;
    ~CDying() { *m_d -= std::make_pair(m_next, &CNext::Hit); }
    void Run() {
      *m_d -= std::make_pair(*m_holder, &CDying::Run);
      m_holder->reset();  // the firing's reference is now the last one
    }
  };
  D d;
  CNext next;
  boost::shared_ptr<CDying> dying(new CDying);
  dying->m_d = &d;
  dying->m_next = &next;
  dying->m_holder = &dying;
  d += std::make_pair(dying, &CDying::Run);
  d += std::make_pair(&next, &CNext::Hit);
  d();
  EXPECT_EQ(0, next.m_hits);
  EXPECT_TRUE(d.IsEmpty());
}

TYPED_TEST(DelegateTest, ManyBindingsBeyondTheInlineSnapshot) {
  std::vector<std::string> log;
  std::vector<std::unique_ptr<CRecorder>> objs;
  Util::Delegate<int(int), TypeParam> d;
  for (int i = 0; i < 40; ++i) {
    objs.emplace_back(new CRecorder(&log, std::to_string(i)));
    objs.back()->m_bias = i;
    d += std::make_pair(objs.back().get(), &CRecorder::OnA);
  }
  EXPECT_EQ(39, d(0));
  ASSERT_EQ(40u, log.size());
  EXPECT_EQ("0.A", log.front());
  EXPECT_EQ("39.A", log.back());
}

// Across threads: a removal made while another thread runs the binding waits
// until that run is over, and the binding is never called afterwards.
TEST(DelegateMultiThreaded, RemoveWaitsForRunningBindingOnOtherThread) {
  struct CSlow {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    void Run() {
      ++calls;
      std::unique_lock<std::mutex> lk(m);
      entered = true;
      cv.notify_all();
      cv.wait_for(lk, std::chrono::seconds(10), [this] { return release; });
      finished = true;
    }
  };
  Util::Delegate<void(), Util::PolicyMultiThreaded> d;
  CSlow slow;
  d += std::make_pair(&slow, &CSlow::Run);
  std::thread firer([&] { d(); });
  {
    std::unique_lock<std::mutex> lk(slow.m);
    ASSERT_TRUE(slow.cv.wait_for(lk, std::chrono::seconds(10), [&] { return slow.entered; }));
  }
  std::future<bool> removal =
      std::async(std::launch::async, [&] { return d -= std::make_pair(&slow, &CSlow::Run); });
  // The removal must not return while the binding still runs.
  EXPECT_EQ(std::future_status::timeout, removal.wait_for(std::chrono::milliseconds(50)));
  {
    std::lock_guard<std::mutex> lk(slow.m);
    slow.release = true;
  }
  slow.cv.notify_all();
  ASSERT_EQ(std::future_status::ready, removal.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(removal.get());
  EXPECT_TRUE(slow.finished);
  firer.join();
  d();
  EXPECT_EQ(1, slow.calls);
}

TEST(DelegateMultiThreaded, ConcurrentFireAndChangeStaysConsistent) {
  struct CHit {
    std::atomic<int> hits{0};
    std::atomic<bool> gone{false};
    std::atomic<int> lateCalls{0};
    void Run(int) {
      if (gone) ++lateCalls;
      ++hits;
    }
  };
  Util::Delegate<void(int), Util::PolicyMultiThreaded> d;
  std::vector<std::unique_ptr<CHit>> objs;
  for (int i = 0; i < 4; ++i) objs.emplace_back(new CHit);
  std::atomic<bool> stop{false};
  std::vector<std::thread> firers;
  for (int t = 0; t < 3; ++t)
    firers.emplace_back([&] {
      while (!stop) d(1);
    });
  for (int round = 0; round < 300; ++round) {
    for (auto& o : objs) d += std::make_pair(o.get(), &CHit::Run);
    for (auto& o : objs) {
      ASSERT_TRUE(d -= std::make_pair(o.get(), &CHit::Run));
      o->gone = true;  // after the removal returns no call may start or run
    }
    for (auto& o : objs) o->gone = false;
  }
  stop = true;
  for (auto& t : firers) t.join();
  for (auto& o : objs) EXPECT_EQ(0, o->lateCalls);
  EXPECT_TRUE(d.IsEmpty());
}

}  // namespace
