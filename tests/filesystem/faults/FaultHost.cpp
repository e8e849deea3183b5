/*
 * Starts the host process and turns its message stream into simple calls that return one final
 * result. The constructor waits for the "ready" message and throws without it. Each call sends one
 * line with a new id and waits for the result with that id.
 */
#include "FaultHost.h"

#include <stdexcept>

namespace mev::testing {

FaultHost::FaultHost(const TempContainer& container) : process_(container) {
  auto ready = process_.nextMessage();
  if (!ready || ready->value("type", "") != "ready") {
    throw std::runtime_error("mev-app did not start: " + process_.stderrText());
  }
}

HostAnswer FaultHost::call(const std::string& pluginId, const std::string& method,
                           const nlohmann::json& options) {
  const std::string id = std::to_string(nextId_++);
  nlohmann::json line{{"type", "call"},
                      {"callbackId", id},
                      {"pluginId", pluginId},
                      {"methodName", method},
                      {"options", options}};
  HostAnswer answer;
  // If the line cannot be sent or no final result comes, the answer goes back with `answered`
  // still false.
  if (!process_.send(line.dump())) return answer;
  auto message = process_.waitFor([&](const nlohmann::json& m) {
    // A success marked keepAlive is an interim result and is passed over. A failure is final,
    // whatever its keepAlive says.
    return m.value("type", "") == "result" && m.value("callbackId", "") == id &&
           !(m.value("success", false) && m.value("keepAlive", false));
  });
  if (!message) return answer;
  answer.answered = true;
  answer.success = message->value("success", false);
  if (answer.success) {
    answer.data = message->value("data", nlohmann::json());
  } else {
    const nlohmann::json& error = (*message)["error"];
    answer.message = error.value("message", "");
    answer.code = error.value("code", "");
    answer.data = error.value("data", nlohmann::json());
  }
  return answer;
}

}  // namespace mev::testing
