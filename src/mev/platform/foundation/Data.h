#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mev/platform/foundation/UninitializedAllocator.h"

namespace mev::platform {

/// A byte buffer: file contents, request and response bodies.
/// Sizing it without a value (`Data(n)`, `resize(n)`) leaves the new bytes unset, for the read
/// that fills them; give a value (`Data(n, 0)`) where zeros are meant.
using Data = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

/// A read-only view of bytes.
using Bytes = std::span<const std::uint8_t>;

}  // namespace mev::platform
