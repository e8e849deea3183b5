/*
 * Turns values of different types into text and writes them to standard error as one line. The
 * conversion happens when each value is constructed, so joining only puts single spaces between
 * finished texts and a newline at the end. An empty optional or null response reads as nil, which
 * keeps its place in the line visible.
 */
#include "BridgeLogger.h"

#include <cstdio>

namespace mev::platform::bridge {

namespace {

constexpr std::string_view absent = "nil";

// Domain "Net", code 5 and description "lost" give <Error Net 5: lost>.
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

// An empty list gives just the newline.
std::string BridgeLogger::line(std::initializer_list<Value> values) {
  std::string text;
  bool first = true;
  for (const Value& value : values) {
    if (!first) text += ' ';
    text += value.text();
    first = false;
  }
  text += '\n';
  return text;
}

void BridgeLogger::print(std::initializer_list<Value> values) {
  std::string text = line(values);
  // One call: stdio holds the stream's lock for it, so the line stays whole.
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Pushes the line out before returning, even if the stream has been given a buffer.
  std::fflush(stderr);
}

}  // namespace mev::platform::bridge
