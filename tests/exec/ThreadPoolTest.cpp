#include "mev/platform/exec/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "mev/platform/exec/SerialQueue.h"

namespace mev::platform::exec {
namespace {

using std::chrono::milliseconds;

constexpr auto poolWaitBound = std::chrono::seconds(10);

/// Polls `done` until it holds or the bound passes.
template <class Condition>
bool eventuallyHolds(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + poolWaitBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs `count` jobs that each wait until all have started: the pool must give each a thread.
void runTogether(ThreadPool& pool, int count) {
  std::atomic<int> started{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < count; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    pool.post([&started, count, finished] {
      ++started;
      eventuallyHolds([&] { return started.load() == count; });
      finished->set_value();
    });
  }
  for (auto& each : done) ASSERT_EQ(each.wait_for(poolWaitBound), std::future_status::ready);
}

TEST(ThreadPoolTest, ThreadsOfAPoolWithAnIdleLimitEndOnceIdleAndStartAgainForNewWork) {
  auto pool = std::make_shared<ThreadPool>(4, milliseconds(20));
  runTogether(*pool, 4);
  EXPECT_EQ(pool->threadCount(), 4);

  EXPECT_TRUE(eventuallyHolds([&] { return pool->threadCount() == 0; })) << pool->threadCount();

  // The ended threads are joined as new ones start; work still runs, queues keep their order.
  runTogether(*pool, 3);
  std::vector<int> order;
  {
    SerialQueue queue(pool);
    for (int i = 0; i < 200; ++i) queue.async([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_LE(pool->threadCount(), 4);
}

TEST(ThreadPoolTest, ThreadsOfAPoolWithoutAnIdleLimitStayUntilItEnds) {
  ThreadPool pool(2);
  runTogether(pool, 2);
  std::promise<void> later;
  pool.postAt(ThreadPool::Clock::now() + milliseconds(50), [&later] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(poolWaitBound), std::future_status::ready);
  EXPECT_EQ(pool.threadCount(), 2);
  pool.shutdown();
  EXPECT_EQ(pool.threadCount(), 0);
}

// A job that ends its own pool: the call neither waits for the job's own thread nor lets it go
// on by itself; the owner's end joins it.
TEST(ThreadPoolTest, ShutdownFromItsOwnJobLeavesThatThreadForTheOwnerToJoin) {
  auto pool = std::make_shared<ThreadPool>(2);
  runTogether(*pool, 2);
  std::promise<void> ended;
  pool->post([&pool, &ended] {
    pool->shutdown();
    ended.set_value();
  });
  ASSERT_EQ(ended.get_future().wait_for(poolWaitBound), std::future_status::ready);
  // The other thread is joined already; the one that ran the job is kept until the owner ends it.
  EXPECT_EQ(pool->threadCount(), 1);
  bool ranInline = false;
  pool->post([&ranInline] { ranInline = true; });  // an ended pool runs a job at once
  EXPECT_TRUE(ranInline);
  pool->shutdown();
  EXPECT_EQ(pool->threadCount(), 0);
}

}  // namespace
}  // namespace mev::platform::exec
