/*
 * Drops events above the logger's level and renders the others as one line each, which goes to the
 * sink in a single call. The message is escaped while the line is built, so the only raw line feed
 * it can add is the closing one; the logger's name is copied as it is.
 */
#include "mev/platform/log/Logger.h"

#include <cstdio>

namespace mev::platform {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Appends `message` with every control character but the tab written as an escape.
void appendEscaped(std::string& line, std::string_view message) {
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      // Two digits always, high half first: 0x1B becomes \x1B.
      line += "\\x";
      line += hexDigits[byte >> 4];
      line += hexDigits[byte & 0xF];
    } else {
      line += c;
    }
  }
}

}  // namespace

Logger::Logger(LogLevel level, std::string name, Sink sink)
    : level_(level), name_(std::move(name)), sink_(std::move(sink)) {}

std::shared_ptr<const Logger> Logger::silent() {
  // Errors pass the level test even here; it is the empty sink that discards them.
  return std::make_shared<const Logger>(LogLevel::error, std::string(), [](std::string_view) {});
}

Logger::Sink Logger::standardError() {
  return [](std::string_view line) {
    // One call: stdio holds the stream's lock for it, so the line stays whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

bool Logger::isEnabled(LogLevel level) const {
  // Relies on the enum's order, error = 0 to debug = 3: at warn (1), info (2) is held back.
  return static_cast<int>(level) <= static_cast<int>(level_);
}

void Logger::log(LogLevel level, std::string_view message) const {
  // Calling an empty std::function would throw, so a logger without a sink writes nothing.
  if (!isEnabled(level) || !sink_) return;
  sink_(line(level, message));
}

std::string Logger::line(LogLevel level, std::string_view message) const {
  std::string text;
  text.reserve(name_.size() + message.size() + 16);
  if (!name_.empty()) {
    text += name_;
    text += ": ";
  }
  text += logLevelName(level);
  text += ": ";
  appendEscaped(text, message);
  text += '\n';
  return text;
}

}  // namespace mev::platform
