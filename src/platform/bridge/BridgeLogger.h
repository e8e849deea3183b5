#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/foundation/Error.h"
#include "mev/foundation/URL.h"
#include "mev/net/HTTPURLResponse.h"

namespace mev::platform::bridge {

/// The bridge's logger: one line of values on standard error, never on the protocol's output.
///
///   BridgeLogger::print({"Downloaded", URL::fileURL("/C/a b")})
///     => "Downloaded file:///C/a%20b\n"
///   BridgeLogger::print({"Error", std::optional<URL>(), response, error})
///     => "Error nil <HTTPURLResponse 404 http://h/x> <Error MEVURLErrorDomain -1004: ...>\n"
///
/// Thread rules: any thread. Each line is rendered first and written in one call, under the
/// standard error stream's own lock, so lines of concurrent callers never interleave.
class BridgeLogger {
 public:
  /// One value of a line, rendered as text: texts as they are, URLs as their absolute text,
  /// responses and errors as short descriptions, absent values as "nil".
  class Value {
   public:
    Value(std::string_view text) : text_(text) {}
    Value(const char* text) : text_(text) {}
    Value(const std::string& text) : text_(text) {}
    Value(const URL& url) : text_(url.absoluteString()) {}
    Value(const std::optional<URL>& url);
    Value(const std::shared_ptr<const net::HTTPURLResponse>& response);
    Value(const AnyError& error);
    Value(const std::optional<AnyError>& error);

    const std::string& text() const { return text_; }

   private:
    std::string text_;
  };

  /// The values separated by single spaces and ended by a line feed.
  static std::string line(std::initializer_list<Value> values);
  /// Writes `line(values)` to standard error.
  static void print(std::initializer_list<Value> values);
};

}  // namespace mev::platform::bridge
