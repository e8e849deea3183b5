// Files left by a host stopped by force, option values past their maxima, and a file that
// changes size while it is uploaded, through the real mev-app against a server on 127.0.0.1.
#include <filesystem>
#include <memory>

#include "EndToEndFixture.h"
#include "ServedFile.h"

namespace mev::testing {
namespace {

using Response = HttpTestServer::Response;
using namespace std::chrono_literals;

constexpr std::int64_t hugeNumber = 9223372036854775807;

class Limits : public EndToEndFixture {};

TEST_F(Limits, BodyFilesOfAHostStoppedByForceGoAtTheFirstTransfer) {
  // A body file from before this host started (a download cut by kill -9), and one a running
  // transfer of this host could be writing.
  container.writeFile("tmp/MEVDownload_Ab12Cd.tmp", "left behind");
  std::filesystem::last_write_time(container.at("tmp/MEVDownload_Ab12Cd.tmp"),
                                   std::filesystem::file_time_type::clock::now() - 1h);
  container.writeFile("tmp/MEVDownload_Xy34Zw.tmp", "being written");
  container.writeFile("tmp/other.tmp", "not ours");
  std::filesystem::last_write_time(container.at("tmp/other.tmp"),
                                   std::filesystem::file_time_type::clock::now() - 1h);
  server.route("/f", Response::text(200, "body"));
  ASSERT_TRUE(
      app.call("downloadFile", {{"url", server.url("/f")}, {"path", fileURL("Documents/f.txt")}})
          .resolved());
  EXPECT_FALSE(container.exists("tmp/MEVDownload_Ab12Cd.tmp"));
  EXPECT_EQ(container.readFile("tmp/MEVDownload_Xy34Zw.tmp"), "being written");
  EXPECT_EQ(container.readFile("tmp/other.tmp"), "not ours");
}

TEST_F(Limits, ValuesPastTheirMaximaCountAsTheMaxima) {
  server.route("/f", Response::text(200, "body"));
  {
    SCOPED_TRACE("stall.seconds");
    auto outcome = app.call("downloadFile",
                            {{"url", server.url("/f")},
                             {"path", fileURL("Documents/f.txt")},
                             {"stall", JsObject{{"bytesPerSecond", 1}, {"seconds", hugeNumber}}}});
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_EQ(container.readFile("Documents/f.txt"), "body");
  }
  struct Case {
    const char* name;
    std::string retryAfter;
  };
  for (const Case& c : {Case{"a Retry-After of the largest number", std::to_string(hugeNumber)},
                        Case{"a Retry-After past any number", std::string(30, '9')}}) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<ServedFile>("x");
    file->behaviour.failFirst = 1;
    file->behaviour.retryAfter = c.retryAfter;
    const std::string route = c.retryAfter.size() == 30 ? "/past" : "/largest";
    server.route(route, file->handler());
    const std::size_t before = server.requestCount();
    const std::string call =
        app.start("downloadFile",
                  {{"url", server.url(route)},
                   {"path", fileURL("Documents/r.txt")},
                   {"id", "r"},
                   {"retry", JsObject{{"count", 1}, {"delay", 10}, {"maxDelay", hugeNumber}}}});
    ASSERT_TRUE(server.waitForRequests(before + 1));
    // The retry waits (up to a day), instead of coming at once.
    EXPECT_FALSE(server.waitForRequests(before + 2, 1s));
    EXPECT_EQ(app.call("cancel", {{"id", "r"}}).data(), nlohmann::json({{"cancelled", true}}));
    expectRejected(app.finish(call), 12, "The transfer was cancelled.");
  }
}

TEST_F(Limits, AFileThatChangesSizeWhileUploadedFailsTheSameInBothModes) {
  // Larger than the transport's upload buffer, which takes the first 2 MiB at once.
  const std::string content(4 << 20, 'u');
  server.route("/up", Response::text(201, "stored"));
  struct Case {
    const char* name;
    bool streamed;
    std::string resized;
  };
  const std::vector<Case> cases{
      {"streamed, shrinks", true, content.substr(0, 1000)},
      {"streamed, grows", true, content + content},
      {"multipart, shrinks", false, content.substr(0, 1000)},
      {"multipart, grows", false, content + content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    container.writeFile("Documents/live.bin", content);
    const std::string id = std::to_string(&c - cases.data());
    // At 1 MiB/s the body takes 4 s; the file changes as soon as the first bytes are out.
    const std::string call = app.start("uploadFile", {{"url", server.url("/up")},
                                                      {"path", fileURL("Documents/live.bin")},
                                                      {"id", id},
                                                      {"progress", true},
                                                      {"chunkedMode", c.streamed},
                                                      {"maxBytesPerSecond", 1 << 20}});
    ASSERT_TRUE(app.waitFor([&](const nlohmann::json& m) {
      return m.value("type", "") == "event" && m["data"].value("id", "") == id;
    }));
    container.writeFile("Documents/live.bin", c.resized);
    auto outcome = app.finish(call);
    expectRejected(outcome, 11, "The operation failed with an error.");
    if (outcome.resolved()) continue;
    // The library's unknownError, whose cause is the file's change (not a connection error).
    EXPECT_EQ(outcome.data()["data"].value("exception", ""),
              "The operation couldn't be completed. (MEVFLTRException error 8.)");
    EXPECT_EQ(server.requestCount(), 0u);  // no complete body of the announced length came
  }
}

}  // namespace
}  // namespace mev::testing
