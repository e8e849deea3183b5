// A host's own registries: the scenes it connects get the plug-ins of its registry (not the
// process-wide one), and the application's end reaches every plug-in through the plug-in hook,
// whatever its class.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingChannel.h"
#include "TempContainer.h"
#include "mev/App/AppDelegate.h"
#include "mev/App/RegisterAppClasses.h"
#include "mev/BridgeContract/BridgePlugin.h"
#include "mev/platform/bridge/PluginRegistry.h"
#include "mev/platform/bridge/SceneEventForwarder.h"
#include "mev/platform/ui/UIApplication.h"
#include "mev/platform/ui/UIClassRegistry.h"
#include "mev/platform/ui/UISceneSession.h"

namespace mev::testing {
namespace {

using namespace platform::ui;

/// Counts the application's ends it is told of, in a count the test holds.
class EndCountingPlugin : public BridgePlugin {
 public:
  EndCountingPlugin(std::shared_ptr<Bridge> bridge, std::string pluginId, std::string pluginName,
                    std::shared_ptr<const platform::FileManager>)
      : BridgePlugin(std::move(bridge), std::move(pluginId), std::move(pluginName)) {}

  static inline int ends = 0;

  const std::string& registrationId() const override { return pluginId(); }
  const std::string& scriptName() const override { return pluginName(); }
  const std::vector<PluginMethodDescriptor>& methodTable() const override {
    static const std::vector<PluginMethodDescriptor> none;
    return none;
  }
  bool invoke(const std::string&, const std::shared_ptr<PluginCall>&) override { return false; }
  void onApplicationWillTerminate() override { ++ends; }
};

TEST(HostRegistries, ScenesGetTheHostsPluginsAndTheEndReachesEachThroughItsHook) {
  TempContainer container;
  UIClassRegistry classes;
  platform::bridge::PluginRegistry plugins;
  platform::bridge::SceneEventForwarder forwarder;
  plugins.add<EndCountingPlugin>("EndCountingPlugin", "EndCounting");
  registerAppClasses({.classes = classes, .plugins = plugins, .forwarder = forwarder},
                     container.fileManager(), nullptr, nullptr);
  auto appDelegate = classes.make<AppDelegate>(AppDelegate::className);
  ASSERT_TRUE(appDelegate);
  UIApplication app{appDelegate, classes};
  std::vector<std::shared_ptr<RecordingChannel>> channels;
  for (int window = 0; window < 2; ++window) {
    channels.push_back(std::make_shared<RecordingChannel>());
    app.connectSceneNow({.channel = channels.back()}, UISceneSession::windowApplicationRole);
    auto ready = channels.back()->next();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["plugins"].size(), 1u) << ready->dump();
    EXPECT_EQ((*ready)["plugins"][0]["pluginId"], "EndCounting") << ready->dump();
  }

  EndCountingPlugin::ends = 0;
  appDelegate->applicationWillTerminate(app);

  EXPECT_EQ(EndCountingPlugin::ends, 2);  // one plug-in in each of the two windows
}

}  // namespace
}  // namespace mev::testing
