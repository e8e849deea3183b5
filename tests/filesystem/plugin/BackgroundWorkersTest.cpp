// The plug-in's disk work: each handle's strand keeps its calls in order while strands share the
// workers, and the workers' end runs what is queued (jobs queued by jobs included) before it joins.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "mev/FilesystemPlugin/BackgroundWorkers.h"

namespace mev::testing {
namespace {

TEST(BackgroundWorkers, EachStrandKeepsItsOrderAndTheEndRunsEverythingQueued) {
  constexpr int strands = 8;
  constexpr int callsPerStrand = 300;
  std::array<std::vector<int>, strands> order;
  std::atomic<bool> overlapped{false};
  std::atomic<int> followUps{0};
  {
    BackgroundWorkers workers(4);
    std::vector<std::shared_ptr<platform::exec::SerialQueue>> queues;
    for (int s = 0; s < strands; ++s) queues.push_back(workers.makeStrand());
    std::array<std::atomic<int>, strands> inside{};
    for (int call = 0; call < callsPerStrand; ++call) {
      for (int s = 0; s < strands; ++s) {
        queues[s]->async([&, s, call] {
          if (inside[s].fetch_add(1) != 0) overlapped = true;
          order[s].push_back(call);  // unsynchronised: a strand's jobs never overlap
          inside[s].fetch_sub(1);
        });
      }
    }
    // A job queued by a job while the workers end still runs.
    queues[0]->async([&workers, &followUps] { workers.post([&followUps] { ++followUps; }); });
  }  // queues first, then the workers

  EXPECT_FALSE(overlapped);
  EXPECT_EQ(followUps.load(), 1);
  for (int s = 0; s < strands; ++s) {
    ASSERT_EQ(order[s].size(), static_cast<std::size_t>(callsPerStrand)) << "strand " << s;
    for (int call = 0; call < callsPerStrand; ++call) EXPECT_EQ(order[s][call], call);
  }
}

TEST(BackgroundWorkers, AStrandMayBeDroppedByItsOwnLastJob) {
  std::atomic<bool> ran{false};
  {
    BackgroundWorkers workers(1);
    auto strand = workers.makeStrand();
    // As a handle's last call holds the handle, and so its strand, the queue's last owner is
    // its own job: its end neither waits for itself nor leaves a thread behind.
    strand->async([strand, &ran]() mutable {
      strand.reset();
      ran = true;
    });
    strand.reset();
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace mev::testing
