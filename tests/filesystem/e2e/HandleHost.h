#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MevAppProcess.h"
#include "TempContainer.h"

namespace mev::testing {

/// `mev-app --stdio` over a container, spoken to in "Filesystem" calls that may settle out of
/// order (file handles settle on background workers): each call's final result is found by its
/// id, whatever arrived before it.
///
///   HandleHost host(container);
///   auto opened = host.call("open", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}});
///   std::string id = opened["data"]["handle"];
class HandleHost {
 public:
  explicit HandleHost(const TempContainer& container) : process_(container) {
    process_.nextMessage();  // ready
  }

  /// The final result message of one call; null when none came within `timeout`.
  nlohmann::json call(const std::string& method, const nlohmann::json& options,
                      std::chrono::milliseconds timeout = MevAppProcess::defaultTimeout);
  /// Sends every call, then gives their final results in the order sent.
  std::vector<nlohmann::json> callAll(const std::string& method,
                                      const std::vector<nlohmann::json>& options);
  /// Sends a call and does not wait for it.
  std::string send(const std::string& method, const nlohmann::json& options);
  /// The final result of a call sent before; null when none came within `timeout`.
  nlohmann::json resultOf(const std::string& id,
                          std::chrono::milliseconds timeout = MevAppProcess::defaultTimeout);

  MevAppProcess& process() { return process_; }

 private:
  MevAppProcess process_;
  std::map<std::string, nlohmann::json> arrived_;
  std::uint64_t nextId_ = 1;
};

/// The handle id of a resolved "open"; empty (and a failure) when it was not resolved.
std::string handleOf(const nlohmann::json& result);
/// "ZT-PLUG-FILE-%04d".
std::string fileCode(int code);

}  // namespace mev::testing
