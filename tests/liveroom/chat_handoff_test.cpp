// The bounded hand-offs between the chat thread and the room's UI thread:
// a full queue makes the pusher wait until the window takes an item, closes
// or the wait times out; counts replace waiting counts; the byte bound; the
// wake-up rule; the newest-only hand-off of the areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Wait.h"
#include "ChatHandOff.h"

namespace {

CChatHandOff::Item Item(UINT msg, WPARAM w = 0, size_t bytes = 0) {
  CChatHandOff::Item i;
  i.msg = msg;
  i.wParam = w;
  i.bytes = bytes;
  return i;
}

struct HandOff {
  // Items are freed on the closing thread and on a released pusher's own,
  // in either order.
  std::mutex freedLock;
  std::vector<UINT> freed;
  int wakes = 0;
  CChatHandOff queue;
  explicit HandOff(ChatHandOffLimits limits)
      : queue(
            [this](const CChatHandOff::Item& i) {
              std::lock_guard<std::mutex> lock(freedLock);
              freed.push_back(i.msg);
            },
            limits) {
    queue.Open([this] {
      ++wakes;
      return true;
    });
    queue.AllowWaiting();
  }
};

ChatHandOffLimits Limits(size_t items, size_t bytes, int waitMs) {
  ChatHandOffLimits l;
  l.items = items;
  l.bytes = bytes;
  l.waitMs = waitMs;
  return l;
}

// Pushes on a thread of its own, as the chat plug-in's dispatch thread.
struct Pusher {
  std::atomic<bool> done{false};
  std::atomic<bool> result{false};
  CChatHandOff& queue;
  const uint64_t waitsBefore;
  std::thread thread;
  Pusher(CChatHandOff& q, CChatHandOff::Item item) : queue(q), waitsBefore(q.GetCounters().waits) {
    thread = std::thread([this, &q, item] {
      result = q.Push(item, CChatHandOff::Kind::en_Keep);
      done = true;
    });
  }
  ~Pusher() { thread.join(); }
  // True once it returned, within 5 s.
  bool Returns() {
    return zavo_test::WaitUntil([this] { return done.load(); }, 5000);
  }
  // True when the push waits for room: once it returned or began to wait
  // (however late its thread runs), it must still be waiting a while later.
  // Nothing may release it meanwhile, so that part waits the whole time on
  // purpose.
  bool Waits() {
    zavo_test::WaitUntil([this] { return done.load() || queue.GetCounters().waits > waitsBefore; },
                         5000);
    if (done) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !done;
  }
};

TEST(ChatHandOff, AFullQueueHoldsThePusherUntilTheWindowTakesOne) {
  HandOff h(Limits(2, 1 << 20, 10000));
  ASSERT_TRUE(h.queue.Push(Item(1), CChatHandOff::Kind::en_Keep));
  ASSERT_TRUE(h.queue.Push(Item(2), CChatHandOff::Kind::en_Keep));
  EXPECT_EQ(h.wakes, 1) << "one wake-up until the window takes";
  Pusher p(h.queue, Item(3));
  EXPECT_TRUE(p.Waits());
  CChatHandOff::Item got;
  ASSERT_TRUE(h.queue.Take(&got));
  EXPECT_EQ(got.msg, 1u);
  ASSERT_TRUE(p.Returns());
  EXPECT_TRUE(p.result);
  const CChatHandOff::Counters c = h.queue.GetCounters();
  EXPECT_EQ(c.waits, 1u);
  EXPECT_EQ(c.overflows, 0u);
  EXPECT_EQ(c.maxDepth, 2u);
  // In order; an empty queue makes the next push wake the window again.
  ASSERT_TRUE(h.queue.Take(&got));
  EXPECT_EQ(got.msg, 2u);
  ASSERT_TRUE(h.queue.Take(&got));
  EXPECT_EQ(got.msg, 3u);
  EXPECT_FALSE(h.queue.Take(&got));
  h.queue.Push(Item(4), CChatHandOff::Kind::en_Keep);
  EXPECT_EQ(h.wakes, 2);
}

TEST(ChatHandOff, ClosingReleasesAWaitingPusherAndFreesTheBacklog) {
  HandOff h(Limits(1, 1 << 20, 10000));
  h.queue.Push(Item(1), CChatHandOff::Kind::en_Keep);
  Pusher p(h.queue, Item(2));
  EXPECT_TRUE(p.Waits());
  h.queue.Close();
  ASSERT_TRUE(p.Returns());
  EXPECT_FALSE(p.result);
  std::sort(h.freed.begin(), h.freed.end());
  EXPECT_EQ(h.freed, (std::vector<UINT>{1, 2}));
  // Later items are freed at once.
  EXPECT_FALSE(h.queue.Push(Item(3), CChatHandOff::Kind::en_Keep));
  EXPECT_EQ(h.freed.back(), 3u);
  CChatHandOff::Item got;
  EXPECT_FALSE(h.queue.Take(&got));
}

TEST(ChatHandOff, WaitTimesOutIntoAnOverflowRatherThanForever) {
  HandOff h(Limits(1, 1 << 20, 30));
  h.queue.Push(Item(1), CChatHandOff::Kind::en_Keep);
  Pusher p(h.queue, Item(2));
  ASSERT_TRUE(p.Returns());
  EXPECT_TRUE(p.result);
  EXPECT_EQ(h.queue.GetCounters().overflows, 1u);
  EXPECT_EQ(h.queue.GetCounters().depth, 2u);
}

TEST(ChatHandOff, BeforeWaitingIsAllowedAFullQueueDoesNotHoldThePusher) {
  HandOff h(Limits(1, 1 << 20, 10000));
  h.queue.Open([] { return true; });  // a room starting again: no waiting yet
  h.queue.Push(Item(1), CChatHandOff::Kind::en_Keep);
  Pusher early(h.queue, Item(2));
  ASSERT_TRUE(early.Returns());
  EXPECT_EQ(h.queue.GetCounters().unwaited, 1u);
  h.queue.AllowWaiting();
  Pusher late(h.queue, Item(3));
  EXPECT_TRUE(late.Waits());
  h.queue.Close();
}

TEST(ChatHandOff, BytesBoundTheQueueButOneLargeItemPasses) {
  struct Case {
    size_t first, second;
    bool waits;
  } cases[] = {{60, 60, true}, {60, 40, false}, {500, 1, true}};
  for (const Case& c : cases) {
    HandOff h(Limits(100, 100, 10000));
    ASSERT_TRUE(h.queue.Push(Item(1, 0, c.first), CChatHandOff::Kind::en_Keep))
        << "an empty queue takes any item";
    Pusher p(h.queue, Item(2, 0, c.second));
    EXPECT_EQ(p.Waits(), c.waits) << c.first << "+" << c.second;
    h.queue.Close();
  }
}

TEST(ChatHandOff, CountsReplaceTheWaitingCount) {
  HandOff h(Limits(3, 1 << 20, 10000));
  h.queue.Push(Item(10, 1), CChatHandOff::Kind::en_Latest);
  h.queue.Push(Item(20), CChatHandOff::Kind::en_Keep);
  h.queue.Push(Item(10, 2), CChatHandOff::Kind::en_Latest);
  h.queue.Push(Item(10, 3), CChatHandOff::Kind::en_Latest);
  h.queue.Push(Item(11, 9), CChatHandOff::Kind::en_Latest);
  // Even a full queue takes a count that replaces one.
  h.queue.Push(Item(10, 4), CChatHandOff::Kind::en_Latest);
  CChatHandOff::Item got;
  std::vector<std::pair<UINT, WPARAM>> order;
  while (h.queue.Take(&got)) order.push_back({got.msg, got.wParam});
  EXPECT_EQ(order, (std::vector<std::pair<UINT, WPARAM>>{{10, 4}, {20, 0}, {11, 9}}));
  EXPECT_EQ(h.queue.GetCounters().coalesced, 3u);
  EXPECT_EQ(h.queue.GetCounters().waits, 0u);
}

TEST(LatestHandOff, KeepsTheNewestAndWakesOncePerTake) {
  CLatestHandOff<int> h(3);
  std::vector<bool> wakes;
  for (int i = 1; i <= 5; ++i) wakes.push_back(h.Push(std::unique_ptr<int>(new int(i))));
  EXPECT_EQ(wakes, (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(h.Dropped(), 2u);
  EXPECT_EQ(h.MaxDepth(), 3u);
  std::deque<std::unique_ptr<int>> got = h.TakeAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(*got.front(), 3);
  EXPECT_EQ(*got.back(), 5);
  EXPECT_TRUE(h.Push(std::unique_ptr<int>(new int(6)))) << "taken: the next push wakes again";
  h.Clear();
  EXPECT_EQ(h.Depth(), 0u);
  EXPECT_TRUE(h.Push(std::unique_ptr<int>(new int(7))));
}

}  // namespace
