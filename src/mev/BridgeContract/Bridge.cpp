#include "mev/BridgeContract/Bridge.h"

#include <cctype>

#include "mev/platform/foundation/Base64.h"

namespace mev {

namespace {

// The scheme of a data URL is case-insensitive ("DATA:" is one too).
bool hasDataScheme(std::string_view text) {
  constexpr std::string_view scheme = "data:";
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<platform::Data> Bridge::decodeBase64OrDataURL(std::string_view text) {
  if (hasDataScheme(text)) return platform::dataURLDecode(text);
  return platform::base64Decode(text);
}

}  // namespace mev
