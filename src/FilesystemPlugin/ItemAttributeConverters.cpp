#include "mev/FilesystemPlugin/ItemAttributeConverters.h"

#include <cmath>

namespace mev {

std::uint64_t wholeMilliseconds(double timestamp) {
  const double rounded = std::round(timestamp);  // halves away from zero
  // 2^64 is the first value out of range; NaN fails both comparisons.
  constexpr double limit = 18446744073709551616.0;
  if (!(rounded >= 0.0 && rounded < limit)) return 0;
  return static_cast<std::uint64_t>(rounded);
}

JsObject toJSResult(const MEVFILEItemAttributeModel& model, const platform::URL& with) {
  return JsObject{
      {"name", with.lastPathComponent()},
      {"type", model.type == MEVFILEItemType::directory ? "directory" : "file"},
      {"size", JsValue(model.size)},
      {"ctime", JsValue(wholeMilliseconds(model.creationDateTimestamp))},
      {"mtime", JsValue(wholeMilliseconds(model.modificationDateTimestamp))},
      {"uri", with.absoluteString()},
  };
}

}  // namespace mev
