#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform::net {

/// One HTTP request as a value: where, how, which header fields and which body.
///
///   URLRequest r(*URL::parse("http://127.0.0.1:8080/f"));
///   r.httpMethod = "POST";
///   r.setValue("text/plain", "Content-Type");
///   r.setValue("text/csv", "content-type");   // replaces: one field "Content-Type: text/csv"
///   r.value("CONTENT-TYPE")                    => "text/csv"
///
/// `timeoutInterval` is an idle timeout in seconds: a request that sees no bytes move for that long
/// fails with `timedOut`; a value <= 0 means the default of 60 s.
///
/// A method that is not an HTTP token, or a header field whose name is not a token or whose value
/// holds CR, LF or NUL, is never written: the task fails with `badURL`, so that no caller text can
/// add lines to the message.
///
/// Thread rules: a value type; distinct values may be used from any thread.
class URLRequest {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  explicit URLRequest(URL url, int cachePolicy = 0, double timeoutInterval = 60.0)
      : url(std::move(url)), cachePolicy(cachePolicy), timeoutInterval(timeoutInterval) {}

  URL url;
  /// 0 is the protocol's default policy; kept for callers, the session does not cache.
  int cachePolicy = 0;
  double timeoutInterval = 60.0;
  /// Sent exactly as given ("put" stays "put").
  std::string httpMethod = "GET";
  /// The body of a download task's request. Upload tasks send their file or stream instead.
  std::optional<Data> httpBody;

  /// A transfer slower than `bytesPerSecond` for `seconds` in a row fails with `timedOut`.
  struct StallLimit {
    std::int64_t bytesPerSecond = 0;
    std::int64_t seconds = 0;
    friend bool operator==(const StallLimit&, const StallLimit&) = default;
  };
  /// The most bytes per second the task receives and sends; absent: no limit.
  std::optional<std::int64_t> maxBytesPerSecond;
  /// Replaces the idle timeout's low-speed guard (no byte for `timeoutInterval`); the connect
  /// phase keeps `timeoutInterval`. Absent: the idle timeout alone.
  std::optional<StallLimit> stallLimit;

  /// Sets a header field, replacing any field of the same name whatever its case (the first
  /// spelling and position are kept); an absent value removes the field.
  void setValue(std::optional<std::string> value, std::string_view forHTTPHeaderField);
  /// The value of a header field, looked up ignoring case.
  std::optional<std::string> value(std::string_view forHTTPHeaderField) const;
  /// Every header field in the order first set.
  const HeaderFields& allHTTPHeaderFields() const { return headerFields_; }

  /// The timeout in seconds with the default applied (<= 0 => 60).
  double effectiveTimeoutInterval() const { return timeoutInterval > 0 ? timeoutInterval : 60.0; }

  friend bool operator==(const URLRequest&, const URLRequest&) = default;

 private:
  HeaderFields headerFields_;
};

}  // namespace mev::platform::net
