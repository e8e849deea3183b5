/*
 * Drives the host process with one JSON line per call and turns its answers into test values. Each
 * call gets a fresh id, and the results carrying that id are read until one is final: a rejection,
 * or a result without keepAlive. The calling methods differ in what they keep of those results:
 * all of them, the last ones or just totals. JsValue and JSON are converted into each other at the
 * edges.
 */
#include "FilesystemApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace mev::testing {

// The first message has to be the ready line and is kept for readyMethods. If none arrives the
// test is marked as failed and ready_ stays null.
FilesystemApp::FilesystemApp(const TempContainer& container) : process_(container) {
  auto ready = process_.nextMessage();
  EXPECT_TRUE(ready && (*ready)["type"] == "ready") << process_.stderrText();
  if (ready) ready_ = *ready;
}

// Tries one kind after another and recurses into arrays and objects. Integers are tested before
// general numbers so that they are not turned into doubles. A value that matches no kind becomes
// null.
nlohmann::json FilesystemApp::toJson(const JsValue& value) {
  if (const bool* flag = value.asBool()) return *flag;
  if (value.isInteger()) return *value.asInteger();
  if (value.isNumber()) return *value.asDouble();
  if (const std::string* text = value.asString()) return *text;
  if (const JsArray* items = value.asArray()) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : *items) array.push_back(toJson(item));
    return array;
  }
  if (const JsObject* members = value.asObject()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, item] : *members) object[key] = toJson(item);
    return object;
  }
  return nullptr;
}

// The JSON library keeps signed and unsigned integers as separate types, and parses a number
// without a minus sign as unsigned, so both cases are needed. Null ends up in the default case.
JsValue FilesystemApp::fromJson(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return JsValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return JsValue(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return JsValue(json.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return JsValue(json.get<double>());
    case nlohmann::json::value_t::string:
      return JsValue(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      JsArray array;
      for (const auto& item : json) array.push_back(fromJson(item));
      return JsValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
      JsObject object;
      for (const auto& [key, item] : json.items()) object[key] = fromJson(item);
      return JsValue(std::move(object));
    }
    default:
      return JsValue();
  }
}

std::string FilesystemApp::send(const std::string& method, const std::optional<JsObject>& options) {
  const std::string id = std::to_string(nextId_++);
  nlohmann::json line{
      {"type", "call"}, {"callbackId", id}, {"pluginId", "Filesystem"}, {"methodName", method}};
  // Without options the key is left out of the line, which differs from sending an empty object.
  if (options) line["options"] = toJson(JsValue(*options));
  EXPECT_TRUE(process_.send(line.dump())) << "could not send " << method;
  return id;
}

// Waits for a result with this id only. When none comes the test fails and the empty return value
// ends the loops of the callers.
std::optional<nlohmann::json> FilesystemApp::nextResult(const std::string& callbackId) {
  auto message = process_.waitFor([&](const nlohmann::json& m) {
    return m.value("type", "") == "result" && m.value("callbackId", "") == callbackId;
  });
  EXPECT_TRUE(message.has_value()) << "no result for call " << callbackId << "; stderr:\n"
                                   << process_.stderrText();
  return message;
}

// A result without a "success" flag counts as failed.
AppResult FilesystemApp::toResult(const nlohmann::json& message) {
  AppResult result;
  result.success = message.value("success", false);
  result.keepAlive = message.value("keepAlive", false);
  // The data of a result is expected to be an object. The temporary value lives until the end of
  // the statement, long enough for its members to be copied.
  if (message.contains("data")) result.data = *fromJson(message["data"]).asObject();
  if (message.contains("error")) {
    const auto& error = message["error"];
    result.message = error.value("message", "");
    if (error.contains("code")) result.code = error["code"].get<std::string>();
    // An error sent by the host may hold a message and a code, but neither of these two keys.
    EXPECT_FALSE(error.contains("data"));
    EXPECT_FALSE(error.contains("underlying"));
  }
  return result;
}

std::vector<AppResult> FilesystemApp::call(const std::string& method, const JsObject& options) {
  return collect(send(method, options));
}

std::vector<AppResult> FilesystemApp::callWithoutOptions(const std::string& method) {
  return collect(send(method, std::nullopt));
}

// A stream of two keepAlive results and a final one gives three entries. A rejection ends the
// stream whatever its keepAlive flag says. After a timeout the results received so far are
// returned.
std::vector<AppResult> FilesystemApp::collect(const std::string& id) {
  std::vector<AppResult> results;
  while (auto message = nextResult(id)) {
    results.push_back(toResult(*message));
    if (!results.back().success || !results.back().keepAlive) break;
  }
  return results;
}

std::vector<AppResult> FilesystemApp::callMany(const std::string& method,
                                               const std::vector<JsObject>& options) {
  // 450 calls go out as 200, 200 and 50, and the results of each batch are read before the next is
  // sent.
  constexpr std::size_t batch = 200;
  std::vector<AppResult> finals;
  for (std::size_t start = 0; start < options.size(); start += batch) {
    std::vector<std::string> ids;
    for (std::size_t i = start; i < std::min(options.size(), start + batch); ++i) {
      ids.push_back(send(method, options[i]));
    }
    for (const std::string& id : ids) {
      // Intermediate results are dropped. A call that times out adds no entry, so the returned
      // list can be shorter than the options.
      while (auto message = nextResult(id)) {
        AppResult result = toResult(*message);
        if (!result.success || !result.keepAlive) {
          finals.push_back(std::move(result));
          break;
        }
      }
    }
  }
  return finals;
}

StreamSummary FilesystemApp::callDiscarding(const std::string& method, const JsObject& options) {
  const std::string id = send(method, options);
  StreamSummary summary;
  while (auto message = nextResult(id)) {
    // Every result is counted, including the final one and a rejection.
    ++summary.results;
    summary.success = message->value("success", false);
    if (!summary.success) {
      summary.message = (*message)["error"].value("message", "");
      break;
    }
    if (message->contains("data") && (*message)["data"].contains("data")) {
      // The text is measured by reference, without a copy. Its length is that of the text as sent,
      // so encoded data counts in its encoded form.
      summary.dataBytes += (*message)["data"]["data"].get_ref<const std::string&>().size();
    }
    if (!message->value("keepAlive", false)) break;
  }
  return summary;
}

std::optional<std::vector<std::pair<std::string, std::string>>> FilesystemApp::readyMethods(
    const std::string& pluginId) const {
  // No value means that the plug-in is not listed, while an empty list means that it is listed
  // without methods.
  if (!ready_.contains("plugins")) return std::nullopt;
  for (const auto& plugin : ready_["plugins"]) {
    if (plugin.value("pluginId", "") != pluginId) continue;
    std::vector<std::pair<std::string, std::string>> methods;
    for (const auto& method : plugin["methods"]) {
      methods.emplace_back(method.value("name", ""), method.value("rtype", ""));
    }
    return methods;
  }
  return std::nullopt;
}

std::vector<std::string> FilesystemApp::openDescriptors() {
  // Calls run one at a time, in order: once this one has answered, the ones before it are over.
  call("checkPermissions", JsObject{});
  const std::filesystem::path fds = "/proc/" + std::to_string(process_.pid()) + "/fd";
  std::vector<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ignored;
    // Each entry reads like "3 -> target". If a link can't be read its target is left empty and no
    // exception is thrown.
    targets.push_back(entry.path().filename().string() + " -> " +
                      std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  // Directory order is not fixed, so sorting makes two snapshots comparable. The order is that of
  // text: "10" comes before "2".
  std::sort(targets.begin(), targets.end());
  return targets;
}

std::size_t FilesystemApp::peakResidentKiB() const {
  std::uint64_t bytes = process_.peakResidentBytes();
  // Zero is taken to mean that the figure could not be read.
  if (bytes == 0) ADD_FAILURE() << "no VmHWM";
  return static_cast<std::size_t>(bytes / 1024);
}

}  // namespace mev::testing
