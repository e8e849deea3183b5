/*
 * Checks whether text can stand between JSON quotes exactly as it is: no byte that needs an
 * escape, and valid UTF-8 throughout. Whole words are skipped quickly first, and single bytes are
 * examined only where that skipping stops.
 */
#include "JsonText.h"

#include <cstring>

#include "mev/foundation/TextEncoding.h"

namespace mev::platform::bridge {

namespace {

bool byteNeedsAttention(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

}  // namespace

// Returns a multiple of 8 that may fall short of the real plain prefix, so callers must check the
// following bytes themselves. With 45 plain bytes it takes one step of 32 and one of 8, returns 40
// and leaves 5.
std::size_t JsonText::plainPrefixLength(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i + 32 <= size) {
    std::uint64_t w[4];
    // Copied because `data` may have any alignment.
    std::memcpy(w, data + i, 32);
    if ((attentionBits(w[0]) | attentionBits(w[1]) | attentionBits(w[2]) | attentionBits(w[3])) !=
        0) {
      break;
    }
    i += 32;
  }
  while (i + 8 <= size) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (wordNeedsAttention(w)) break;
    i += 8;
  }
  return i;
}

bool JsonText::isPlainStringContent(std::string_view text) {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    i += plainPrefixLength(data + i, size - i);
    while (i < size && !byteNeedsAttention(static_cast<unsigned char>(data[i]))) ++i;
    if (i >= size) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) return false;  // control byte, quote, backslash
    // Zero marks an invalid sequence; otherwise the whole character is skipped and the fast scan
    // starts again behind it.
    std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace mev::platform::bridge
