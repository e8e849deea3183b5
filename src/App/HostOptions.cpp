/*
 * Turns the argument list into a HostOptions value in one left-to-right pass, stopping at the
 * first bad argument with a one-line message. A flag that takes a value consumes the next argument
 * as well. The two transport flags are only noted, and judged once the whole list is read.
 */
#include "HostOptions.h"

#include <charconv>

namespace mev {

namespace {

std::optional<std::uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end check refuses "80x";
  // empty text and "-1" give an error. The value is read into a type wider than the port, so 65536
  // is refused here and does not wrap to 0 in the cast.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<HostOptions, std::string> HostOptions::parse(
    const std::vector<std::string>& arguments) {
  HostOptions options;
  bool stdio = false;
  bool serve = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    // Advances i, so the loop does not read the value as a flag; null when the flag stands last.
    // Whatever follows is taken: "--www --open" sets www to "--open".
    auto value = [&]() -> const std::string* {
      return i + 1 < arguments.size() ? &arguments[++i] : nullptr;
    };
    if (flag == "--stdio") {
      stdio = true;
    } else if (flag == "--serve") {
      serve = true;
    } else if (flag == "--open") {
      options.open = true;
    } else if (flag == "--help" || flag == "-h") {
      options.help = true;
    } else if (flag == "--version") {
      options.version = true;
    } else if (flag == "--container" || flag == "--www") {
      const std::string* dir = value();
      if (!dir || dir->empty()) return std::unexpected(flag + " needs a directory");
      (flag == "--container" ? options.container : options.www) = *dir;
    } else if (flag == "--port") {
      const std::string* text = value();
      auto port = text ? parsePort(*text) : std::nullopt;
      if (!port) return std::unexpected(std::string("--port needs a number from 0 to 65535"));
      options.port = *port;
    } else {
      return std::unexpected("unknown argument '" + flag + "'");
    }
  }
  // Checked after the loop, so the order of the flags does not matter.
  if (stdio && serve) return std::unexpected(std::string("--stdio and --serve exclude each other"));
  options.transport = stdio ? Transport::stdio : Transport::serve;
  return options;
}

const char* HostOptions::usage() {
  return "Usage: mev-app [--stdio | --serve] [--container DIR] [--www DIR] [--port N] [--open]\n"
         "               [--help] [--version]\n"
         "\n"
         "  --stdio          speak the bridge protocol as JSON Lines on standard input/output\n"
         "  --serve          serve the web application on 127.0.0.1 (the default)\n"
         "  --container DIR  the app's sandbox container\n"
         "                   (default $XDG_DATA_HOME/mev-app, else ~/.local/share/mev-app)\n"
         "  --www DIR        the web application served with --serve (default: the demo app)\n"
         "  --port N         port for --serve; 0 picks a free one (default 0)\n"
         "  --open           with --serve, open the page in a browser window\n"
         "  --help           print this text\n"
         "  --version        print the version\n";
}

}  // namespace mev
