#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mev/platform/foundation/URL.h"

namespace mev::platform {

/// A URL split into its parts, for rebuilding it with another query.
class URLComponents {
 public:
  using QueryItem = std::pair<std::string, std::string>;

  /// Splits an absolute URL without resolving against a base; absent when it cannot be split
  /// (every parsed URL value can be).
  static std::optional<URLComponents> from(const URL& url);

  /// Replaces the whole query by the items, joined by "&" as name=value. Names and values are
  /// percent-encoded so that each reads back as the same name and value under form decoding too:
  /// everything outside the query-allowed set, and "&", "=", "+" and "#", is escaped
  /// (a blank becomes %20, "+" becomes %2B). An empty list removes the query; the fragment stays.
  ///   "http://h/p?x=1#f" with (q, "a b+c") => "http://h/p?q=a%20b%2Bc#f"
  void setQueryItems(const std::vector<QueryItem>& items);

  /// The rebuilt URL; absent when the parts do not make one.
  std::optional<URL> url() const;

 private:
  explicit URLComponents(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace mev::platform
