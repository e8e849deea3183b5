#include "JsonText.h"

#include <cstring>

namespace mev::platform::bridge {

namespace {

bool byteNeedsAttention(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

}  // namespace

std::size_t JsonText::plainPrefixLength(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i + 32 <= size) {
    std::uint64_t w[4];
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

std::size_t JsonText::utf8SequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  std::uint32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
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
    std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace mev::platform::bridge
