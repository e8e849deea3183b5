#pragma once

#include <memory>

#include "mev/platform/streams/Subscriber.h"

namespace mev::platform::streams {

/// Something a subscriber can attach to. Failures are always `AnyError`.
template <class Output>
class Publisher {
 public:
  virtual ~Publisher() = default;
  /// Attaches the subscriber: the publisher hands it a subscription (`Subscriber::receive`).
  virtual void receive(std::shared_ptr<Subscriber<Output>> subscriber) = 0;
};

}  // namespace mev::platform::streams
