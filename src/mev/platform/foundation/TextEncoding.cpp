#include "mev/platform/foundation/TextEncoding.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace mev::platform {

namespace {

constexpr std::uint64_t highBits = 0x8080808080808080ull;

std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

/// Length of the leading run of ASCII bytes, checked 32 bytes (then 8) at a time.
std::size_t asciiPrefixLength(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t any =
        loadWord(p + i) | loadWord(p + i + 8) | loadWord(p + i + 16) | loadWord(p + i + 24);
    if (any & highBits) break;
  }
  for (; i + 8 <= n; i += 8) {
    if (std::uint64_t high = loadWord(p + i) & highBits) {
      // The lowest set bit marks the first non-ASCII byte (words are loaded little-endian).
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      }
      break;
    }
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

bool isContinuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

/// Length of the well-formed multi-byte sequence at `p` (lead byte >= 0x80), or 0 when it is
/// ill-formed: overlong, a surrogate, above U+10FFFF or truncated.
std::size_t multiByteSequenceLength(const std::uint8_t* p, std::size_t available) {
  std::uint8_t lead = p[0];
  std::size_t length;
  std::uint8_t secondLow = 0x80, secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;   // overlong below U+0800
    if (lead == 0xED) secondHigh = 0x9F;  // surrogates D800..DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;   // overlong below U+10000
    if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (available < length) return 0;
  if (p[1] < secondLow || p[1] > secondHigh) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(p[k])) return 0;
  }
  return length;
}

bool isASCII(Bytes bytes) {
  return asciiPrefixLength(bytes.data(), bytes.size()) == bytes.size();
}

/// Writes the UTF-8 form of `c` at `out` and returns the position after it.
char* putUTF8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

/// Decodes the well-formed UTF-8 sequence at `p` of the given length.
char32_t codePointAt(const std::uint8_t* p, std::size_t length) {
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

/// The code units of UTF-16 bytes, after the byte-order mark when there is one.
class UTF16Units {
 public:
  explicit UTF16Units(Bytes bytes) : bytes_(bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      bytes_ = bytes.subspan(2);
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
      bigEndian_ = true;
      bytes_ = bytes.subspan(2);
    }
  }
  std::size_t count() const { return bytes_.size() / 2; }
  /// The number of ASCII units from `k` on, counted in whole blocks of eight.
  std::size_t asciiBlockUnits(std::size_t k) const {
    std::size_t start = k;
    for (; k + 8 <= count(); k += 8) {
      __m128i high = _mm_and_si128(blockAt(k), _mm_set1_epi16(static_cast<short>(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF) break;
    }
    return k - start;
  }
  /// Writes `n` ASCII units from `k` on (a multiple of eight, as counted above) as bytes.
  char* putASCIIBlocks(std::size_t k, std::size_t n, char* out) const {
    for (std::size_t end = k + n; k < end; k += 8, out += 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(blockAt(k), blockAt(k)));
    }
    return out;
  }
  char16_t operator[](std::size_t k) const {
    std::uint8_t first = bytes_[2 * k], second = bytes_[2 * k + 1];
    return bigEndian_ ? char16_t((first << 8) | second) : char16_t(first | (second << 8));
  }

 private:
  /// Eight units from `k` on, as 16-bit lanes in native order.
  __m128i blockAt(std::size_t k) const {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.data() + 2 * k));
    if (bigEndian_) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
  }

  Bytes bytes_;
  bool bigEndian_ = false;
};

bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// UTF-16 bytes as UTF-8: a leading byte-order mark chooses the byte order and is dropped;
/// without one the units are little-endian. Odd lengths and unpaired surrogates are invalid.
std::optional<std::string> decodeUTF16(Bytes bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  UTF16Units units(bytes);
  bool valid = true;
  std::string out;
  // Room for the worst case, three bytes per unit (a pair of units gives four); pages of a large
  // buffer that are never written are never touched.
  out.resize_and_overwrite(units.count() * 3, [&](char* start, std::size_t) {
    char* o = start;
    std::size_t nextBlockTry = 0;  // after a block that is not all ASCII, go unit by unit a while
    for (std::size_t k = 0; k < units.count(); ++k) {
      if (k >= nextBlockTry) {
        if (std::size_t run = units.asciiBlockUnits(k)) {
          o = units.putASCIIBlocks(k, run, o);
          k += run - 1;
          continue;
        }
        nextBlockTry = k + 8;
      }
      char32_t c = units[k];
      if (isLowSurrogate(units[k])) {
        valid = false;
        break;
      }
      if (isHighSurrogate(units[k])) {
        if (k + 1 >= units.count() || !isLowSurrogate(units[k + 1])) {
          valid = false;
          break;
        }
        c = 0x10000 + ((c - 0xD800) << 10) + (units[k + 1] - 0xDC00);
        ++k;
      }
      o = putUTF8(c, o);
    }
    return static_cast<std::size_t>(o - start);
  });
  if (!valid) return std::nullopt;
  return out;
}

void appendUnitLE(char16_t unit, Data& out) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

Bytes asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// UTF-8 text (already validated) as a byte-order mark and little-endian UTF-16 units. Empty text
/// gives no bytes, so that appending nothing adds nothing.
Data encodeUTF16(Bytes utf8) {
  Data out;
  if (utf8.empty()) return out;
  out.reserve(2 + utf8.size() * 2);
  out.push_back(0xFF);
  out.push_back(0xFE);
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t length = utf8[i] < 0x80 ? 1 : multiByteSequenceLength(&utf8[i], utf8.size() - i);
    char32_t c = codePointAt(&utf8[i], length);
    i += length;
    if (c >= 0x10000) {
      c -= 0x10000;
      appendUnitLE(char16_t(0xD800 + (c >> 10)), out);
      appendUnitLE(char16_t(0xDC00 + (c & 0x3FF)), out);
    } else {
      appendUnitLE(char16_t(c), out);
    }
  }
  return out;
}

}  // namespace

std::size_t utf8SequenceLength(Bytes bytes) {
  if (bytes.empty()) return 0;
  return bytes[0] < 0x80 ? 1 : multiByteSequenceLength(bytes.data(), bytes.size());
}

bool isValidUTF8(Bytes bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i += asciiPrefixLength(p + i, n - i);
    if (i == n) break;
    std::size_t length = multiByteSequenceLength(p + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> decodeText(Bytes bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::ascii:
      if (!isASCII(bytes)) return std::nullopt;
      return std::string(bytes.begin(), bytes.end());
    case TextEncoding::utf8:
      if (!isValidUTF8(bytes)) return std::nullopt;
      return std::string(bytes.begin(), bytes.end());
    case TextEncoding::utf16:
      return decodeUTF16(bytes);
  }
  return std::nullopt;
}

std::optional<Data> encodeText(std::string_view text, TextEncoding encoding) {
  Bytes bytes = asBytes(text);
  switch (encoding) {
    case TextEncoding::ascii:
      if (!isASCII(bytes)) return std::nullopt;
      return Data(bytes.begin(), bytes.end());
    case TextEncoding::utf8:
      if (!isValidUTF8(bytes)) return std::nullopt;
      return Data(bytes.begin(), bytes.end());
    case TextEncoding::utf16:
      if (!isValidUTF8(bytes)) return std::nullopt;
      return encodeUTF16(bytes);
  }
  return std::nullopt;
}

}  // namespace mev::platform
