/*
 * Checks that a cancellable handle runs its stored action once at most, whether through an
 * explicit cancel, destruction, a move or racing threads. The tests count runs in captured locals,
 * so a repeated or missed run shows as a wrong number.
 */
#include "mev/platform/streams/AnyCancellable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mev::platform::streams {
namespace {

TEST(AnyCancellableTest, RunsItsActionOnceWhenCancelledOrDestroyed) {
  int runs = 0;
  {
    AnyCancellable handle([&] { ++runs; });
    handle.cancel();
    handle.cancel();
  }
  EXPECT_EQ(runs, 1);
  {
    AnyCancellable handle([&] { ++runs; });
  }
  EXPECT_EQ(runs, 2);
}

TEST(AnyCancellableTest, MovingTransfersTheActionAndAssignmentCancelsTheOldOne) {
  int first = 0, second = 0;
  AnyCancellable a([&] { ++first; });
  AnyCancellable b(std::move(a));
  a.cancel();
  EXPECT_EQ(first, 0);
  // The assigned handle replaces the action b took over from a, so first reaches 1 here while
  // second waits for its own handle to go.
  b = AnyCancellable([&] { ++second; });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  std::vector<AnyCancellable> handles;
  handles.push_back(std::move(b));
  handles.emplace_back([] {});  // growing the vector moves, never cancels
  EXPECT_EQ(second, 0);
  handles.clear();
  EXPECT_EQ(second, 1);
}

TEST(AnyCancellableTest, ConcurrentCancelsRunTheActionOnce) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs = 0;
    AnyCancellable handle([&] { ++runs; });
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { handle.cancel(); });
    // Destroying a jthread joins it, so all four cancels have returned before the count is read.
    threads.clear();
    ASSERT_EQ(runs, 1);
  }
}

}  // namespace
}  // namespace mev::platform::streams
