#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResponseBody.h"

#include <algorithm>

#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

namespace {

// The length of the UTF-8 sequence that `lead` starts (1 for a byte that starts none).
std::size_t sequenceLength(std::uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Where a cut at `size` leaves whole characters: before a sequence that the cut would split.
std::size_t characterBoundary(const platform::Data& bytes, std::size_t size) {
  std::size_t start = size;
  while (start > 0 && size - start < 4 && (bytes[start - 1] & 0xC0) == 0x80) --start;
  if (start == 0) return size;
  std::size_t lead = start - 1;
  return size - lead < sequenceLength(bytes[lead]) ? lead : size;
}

}  // namespace

void MEVFLTRResponseBody::append(const std::uint8_t* bytes, std::size_t count) {
  std::size_t room = limit - kept_.size();
  if (count > room) truncated_ = true;
  kept_.insert(kept_.end(), bytes, bytes + std::min(count, room));
}

std::optional<std::string> MEVFLTRResponseBody::text() const {
  if (!truncated_) return platform::decodeText(kept_, platform::TextEncoding::utf8);
  platform::Data whole(kept_.begin(), kept_.begin() + characterBoundary(kept_, kept_.size()));
  return platform::decodeText(whole, platform::TextEncoding::utf8);
}

}  // namespace mev
