/*
 * Maps log levels to their names and back by a linear search of one shared table, so both
 * directions agree.
 */
#include "mev/platform/log/LogLevel.h"

#include <array>
#include <utility>

namespace mev::platform {

namespace {

constexpr std::array<std::pair<LogLevel, std::string_view>, 4> names = {{
    {LogLevel::error, "error"},
    {LogLevel::warn, "warn"},
    {LogLevel::info, "info"},
    {LogLevel::debug, "debug"},
}};

}  // namespace

std::optional<LogLevel> logLevelNamed(std::string_view name) {
  for (const auto& [level, text] : names) {
    if (text == name) return level;
  }
  return std::nullopt;
}

std::string_view logLevelName(LogLevel level) {
  for (const auto& [candidate, text] : names) {
    if (candidate == level) return text;
  }
  // Reached only by a value with no row in the table, such as one cast from an integer.
  return "unknown";
}

}  // namespace mev::platform
