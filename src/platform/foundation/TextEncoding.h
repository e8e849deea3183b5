#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Data.h"

namespace mev::platform {

/// The text encodings. Text inside the system is UTF-8 `std::string`.
///  - ascii: strict 7-bit both ways.
///  - utf8: strict (no overlongs, surrogates or code points above U+10FFFF).
///  - utf16: written as the byte-order mark FF FE and little-endian units; read honouring a BOM
///    (dropped) and little-endian without one.
enum class TextEncoding { ascii, utf8, utf16 };

/// Bytes decoded as text in `encoding` (to UTF-8); absent when they are not valid in it.
std::optional<std::string> decodeText(Bytes bytes, TextEncoding encoding);

/// UTF-8 text converted to bytes in `encoding`, without lossy conversion; absent when the text
/// cannot be represented (non-ASCII for ascii) or is not valid UTF-8.
std::optional<Data> encodeText(std::string_view text, TextEncoding encoding);

/// True when the bytes are valid UTF-8 (fast path for ASCII).
bool isValidUTF8(Bytes bytes);

}  // namespace mev::platform
