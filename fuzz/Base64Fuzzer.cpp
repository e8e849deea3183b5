// Base64 and data-URL decoding against a reference written for clarity, not speed: the input is
// taken as text (decoded by both, directly and as a data URL's payload) and as bytes (encoded by
// the fast and the scalar kernel, then decoded back). Any disagreement stops the fuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Base64.h"

namespace {

using mev::platform::Bytes;
using mev::platform::Data;

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  std::size_t at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// RFC 4648 strictly: whole quartets, "=" only at the end of the last one, and zero bits under it.
std::optional<Data> referenceDecode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Data out;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::size_t padding = 0;
    if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4 - padding; ++i) {
      int value = sextet(text[at + i]);
      if (value < 0) return std::nullopt;
      bits |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
    }
    if (padding == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && (bits & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

std::string referenceEncode(Bytes bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t n = bytes.size() - at < 3 ? bytes.size() - at : 3;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < n; ++i) bits |= std::uint32_t(bytes[at + i]) << (16 - 8 * i);
    for (std::size_t i = 0; i < 4; ++i) {
      out.push_back(i <= n ? alphabet[(bits >> (18 - 6 * i)) & 63] : '=');
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded; a malformed one fails. (The product also refuses a result that is not
// UTF-8, which base64 refuses anyway: its alphabet is ASCII.)
std::optional<std::string> referencePercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3 || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
    i += 2;
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "data:" + header + "," + payload, the header ending in ";base64" (both in any case).
std::optional<Data> referenceDataURLDecode(std::string_view text) {
  if (lowered(text.substr(0, 5)) != "data:") return std::nullopt;
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string header = lowered(text.substr(0, comma));
  if (header.size() < 7 || header.substr(header.size() - 7) != ";base64") return std::nullopt;
  std::optional<std::string> payload = referencePercentDecode(text.substr(comma + 1));
  if (!payload) return std::nullopt;
  return referenceDecode(*payload);
}

[[noreturn]] void disagree(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s disagrees on %zu bytes of input\n", what, input.size());
  std::abort();
}

void expectSame(const char* what, const std::optional<Data>& got,
                const std::optional<Data>& expected, std::string_view input) {
  if (got != expected) disagree(what, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Bytes bytes(data, size);

  expectSame("base64Decode", mev::platform::base64Decode(text), referenceDecode(text), text);
  expectSame("dataURLDecode", mev::platform::dataURLDecode(text), referenceDataURLDecode(text),
             text);
  std::string asPayload = "data:application/octet-stream;BASE64," + std::string(text);
  expectSame("dataURLDecode of a payload", mev::platform::dataURLDecode(asPayload),
             referenceDataURLDecode(asPayload), text);

  std::string encoded = mev::platform::base64Encode(bytes);
  std::string scalar;
  mev::platform::base64EncodeScalarAppend(bytes, scalar);
  if (encoded != referenceEncode(bytes)) disagree("base64Encode", text);
  if (scalar != encoded) disagree("base64EncodeScalarAppend", text);
  auto decoded = mev::platform::base64Decode(encoded);
  if (!decoded || !std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end())) {
    disagree("base64Decode of base64Encode", text);
  }
  return 0;
}
