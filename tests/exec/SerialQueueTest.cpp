#include "mev/platform/exec/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace mev::platform::exec {
namespace {

using std::chrono::milliseconds;

constexpr auto bounded = std::chrono::seconds(10);

TEST(SerialQueueTest, JobsRunInOrderOneAtATimeOffTheCallersThread) {
  auto pool = std::make_shared<ThreadPool>(4);
  std::vector<int> order;
  std::promise<std::thread::id> ran;
  {
    SerialQueue queue(pool);
    for (int i = 0; i < 1000; ++i) {
      queue.async([&order, i] { order.push_back(i); });  // unsynchronized: jobs never overlap
    }
    queue.async([&] { ran.set_value(std::this_thread::get_id()); });
  }  // destruction runs what was queued

  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

TEST(SerialQueueTest, AJobMayDestroyItsOwnQueue) {
  auto pool = std::make_shared<ThreadPool>(1);
  auto queue = std::make_shared<SerialQueue>(pool);
  std::promise<void> later;
  queue->async([queue, &later]() mutable {
    queue->async([&later] { later.set_value(); });
    queue.reset();  // the last owner: returns at once, the queue finishes on the pool
  });
  queue.reset();

  EXPECT_EQ(later.get_future().wait_for(bounded), std::future_status::ready);
}

// Many queues on fewer threads: each stays serial and ordered, and no queue owns a thread.
TEST(SerialQueueTest, ManyQueuesShareAFewThreadsAndEachKeepsItsOrder) {
  auto pool = std::make_shared<ThreadPool>(2);
  constexpr int queues = 50;
  constexpr int jobs = 200;
  std::vector<std::vector<int>> seen(queues);
  std::vector<std::unique_ptr<SerialQueue>> all;
  std::vector<std::atomic<int>> inside(queues);
  std::atomic<bool> overlapped{false};
  for (int q = 0; q < queues; ++q) all.push_back(std::make_unique<SerialQueue>(pool));
  for (int i = 0; i < jobs; ++i) {
    for (int q = 0; q < queues; ++q) {
      all[q]->async([&, q, i] {
        if (inside[q].fetch_add(1) != 0) overlapped = true;
        seen[q].push_back(i);
        inside[q].fetch_sub(1);
      });
    }
  }
  all.clear();  // each stop runs what its queue holds

  EXPECT_FALSE(overlapped.load());
  for (int q = 0; q < queues; ++q) {
    SCOPED_TRACE(q);
    ASSERT_EQ(seen[q].size(), static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) ASSERT_EQ(seen[q][i], i);
  }
  EXPECT_LE(pool->threadCount(), 2);
}

// The one thread of the pool stops another queue of the same pool: the stopping thread runs that
// queue's jobs itself instead of waiting for a thread that will never come.
TEST(SerialQueueTest, StoppingAnotherQueueFromAJobOfTheSamePoolDoesNotDeadlock) {
  auto pool = std::make_shared<ThreadPool>(1);
  auto other = std::make_shared<SerialQueue>(pool);
  SerialQueue first(pool);
  std::promise<void> blocked;
  std::promise<void> release;
  first.async([&] {
    blocked.set_value();
    release.get_future().wait();
  });
  blocked.get_future().wait();  // the pool's only thread is busy: `other` cannot start
  bool otherRan = false;
  other->async([&] { otherRan = true; });
  std::promise<bool> stopped;
  first.async([&, other]() mutable {
    other->stop();
    stopped.set_value(otherRan);
  });
  release.set_value();

  auto done = stopped.get_future();
  ASSERT_EQ(done.wait_for(bounded), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST(SerialQueueTest, DelayedJobsJoinInTheOrderTheyFallDue) {
  auto pool = std::make_shared<ThreadPool>(3);
  SerialQueue queue(pool);
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last;
  const auto queuedAt = std::chrono::steady_clock::now();
  auto record = [&](int value) {
    std::lock_guard lock(mutex);
    order.push_back(value);
  };
  queue.after(milliseconds(60), [&] {
    record(4);
    last.set_value();
  });
  const auto due = std::chrono::milliseconds(30);
  queue.after(due, [&] { record(2); });
  queue.after(due, [&] { record(3); });  // due at the same time or later: after the one before
  // Queued first: a delayed job due at once falls due after it, not before.
  queue.async([&] { record(0); });
  queue.after(milliseconds(0), [&] { record(1); });

  ASSERT_EQ(last.get_future().wait_for(bounded), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - queuedAt, milliseconds(60));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SerialQueueTest, StopDropsDelayedJobsNotDueAndRunsTheQueuedOnes) {
  auto pool = std::make_shared<ThreadPool>(1);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool queuedRan = false;
  {
    SerialQueue queue(pool);
    queue.after(std::chrono::hours(1), [held = std::move(held)] { ++*held; });
    queue.async([&] { queuedRan = true; });
  }  // returns at once, without waiting for the hour

  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(queuedRan);
}

TEST(SerialQueueTest, JobsGivenAfterTheQueueStoppedAreDropped) {
  auto pool = std::make_shared<ThreadPool>(1);
  SerialQueue queue(pool);
  queue.stop();
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  queue.async([held] { ++*held; });
  queue.after(milliseconds(0), [held] { ++*held; });
  held.reset();

  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace mev::platform::exec
