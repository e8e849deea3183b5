#pragma once

#include <optional>
#include <string_view>

#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

/// The text encodings, with their raw values: ascii "ascii", utf8 "utf8", utf16 "utf16".
/// Equality and hashing by case (the raw value is one-to-one with it).
enum class MEVFILEStringEncoding { ascii, utf8, utf16 };

/// The raw value of an encoding.   rawValue(MEVFILEStringEncoding::utf16) => "utf16"
std::string_view rawValue(MEVFILEStringEncoding encoding);

/// The encoding whose raw value is exactly `rawValue` (case-sensitive, no trimming).
///   stringEncodingFromRawValue("utf8") => utf8;   ("UTF8") => absent;   (" utf8") => absent
std::optional<MEVFILEStringEncoding> stringEncodingFromRawValue(std::string_view rawValue);

/// The platform text encoding that reads and writes this encoding.
platform::TextEncoding platformTextEncoding(MEVFILEStringEncoding encoding);

}  // namespace mev
