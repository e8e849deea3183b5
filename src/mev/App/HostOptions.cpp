/*
 * Turns the command line and the log level variable into one HostOptions value or a one-line
 * error. Parsing has two stages: readFlags walks the arguments once and records what was given,
 * then chooseTransport and chooseLogLevel judge the combination. Checks between flags wait for the
 * second stage so that the order of the arguments does not matter. The first failure ends the
 * parse, and nothing is printed or opened here.
 */
#include "mev/App/HostOptions.h"

#include <charconv>

namespace mev {

namespace {

// Accepts plain decimal digits only. "8080" gives 8080 and "0" is valid, while "", "+80", "-1" and
// " 80" fail.
std::optional<std::uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The middle test refuses trailing text: for "80x" the conversion succeeds with 80 but stops at
  // the "x". The last one catches numbers such as 70000, which fit in unsigned but would be cut to
  // 4464 by the cast below.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// A whole number of bytes, at least 1.
std::optional<std::uint64_t> parseByteCount(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // No unit suffix is understood, so "64k" is refused. 18446744073709551616, one more than 64 bits
  // hold, is refused as out of range rather than wrapped.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

constexpr const char* logLevelNames = "error, warn, info or debug";

// What the command line says, before the flags are checked against each other.
struct Flags {
  HostOptions options;
  bool stdio = false;
  bool serve = false;
  // The flags that only the browser transport takes, as given.
  std::vector<std::string> serveOnly;
  // Kept as raw text and resolved in chooseLogLevel, so a bad name is reported after any transport
  // conflict.
  std::optional<std::string> logLevel;
};

// Stops at the first bad argument. A flag that takes a value may be repeated, and the last value
// then stands. --help and --version do not end the walk, so an unknown argument after them is
// still an error.
std::expected<Flags, std::string> readFlags(const std::vector<std::string>& arguments) {
  Flags flags;
  HostOptions& options = flags.options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    // Consumes the next argument by moving the loop index, or returns null at the end of the list.
    // For {"--port", "8080", "--open"} the call at index 0 moves i to 1 and returns "8080", and
    // the loop goes on at 2. Call it once per flag. `flag` stays bound to the earlier element, so
    // messages built afterwards still name the flag.
    auto value = [&]() -> const std::string* {
      return i + 1 < arguments.size() ? &arguments[++i] : nullptr;
    };
    if (flag == "--stdio") {
      flags.stdio = true;
    } else if (flag == "--serve") {
      flags.serve = true;
    } else if (flag == "--open") {
      options.open = true;
      flags.serveOnly.push_back(flag);
    } else if (flag == "--help" || flag == "-h") {
      options.help = true;
    } else if (flag == "--version") {
      options.version = true;
    } else if (flag == "--container" || flag == "--www") {
      const std::string* dir = value();
      if (!dir || dir->empty()) return std::unexpected(flag + " needs a directory");
      (flag == "--container" ? options.container : options.www) = *dir;
      // Only --www is recorded, because --container is valid with either transport.
      if (flag == "--www") flags.serveOnly.push_back(flag);
    } else if (flag == "--port") {
      const std::string* text = value();
      // A missing value and a malformed one both become nullopt here and share one message.
      auto port = text ? parsePort(*text) : std::nullopt;
      if (!port) return std::unexpected(std::string("--port needs a number from 0 to 65535"));
      options.port = *port;
      flags.serveOnly.push_back(flag);
    } else if (flag == "--max-message") {
      const std::string* text = value();
      auto bytes = text ? parseByteCount(*text) : std::nullopt;
      if (!bytes) return std::unexpected(std::string("--max-message needs a number of bytes"));
      options.maxMessageBytes = *bytes;
    } else if (flag == "--max-in-flight") {
      const std::string* text = value();
      auto bytes = text ? parseByteCount(*text) : std::nullopt;
      if (!bytes) return std::unexpected(std::string("--max-in-flight needs a number of bytes"));
      options.maxInFlightBytes = *bytes;
      flags.serveOnly.push_back(flag);
    } else if (flag == "--max-transfers" || flag == "--max-per-host") {
      const std::string* text = value();
      // The byte parser serves for counts as well, since it already refuses 0 and trailing text.
      auto count = text ? parseByteCount(*text) : std::nullopt;
      // The upper bound is checked on the 64-bit value, before the cast to int below could change
      // it.
      if (!count || *count > 1000) {
        return std::unexpected(flag + " needs a number from 1 to 1000");
      }
      (flag == "--max-transfers" ? options.maxTransfers : options.maxPerHost) =
          static_cast<int>(*count);
    } else if (flag == "--log-level") {
      const std::string* name = value();
      if (!name) return std::unexpected(std::string("--log-level needs ") + logLevelNames);
      flags.logLevel = *name;
    } else {
      return std::unexpected("unknown argument '" + flag + "'");
    }
  }
  return flags;
}

// One transport, and no flag that the chosen one would ignore.
std::expected<HostOptions::Transport, std::string> chooseTransport(const Flags& flags) {
  if (flags.stdio && flags.serve) {
    return std::unexpected(std::string("--stdio and --serve exclude each other"));
  }
  // What counts is that a flag was given, not its value: {"--stdio", "--port", "0"} fails although
  // 0 is the default port. With several such flags the message names the first one on the command
  // line. A new flag that only --serve uses must be added to serveOnly in readFlags to be caught
  // here.
  if (flags.stdio && !flags.serveOnly.empty()) {
    return std::unexpected(flags.serveOnly.front() + " applies to --serve, not to --stdio");
  }
  // With neither flag given, stdio is false and the result is serve.
  return flags.stdio ? HostOptions::Transport::stdio : HostOptions::Transport::serve;
}

// The flag wins over the environment; an unknown name in either is a usage error.
std::expected<platform::LogLevel, std::string> chooseLogLevel(
    const Flags& flags, const std::optional<std::string>& variable) {
  // Once the flag is present the variable is not looked at, so an unknown name in the environment
  // cannot fail a run that passes a valid --log-level.
  if (flags.logLevel) {
    if (auto level = platform::logLevelNamed(*flags.logLevel)) return *level;
    return std::unexpected("--log-level needs " + std::string(logLevelNames) + ", not '" +
                           *flags.logLevel + "'");
  }
  // A variable that is set but empty counts as unset and leads to the default.
  if (variable && !variable->empty()) {
    if (auto level = platform::logLevelNamed(*variable)) return *level;
    return std::unexpected("MEV_LOG_LEVEL needs " + std::string(logLevelNames) + ", not '" +
                           *variable + "'");
  }
  return platform::LogLevel::warn;
}

}  // namespace

std::expected<HostOptions, std::string> HostOptions::parse(
    const std::vector<std::string>& arguments, const std::optional<std::string>& logLevelVariable) {
  auto flags = readFlags(arguments);
  if (!flags) return std::unexpected(flags.error());
  auto transport = chooseTransport(*flags);
  if (!transport) return std::unexpected(transport.error());
  auto logLevel = chooseLogLevel(*flags, logLevelVariable);
  if (!logLevel) return std::unexpected(logLevel.error());
  HostOptions options = std::move(flags->options);
  // readFlags leaves transport and logLevel at their defaults, so both are filled in from the
  // choosers' results.
  options.transport = *transport;
  options.logLevel = *logLevel;
  return options;
}

const char* HostOptions::usage() {
  // The defaults in this text are written by hand and must be kept equal to the member
  // initialisers of HostOptions: 1073741824 is the 1 << 30 there, and 6 and 4 are maxTransfers and
  // maxPerHost.
  return "Usage: mev-app [--stdio | --serve] [--container DIR] [--www DIR] [--port N] [--open]\n"
         "               [--max-message BYTES] [--max-in-flight BYTES] [--log-level LEVEL]\n"
         "               [--max-transfers N] [--max-per-host N] [--help] [--version]\n"
         "\n"
         "  --stdio            speak the bridge protocol as JSON Lines on standard input/output\n"
         "  --serve            serve the web application on 127.0.0.1 (the default)\n"
         "  --container DIR    the app's sandbox container\n"
         "                     (default $XDG_DATA_HOME/mev-app, else ~/.local/share/mev-app)\n"
         "  --www DIR          the web application served with --serve (default: the demo app)\n"
         "  --port N           port for --serve; 0 picks a free one (default 0)\n"
         "  --open             with --serve, open the page in a browser window\n"
         "  --max-message BYTES\n"
         "                     longest message taken from a client; a longer one is dropped\n"
         "                     and answered with a protocol error (default 1073741824)\n"
         "  --max-in-flight BYTES\n"
         "                     with --serve, what the messages of all pages may hold at once\n"
         "                     while read and handled; a page's further input waits for room\n"
         "                     (default 1073741824)\n"
         "  --max-transfers N  background transfers that run at once; the others wait (default 6)\n"
         "  --max-per-host N   background transfers that run at once to one host (default 4)\n"
         "  --log-level LEVEL  what goes to standard error: error, warn, info or debug\n"
         "                     (default $MEV_LOG_LEVEL, else warn)\n"
         "  --help             print this text\n"
         "  --version          print the version\n";
}

}  // namespace mev
