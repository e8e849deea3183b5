#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/net/HTTPURLResponse.h"

namespace mev::platform::http {

/// The bridge's logger: one line of values, at a level, through the host's logger (standard
/// error, never the protocol's output).
///
///   BridgeLogger log(logger);
///   log.print(LogLevel::info, {"Downloaded", URL::fileURL("/C/a b")})
///     => "mev-app: info: Downloaded file:///C/a%20b"
///   log.print(LogLevel::info, {"Error", std::optional<URL>(), response, error})
///     => "mev-app: info: Error nil <HTTPURLResponse 404 http://h/x> <Error MEVURLErrorDomain
///        -1004: ...>"                                   (one line; the logger escapes breaks)
///
/// Thread rules: immutable; print from any thread. Each line is rendered first and written in
/// one call, so lines of concurrent callers never interleave.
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

  /// Lines go to `logger`; a logger that is absent writes nothing.
  explicit BridgeLogger(std::shared_ptr<const Logger> logger);

  /// The values separated by single spaces and ended by a line feed.
  static std::string line(std::initializer_list<Value> values);
  /// Writes the values, separated by single spaces, as one line at `level`.
  void print(LogLevel level, std::initializer_list<Value> values) const;
  bool isEnabled(LogLevel level) const { return logger_ && logger_->isEnabled(level); }

 private:
  static std::string joined(std::initializer_list<Value> values);

  std::shared_ptr<const Logger> logger_;
};

}  // namespace mev::platform::http
