#include "mev/platform/foundation/Base64.h"

#include "mev/platform/foundation/PercentEncoding.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace mev::platform {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::size_t encodedLength(std::size_t n) {
  return (n + 2) / 3 * 4;
}

/// Encodes `n` bytes into exactly encodedLength(n) characters at `out`, with padding.
void encodeScalar(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[(v >> 12) & 63];
    out[2] = alphabet[(v >> 6) & 63];
    out[3] = alphabet[v & 63];
    out += 4;
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[(v >> 12) & 63];
    out[2] = alphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

/// Spreads 24 input bytes (12 per 128-bit lane, read as two 16-byte loads) into 32 sextets,
/// one per byte, in output order.
__attribute__((target("avx2"))) __m256i sextetsAVX2(const std::uint8_t* in) {
  __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
  // Each 3-byte group a b c becomes the 32-bit word with bytes b a c b, so that the four sextets
  // sit at fixed bit positions of its two 16-bit halves.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  v = _mm256_shuffle_epi8(v, spread);
  // First and third sextets: shift right by 10 and 6 (high half of a multiply).
  __m256i first = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)),
                                     _mm256_set1_epi32(0x04000040));
  // Second and fourth sextets: shift left by 4 and 8 (low half of a multiply).
  __m256i second = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)),
                                      _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(first, second);
}

/// Maps sextets 0..63 to the alphabet by adding a per-range offset chosen with a byte shuffle.
__attribute__((target("avx2"))) __m256i asciiFromSextetsAVX2(__m256i sextets) {
  // Range index: 0 for 26..51, 1..12 for 52..63, 13 for 0..25.
  __m256i index = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
  __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), sextets);
  index = _mm256_or_si256(index, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, index));
}

/// Encodes with the AVX2 kernel 24 bytes at a time while 28 bytes are readable (the second load
/// reads 4 bytes past the block), then finishes with the scalar loop.
__attribute__((target("avx2"))) void encodeAVX2(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 56 <= n; i += 48) {
    __m256i a = asciiFromSextetsAVX2(sextetsAVX2(in + i));
    __m256i b = asciiFromSextetsAVX2(sextetsAVX2(in + i + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
    out += 64;
  }
  for (; i + 28 <= n; i += 24) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), asciiFromSextetsAVX2(sextetsAVX2(in + i)));
    out += 32;
  }
  encodeScalar(in + i, n - i, out);
}

/// Whether every one of 32 characters is in the alphabet, by nibble lookups: each table marks,
/// per nibble, the classes of characters it may belong to, and a character is in the alphabet
/// exactly when its two nibbles share no mark.
__attribute__((target("avx2"))) bool inAlphabetAVX2(__m256i high, __m256i low) {
  const __m256i lowMarks =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highMarks =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  __m256i clash =
      _mm256_and_si256(_mm256_shuffle_epi8(lowMarks, low), _mm256_shuffle_epi8(highMarks, high));
  return _mm256_testz_si256(clash, clash);
}

/// Whether 32 characters are all in the alphabet, without decoding them (a check ahead of a
/// decoding that writes as it goes).
__attribute__((target("avx2"))) bool checkBlockAVX2(const unsigned char* in) {
  __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), _mm256_set1_epi8(0x0F));
  __m256i low = _mm256_and_si256(chars, _mm256_set1_epi8(0x0F));
  return inAlphabetAVX2(high, low);
}

/// Decodes 32 characters into 24 bytes at `out` (writing 32), or answers false when any of them
/// is outside the alphabet. Validation and translation use nibble lookups; the sextets are then
/// merged pairwise by multiply-adds and packed.
__attribute__((target("avx2"))) bool decodeBlockAVX2(const unsigned char* in, std::uint8_t* out) {
  __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), _mm256_set1_epi8(0x0F));
  __m256i low = _mm256_and_si256(chars, _mm256_set1_epi8(0x0F));
  if (!inAlphabetAVX2(high, low)) return false;
  // Offset from character to sextet by high nibble; "/" shares its nibble with "+" and is moved
  // to a slot of its own.
  const __m256i offsets =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  __m256i slot = _mm256_add_epi8(_mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/')), high);
  __m256i sextets = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, slot));
  // (s0 << 6 | s1) per 16 bits, then (pair0 << 12 | pair1) per 32 bits: one 24-bit group each.
  __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
  __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m256i packed = _mm256_shuffle_epi8(groups, pack);
  packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return true;
}

bool cpuHasAVX2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

using EncodeKernel = void (*)(const std::uint8_t*, std::size_t, char*);

void appendWith(EncodeKernel kernel, Bytes bytes, std::string& out) {
  std::size_t start = out.size();
  std::size_t total = start + encodedLength(bytes.size());
  // Skips zero-filling the new characters; they are all written by the kernel.
  out.resize_and_overwrite(total, [&](char* p, std::size_t) {
    kernel(bytes.data(), bytes.size(), p + start);
    return total;
  });
}

// Decoding tables: for each position in a quartet, the character's sextet already shifted into
// place in a 24-bit value; bad characters set bit 24 so one test per quartet catches any of them.
constexpr std::uint32_t badCharacter = 1u << 24;

constexpr std::array<std::uint32_t, 256> decodeTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (auto& entry : table) entry = badCharacter;
  for (std::uint32_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = i << shift;
  }
  return table;
}

constexpr auto decode0 = decodeTable(18);
constexpr auto decode1 = decodeTable(12);
constexpr auto decode2 = decodeTable(6);
constexpr auto decode3 = decodeTable(0);

std::uint32_t quartetValue(const unsigned char* q) {
  return decode0[q[0]] | decode1[q[1]] | decode2[q[2]] | decode3[q[3]];
}

/// Stores the 24-bit value as three big-endian bytes and one spare byte, in one write.
void storeFourBytes(std::uint32_t value, std::uint8_t* out) {
  std::uint32_t word = value << 8;
  if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
  std::memcpy(out, &word, 4);
}

/// Decodes the final quartet, which may end in "=" or "==", into `out`; returns the number of
/// bytes written, 0 when it is malformed. Non-zero bits left over under the padding are rejected,
/// so every byte sequence has exactly one accepted encoding.
std::size_t decodeLastQuartet(const unsigned char* q, std::uint8_t* out) {
  if (q[3] != '=') {
    std::uint32_t v = quartetValue(q);
    if (v & badCharacter) return 0;
    out[0] = std::uint8_t(v >> 16);
    out[1] = std::uint8_t(v >> 8);
    out[2] = std::uint8_t(v);
    return 3;
  }
  if (q[2] == '=') {
    std::uint32_t v = decode0[q[0]] | decode1[q[1]];
    if ((v & badCharacter) || (v & 0xFFFF)) return 0;
    out[0] = std::uint8_t(v >> 16);
    return 1;
  }
  std::uint32_t v = decode0[q[0]] | decode1[q[1]] | decode2[q[2]];
  if ((v & badCharacter) || (v & 0xFF)) return 0;
  out[0] = std::uint8_t(v >> 16);
  out[1] = std::uint8_t(v >> 8);
  return 2;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         startsWithIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

void base64EncodeScalarAppend(Bytes bytes, std::string& out) {
  appendWith(encodeScalar, bytes, out);
}

void base64EncodeAppend(Bytes bytes, std::string& out) {
  appendWith(cpuHasAVX2() ? encodeAVX2 : encodeScalar, bytes, out);
}

std::string base64Encode(Bytes bytes) {
  std::string out;
  base64EncodeAppend(bytes, out);
  return out;
}

std::optional<Data> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Data out;
  if (text.empty()) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t quartets = text.size() / 4;
  // Room for three bytes per quartet; each full quartet is stored as four bytes, the fourth
  // overwritten by the next quartet (or by the last one, decoded on its own).
  out.resize(quartets * 3 + 1);
  std::uint8_t* o = out.data();
  std::size_t k = 0;
  if (cpuHasAVX2()) {
    // 8 quartets per block, while at least 11 quartets precede the last one, so that the
    // 32-byte store stays inside the buffer.
    for (; k + 12 <= quartets; k += 8, p += 32, o += 24) {
      if (!decodeBlockAVX2(p, o)) return std::nullopt;
    }
  }
  for (; k + 1 < quartets; ++k, p += 4, o += 3) {
    std::uint32_t v = quartetValue(p);
    if (v & badCharacter) return std::nullopt;
    storeFourBytes(v, o);
  }
  std::size_t tail = decodeLastQuartet(p, o);
  if (tail == 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(o - out.data()) + tail);
  return out;
}

bool base64DecodeInPieces(std::string_view text, const std::function<bool(Bytes)>& sink) {
  if (text.size() % 4 != 0) return false;
  const std::size_t quartets = text.size() / 4;
  constexpr std::size_t pieceQuartets = base64PieceBytes / 3;
  // A full quartet is stored as four bytes and a block of eight as 32: room past the piece.
  Data piece(base64PieceBytes + 32);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const bool avx2 = cpuHasAVX2();
  for (std::size_t start = 0; start < quartets; start += pieceQuartets) {
    const std::size_t count = std::min(pieceQuartets, quartets - start);
    const bool last = start + count == quartets;
    const std::size_t full = last ? count - 1 : count;
    std::uint8_t* o = piece.data();
    std::size_t k = 0;
    if (avx2) {
      for (; k + 8 <= full; k += 8, p += 32, o += 24) {
        if (!decodeBlockAVX2(p, o)) return false;
      }
    }
    for (; k < full; ++k, p += 4, o += 3) {
      std::uint32_t v = quartetValue(p);
      if (v & badCharacter) return false;
      storeFourBytes(v, o);
    }
    if (last) {
      std::size_t tail = decodeLastQuartet(p, o);
      if (tail == 0) return false;
      o += tail;
    }
    if (!sink(Bytes(piece.data(), static_cast<std::size_t>(o - piece.data())))) return false;
  }
  return true;
}

bool isBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t quartets = text.size() / 4;
  std::size_t k = 0;
  if (cpuHasAVX2()) {
    // Blocks of eight quartets that leave the last one, which may hold padding, to the end.
    for (; k + 8 < quartets; k += 8, p += 32) {
      if (!checkBlockAVX2(p)) return false;
    }
  }
  for (; k + 1 < quartets; ++k, p += 4) {
    if (quartetValue(p) & badCharacter) return false;
  }
  std::uint8_t last[3];
  return decodeLastQuartet(p, last) != 0;
}

std::optional<Data> dataURLDecode(std::string_view text) {
  if (!startsWithIgnoringCase(text, "data:")) return std::nullopt;
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (!endsWithIgnoringCase(text.substr(0, comma), ";base64")) return std::nullopt;
  std::string_view payload = text.substr(comma + 1);
  if (payload.find('%') == std::string_view::npos) return base64Decode(payload);
  std::optional<std::string> decoded = removingPercentEncoding(payload);
  if (!decoded) return std::nullopt;
  return base64Decode(*decoded);
}

}  // namespace mev::platform
