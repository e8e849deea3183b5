/*
 * Converts between the number forms a value can hold, giving an absent result where the target
 * type cannot represent the number.
 */
#include "mev/BridgeContract/JsValue.h"

#include <cmath>
#include <limits>

namespace mev {

JsValue::JsValue(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    value_ = static_cast<std::int64_t>(u);
  } else {
    value_ = static_cast<double>(u);
  }
}

std::optional<double> JsValue::asDouble() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&value_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> JsValue::asInteger() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  if (auto* d = std::get_if<double>(&value_)) {
    // 2^63 itself is out of range, so compare against it exclusively.
    constexpr double limit = 9223372036854775808.0;
    // The range is tested before the cast, which is undefined for a double outside it. -2^63 is
    // exact and accepted; 4.0 gives 4, while 4.5, NaN and infinities give absent.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -limit && *d < limit) {
      return static_cast<std::int64_t>(*d);
    }
  }
  return std::nullopt;
}

}  // namespace mev
