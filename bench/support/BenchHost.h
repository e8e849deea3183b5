#pragma once

// The real mev-app --stdio over a temp container, spoken to one Filesystem call at a time; a
// failed call ends the benchmark.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "MevAppProcess.h"
#include "TempContainer.h"

namespace mev::bench {

/// How long a call may take before the benchmark gives up on the host.
inline constexpr std::chrono::minutes hostPatience{10};

struct BenchHost {
  explicit BenchHost(const testing::TempContainer& container)
      : process({"--stdio", "--container", container.path()}, container.path()) {
    process.nextMessage();
  }
  nlohmann::json call(const std::string& id, const std::string& method,
                      const nlohmann::json& options) {
    send(id, method, options);
    return resultOf(id);
  }
  void send(const std::string& id, const std::string& method, const nlohmann::json& options) {
    process.send(nlohmann::json{{"type", "call"},
                                {"callbackId", id},
                                {"pluginId", "Filesystem"},
                                {"methodName", method},
                                {"options", options}}
                     .dump(),
                 hostPatience);
  }
  nlohmann::json resultOf(const std::string& id) {
    auto result = process.waitFor(
        [&](const nlohmann::json& m) {
          return m.value("type", "") == "result" && m["callbackId"] == id;
        },
        hostPatience);
    if (!result || !result->value("success", false)) {
      std::cerr << "call " << id << " failed: " << (result ? result->dump() : "no answer") << "\n"
                << process.stderrText();
      std::exit(1);
    }
    return *result;
  }

  testing::MevAppProcess process;
  int nextId = 1;
  std::string id() { return std::to_string(nextId++); }
};

}  // namespace mev::bench
