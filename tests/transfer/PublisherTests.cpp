/*
 * Drives the publisher by hand and records what its subscribers see. Values flow from the send
 * methods through the subscription to a probe, limited by the demand that probe has asked for. The
 * first success or failure ends the stream, and what is sent afterwards has no effect. A
 * subscriber that attaches after the end receives the end alone, never earlier values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/streams/Sink.h"

namespace mev {
namespace {

using platform::streams::Completion;
using platform::streams::Demand;
using platform::streams::Subscriber;
using platform::streams::Subscription;
using R = MEVFLTRTransferResult;

/// Records what it receives; asks for `initialDemand` values when subscribed.
class Probe final : public Subscriber<R> {
 public:
  explicit Probe(Demand initialDemand = Demand::unlimited()) : initialDemand_(initialDemand) {}
  // Stores the subscription before asking for values, because a request may deliver at once. If
  // the end arrived during that call and the store came later, the reset done on completion would
  // be undone.
  void receive(std::shared_ptr<Subscription> subscription) override {
    subscription_ = subscription;
    subscription->request(initialDemand_);
  }
  // Adds no further demand, so the initial demand is the total: a probe that starts with max(1)
  // gets one value however many are sent.
  Demand receive(R value) override {
    values.push_back(value);
    return Demand::none();
  }
  // Lets go of the subscription once the stream has ended. cancel() dereferences it, so it may be
  // called only between subscribing and the end.
  void receive(Completion completion) override {
    ends.push_back(completion);
    subscription_.reset();
  }
  void cancel() { subscription_->cancel(); }

  std::vector<R> values;
  std::vector<Completion> ends;

 private:
  Demand initialDemand_;
  std::shared_ptr<Subscription> subscription_;
};

TEST(MEVFLTRPublisherTest, ProgressThenCompleteThenFinished) {
  MEVFLTRPublisher publisher;
  publisher.sendProgress(1, 10);  // nobody attached: dropped, not replayed
  auto probe = std::make_shared<Probe>();
  publisher.receive(probe);
  publisher.sendProgress(4, -1);
  publisher.sendSuccess(10, 200, std::nullopt, {{"A", "1"}});
  // The stream has already ended with sendSuccess, so neither this progress nor the failure below
  // may show up: two values and one end remain.
  publisher.sendProgress(11, 10);
  publisher.sendFailure(MEVFLTRException::transferError());

  ASSERT_EQ(probe->values.size(), 2u);
  EXPECT_EQ(probe->values[0], R::ongoing({4, -1, true}));
  EXPECT_EQ(probe->values[1], R::complete({10, 200, std::nullopt, {{"A", "1"}}}));
  ASSERT_EQ(probe->ends.size(), 1u);
  EXPECT_TRUE(probe->ends[0].isFinished());
}

TEST(MEVFLTRPublisherTest, FailureIsMappedAndEndsOnce) {
  MEVFLTRPublisher publisher;
  auto probe = std::make_shared<Probe>();
  publisher.receive(probe);
  // Sends a plain platform error. The subscriber must receive it already mapped, here as
  // FileDoesNotExist, so the checks below unwrap the completion's error step by step.
  publisher.sendFailure(
      platform::Error::file(platform::FileErrorCode::noSuchFile, "The file 'a' doesn't exist."));
  publisher.sendSuccess(1, 200, std::nullopt, {});

  EXPECT_TRUE(probe->values.empty());
  ASSERT_EQ(probe->ends.size(), 1u);
  const auto* error = probe->ends[0].error();
  ASSERT_NE(error, nullptr);
  const auto* exception = error->as<MEVFLTRException>();
  ASSERT_NE(exception, nullptr);
  EXPECT_NE(exception->payload<MEVFLTRException::FileDoesNotExist>(), nullptr);
}

TEST(MEVFLTRPublisherTest, LateSubscriberGetsOnlyTheEnd) {
  MEVFLTRPublisher publisher;
  publisher.sendProgress(1, 2);
  publisher.sendFailure(MEVFLTRException::httpError(404));
  auto late = std::make_shared<Probe>();
  publisher.receive(late);
  EXPECT_TRUE(late->values.empty());
  ASSERT_EQ(late->ends.size(), 1u);
  EXPECT_TRUE(*late->ends[0].error() == platform::AnyError(MEVFLTRException::httpError(404)));
}

TEST(MEVFLTRPublisherTest, DemandAndCancelArePerSubscriber) {
  MEVFLTRPublisher publisher;
  auto noDemand = std::make_shared<Probe>(Demand::none());
  auto oneValue = std::make_shared<Probe>(Demand::max(1));
  auto cancelled = std::make_shared<Probe>();
  auto steady = std::make_shared<Probe>();
  // All four share one publisher, yet each keeps its own count. With two progress values and one
  // result sent, steady gets 3, oneValue 1 and noDemand 0, while cancelled gets just the value
  // sent before its cancel().
  for (auto& probe : {noDemand, oneValue, cancelled, steady}) publisher.receive(probe);

  publisher.sendProgress(1, 3);
  cancelled->cancel();
  publisher.sendProgress(2, 3);
  publisher.sendSuccess(3, 200, std::nullopt, {});

  EXPECT_TRUE(noDemand->values.empty());
  EXPECT_EQ(oneValue->values.size(), 1u);
  EXPECT_EQ(cancelled->values.size(), 1u);
  EXPECT_TRUE(cancelled->ends.empty());
  EXPECT_EQ(steady->values.size(), 3u);
  // Completion needs no demand, so even noDemand, which never receives a value, is told of the
  // end. Only the cancelled probe hears nothing.
  for (auto& probe : {noDemand, oneValue, steady}) EXPECT_EQ(probe->ends.size(), 1u);
}

TEST(MEVFLTRPublisherTest, WorksWithSink) {
  MEVFLTRPublisher publisher;
  std::vector<R> values;
  int ends = 0;
  auto keep = platform::streams::sink<R>(
      publisher, [&](Completion) { ++ends; }, [&](R value) { values.push_back(value); });
  publisher.sendProgress(1, 1);
  publisher.sendSuccess(1, 201, "ok", {});
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace mev
