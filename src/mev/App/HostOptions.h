#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mev/platform/log/LogLevel.h"

namespace mev {

/// The command line of mev-app:
///   mev-app [--stdio | --serve] [--container DIR] [--www DIR] [--port N] [--open]
///           [--max-message BYTES] [--max-in-flight BYTES] [--max-transfers N] [--max-per-host N]
///           [--log-level error|warn|info|debug] [--help] [--version]
///   parse({"--stdio", "--container", "/C"}) => transport stdio, container "/C"
///   parse({})                               => transport serve, port 0, log level warn
///   parse({"--port", "x"})                  => error "--port needs a number from 0 to 65535"
///   parse({"--stdio", "--serve"})           => error (one transport only)
///   parse({"--stdio", "--open"})            => error (--open belongs to --serve)
///   parse({"--max-message", "1048576"})     => messages up to 1 MiB (default 1 GiB)
///   parse({"--max-in-flight", "67108864"})  => pages' messages hold 64 MiB at once (1 GiB)
///   parse({}, "debug")                      => log level debug (MEV_LOG_LEVEL)
///   parse({"--log-level", "error"}, "debug") => log level error (the flag wins)
///   parse({"--max-transfers", "2", "--max-per-host", "1"}) => background transfers: 2 at once,
///                                           1 to one host (default 6 and 4)
/// Thread rules: a value type.
struct HostOptions {
  enum class Transport { stdio, serve };

  Transport transport = Transport::serve;
  std::optional<std::string> container;
  std::optional<std::string> www;
  std::uint16_t port = 0;
  bool open = false;
  /// Longest message taken from a client (a stdio line, a WebSocket message), in bytes.
  std::uint64_t maxMessageBytes = std::uint64_t{1} << 30;
  /// With --serve, what the incoming messages of all pages may hold at once, in bytes.
  std::uint64_t maxInFlightBytes = std::uint64_t{1} << 30;
  platform::LogLevel logLevel = platform::LogLevel::warn;
  /// Background transfers that run at once, and at once to one host.
  int maxTransfers = 6;
  int maxPerHost = 4;
  bool help = false;
  bool version = false;

  /// `arguments` without the program name, and the value of MEV_LOG_LEVEL when it is set; a
  /// usage error as its one-line message.
  static std::expected<HostOptions, std::string> parse(
      const std::vector<std::string>& arguments,
      const std::optional<std::string>& logLevelVariable = std::nullopt);
  /// The usage text printed by --help.
  static const char* usage();
};

}  // namespace mev
