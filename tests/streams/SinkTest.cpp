/*
 * Checks the sink that turns a publisher's events into two callbacks and returns a handle that
 * cancels on destruction. A hand-driven publisher records what the sink asks of its subscription
 * and lets the tests push events into it directly, even after an end or a cancel, when the sink
 * must ignore them. Weak pointers to captured objects show when the callbacks and the subscription
 * are released.
 */
#include "mev/platform/streams/Sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mev/platform/streams/PassthroughSubject.h"

namespace mev::platform::streams {
namespace {

using ::testing::ElementsAre;

/// A publisher that hands each subscriber a subscription recording requests and cancels, and lets
/// the test push values and ends straight to the last subscriber.
class ManualPublisher final : public Publisher<int> {
 public:
  class Handle final : public Subscription {
   public:
    void request(Demand demand) override { requests.push_back(demand); }
    void cancel() override { ++cancels; }
    std::vector<Demand> requests;
    int cancels = 0;
  };

  // The subscription is stored before it is handed over, so the tests can still read its requests
  // and cancels after the sink has let go of it.
  void receive(std::shared_ptr<Subscriber<int>> subscriber) override {
    subscriber_ = subscriber;
    auto handle = std::make_shared<Handle>();
    handles.push_back(handle);
    subscriber->receive(handle);
  }

  std::shared_ptr<Subscriber<int>> subscriber() const { return subscriber_.lock(); }
  std::vector<std::shared_ptr<Handle>> handles;

 private:
  // Held weakly so that the publisher does not keep the sink alive; otherwise dropping the handle
  // would not show whether the handle was the owner.
  std::weak_ptr<Subscriber<int>> subscriber_;
};

/// Something a callback captures, to see when the sink lets go of it.
struct Captured {};

// The callbacks capture this object by pointer, so it has to outlive the sink. The tests declare
// it before the handle, which is then destroyed first.
struct Recorder {
  std::vector<std::string> events;
  std::function<void(Completion)> onCompletion() {
    return [this](Completion c) { events.push_back(c.isFinished() ? "finished" : "failure"); };
  }
  std::function<void(int)> onValue() {
    return [this](int v) { events.push_back("value " + std::to_string(v)); };
  }
};

TEST(SinkTest, AsksForUnlimitedDemandAndDeliversInOrder) {
  ManualPublisher publisher;
  Recorder recorder;
  AnyCancellable handle = sink<int>(publisher, recorder.onCompletion(), recorder.onValue());
  ASSERT_EQ(publisher.handles.size(), 1u);
  EXPECT_THAT(publisher.handles[0]->requests, ElementsAre(Demand::unlimited()));
  auto subscriber = publisher.subscriber();
  // Unlimited demand was already stated on subscribing, so there is nothing to add per value.
  EXPECT_EQ(subscriber->receive(1), Demand::none());
  subscriber->receive(2);
  subscriber->receive(Completion::finished());
  subscriber->receive(3);
  subscriber->receive(Completion::finished());
  EXPECT_THAT(recorder.events, ElementsAre("value 1", "value 2", "finished"));
}

TEST(SinkTest, ReleasesCallbacksAndSubscriptionAfterTheEnd) {
  ManualPublisher publisher;
  auto captured = std::make_shared<Captured>();
  std::weak_ptr<Captured> watch = captured;
  bool ended = false;
  AnyCancellable handle = sink<int>(
      publisher, [captured, &ended](Completion) { ended = true; }, [captured](int) {});
  captured.reset();
  std::weak_ptr<ManualPublisher::Handle> subscription = publisher.handles[0];
  // Drops the publisher's strong reference, leaving the sink as the only holder of the
  // subscription. From here on its expiry tells when the sink releases it.
  publisher.handles.clear();
  EXPECT_FALSE(watch.expired());
  EXPECT_FALSE(subscription.expired());

  publisher.subscriber()->receive(Completion::finished());
  EXPECT_TRUE(ended);
  EXPECT_TRUE(watch.expired());         // both callbacks dropped while the handle lives on
  EXPECT_TRUE(subscription.expired());  // and the subscription with them
}

TEST(SinkTest, CancelStopsDeliveryCancelsOnceAndReleasesCaptures) {
  ManualPublisher publisher;
  auto captured = std::make_shared<Captured>();
  std::weak_ptr<Captured> watch = captured;
  Recorder recorder;
  AnyCancellable handle = sink<int>(
      publisher, [captured, &recorder](Completion c) { recorder.onCompletion()(std::move(c)); },
      [captured, &recorder](int v) { recorder.onValue()(v); });
  captured.reset();
  // This strong pointer keeps the sink alive past the cancel, so the later value and end do reach
  // it and must be discarded by the sink itself.
  auto subscriber = publisher.subscriber();
  subscriber->receive(1);
  handle.cancel();
  handle.cancel();
  subscriber->receive(2);
  subscriber->receive(Completion::finished());
  EXPECT_THAT(recorder.events, ElementsAre("value 1"));
  EXPECT_EQ(publisher.handles[0]->cancels, 1);
  EXPECT_TRUE(watch.expired());
}

TEST(SinkTest, DroppingTheHandleCancels) {
  ManualPublisher publisher;
  Recorder recorder;
  { AnyCancellable handle = sink<int>(publisher, recorder.onCompletion(), recorder.onValue()); }
  EXPECT_EQ(publisher.handles[0]->cancels, 1);
  EXPECT_EQ(publisher.subscriber(), nullptr);  // the handle was the sink's only owner
}

TEST(SinkTest, ASecondSubscriptionIsCancelled) {
  ManualPublisher publisher;
  Recorder recorder;
  // The sink is built directly because the same subscriber has to be given to the publisher twice.
  // The first subscription must stay in use, and the second must be cancelled without any demand
  // being stated on it.
  auto subscriber = std::make_shared<Sink<int>>(recorder.onCompletion(), recorder.onValue());
  publisher.receive(subscriber);
  publisher.receive(subscriber);
  EXPECT_EQ(publisher.handles[0]->cancels, 0);
  EXPECT_EQ(publisher.handles[1]->cancels, 1);
  EXPECT_TRUE(publisher.handles[1]->requests.empty());
}

// A stream that ends inside `request` (as the chunked read does) delivers everything before the
// subscribe call returns; a callback may cancel its own sink from inside itself.
TEST(SinkTest, SynchronousPublisherAndCancelFromInsideACallback) {
  PassthroughSubject<int> subject;
  // The subject has already ended, so the sink receives its end inside the subscribe call, before
  // the handle exists.
  subject.send(Completion::finished());
  Recorder recorder;
  AnyCancellable late = sink<int>(subject, recorder.onCompletion(), recorder.onValue());
  EXPECT_THAT(recorder.events, ElementsAre("finished"));

  PassthroughSubject<int> live;
  std::vector<int> seen;
  // Declared ahead of the sink so that the callback can capture it by reference. It is assigned
  // before the first send, so the cancel inside the callback reaches the running sink.
  AnyCancellable handle;
  handle = sink<int>(
      live, [](Completion) {},
      [&](int v) {
        seen.push_back(v);
        handle.cancel();
      });
  live.send(1);
  live.send(2);
  EXPECT_THAT(seen, ElementsAre(1));
}

}  // namespace
}  // namespace mev::platform::streams
