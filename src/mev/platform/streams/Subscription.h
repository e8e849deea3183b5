#pragma once

#include "mev/platform/streams/Demand.h"

namespace mev::platform::streams {

/// The link between a publisher and one subscriber. The subscriber states demand through it and
/// can cancel it; after cancel it receives nothing more.
class Subscription {
 public:
  virtual ~Subscription() = default;
  virtual void request(Demand demand) = 0;
  virtual void cancel() = 0;
};

}  // namespace mev::platform::streams
