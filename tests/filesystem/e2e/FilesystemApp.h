#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "MevAppProcess.h"
#include "TempContainer.h"
#include "mev/BridgeContract/JsValue.h"

namespace mev::testing {

/// One result message of a call, as the host wrote it.
struct AppResult {
  bool success = false;
  bool keepAlive = false;
  std::optional<JsObject> data;  // of a resolve with a value
  std::string message;           // of a reject
  std::optional<std::string> code;
};

/// What a call streamed, counted without keeping its data.
struct StreamSummary {
  bool success = false;
  std::string message;
  std::size_t results = 0;
  std::uint64_t dataBytes = 0;  // length of all "data" texts together
};

/// `mev-app --stdio` over a container, spoken to in calls of the "Filesystem" plug-in.
class FilesystemApp {
 public:
  explicit FilesystemApp(const TempContainer& container);

  /// Every result of one call, up to and including its final one (empty on timeout).
  std::vector<AppResult> call(const std::string& method, const JsObject& options);
  /// The same for a call that carries no options at all.
  std::vector<AppResult> callWithoutOptions(const std::string& method);
  /// The final result of each call, sent in batches so that neither pipe fills up.
  std::vector<AppResult> callMany(const std::string& method, const std::vector<JsObject>& options);
  /// One call whose results are counted and dropped as they arrive.
  StreamSummary callDiscarding(const std::string& method, const JsObject& options);

  /// The (name, rtype) pairs of a plug-in on the ready line; absent when it is not listed.
  std::optional<std::vector<std::pair<std::string, std::string>>> readyMethods(
      const std::string& pluginId) const;

  /// What the entries of /proc/<pid>/fd point to, once every call sent so far has returned (a
  /// stream's last result is written before its file handle is released).
  std::vector<std::string> openDescriptors();
  /// VmHWM of /proc/<pid>/status, in kB.
  std::size_t peakResidentKiB() const;

  static nlohmann::json toJson(const JsValue& value);
  static JsValue fromJson(const nlohmann::json& json);

 private:
  std::string send(const std::string& method, const std::optional<JsObject>& options);
  std::optional<nlohmann::json> nextResult(const std::string& callbackId);
  std::vector<AppResult> collect(const std::string& callbackId);
  static AppResult toResult(const nlohmann::json& message);

  MevAppProcess process_;
  nlohmann::json ready_;
  std::uint64_t nextId_ = 1;
};

}  // namespace mev::testing
