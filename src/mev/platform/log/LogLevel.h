#pragma once

#include <optional>
#include <string_view>

namespace mev::platform {

/// How much a logger lets through, from the fewest lines to the most: a logger at `warn` writes
/// errors and warnings, one at `debug` everything.
enum class LogLevel { error, warn, info, debug };

/// The level of a name as given on a command line or in the environment; the match is exact.
///   logLevelNamed("info")  => LogLevel::info
///   logLevelNamed("INFO")  => nothing
std::optional<LogLevel> logLevelNamed(std::string_view name);

///   logLevelName(LogLevel::warn) => "warn"
std::string_view logLevelName(LogLevel level);

}  // namespace mev::platform
