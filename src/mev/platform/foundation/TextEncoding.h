#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Data.h"

namespace mev::platform {

/// The text encodings. Text inside the system is UTF-8 `std::string`.
///  - ascii: strict 7-bit both ways.
///  - utf8: strict (no overlongs, surrogates or code points above U+10FFFF).
///  - utf16: written as the byte-order mark FF FE and little-endian units; read honouring a BOM
///    (dropped) and little-endian without one. An odd byte count or an unpaired surrogate is
///    invalid; empty text is written as no bytes (no lone BOM).
/// Thread rules: none (pure functions).
enum class TextEncoding { ascii, utf8, utf16 };

/// Bytes decoded as text in `encoding` (to UTF-8); absent when they are not valid in it.
/// utf16: FF FE 68 00 => "h", FE FF 00 68 => "h", 68 00 => "h", 68 => absent.
/// utf8: C3 A9 => "é", C3 => absent, C0 AF (overlong) => absent. ascii: 80 => absent.
std::optional<std::string> decodeText(Bytes bytes, TextEncoding encoding);

/// UTF-8 text converted to bytes in `encoding`, without lossy conversion; absent when the text
/// cannot be represented (non-ASCII for ascii) or is not valid UTF-8.
/// utf16: "hi" => FF FE 68 00 69 00, "" => no bytes. ascii: "é" => absent.
std::optional<Data> encodeText(std::string_view text, TextEncoding encoding);

/// True when the bytes are valid UTF-8 (fast path for ASCII).
bool isValidUTF8(Bytes bytes);
inline bool isValidUTF8(std::string_view text) {
  return isValidUTF8(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Length of the well-formed UTF-8 sequence that `bytes` begins with (1 to 4), or 0 when there is
/// none: no bytes, a byte that cannot lead, a truncated sequence, an overlong form, a surrogate or
/// a code point above U+10FFFF. The one UTF-8 decoder of the system; everything else builds on it.
///   41 => 1;  C3 A9 => 2;  E2 82 AC => 3;  F0 9F 98 80 => 4
///   C0 AF (overlong) => 0;  ED A0 80 (U+D800) => 0;  F4 90 80 80 (U+110000) => 0;  C3 => 0
std::size_t utf8SequenceLength(Bytes bytes);
inline std::size_t utf8SequenceLength(std::string_view text) {
  return utf8SequenceLength(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace mev::platform
