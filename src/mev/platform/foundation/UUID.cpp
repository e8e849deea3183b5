/*
 * Makes random UUID text: sixteen random bytes are drawn, stamped with version and variant, then
 * written as hex. The stamp must come after the fill, which would overwrite it.
 */
#include "mev/platform/foundation/UUID.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

namespace mev::platform {

namespace {

using UUIDBytes = std::array<std::uint8_t, 16>;

UUIDBytes randomBytes() {
  UUIDBytes bytes{};
  fillWithRandomBytes(bytes);
  return bytes;
}

/// Marks the bytes as version 4 (random) of the RFC 4122 variant.
void stampVersion4(UUIDBytes& bytes) {
  // The first digit of the third group becomes 4 (0xAB => 0x4B), that of the fourth 8, 9, A or B
  // (0xFF => 0xBF).
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
}

std::string format(const UUIDBytes& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

void fillWithRandomBytes(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so each round continues behind those already
  // filled. An error ends the loop and leaves the rest to std::random_device.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < bytes.size()) {
    std::random_device device;
    for (auto& b : bytes.subspan(filled)) b = static_cast<std::uint8_t>(device());
  }
}

std::string randomUUIDString() {
  UUIDBytes bytes = randomBytes();
  stampVersion4(bytes);
  return format(bytes);
}

}  // namespace mev::platform
