// One thread sends (as a transfer's serial queue does) while others subscribe and cancel. Run
// under ThreadSanitizer to check the locking; the assertions check the contract under races.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "RecordingSubscriber.h"
#include "mev/platform/streams/PassthroughSubject.h"
#include "mev/platform/streams/Sink.h"

namespace mev::platform::streams {
namespace {

constexpr int valueCount = 2000;
constexpr int subscriberThreads = 4;
constexpr int subscribersPerThread = 50;

/// The events of one subscriber: its subscription first, increasing values, and (unless it
/// cancelled) exactly one end, last.
void expectWellFormed(const std::vector<std::string>& events, bool cancelled) {
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "subscription");
  // Starts below the first value sent, which is 0. Only an increase is required, not a step of
  // one, because a subscriber that joins midway misses the earlier values.
  int last = -1;
  int ends = 0;
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (events[i] == "finished") {
      ++ends;
      EXPECT_EQ(i, events.size() - 1) << "the end must come last";
      continue;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The prefix is six characters long, so the number begins at index 6.
    ASSERT_EQ(events[i].rfind("value ", 0), 0u) << events[i];
    int value = std::stoi(events[i].substr(6));
    EXPECT_GT(value, last);
    last = value;
  }
  // A cancelled subscriber may have received the end before its cancel took effect, so for it both
  // zero and one are valid.
  EXPECT_LE(ends, 1);
  if (!cancelled) {
    EXPECT_EQ(ends, 1);
  }
}

TEST(StreamsThreadingTest, SubscribeAndCancelWhileSending) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PassthroughSubject<int> subject;
    // Counts the sender and the four subscriber threads, so all five leave the latch together and
    // the subscribing overlaps with the sending.
    std::latch start(subscriberThreads + 1);
    struct Entry {
      std::shared_ptr<RecordingSubscriber> subscriber;
      bool cancelled;
    };
    // Sized up front and never resized, and each thread appends only to its own element, so no
    // lock is needed. The main thread reads it after the inner scope has joined the threads.
    std::vector<std::vector<Entry>> entries(subscriberThreads);
    {
      std::vector<std::jthread> threads;
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int v = 0; v < valueCount; ++v) subject.send(v);
        subject.send(Completion::finished());
      });
      for (int t = 0; t < subscriberThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          for (int k = 0; k < subscribersPerThread; ++k) {
            auto subscriber = std::make_shared<RecordingSubscriber>();
            subject.receive(subscriber);
            // Cancels k = 0, 3, ... 48, which is 17 of the 50. The others must see an end even if
            // they subscribe after it was sent.
            bool cancel = k % 3 == 0;
            if (cancel) subscriber->cancel();
            entries[t].push_back({subscriber, cancel});
          }
        });
      }
    }
    for (auto& perThread : entries) {
      for (auto& entry : perThread) {
        expectWellFormed(entry.subscriber->events(), entry.cancelled);
      }
    }
  }
}

TEST(StreamsThreadingTest, SinksReleaseTheirCapturesWhateverTheOrder) {
  PassthroughSubject<int> subject;
  std::latch start(subscriberThreads + 1);
  std::vector<std::vector<std::weak_ptr<int>>> watches(subscriberThreads);
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int v = 0; v < valueCount; ++v) subject.send(v);
      subject.send(Completion::finished());
    });
    for (int t = 0; t < subscriberThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        std::vector<AnyCancellable> handles;
        for (int k = 0; k < subscribersPerThread; ++k) {
          // The two callbacks hold the only lasting copies, as this local one goes at the end of
          // the iteration.
          auto captured = std::make_shared<int>(k);
          watches[t].push_back(captured);
          handles.push_back(sink<int>(
              subject, [captured](Completion) {}, [captured](int v) { EXPECT_GE(v, 0); }));
          if (k % 2 == 0) handles.back().cancel();
        }
        // The other half are dropped here: cancelled if the end has not reached them yet.
      });
    }
  }
  // The subject is still alive here, so a pointer that has not expired would mean that it or a
  // sink kept its callbacks.
  for (auto& perThread : watches) {
    for (auto& watch : perThread) EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace mev::platform::streams
