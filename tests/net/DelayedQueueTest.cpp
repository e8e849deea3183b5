/*
 * Checks when a delayed queue runs its jobs on a thread pool and what becomes of them when the
 * queue is destroyed. Jobs report back through promises, and the waits on them are bounded to ten
 * seconds, so a lost job fails the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "mev/platform/net/DelayedQueue.h"

namespace mev::platform::net {
namespace {

using std::chrono::milliseconds;

TEST(DelayedQueueTest, JobsRunInTheOrderTheyFallDueNotTheOrderQueued) {
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last;
  auto pool = std::make_shared<exec::ThreadPool>(1);
  DelayedQueue queue(pool);
  const auto queuedAt = std::chrono::steady_clock::now();
  queue.after(milliseconds(60), [&] {
    std::lock_guard lock(mutex);
    order.push_back(3);
    // Set while the lock is held, so the test thread, which locks before reading the order, waits
    // until this job has let go.
    last.set_value();
  });
  queue.after(milliseconds(30), [&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
  });
  queue.after(milliseconds(0), [&] {
    std::lock_guard lock(mutex);
    order.push_back(1);
  });
  ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Just a lower bound: a busy machine may run jobs late, but none may run early.
  EXPECT_GE(std::chrono::steady_clock::now() - queuedAt, milliseconds(60));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DelayedQueueTest, DestructionDropsWhatIsNotDueAndJoins) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  auto pool = std::make_shared<exec::ThreadPool>(1);
  {
    DelayedQueue queue(pool);
    // The job takes over the sole owner of the value, so the weak pointer expires only once the
    // job itself is destroyed.
    queue.after(std::chrono::hours(1), [held = std::move(held)] { ++*held; });
  }  // returns at once, without waiting for the hour
  EXPECT_TRUE(watch.expired());
}

TEST(DelayedQueueTest, AJobMayDestroyItsOwnQueue) {
  // The test owns the pool and ends it on its own thread, once the queue has gone.
  auto pool = std::make_shared<exec::ThreadPool>(1);
  auto queue = std::make_shared<DelayedQueue>(pool);
  std::promise<void> ran;
  queue->after(milliseconds(0), [&queue, &ran] {
    // Runs the queue's destructor from inside its own job, so the destructor must not wait for
    // that job to end, and the job's captures must survive it for the next line.
    queue.reset();
    ran.set_value();
  });
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace mev::platform::net
