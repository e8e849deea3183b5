// The host's exit with transfers still running: every one ends at once, each call with one
// rejection, and the plug-in can go with nothing of its transfers left running.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "RecordingBridge.h"
#include "RecordingCall.h"
#include "TempContainer.h"
#include "mev/FileTransferPlugin/FileTransferPlugin.h"

namespace mev::testing {
namespace {

TEST(FileTransferEndTest, EndTransfersSettlesEveryRunningCallBeforeReturning) {
  TempContainer container;
  container.writeFile("Documents/up.bin", std::string(1 << 20, 'u'));
  HttpTestServer server;
  auto slow = HttpTestServer::Response::text(200, std::string(1 << 20, 's'));
  slow.pieceSize = 1000;
  slow.pause = std::chrono::milliseconds(20);
  server.route("/slow", slow);
  server.route("/silent", HttpTestServer::Response::silence());
  auto plugin = std::make_shared<FileTransferPlugin>(std::make_shared<RecordingBridge>(),
                                                     "FileTransferPlugin", "FileTransfer",
                                                     container.fileManager());
  auto target = [&](const std::string& name) {
    return platform::URL::fileURL(container.at("Documents/" + name)).absoluteString();
  };
  std::vector<std::shared_ptr<RecordingCall>> calls = {
      std::make_shared<RecordingCall>(
          JsObject{{"url", server.url("/slow")}, {"path", target("a")}, {"progress", true}}),
      std::make_shared<RecordingCall>(
          JsObject{{"url", server.url("/silent")}, {"path", target("b")}}),
      std::make_shared<RecordingCall>(
          JsObject{{"url", server.url("/silent")}, {"path", target("up.bin")}, {"method", "POST"}},
          "uploadFile"),
  };
  ASSERT_TRUE(plugin->invoke("downloadFile", calls[0]));
  ASSERT_TRUE(plugin->invoke("downloadFile", calls[1]));
  ASSERT_TRUE(plugin->invoke("uploadFile", calls[2]));
  ASSERT_TRUE(server.waitForRequests(2));

  plugin->endTransfers();

  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    auto settlements = calls[i]->settlements();
    ASSERT_EQ(settlements.size(), 1u);
    EXPECT_FALSE(settlements[0].resolved);
    EXPECT_EQ(settlements[0].code, "ZT-PLUG-FLTR-0011");
  }
  EXPECT_EQ(plugin->cancellables().size(), 0u);
  EXPECT_FALSE(container.exists("Documents/a"));
  EXPECT_FALSE(container.exists("Documents/b"));
  // The plug-in goes here, on the test's thread: nothing of its transfers holds it any more.
  std::weak_ptr<FileTransferPlugin> released = plugin;
  plugin.reset();
  EXPECT_TRUE(released.expired());
}

}  // namespace
}  // namespace mev::testing
