/*
 * Tells whether two UTF-8 strings are the same text under Unicode canonical equivalence, such as a
 * precomposed letter and the same letter followed by a combining mark. Each string is decoded to
 * code points, every code point is replaced by its full decomposition, and runs of combining marks
 * are sorted by class; the results are then compared. Cheap byte and ASCII checks come first, so
 * most of the work is kept for text that needs it.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRCanonicalText.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRCanonicalTextTables.h"

namespace mev {

namespace {

namespace tables = canonical_tables;

constexpr char32_t hangulBase = 0xAC00, hangulCount = 11172;
// `trailBase` lies one below the first trailing consonant, because a trail index of 0 means the
// syllable has none.
constexpr char32_t leadBase = 0x1100, vowelBase = 0x1161, trailBase = 0x11A7;
constexpr char32_t vowelCount = 21, trailCount = 28;

/// How many continuation bytes follow a lead byte; -1 for a byte that cannot lead.
int continuationCount(unsigned char byte) {
  if (byte < 0x80) return 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above would pass 0x10FFFF, so
  // neither may lead.
  if (byte >= 0xC2 && byte < 0xE0) return 1;
  if (byte >= 0xE0 && byte < 0xF0) return 2;
  if (byte >= 0xF0 && byte < 0xF5) return 3;
  return -1;
}

/// Strict UTF-8 decoding; absent on any malformed sequence.
std::optional<std::vector<char32_t>> decodeUTF8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int extra = continuationCount(byte);
    // Fails when the text ends inside a sequence: one byte left with `extra` 1 gives 1 <= 1.
    if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. C3 A9
    // gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past the Unicode range and surrogates; E0 80 80 decodes to 0,
    // below the minimum 0x800.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::uint8_t combiningClass(char32_t cp) {
  const auto* end = tables::combiningClasses + tables::combiningClassCount;
  const auto* it = std::lower_bound(tables::combiningClasses, end, cp,
                                    [](const auto& e, char32_t c) { return e.codePoint < c; });
  return it != end && it->codePoint == cp ? it->value : 0;
}

void appendDecomposition(char32_t cp, std::vector<char32_t>& out) {
  if (cp >= hangulBase && cp < hangulBase + hangulCount) {
    char32_t index = cp - hangulBase;
    // For 0xD55C the index is 10588: lead 18, vowel 0, trail 4, so 0x1112, 0x1161, 0x11AB.
    out.push_back(leadBase + index / (vowelCount * trailCount));
    out.push_back(vowelBase + (index % (vowelCount * trailCount)) / trailCount);
    if (index % trailCount) out.push_back(trailBase + index % trailCount);
    return;
  }
  const auto* end = tables::decompositions + tables::decompositionCount;
  const auto* it = std::lower_bound(tables::decompositions, end, cp,
                                    [](const auto& e, char32_t c) { return e.codePoint < c; });
  if (it == end || it->codePoint != cp) {
    out.push_back(cp);
    return;
  }
  out.insert(out.end(), tables::decompositionPool + it->offset,
             tables::decompositionPool + it->offset + it->length);
}

/// Canonical decomposition followed by the canonical ordering of combining marks (NFD).
std::vector<char32_t> decomposed(const std::vector<char32_t>& text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (char32_t cp : text) appendDecomposition(cp, out);
  for (std::size_t start = 0; start < out.size();) {
    if (combiningClass(out[start]) == 0) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < out.size() && combiningClass(out[end]) != 0) ++end;
    // The sort must be stable, since the order of marks of one class is significant. Marks of
    // classes 230, 220 become 220, 230.
    std::stable_sort(out.begin() + start, out.begin() + end,
                     [](char32_t x, char32_t y) { return combiningClass(x) < combiningClass(y); });
    start = end;
  }
  return out;
}

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool isCanonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ASCII decomposes to itself, so two different ASCII strings cannot be equivalent.
  if (isASCII(a) && isASCII(b)) return false;
  auto left = decodeUTF8(a);
  auto right = decodeUTF8(b);
  // Malformed text equals only its own exact bytes, which the first check has handled.
  if (!left || !right) return false;
  return decomposed(*left) == decomposed(*right);
}

}  // namespace mev
