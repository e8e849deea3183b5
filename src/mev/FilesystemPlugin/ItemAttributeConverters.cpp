/*
 * Turns a file's attributes and URL into the item object given to the web application. One routine
 * fills the values in key order, and both the single object and the listing go through it, so the
 * two agree field by field. The listing holds a reference to the caller's vector and fills an
 * item's values only when that item is asked for.
 */
#include "mev/FilesystemPlugin/ItemAttributeConverters.h"

#include <array>
#include <cmath>
#include <span>
#include <string>

namespace mev {

std::uint64_t wholeMilliseconds(double timestamp) {
  const double rounded = std::round(timestamp);  // halves away from zero
  // 2^64 is the first value out of range; NaN fails both comparisons.
  constexpr double limit = 18446744073709551616.0;
  // Has to come before the cast, which is undefined for a value the integer can't hold; -0.4
  // rounds to -0.0, passes and casts to 0.
  if (!(rounded >= 0.0 && rounded < limit)) return 0;
  return static_cast<std::uint64_t>(rounded);
}

namespace {

/// The keys of the item object, in the order `fillItemValues` gives their values.
constexpr std::array<const char*, 6> itemKeys{"name", "type", "size", "ctime", "mtime", "uri"};

// Writes by position, so `values` must have room for six, and a change of order here must be made
// in `itemKeys` too.
void fillItemValues(std::span<JsValue> values, const MEVFILEItemAttributeModel& model,
                    const platform::URL& with) {
  values[0] = with.lastPathComponent();
  values[1] = model.type == MEVFILEItemType::directory ? "directory" : "file";
  values[2] = JsValue(model.size);
  values[3] = JsValue(wholeMilliseconds(model.creationDateTimestamp));
  values[4] = JsValue(wholeMilliseconds(model.modificationDateTimestamp));
  values[5] = with.absoluteString();
}

}  // namespace

JsObject toJSResult(const MEVFILEItemAttributeModel& model, const platform::URL& with) {
  std::array<JsValue, itemKeys.size()> values;
  fillItemValues(values, model, with);
  JsObject object;
  for (std::size_t k = 0; k < itemKeys.size(); ++k) {
    object.emplace(itemKeys[k], std::move(values[k]));
  }
  return object;
}

JsObjectList toJSResults(const std::vector<MEVFILEDirectoryItem>& items) {
  return JsObjectList(std::vector<std::string>(itemKeys.begin(), itemKeys.end()), items.size(),
                      [&items](std::size_t index, std::span<JsValue> values) {
                        fillItemValues(values, items[index].attributes, items[index].url);
                      });
}

}  // namespace mev
