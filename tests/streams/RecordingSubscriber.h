#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mev/platform/streams/Subscriber.h"

namespace mev::platform::streams {

/// A subscriber that records what it receives as words ("subscription", "value 3", "finished",
/// "failure <code>"). It asks for `initialDemand` on receiving its subscription and answers each
/// value with `demandPerValue`. `whileSubscribing`, when set, runs first when the subscription
/// arrives, before it is recorded and before demand is stated. The subscription is held weakly, as
/// the publisher keeps it while it can deliver, so no reference cycle outlives a test.
/// Safe to drive from several threads.
class RecordingSubscriber final : public Subscriber<int> {
 public:
  explicit RecordingSubscriber(Demand initialDemand = Demand::unlimited(),
                               Demand demandPerValue = Demand::none())
      : initialDemand_(initialDemand), demandPerValue_(demandPerValue) {}

  std::function<void()> whileSubscribing;

  void receive(std::shared_ptr<Subscription> subscription) override {
    if (whileSubscribing) whileSubscribing();
    record("subscription");
    {
      std::lock_guard lock(mutex_);
      subscription_ = subscription;
    }
    if (!initialDemand_.isNone()) subscription->request(initialDemand_);
  }
  Demand receive(int input) override {
    record("value " + std::to_string(input));
    return demandPerValue_;
  }
  void receive(Completion completion) override {
    record(completion.isFinished() ? "finished"
                                   : "failure " + std::to_string(completion.error()->code()));
  }

  std::shared_ptr<Subscription> subscription() {
    std::lock_guard lock(mutex_);
    return subscription_.lock();
  }
  /// Cancels the subscription, when the publisher still has it.
  void cancel() {
    if (auto held = subscription()) held->cancel();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  Demand initialDemand_;
  Demand demandPerValue_;
  std::mutex mutex_;
  std::weak_ptr<Subscription> subscription_;
  std::vector<std::string> events_;
};

}  // namespace mev::platform::streams
