/*
 * Runs the app with port 0, which lets the system pick a free port, so clients learn the port and
 * the token from the printed address.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MevAppProcess.h"
#include "TempContainer.h"

namespace mev::testing {

/// mev-app --serve on a temp container, with its address read from its first output line.
class ServeHost {
 public:
  explicit ServeHost(const TempContainer& container, std::vector<std::string> extra = {})
      : process_(arguments(container, std::move(extra)), container.path()) {
    // Without a first line address_ stays empty, and port() and token() then throw.
    if (auto line = process_.nextLine()) address_ = *line;
  }

  MevAppProcess& process() { return process_; }
  const std::string& address() const { return address_; }
  std::uint16_t port() const {
    std::size_t colon = address_.find(':', 7);
    return static_cast<std::uint16_t>(std::stoi(address_.substr(colon + 1)));
  }
  std::string token() const { return address_.substr(address_.find("token=") + 6); }
  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port()); }

 private:
  static std::vector<std::string> arguments(const TempContainer& container,
                                            std::vector<std::string> extra) {
    std::vector<std::string> args{"--serve", "--port", "0", "--container", container.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  MevAppProcess process_;
  std::string address_;
};

}  // namespace mev::testing
