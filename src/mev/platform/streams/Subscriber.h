#pragma once

#include <memory>

#include "mev/platform/streams/Completion.h"
#include "mev/platform/streams/Demand.h"
#include "mev/platform/streams/Subscription.h"

namespace mev::platform::streams {

/// Receives a subscription, then values while it has demand, then at most one completion.
template <class Input>
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual void receive(std::shared_ptr<Subscription> subscription) = 0;
  /// Returns the additional demand.
  virtual Demand receive(Input input) = 0;
  virtual void receive(Completion completion) = 0;
};

}  // namespace mev::platform::streams
