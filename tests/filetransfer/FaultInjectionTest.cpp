// A download through the plug-in over a file manager that fails one operation, as a full disk
// would: the failure reaches the caller as one rejection and the destination stays as it was.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "HttpTestServer.h"
#include "RecordingBridge.h"
#include "RecordingCall.h"
#include "TempContainer.h"
#include "mev/FileTransferPlugin/FileTransferPlugin.h"
#include "mev/platform/foundation/PosixFileManager.h"

namespace mev::testing {
namespace {

/// The container's file manager, except that no item can be moved: the disk is full.
class DiskFullOnMove final : public platform::PosixFileManager {
 public:
  using PosixFileManager::PosixFileManager;
  platform::Result<void> moveItem(const platform::URL& from, const platform::URL& /*to*/,
                                  platform::ExistingDestination /*existing*/) const override {
    return platform::fail(platform::Error::fromErrno(ENOSPC, "moved", from.path(), true));
  }
};

TEST(FileTransferFaultTest, DownloadWhoseMoveIntoPlaceFailsIsOneRejectionAndKeepsTheDestination) {
  const std::optional<std::string> destinations[] = {"old content", std::nullopt};
  for (const auto& before : destinations) {
    SCOPED_TRACE(before.value_or("<no file>"));
    TempContainer container;
    HttpTestServer server;
    server.route("/f", HttpTestServer::Response::text(200, "new body"));
    if (before) container.writeFile("Documents/f.txt", *before);
    auto plugin = std::make_shared<FileTransferPlugin>(
        std::make_shared<RecordingBridge>(), "FileTransferPlugin", "FileTransfer",
        std::make_shared<DiskFullOnMove>(container.path()));
    auto call = std::make_shared<RecordingCall>(JsObject{
        {"url", server.url("/f")},
        {"path", platform::URL::fileURL(container.at("Documents/f.txt")).absoluteString()}});

    ASSERT_TRUE(plugin->invoke("downloadFile", call));
    auto settled = call->waitForSettlement();
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->resolved);
    EXPECT_EQ(settled->code, "ZT-PLUG-FLTR-0011");
    EXPECT_EQ(settled->message, "The operation failed with an error.");
    EXPECT_EQ(call->settlements().size(), 1u);
    EXPECT_EQ(container.exists("Documents/f.txt"), before.has_value());
    if (before) {
      EXPECT_EQ(container.readFile("Documents/f.txt"), *before);
    }
  }
}

// A plug-in made without the host's engine runs its transfers on an engine of its own, which only
// its owner's thread can end: letting it go, while a transfer runs or just after one settled, ends
// it on that thread and leaves no call unsettled.
TEST(FileTransferFaultTest, APluginLetGoEndsItsTransfersOnTheOwnersThread) {
  TempContainer container;
  HttpTestServer server;
  server.route("/silent", HttpTestServer::Response::silence());
  server.route("/f", HttpTestServer::Response::text(200, "body"));
  auto plugin = std::make_shared<FileTransferPlugin>(
      std::make_shared<RecordingBridge>(), "FileTransferPlugin", "FileTransfer",
      std::make_shared<platform::PosixFileManager>(container.path()));
  auto destination = [&](const char* name) {
    return platform::URL::fileURL(container.at(std::string("Documents/") + name)).absoluteString();
  };
  auto finished = std::make_shared<RecordingCall>(
      JsObject{{"url", server.url("/f")}, {"path", destination("f.txt")}});
  auto waiting = std::make_shared<RecordingCall>(
      JsObject{{"url", server.url("/silent")}, {"path", destination("s.txt")}});
  ASSERT_TRUE(plugin->invoke("downloadFile", finished));
  ASSERT_TRUE(plugin->invoke("downloadFile", waiting));
  ASSERT_TRUE(finished->waitForSettlement());
  ASSERT_TRUE(server.waitForRequests(2));

  std::weak_ptr<FileTransferPlugin> watch = plugin;
  plugin.reset();
  EXPECT_TRUE(watch.expired());
  ASSERT_EQ(waiting->settlements().size(), 1u);
  EXPECT_FALSE(waiting->settlements()[0].resolved);
  EXPECT_EQ(finished->settlements().size(), 1u);
}

}  // namespace
}  // namespace mev::testing
