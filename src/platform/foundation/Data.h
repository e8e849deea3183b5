#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mev::platform {

/// A byte buffer: file contents, request and response bodies.
using Data = std::vector<std::uint8_t>;

/// A read-only view of bytes.
using Bytes = std::span<const std::uint8_t>;

}  // namespace mev::platform
