#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mev/BridgeContract/BridgePlugin.h>
#include <mev/platform/foundation/FileManager.h>

/// The embedder's own plug-in, "Greeting", with one method:
///   hello({"name": "Ada"}) => {"message": "Hello, Ada!"}
///   hello({})              => rejected with the code "NO_NAME"
/// The bridge makes it as every plug-in, with (bridge, id, name, file manager).
class GreetingPlugin : public mev::BridgePlugin {
 public:
  GreetingPlugin(std::shared_ptr<mev::Bridge> bridge, std::string pluginId, std::string pluginName,
                 std::shared_ptr<const mev::platform::FileManager> /* no files needed */)
      : BridgePlugin(std::move(bridge), std::move(pluginId), std::move(pluginName)) {}

  const std::string& registrationId() const override { return pluginId(); }
  const std::string& scriptName() const override { return pluginName(); }
  const std::vector<mev::PluginMethodDescriptor>& methodTable() const override {
    static const std::vector<mev::PluginMethodDescriptor> methods{{"hello"}};
    return methods;
  }

  bool invoke(const std::string& methodName,
              const std::shared_ptr<mev::PluginCall>& call) override {
    if (methodName != "hello") return false;
    auto name = call->textOption("name");
    if (!name) {
      call->reject("Whom should I greet? Give a \"name\".", "NO_NAME");
    } else {
      call->resolve(mev::JsObject{{"message", "Hello, " + *name + "!"}});
    }
    return true;
  }
};
