// The application's end with file transfers still running in a scene: the application delegate
// ends them, and each call has had its one final message, before the scenes and their plug-ins go.

#include <gtest/gtest.h>

#include "HttpTestServer.h"
#include "RecordingChannel.h"
#include "TempContainer.h"
#include "mev/App/AppDelegate.h"
#include "mev/App/RegisterAppClasses.h"
#include "mev/FileTransferPlugin/FileTransferPlugin.h"
#include "mev/platform/bridge/PluginRegistry.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/ui/UIApplication.h"
#include "mev/platform/ui/UISceneSession.h"

namespace mev::testing {
namespace {

using json = nlohmann::json;
using namespace platform::ui;

TEST(AppTerminationTest, TerminationEndsTheRunningTransfersOfEveryScene) {
  TempContainer container;
  HttpTestServer server;
  server.route("/silent", HttpTestServer::Response::silence());
  registerAppClasses(container.fileManager(), nullptr);
  platform::bridge::PluginRegistry::shared().add<FileTransferPlugin>("FileTransferPlugin",
                                                                     "FileTransfer");
  auto appDelegate = std::make_shared<AppDelegate>();
  UIApplication app{appDelegate};
  std::vector<std::shared_ptr<RecordingChannel>> channels;
  for (int window = 0; window < 2; ++window) {
    channels.push_back(std::make_shared<RecordingChannel>());
    app.connectSceneNow({.channel = channels.back()}, UISceneSession::windowApplicationRole);
    ASSERT_TRUE(channels.back()->next());  // ready
    const std::string path = "Documents/f" + std::to_string(window);
    channels.back()->deliverJson(
        {{"type", "call"},
         {"callbackId", "1"},
         {"pluginId", "FileTransfer"},
         {"methodName", "downloadFile"},
         {"options",
          {{"url", server.url("/silent")},
           {"path", platform::URL::fileURL(container.at(path)).absoluteString()}}}});
  }
  ASSERT_TRUE(server.waitForRequests(2));

  appDelegate->applicationWillTerminate(app);

  for (const auto& channel : channels) {
    // Already sent: no wait is needed for it.
    ASSERT_EQ(channel->untaken(), 1u);
    auto result = channel->next();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["type"], "result");
    EXPECT_EQ((*result)["callbackId"], "1");
    EXPECT_EQ((*result)["success"], false);
    EXPECT_EQ((*result)["error"]["code"], "ZT-PLUG-FLTR-0011");
  }
}

}  // namespace
}  // namespace mev::testing
