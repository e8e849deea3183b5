#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace mev {

/// The command line of mev-app:
///   mev-app [--stdio | --serve] [--container DIR] [--www DIR] [--port N] [--open] [--help]
///           [--version]
///   parse({"--stdio", "--container", "/C"}) => transport stdio, container "/C"
///   parse({})                               => transport serve, port 0
///   parse({"--port", "x"})                  => error "--port needs a number from 0 to 65535"
///   parse({"--stdio", "--serve"})           => error (one transport only)
/// Thread rules: a value type.
struct HostOptions {
  enum class Transport { stdio, serve };

  Transport transport = Transport::serve;
  std::optional<std::string> container;
  std::optional<std::string> www;
  std::uint16_t port = 0;
  bool open = false;
  bool help = false;
  bool version = false;

  /// `arguments` without the program name; a usage error as its one-line message.
  static std::expected<HostOptions, std::string> parse(const std::vector<std::string>& arguments);
  /// The usage text printed by --help.
  static const char* usage();
};

}  // namespace mev
