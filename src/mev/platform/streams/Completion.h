#pragma once

#include <optional>

#include "mev/platform/foundation/Error.h"

namespace mev::platform::streams {

/// The one end of a stream: finished, or failed with an error.
class Completion {
 public:
  static Completion finished() { return Completion(std::nullopt); }
  static Completion failure(AnyError error) { return Completion(std::move(error)); }

  bool isFinished() const { return !error_.has_value(); }
  /// The error of a failure; null when finished.
  const AnyError* error() const { return error_ ? &*error_ : nullptr; }

 private:
  explicit Completion(std::optional<AnyError> error) : error_(std::move(error)) {}
  std::optional<AnyError> error_;
};

}  // namespace mev::platform::streams
