#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mev::platform {

/// The preferred MIME type of a file-name extension (case-insensitive), from /etc/mime.types with
/// a small built-in fallback table; absent for an empty or unknown extension.
std::optional<std::string> mimeTypeForExtension(std::string_view extension);

}  // namespace mev::platform
