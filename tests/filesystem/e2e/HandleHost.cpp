/*
 * Sends calls without waiting and finds each final result by its id. While one result is awaited,
 * final results of other calls are stored in arrived_, where a later resultOf finds them. Several
 * calls can therefore be open at once and be collected in any order.
 */
#include "HandleHost.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace mev::testing {

std::string HandleHost::send(const std::string& method, const nlohmann::json& options) {
  const std::string id = std::to_string(nextId_++);
  nlohmann::json line{
      {"type", "call"}, {"callbackId", id}, {"pluginId", "Filesystem"}, {"methodName", method}};
  if (!options.is_null()) line["options"] = options;
  EXPECT_TRUE(process_.send(line.dump())) << "could not send " << method;
  return id;
}

// Each result is handed out once and then forgotten. Results marked keepAlive are passed over. The
// timeout applies to each wait for a message, so it starts anew after another call's result.
nlohmann::json HandleHost::resultOf(const std::string& id, std::chrono::milliseconds timeout) {
  for (;;) {
    if (auto found = arrived_.find(id); found != arrived_.end()) {
      nlohmann::json result = std::move(found->second);
      arrived_.erase(found);
      return result;
    }
    auto message = process_.waitFor(
        [](const nlohmann::json& m) {
          return m.value("type", "") == "result" && !m.value("keepAlive", false);
        },
        timeout);
    if (!message) {
      ADD_FAILURE() << "no result for call " << id << "; stderr:\n" << process_.stderrText();
      return nullptr;
    }
    // The id is copied first because the message is moved away on the next line.
    const std::string arrivedId = message->value("callbackId", "");
    arrived_[arrivedId] = std::move(*message);
  }
}

nlohmann::json HandleHost::call(const std::string& method, const nlohmann::json& options,
                                std::chrono::milliseconds timeout) {
  return resultOf(send(method, options), timeout);
}

std::vector<nlohmann::json> HandleHost::callAll(const std::string& method,
                                                const std::vector<nlohmann::json>& options) {
  std::vector<std::string> ids;
  for (const auto& each : options) ids.push_back(send(method, each));
  std::vector<nlohmann::json> results;
  for (const auto& id : ids) results.push_back(resultOf(id));
  return results;
}

std::string handleOf(const nlohmann::json& result) {
  if (result.is_null() || !result.value("success", false)) {
    ADD_FAILURE() << "open was not resolved: " << result.dump();
    return {};
  }
  return result["data"]["handle"].get<std::string>();
}

// The number is padded to four digits, so 8 ends in "0008" and 13 in "0013".
std::string fileCode(int code) {
  char text[32];
  std::snprintf(text, sizeof text, "ZT-PLUG-FILE-%04d", code);
  return text;
}

}  // namespace mev::testing
