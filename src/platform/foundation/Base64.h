#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Data.h"

namespace mev::platform {

/// RFC 4648 base64, standard alphabet, "=" padding, no line breaks.
/// The encoder picks an AVX2 kernel at run time when the CPU has it, else a scalar one.
std::string base64Encode(Bytes bytes);
/// Appends the encoding of `bytes` to `out` (for building large messages without copies).
void base64EncodeAppend(Bytes bytes, std::string& out);
/// The scalar kernel, for tests that compare it with the fast one.
void base64EncodeScalarAppend(Bytes bytes, std::string& out);

/// Strict decoding: padding required, no whitespace; absent on any other character.
std::optional<Data> base64Decode(std::string_view text);

/// A data URL (RFC 2397) with a base64 payload, "data:[<mediatype>][;params];base64,<payload>",
/// decoded into bytes; absent when the text is not such a URL or the payload does not decode.
std::optional<Data> dataURLDecode(std::string_view text);

}  // namespace mev::platform
