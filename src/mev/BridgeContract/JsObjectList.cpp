/*
 * Prepares the sorted key order once per list, and can expand the list into ordinary objects by
 * running the producer for each index in turn.
 */
#include "mev/BridgeContract/JsObjectList.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace mev {

JsObjectList::JsObjectList(std::vector<std::string> keys, std::size_t size, Producer producer)
    : keys_(std::move(keys)), size_(size), producer_(std::move(producer)) {
  keyOrder_.resize(keys_.size());
  std::iota(keyOrder_.begin(), keyOrder_.end(), std::size_t{0});
  // The order of JsObject: std::less of the keys.
  std::sort(keyOrder_.begin(), keyOrder_.end(),
            [this](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
  assert(
      std::adjacent_find(keyOrder_.begin(), keyOrder_.end(), [this](std::size_t a, std::size_t b) {
        return keys_[a] == keys_[b];
      }) == keyOrder_.end());
}

JsArray JsObjectList::toArray() const {
  JsArray array;
  array.reserve(size_);
  // One row of values serves all objects. Its values are moved out each round, so the producer
  // must set every one again, or an object would get a moved-from value.
  std::vector<JsValue> values(keys_.size());
  for (std::size_t i = 0; i < size_; ++i) {
    valuesOf(i, values);
    JsObject object;
    for (std::size_t k = 0; k < keys_.size(); ++k) object.emplace(keys_[k], std::move(values[k]));
    array.emplace_back(std::move(object));
  }
  return array;
}

}  // namespace mev
