#include "mev/MEVFileTransferLib/Helpers/MEVFLTRCanonicalText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The canonical decomposition with marks in canonical order (NFD) of valid UTF-8 text, by the
/// Unicode data of the ICU on this system; absent when ICU cannot load its data.
std::optional<icu::UnicodeString> decomposed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString normalized =
      nfd->normalize(icu::UnicodeString::fromUTF8(
                         icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                     status);
  if (U_FAILURE(status)) return std::nullopt;
  return normalized;
}

}  // namespace

bool isCanonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isASCII(a) && isASCII(b)) return false;
  if (!platform::isValidUTF8(a) || !platform::isValidUTF8(b)) return false;
  auto left = decomposed(a);
  auto right = decomposed(b);
  return left && right && *left == *right;
}

}  // namespace mev
