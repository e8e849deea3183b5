// Two pages of one host resuming downloads to one file would share its partial data: the second
// is refused while the first runs, and touches nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "HttpTestServer.h"
#include "ServeHost.h"
#include "ServePage.h"
#include "ServedFile.h"
#include "TempContainer.h"
#include "mev/platform/foundation/URL.h"

namespace mev {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(ServeResumableDestination, ASecondPageCannotResumeToAFileAnotherPageIsWriting) {
  testing::TempContainer container;
  testing::HttpTestServer server;
  const std::string body(1 << 20, 'x');
  auto slow = std::make_shared<testing::ServedFile>(body);  // about 2 s long
  // The 1 MiB body goes out as 64 pieces of 16 KiB; with 30 ms for each pause that makes about 1.9
  // s, the time within which the second page's call has to arrive.
  slow->behaviour.pieceSize = 16 * 1024;
  slow->behaviour.pause = 30ms;
  server.route("/a", slow->handler());
  auto other = std::make_shared<testing::ServedFile>(std::string(1000, 'y'));
  server.route("/b", other->handler());
  const std::string target =
      platform::URL::fileURL(container.at("Documents/f.bin")).absoluteString();

  testing::ServeHost host(container);
  testing::ServePage first(host);
  ASSERT_EQ(first.next()["type"], "ready");
  testing::ServePage second(host);
  ASSERT_EQ(second.next()["type"], "ready");
  // Written without waiting for the result: a blocking call would return only after the download
  // had ended, and the two would never overlap.
  first.write(json{{"type", "call"},
                   {"callbackId", "1"},
                   {"pluginId", "FileTransfer"},
                   {"methodName", "downloadFile"},
                   {"options", {{"url", server.url("/a")}, {"path", target}, {"resume", true}}}}
                  .dump());
  // The request reaching the server shows that the first download is under way; without this wait
  // the second page's call could come first and be the one accepted.
  ASSERT_TRUE(server.waitForRequests(1));

  json refused = second.call("1", "FileTransfer", "downloadFile",
                             {{"url", server.url("/b")}, {"path", target}, {"resume", true}});
  EXPECT_EQ(refused["success"], false) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], "ZT-PLUG-FLTR-0004");
  EXPECT_EQ(refused["error"]["message"], "A download to '" + target + "' is already running.");
  // No range was asked of /b, so the refusal came before the second source was contacted.
  EXPECT_TRUE(other->rangesAsked().empty());

  json done = first.next();
  EXPECT_EQ(done["success"], true) << done.dump();
  // The file holds only the first body's bytes, with none of the 'y' bytes from /b; comparing
  // inside EXPECT_TRUE keeps a mismatch from printing a megabyte.
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  // Free again once the first has ended.
  json resumed = second.call("2", "FileTransfer", "downloadFile",
                             {{"url", server.url("/b")}, {"path", target}, {"resume", true}});
  EXPECT_EQ(resumed["success"], true) << resumed.dump();

  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
}

}  // namespace
}  // namespace mev
