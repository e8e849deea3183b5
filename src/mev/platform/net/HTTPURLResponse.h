#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mev/platform/foundation/URL.h"

namespace mev::platform::net {

/// The status line and header fields of one HTTP response, as the server sent them.
///
///   headers [("Set-Cookie","a=1"), ("set-cookie","b=2"), ("Content-Length","5")]
///   value("SET-COOKIE")     => "a=1, b=2"
///   allHeaderFields()       => {"Content-Length": "5", "Set-Cookie": "a=1, b=2"}
///   expectedContentLength() => 5   (-1 when there is no valid Content-Length)
///
/// Thread rules: immutable once built; shared freely between threads.
class HTTPURLResponse {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  HTTPURLResponse(URL url, int statusCode, HeaderFields headerFields);

  /// The URL that answered (after redirects, the last one asked).
  const URL& url() const { return url_; }
  int statusCode() const { return statusCode_; }
  /// Every header field in the order received, duplicates kept apart (each Set-Cookie alone).
  const HeaderFields& headerFields() const { return headerFields_; }
  /// The value of a header field, ignoring case; several fields of that name are joined with ", ".
  std::optional<std::string> value(std::string_view forHTTPHeaderField) const;
  /// Name => value, names spelled as first received, later duplicates joined with ", ".
  std::map<std::string, std::string> allHeaderFields() const;
  /// The Content-Length, or -1 when unknown.
  std::int64_t expectedContentLength() const { return expectedContentLength_; }

 private:
  URL url_;
  int statusCode_;
  HeaderFields headerFields_;
  std::int64_t expectedContentLength_;
};

}  // namespace mev::platform::net
