#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "mev/platform/streams/AnyCancellable.h"
#include "mev/platform/streams/Publisher.h"

namespace mev::platform::streams {

/// A subscriber of unlimited demand made of two callbacks. After its completion (or a cancel) it
/// drops both callbacks and its subscription, so whatever they captured is released.
/// Thread rules: values and the completion may arrive on any thread, one at a time. `cancel` may
/// be called from any thread, also from inside a callback. It does not wait for other threads: a
/// value or completion being delivered on another thread at that moment may still reach its
/// callback; later ones do not.
template <class Input>
class Sink final : public Subscriber<Input> {
 public:
  Sink(std::function<void(Completion)> receiveCompletion, std::function<void(Input)> receiveValue)
      : receiveCompletion_(std::move(receiveCompletion)), receiveValue_(std::move(receiveValue)) {}

  void receive(std::shared_ptr<Subscription> subscription) override {
    {
      std::lock_guard lock(mutex_);
      if (done_ || subscription_) {
        subscription->cancel();
        return;
      }
      subscription_ = subscription;
    }
    subscription->request(Demand::unlimited());
  }

  Demand receive(Input input) override {
    std::function<void(Input)> onValue;
    {
      std::lock_guard lock(mutex_);
      if (done_) return Demand::none();
      onValue = receiveValue_;
    }
    if (onValue) onValue(std::move(input));
    return Demand::none();
  }

  void receive(Completion completion) override {
    std::function<void(Completion)> onCompletion;
    std::shared_ptr<Subscription> subscription;
    std::function<void(Input)> onValue;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      std::swap(onCompletion, receiveCompletion_);
      std::swap(onValue, receiveValue_);
      std::swap(subscription, subscription_);
    }
    if (onCompletion) onCompletion(std::move(completion));
  }

  /// Cancels the subscription and drops the callbacks; nothing more is delivered.
  void cancel() {
    std::shared_ptr<Subscription> subscription;
    std::function<void(Completion)> onCompletion;
    std::function<void(Input)> onValue;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      std::swap(subscription, subscription_);
      std::swap(onCompletion, receiveCompletion_);
      std::swap(onValue, receiveValue_);
    }
    if (subscription) subscription->cancel();
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::shared_ptr<Subscription> subscription_;
  std::function<void(Completion)> receiveCompletion_;
  std::function<void(Input)> receiveValue_;
};

/// Subscribes to `publisher` with unlimited demand. The handle keeps the subscription alive and
/// cancels it when dropped.
template <class Output>
AnyCancellable sink(Publisher<Output>& publisher, std::function<void(Completion)> receiveCompletion,
                    std::function<void(Output)> receiveValue) {
  auto subscriber =
      std::make_shared<Sink<Output>>(std::move(receiveCompletion), std::move(receiveValue));
  publisher.receive(subscriber);
  return AnyCancellable([subscriber] { subscriber->cancel(); });
}

}  // namespace mev::platform::streams
