/*
 * Decodes bytes sent as text, either as a data URL or as bare Base64.
 */
#include "Bridge.h"

#include "foundation/Base64.h"

namespace mev {

std::optional<platform::Data> Bridge::decodeBase64OrDataURL(std::string_view text) {
  if (text.starts_with("data:")) return platform::dataURLDecode(text);
  return platform::base64Decode(text);
}

}  // namespace mev
