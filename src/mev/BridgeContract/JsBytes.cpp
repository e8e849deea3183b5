/*
 * Builds views that share ownership of their buffer, and encodes them block by block only when the
 * base64 text is written.
 */
#include "mev/BridgeContract/JsBytes.h"

#include <algorithm>

#include "mev/platform/foundation/Base64.h"

namespace mev {

namespace {

/// Bytes encoded per block: a multiple of 3, so that the blocks' encodings join into the
/// encoding of the whole.
constexpr std::size_t base64BlockBytes = 3 << 18;

}  // namespace

JsBytes::JsBytes(std::string bytes) {
  // The string reaches its final place before its address is taken: a short one may keep its
  // characters inside itself, so moving it later would leave `data_` dangling.
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  data_ = reinterpret_cast<const std::uint8_t*>(owner->data());
  size_ = owner->size();
  owner_ = std::move(owner);
}

JsBytes::JsBytes(std::shared_ptr<const std::string> owner, std::size_t offset, std::size_t size)
    : data_(reinterpret_cast<const std::uint8_t*>(owner->data()) + offset), size_(size) {
  owner_ = std::move(owner);
}

JsStreamedText JsBytes::base64() const {
  // Padded length: 2 bytes give (2 + 2) / 3 * 4 = 4 characters, and 0 bytes give 0.
  const std::uint64_t length = (size_ + 2) / 3 * 4;
  // The producer captures a copy of this value, which keeps the buffer alive for later writes.
  return JsStreamedText(
      length,
      [source = *this](const JsStreamedText::Sink& sink) {
        std::string block;
        block.reserve(std::min(base64BlockBytes, source.size()) / 3 * 4 + 4);
        for (std::size_t start = 0; start < source.size(); start += base64BlockBytes) {
          const std::size_t count = std::min(base64BlockBytes, source.size() - start);
          block.clear();
          platform::base64EncodeAppend(source.bytes().subspan(start, count), block);
          if (!sink(block)) return false;
        }
        return true;
      },
      JsStreamedText::Content::base64);
}

}  // namespace mev
