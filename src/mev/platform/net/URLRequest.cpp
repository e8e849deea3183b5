/*
 * Keeps a request's header fields as an ordered list with one entry per name, compared through
 * sameHeaderName; setValue edits the list and value scans it from the front.
 */
#include "mev/platform/net/URLRequest.h"

#include <algorithm>

#include "mev/platform/net/HeaderName.h"

namespace mev::platform::net {

void URLRequest::setValue(std::optional<std::string> value, std::string_view forHTTPHeaderField) {
  auto same = [&](const auto& field) { return sameHeaderName(field.first, forHTTPHeaderField); };
  auto found = std::find_if(headerFields_.begin(), headerFields_.end(), same);
  // Erasing invalidates found, so this branch returns before it could be used.
  if (!value) {
    std::erase_if(headerFields_, same);
    return;
  }
  if (found == headerFields_.end()) {
    headerFields_.emplace_back(std::string(forHTTPHeaderField), std::move(*value));
    return;
  }
  // Only the value changes: setting "content-type" after "Content-Type" keeps the first spelling
  // and its position.
  found->second = std::move(*value);
  // Only one field of a name is kept on a request.
  headerFields_.erase(std::remove_if(std::next(found), headerFields_.end(), same),
                      headerFields_.end());
}

std::optional<std::string> URLRequest::value(std::string_view forHTTPHeaderField) const {
  for (const auto& [name, value] : headerFields_) {
    if (sameHeaderName(name, forHTTPHeaderField)) return value;
  }
  return std::nullopt;
}

}  // namespace mev::platform::net
