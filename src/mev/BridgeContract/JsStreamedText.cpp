#include "mev/BridgeContract/JsStreamedText.h"

namespace mev {

JsStreamedText::JsStreamedText(std::uint64_t length, Producer producer, Content content)
    : length_(length),
      producer_(std::make_shared<const Producer>(std::move(producer))),
      content_(content) {}

std::string JsStreamedText::text() const {
  std::string whole;
  whole.reserve(length_);
  produce([&](std::string_view block) {
    whole.append(block);
    return true;
  });
  return whole;
}

}  // namespace mev
