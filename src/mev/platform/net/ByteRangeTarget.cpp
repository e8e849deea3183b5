/*
 * Fills a byte range of a file in order while another thread may lower its end. One mutex guards
 * position and end together, so each write and each split sees a matching pair.
 */
#include "mev/platform/net/ByteRangeTarget.h"

#include <algorithm>

namespace mev::platform::net {

std::int64_t ByteRangeTarget::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::int64_t ByteRangeTarget::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

bool ByteRangeTarget::isFilled() const {
  std::lock_guard lock(mutex_);
  return position_ >= end_;
}

// Written under the lock, so that a split never gives away a byte being written.
Result<std::size_t> ByteRangeTarget::write(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard lock(mutex_);
  const auto room = static_cast<std::size_t>(std::max<std::int64_t>(0, end_ - position_));
  const std::size_t taken = std::min(count, room);
  if (taken == 0) return taken;
  if (auto written = file_->writeAt(bytes, taken, position_); !written) {
    return fail(written.error());
  }
  // Moves only after the write succeeded, so a failed one leaves the position where it was.
  position_ += static_cast<std::int64_t>(taken);
  return taken;
}

std::optional<std::int64_t> ByteRangeTarget::split(std::int64_t least) {
  std::lock_guard lock(mutex_);
  const std::int64_t left = end_ - position_;
  // The floor of 1 keeps both halves non-empty. With 5 bytes left and least 0, 2 stay here and 3
  // are given up.
  if (left < 2 * std::max<std::int64_t>(least, 1)) return std::nullopt;
  end_ = position_ + left / 2;
  return end_;
}

}  // namespace mev::platform::net
