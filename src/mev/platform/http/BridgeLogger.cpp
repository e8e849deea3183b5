/*
 * Renders the values of a log line to text and hands the joined text to the logger in one call.
 * Each Value becomes text when it is constructed, so the arguments are rendered before print looks
 * at the level; callers with costly values can ask isEnabled first.
 */
#include "mev/platform/http/BridgeLogger.h"

namespace mev::platform::http {

namespace {

constexpr std::string_view absent = "nil";

std::string describe(const AnyError& error) {
  return "<Error " + error.domain() + " " + std::to_string(error.code()) + ": " +
         error.localizedDescription() + ">";
}

}  // namespace

BridgeLogger::Value::Value(const std::optional<URL>& url)
    : text_(url ? url->absoluteString() : std::string(absent)) {}

BridgeLogger::Value::Value(const std::shared_ptr<const net::HTTPURLResponse>& response)
    : text_(response ? "<HTTPURLResponse " + std::to_string(response->statusCode()) + " " +
                           response->url().absoluteString() + ">"
                     : std::string(absent)) {}

BridgeLogger::Value::Value(const AnyError& error) : text_(describe(error)) {}

BridgeLogger::Value::Value(const std::optional<AnyError>& error)
    : text_(error ? describe(*error) : std::string(absent)) {}

BridgeLogger::BridgeLogger(std::shared_ptr<const Logger> logger) : logger_(std::move(logger)) {}

std::string BridgeLogger::line(std::initializer_list<Value> values) {
  return joined(values) + '\n';
}

void BridgeLogger::print(LogLevel level, std::initializer_list<Value> values) const {
  // isEnabled also covers the null logger, so logger_ is not dereferenced when absent.
  if (isEnabled(level)) logger_->log(level, joined(values));
}

std::string BridgeLogger::joined(std::initializer_list<Value> values) {
  std::string text;
  // A flag rather than a test for empty text, so that {"", "a"} still gets its separator and gives
  // " a".
  bool first = true;
  for (const Value& value : values) {
    if (!first) text += ' ';
    text += value.text();
    first = false;
  }
  return text;
}

}  // namespace mev::platform::http
