/*
 * Checks that a serial queue runs its jobs in the order queued, one at a time, off the caller's
 * thread. Leaving the queue's scope must run what is still waiting, so the results can be read
 * right after it.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "mev/net/SerialQueue.h"

namespace mev::platform::net {
namespace {

TEST(SerialQueueTest, JobsRunInOrderOneAtATimeOffTheCallersThread) {
  std::vector<int> order;
  std::promise<std::thread::id> ran;
  {
    SerialQueue queue;
    for (int i = 0; i < 100; ++i) {
      queue.async([&order, i] { order.push_back(i); });  // unsynchronized: jobs never overlap
    }
    queue.async([&] { ran.set_value(std::this_thread::get_id()); });
  }  // destruction runs what was queued

  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

TEST(SerialQueueTest, AJobMayDestroyItsOwnQueue) {
  auto queue = std::make_shared<SerialQueue>();
  std::promise<void> later;
  queue->async([queue, &later]() mutable {
    // Queued from within the running job, so it is still waiting when that job drops its
    // reference.
    queue->async([&later] { later.set_value(); });
    queue.reset();
  });
  queue.reset();  // the queued job now holds the last owner

  EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace mev::platform::net
