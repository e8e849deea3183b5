#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Data.h"

namespace mev::platform {

/// RFC 4648 base64, standard alphabet, "=" padding, no line breaks.
/// The encoder and decoder pick AVX2 kernels at run time when the CPU has them, else scalar ones.
/// "foob" => "Zm9vYg==", "" => "". Thread rules: none (pure functions).
std::string base64Encode(Bytes bytes);
/// Appends the encoding of `bytes` to `out` (for building large messages without copies).
void base64EncodeAppend(Bytes bytes, std::string& out);
/// The scalar kernel, for tests that compare it with the fast one.
void base64EncodeScalarAppend(Bytes bytes, std::string& out);

/// Strict decoding: the length is a multiple of 4, padding is required, no whitespace or other
/// characters outside the alphabet, and the bits left over under the padding must be zero (so
/// each byte sequence has one accepted text). "Zm9vYg==" => "foob", "" => empty bytes;
/// "Zm9vYg" (no padding), "Zm9v\n", "Zh==" (stray bits), "hello world" => absent.
std::optional<Data> base64Decode(std::string_view text);

/// Strict decoding as `base64Decode`, in pieces of at most `base64PieceBytes` bytes handed to
/// `sink` as they are decoded, so that the bytes are never held whole (a large file's content
/// written as it is decoded). False when the text does not decode (the pieces before the fault
/// have been handed over) or the sink refused a piece. "" hands over nothing.
constexpr std::size_t base64PieceBytes = 3 << 18;
bool base64DecodeInPieces(std::string_view text, const std::function<bool(Bytes)>& sink);
/// Whether `text` decodes strictly (a decoding whose bytes are dropped as they come).
bool isBase64(std::string_view text);

/// A data URL (RFC 2397) with a base64 payload, "data:[<mediatype>][;params];base64,<payload>",
/// decoded into bytes; absent when the text is not such a URL or the payload does not decode.
/// "data:" and ";base64" match in any case; a payload holding "%" escapes is percent-decoded
/// first. "data:text/plain;base64,Zm9v" => "foo", "data:,foo" (not base64) => absent.
std::optional<Data> dataURLDecode(std::string_view text);

}  // namespace mev::platform
