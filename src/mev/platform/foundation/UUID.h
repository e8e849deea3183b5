#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mev::platform {

/// A new random (version 4) UUID in its 36-character upper-case text form, 8-4-4-4-12.
std::string randomUUIDString();

/// Fills `bytes` from the kernel's random source (std::random_device when it is unavailable).
void fillWithRandomBytes(std::span<std::uint8_t> bytes);

}  // namespace mev::platform
