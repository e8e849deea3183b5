/*
 * Scans string bytes for whatever would keep them from standing unescaped between JSON quotes.
 * Wide steps clear the plain stretches, then a byte loop settles the exact place and the tail too
 * short for a wide step. isPlainStringContent alternates that search with the decoding of one
 * UTF-8 sequence at a time, while isPlainAscii refuses every byte from 0x80 and so needs no
 * decoder.
 */
#include "mev/platform/json/JsonText.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "mev/platform/foundation/TextEncoding.h"

namespace mev::platform::json {

namespace {

bool byteNeedsAttention(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

}  // namespace

// The result is a multiple of 8 and may stop up to seven bytes early, so callers finish byte by
// byte: 45 plain bytes give 32 + 8 = 40.
std::size_t JsonText::plainPrefixLength(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i + 32 <= size) {
    std::uint64_t w[4];
    std::memcpy(w, data + i, 32);
    if ((attentionBits(w[0]) | attentionBits(w[1]) | attentionBits(w[2]) | attentionBits(w[3])) !=
        0) {
      // The 8-byte loop narrows the hit down: with the first quote at offset 20 it returns 16.
      break;
    }
    i += 32;
  }
  while (i + 8 <= size) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (wordNeedsAttention(w)) break;
    i += 8;
  }
  return i;
}

bool JsonText::isPlainAscii(std::string_view text) {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Bytes from 0x80 are negative as signed bytes, so "below a blank" catches them too.
  auto bad = [&](const char* at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(_mm_cmplt_epi8(v, space),
                        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  };
  for (; i + 64 <= size; i += 64) {
    __m128i any = _mm_or_si128(_mm_or_si128(bad(data + i), bad(data + i + 16)),
                               _mm_or_si128(bad(data + i + 32), bad(data + i + 48)));
    if (_mm_movemask_epi8(any) != 0) return false;
  }
#endif
  // Takes the last 63 bytes at most after the SSE2 loop, or the whole text without SSE2.
  for (; i < size; ++i) {
    if (byteNeedsAttention(static_cast<unsigned char>(data[i]))) return false;
  }
  return true;
}

bool JsonText::isPlainStringContent(std::string_view text) {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    i += plainPrefixLength(data + i, size - i);
    while (i < size && !byteNeedsAttention(static_cast<unsigned char>(data[i]))) ++i;
    if (i >= size) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) return false;  // control byte, quote, backslash
    std::size_t length = utf8SequenceLength(text.substr(i));
    // Zero means no valid sequence starts here; going on would also leave i in place forever.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace mev::platform::json
