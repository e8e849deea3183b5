/*
 * Holds one response's header fields in arrival order and answers lookups by scanning them without
 * regard to case. The content length is parsed once, at construction.
 */
#include "mev/platform/net/HTTPURLResponse.h"

#include <algorithm>
#include <charconv>

#include "mev/platform/net/HeaderName.h"

namespace mev::platform::net {
namespace {

// The first Content-Length decides, and its whole value must be a number: "5" gives 5, while "5x",
// "-3", an empty value or one too large for 64 bits gives -1.
std::int64_t contentLengthOf(const HTTPURLResponse::HeaderFields& fields) {
  for (const auto& [name, value] : fields) {
    if (!sameHeaderName(name, "Content-Length")) continue;
    std::int64_t length = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size() || length < 0) return -1;
    return length;
  }
  return -1;
}

}  // namespace

// The length is read from the member, since the parameter has been moved from by then; this needs
// headerFields_ declared before expectedContentLength_.
HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, HeaderFields headerFields)
    : url_(std::move(url)),
      statusCode_(statusCode),
      headerFields_(std::move(headerFields)),
      expectedContentLength_(contentLengthOf(headerFields_)) {}

std::optional<std::string> HTTPURLResponse::value(std::string_view forHTTPHeaderField) const {
  std::optional<std::string> joined;
  for (const auto& [name, value] : headerFields_) {
    if (!sameHeaderName(name, forHTTPHeaderField)) continue;
    joined = joined ? *joined + ", " + value : value;
  }
  return joined;
}

std::map<std::string, std::string> HTTPURLResponse::allHeaderFields() const {
  std::map<std::string, std::string> fields;
  // The map's own lookup is case-sensitive, hence the linear search.
  for (const auto& [name, value] : headerFields_) {
    // The binding is captured through a reference of its own: clang 14 cannot capture one.
    auto known = std::find_if(fields.begin(), fields.end(), [&name = name](const auto& field) {
      return sameHeaderName(field.first, name);
    });
    if (known == fields.end()) {
      fields.emplace(name, value);
    } else {
      known->second += ", " + value;
    }
  }
  return fields;
}

}  // namespace mev::platform::net
