/*
 * Drives a subject that forwards values straight to its current subscribers, and compares what
 * each one saw as a list of words. The tests attach recording subscribers through receive, push
 * values and an end through send, then check the lists. Together they fix the contract: a value
 * needs outstanding demand, the end needs none, only the end reaches late subscribers, and a
 * subscriber is let go once it has ended or cancelled.
 */
#include "mev/platform/streams/PassthroughSubject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "RecordingSubscriber.h"

namespace mev::platform::streams {
namespace {

using ::testing::ElementsAre;
using Events = std::vector<std::string>;

AnyError someError(std::int64_t code) {
  return Error("TestDomain", code, "test failure");
}

TEST(PassthroughSubjectTest, ValuesGoOnlyToSubscribersWithDemand) {
  struct Case {
    const char* name;
    Demand initial;
    Demand perValue;
    Events expected;
  };
  // Each delivered value uses up one unit of demand, and what the subscriber returns is added
  // back. With two and nothing returned, value 3 finds no demand left and is dropped. With one and
  // one more per value, value 1 takes the count to 0, the answer restores it to 1, and all three
  // arrive.
  const Case cases[] = {
      {"unlimited",
       Demand::unlimited(),
       Demand::none(),
       {"subscription", "value 1", "value 2", "value 3", "finished"}},
      {"none drops every value", Demand::none(), Demand::none(), {"subscription", "finished"}},
      {"two is counted down",
       Demand::max(2),
       Demand::none(),
       {"subscription", "value 1", "value 2", "finished"}},
      {"one plus one more per value",
       Demand::max(1),
       Demand::max(1),
       {"subscription", "value 1", "value 2", "value 3", "finished"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassthroughSubject<int> subject;
    auto subscriber = std::make_shared<RecordingSubscriber>(c.initial, c.perValue);
    subject.receive(subscriber);
    for (int v = 1; v <= 3; ++v) subject.send(v);
    subject.send(Completion::finished());
    EXPECT_EQ(subscriber->events(), c.expected);
  }
}

TEST(PassthroughSubjectTest, DemandStatedLaterAppliesToLaterValuesOnly) {
  PassthroughSubject<int> subject;
  auto subscriber = std::make_shared<RecordingSubscriber>(Demand::none());
  subject.receive(subscriber);
  subject.send(1);
  // Value 1 was dropped at zero demand and is not brought back by this request. The single unit
  // pays for value 2, so value 3 is dropped as well.
  subscriber->subscription()->request(Demand::max(1));
  subject.send(2);
  subject.send(3);
  EXPECT_THAT(subscriber->events(), ElementsAre("subscription", "value 2"));
}

TEST(PassthroughSubjectTest, NothingIsBufferedOrReplayed) {
  PassthroughSubject<int> subject;
  subject.send(1);
  auto first = std::make_shared<RecordingSubscriber>();
  subject.receive(first);
  subject.send(2);
  auto second = std::make_shared<RecordingSubscriber>();
  subject.receive(second);
  subject.send(3);
  EXPECT_THAT(first->events(), ElementsAre("subscription", "value 2", "value 3"));
  EXPECT_THAT(second->events(), ElementsAre("subscription", "value 3"));
}

TEST(PassthroughSubjectTest, EndComesOnceAndLateSubscribersGetOnlyIt) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failure" : "finished");
    std::string end = failing ? "failure 7" : "finished";
    PassthroughSubject<int> subject;
    auto early = std::make_shared<RecordingSubscriber>();
    subject.receive(early);
    subject.send(1);
    subject.send(failing ? Completion::failure(someError(7)) : Completion::finished());
    // The first end is final: the value and both later ends must be ignored. The late subscriber
    // below also shows that failure 9 did not replace the end the subject remembers.
    subject.send(2);
    subject.send(Completion::failure(someError(9)));
    subject.send(Completion::finished());
    EXPECT_THAT(early->events(), ElementsAre("subscription", "value 1", end));

    auto late = std::make_shared<RecordingSubscriber>();
    subject.receive(late);
    subject.send(3);
    EXPECT_THAT(late->events(), ElementsAre("subscription", end));
  }
}

TEST(PassthroughSubjectTest, CancelStopsDeliveryToThatSubscriberOnly) {
  PassthroughSubject<int> subject;
  auto cancelled = std::make_shared<RecordingSubscriber>();
  auto other = std::make_shared<RecordingSubscriber>();
  subject.receive(cancelled);
  subject.receive(other);
  subject.send(1);
  cancelled->cancel();
  subject.send(2);
  subject.send(Completion::finished());
  EXPECT_THAT(cancelled->events(), ElementsAre("subscription", "value 1"));
  EXPECT_THAT(other->events(), ElementsAre("subscription", "value 1", "value 2", "finished"));
}

// The end sent from another thread while a subscriber is still taking its subscription must not
// overtake the subscription (a transfer can end while the plug-in subscribes).
TEST(PassthroughSubjectTest, AnEndSentWhileSubscribingComesAfterTheSubscription) {
  PassthroughSubject<int> subject;
  auto subscriber = std::make_shared<RecordingSubscriber>();
  subscriber->whileSubscribing = [&] {
    // The thread is joined when this lambda returns, so the send completes before the subscriber
    // has recorded its subscription. The subject therefore has to hold the end back without
    // blocking: a send that waited for the subscribe call to finish would deadlock here.
    std::jthread queue([&] { subject.send(Completion::finished()); });
  };
  subject.receive(subscriber);
  EXPECT_THAT(subscriber->events(), ElementsAre("subscription", "finished"));
}

// The subject must not keep a subscriber once it has ended or been cancelled, or a finished
// transfer would hold its handlers (and all they captured) for the subject's lifetime.
TEST(PassthroughSubjectTest, ReleasesSubscribersAfterEndOrCancel) {
  PassthroughSubject<int> subject;
  auto cancelled = std::make_shared<RecordingSubscriber>();
  subject.receive(cancelled);
  // A weak pointer observes without owning, so once the local shared pointer is reset it expires
  // only if the subject has dropped its reference too.
  std::weak_ptr<RecordingSubscriber> watchCancelled = cancelled;
  cancelled->cancel();
  cancelled.reset();
  EXPECT_TRUE(watchCancelled.expired());

  auto finished = std::make_shared<RecordingSubscriber>();
  subject.receive(finished);
  std::weak_ptr<RecordingSubscriber> watchFinished = finished;
  subject.send(Completion::finished());
  finished.reset();
  EXPECT_TRUE(watchFinished.expired());
}

}  // namespace
}  // namespace mev::platform::streams
