/*
 * Keeps the values of all objects in one vector, a row of `keys_.size()` per object, and builds
 * real JsObjects only in `toArray`.
 */
#include "JsObjectList.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace mev {

JsObjectList::JsObjectList(std::vector<std::string> keys) : keys_(std::move(keys)) {
  keyOrder_.resize(keys_.size());
  std::iota(keyOrder_.begin(), keyOrder_.end(), std::size_t{0});
  // The order of JsObject: std::less of the keys.
  std::sort(keyOrder_.begin(), keyOrder_.end(),
            [this](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
  // Equal keys are neighbours after the sort, so comparing adjacent ones finds any duplicate.
  assert(
      std::adjacent_find(keyOrder_.begin(), keyOrder_.end(), [this](std::size_t a, std::size_t b) {
        return keys_[a] == keys_[b];
      }) == keyOrder_.end());
}

std::span<JsValue> JsObjectList::addObject() {
  // Counted on its own because with no keys `values_` stays empty however many objects are added.
  ++objects_;
  values_.resize(values_.size() + keys_.size());
  // The span points into `values_`; a later `addObject` may reallocate it, so fill the row first.
  return {values_.data() + values_.size() - keys_.size(), keys_.size()};
}

std::span<const JsValue> JsObjectList::valuesOf(std::size_t index) const {
  return {values_.data() + index * keys_.size(), keys_.size()};
}

JsArray JsObjectList::toArray() const {
  JsArray array;
  array.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) {
    JsObject object;
    std::span<const JsValue> values = valuesOf(i);
    for (std::size_t k = 0; k < keys_.size(); ++k) object.emplace(keys_[k], values[k]);
    array.emplace_back(std::move(object));
  }
  return array;
}

}  // namespace mev
