/*
 * Swaps the query of a URL by cutting and rejoining its text. Text enters only if Boost.URL parses
 * it, and url() sends the edited text through URL::parse, so the result meets the same checks as
 * any parsed URL.
 */
#include "mev/platform/foundation/URLComponents.h"

#include <boost/url/parse.hpp>

#include "mev/platform/foundation/PercentEncoding.h"

namespace mev::platform {

namespace {

/// The query-allowed set without the characters that would split an item or change it under
/// form decoding.
constexpr AllowedCharacters queryItemAllowed{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*,;:@/?"};

}  // namespace

std::optional<URLComponents> URLComponents::from(const URL& url) {
  if (!boost::urls::parse_uri_reference(url.absoluteString())) return std::nullopt;
  return URLComponents(url.absoluteString());
}

void URLComponents::setQueryItems(const std::vector<QueryItem>& items) {
  std::string query;
  for (const auto& [name, value] : items) {
    // Even an item with empty name and value leaves "=" behind, so an empty `query` means the
    // first item.
    if (!query.empty()) query += '&';
    query += percentEncode(name, queryItemAllowed);
    query += '=';
    query += percentEncode(value, queryItemAllowed);
  }
  auto parsed = boost::urls::parse_uri_reference(text_);
  if (!parsed) return;
  std::size_t tail = 0;
  if (parsed->has_query()) tail += 1 + parsed->encoded_query().size();
  if (parsed->has_fragment()) tail += 1 + parsed->encoded_fragment().size();
  std::string rebuilt = text_.substr(0, text_.size() - tail);
  if (!items.empty()) {
    rebuilt += '?';
    rebuilt += query;
  }
  if (parsed->has_fragment()) {
    rebuilt += '#';
    rebuilt += parsed->encoded_fragment();
  }
  // `parsed` is a view into text_, so text_ may change only after the fragment is copied.
  text_ = std::move(rebuilt);
}

std::optional<URL> URLComponents::url() const {
  return URL::parse(text_);
}

}  // namespace mev::platform
