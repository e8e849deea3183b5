#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mev/platform/streams/Publisher.h"

namespace mev::platform::streams {

/// A publisher that hands each value to the subscribers attached at that moment with demand, and
/// ends once. Nothing is buffered or replayed; a subscriber that attaches after the end receives
/// the end at once. Values and ends after the end are ignored.
/// Thread rules: `send` from one thread at a time (a transfer's serial queue); subscribing and
/// cancelling from any thread.
template <class Output>
class PassthroughSubject final : public Publisher<Output> {
  class Conduit;

 public:
  void receive(std::shared_ptr<Subscriber<Output>> subscriber) override {
    auto conduit = std::make_shared<Conduit>(subscriber);
    // The subscription is handed over before the conduit joins the list, so that an end sent
    // from another thread meanwhile cannot reach the subscriber ahead of its subscription.
    subscriber->receive(std::static_pointer_cast<Subscription>(conduit));
    std::optional<Completion> ended;
    {
      std::lock_guard lock(mutex_);
      if (completion_) {
        ended = completion_;
      } else {
        conduits_.push_back(conduit);
      }
    }
    if (ended) conduit->finish(*ended);
  }

  void send(const Output& value) {
    for (auto& conduit : snapshot()) conduit->offer(value);
  }

  void send(Completion completion) {
    std::vector<std::shared_ptr<Conduit>> conduits;
    {
      std::lock_guard lock(mutex_);
      if (completion_) return;
      completion_ = completion;
      std::swap(conduits, conduits_);
    }
    for (auto& conduit : conduits) conduit->finish(completion);
  }

 private:
  class Conduit final : public Subscription {
   public:
    explicit Conduit(std::shared_ptr<Subscriber<Output>> subscriber)
        : subscriber_(std::move(subscriber)) {}

    void request(Demand demand) override {
      std::lock_guard lock(mutex_);
      demand_ = demand_ + demand;
    }
    void cancel() override {
      std::lock_guard lock(mutex_);
      subscriber_.reset();
    }
    bool isCancelled() {
      std::lock_guard lock(mutex_);
      return !subscriber_;
    }
    void offer(const Output& value) {
      std::shared_ptr<Subscriber<Output>> subscriber;
      {
        std::lock_guard lock(mutex_);
        if (!subscriber_ || demand_.isNone()) return;
        demand_ = demand_ - 1;
        subscriber = subscriber_;
      }
      Demand more = subscriber->receive(value);
      std::lock_guard lock(mutex_);
      demand_ = demand_ + more;
    }
    void finish(const Completion& completion) {
      std::shared_ptr<Subscriber<Output>> subscriber;
      {
        std::lock_guard lock(mutex_);
        std::swap(subscriber, subscriber_);
      }
      if (subscriber) subscriber->receive(completion);
    }

   private:
    std::mutex mutex_;
    std::shared_ptr<Subscriber<Output>> subscriber_;
    Demand demand_ = Demand::none();
  };

  std::vector<std::shared_ptr<Conduit>> snapshot() {
    std::lock_guard lock(mutex_);
    if (completion_) return {};
    // Cancelled subscribers leave the list here, so a long-lived subject does not grow.
    std::erase_if(conduits_, [](const auto& c) { return c->isCancelled(); });
    return conduits_;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Conduit>> conduits_;
  std::optional<Completion> completion_;
};

}  // namespace mev::platform::streams
