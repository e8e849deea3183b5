/*
 * Builds a bridge plug-in from a method table and a map of callbacks, so a test can define one
 * without a class of its own. The table is what the plug-in declares, while `invoke` looks only at
 * the map. The two are not checked against each other, and a name without a callback makes
 * `invoke` return false.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mev/BridgeContract/BridgePlugin.h"

namespace mev::testing {

/// A plug-in whose methods are test callbacks. Methods listed in the table without a handler
/// report that they have no entry point.
class TestPlugin : public BridgePlugin {
 public:
  using Handler = std::function<void(const std::shared_ptr<PluginCall>&)>;

  // The base is initialised first and gets `id` and `name` as they are; moving them there would
  // leave nothing certain for the members.
  TestPlugin(std::shared_ptr<Bridge> bridge, std::string id, std::string name,
             std::vector<PluginMethodDescriptor> methods, std::map<std::string, Handler> handlers)
      : BridgePlugin(std::move(bridge), id, name),
        registrationId_(std::move(id)),
        scriptName_(std::move(name)),
        methods_(std::move(methods)),
        handlers_(std::move(handlers)) {}

  const std::string& registrationId() const override { return registrationId_; }
  const std::string& scriptName() const override { return scriptName_; }
  const std::vector<PluginMethodDescriptor>& methodTable() const override { return methods_; }

  void onLoad() override { ++loads; }
  bool invoke(const std::string& methodName, const std::shared_ptr<PluginCall>& call) override {
    auto it = handlers_.find(methodName);
    if (it == handlers_.end()) return false;
    it->second(call);
    return true;
  }

  // Counts the calls of onLoad, for tests to read directly.
  int loads = 0;

 private:
  std::string registrationId_;
  std::string scriptName_;
  std::vector<PluginMethodDescriptor> methods_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace mev::testing
