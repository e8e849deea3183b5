/*
 * Wraps a producer so that copies of a value share it, and gathers its blocks into one string on
 * request.
 */
#include "mev/BridgeContract/JsStreamedText.h"

namespace mev {

JsStreamedText::JsStreamedText(std::uint64_t length, Producer producer, Content content)
    : length_(length),
      producer_(std::make_shared<const Producer>(std::move(producer))),
      content_(content) {}

JsStreamedText JsStreamedText::held(std::shared_ptr<const void> owner, std::string_view text) {
  // The lambda holds `owner` too, so the producer can still read `text` wherever it is shared.
  JsStreamedText value(text.size(), [text, owner](const Sink& sink) { return sink(text); });
  value.held_ = text;
  value.holder_ = std::move(owner);
  return value;
}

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
