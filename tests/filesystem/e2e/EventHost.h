#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "HandleHost.h"
#include "TempContainer.h"

namespace mev::testing {

/// A `HandleHost` that also waits for the plug-in's events ("fileChange", "extractProgress"):
///
///   EventHost host(container);
///   auto watched = host.call("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}});
///   auto change = host.nextEvent("fileChange", [](const json& data) { return true; });
///
/// Events that arrived while a call was waited for are kept and looked at first; results that
/// arrive while an event is waited for are kept for `resultOf`.
class EventHost {
 public:
  using Match = std::function<bool(const nlohmann::json& data)>;

  explicit EventHost(const TempContainer& container) : host_(container) {}

  nlohmann::json call(const std::string& method, const nlohmann::json& options) {
    return resultOf(host_.send(method, options));
  }
  std::string send(const std::string& method, const nlohmann::json& options) {
    return host_.send(method, options);
  }
  nlohmann::json resultOf(const std::string& id);

  /// The data of the next event of that name that `match` accepts; null when none came within
  /// `timeout`.
  nlohmann::json nextEvent(const std::string& eventName, const Match& match,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

  MevAppProcess& process() { return host_.process(); }

 private:
  void takeSkipped();

  HandleHost host_;
  std::size_t skippedSeen_ = 0;
  std::deque<nlohmann::json> events_;
  std::map<std::string, nlohmann::json> results_;
};

/// The code and the message of a rejected call's result; empty for a resolved one.
inline std::string codeOf(const nlohmann::json& result) {
  if (!result.is_object() || !result.contains("error")) return {};
  return result["error"].value("code", "");
}
inline std::string messageOf(const nlohmann::json& result) {
  if (!result.is_object() || !result.contains("error")) return {};
  return result["error"].value("message", "");
}

}  // namespace mev::testing
