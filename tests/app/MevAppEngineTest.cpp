// The real mev-app moves the bytes of every transfer on one engine: the thread count does not
// grow with the transfers running, and sequential downloads of both plug-ins reuse a connection.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "HttpTestServer.h"
#include "MevAppProcess.h"
#include "TempContainer.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {
namespace one_engine {

using json = nlohmann::json;
using Response = HttpTestServer::Response;

// Watches a running mev-app from outside: its threads through /proc, and its connections through
// what the test server recorded. Each test starts a server and a process on a temporary container,
// takes the process's first message, then sends call lines and waits for messages that
// isFinalResult accepts. The first test sends all its downloads before it reads a result, so that
// they overlap. The second waits for each result before the next call, so that a connection is
// free to be used again. Both end by closing standard input and expecting exit status 0.
std::optional<int> threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The label is eight characters long and stoi skips the white space after it, so "Threads:\t5"
    // gives 5.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  // Reached at once when the file cannot be opened, as after the process has gone; the sampling
  // loop then skips that sample.
  return std::nullopt;
}

json callLine(const std::string& id, const std::string& plugin, const std::string& method,
              const json& options) {
  return json{{"type", "call"},
              {"callbackId", id},
              {"pluginId", plugin},
              {"methodName", method},
              {"options", options}};
}

// The defaults keep a message without these members from throwing. A result with keepAlive true is
// not the last of its call, so it does not count.
bool isFinalResult(const json& message) {
  return message.value("type", "") == "result" && !message.value("keepAlive", false);
}

std::string fileURL(const std::string& path) {
  return platform::URL::fileURL(path).absoluteString();
}

TEST(MevAppEngineTest, EightDownloadsAtOnceAddAtMostTwoThreadsAndLeaveNoMore) {
  HttpTestServer server;
  auto paced = Response::text(200, std::string(256 * 1024, 'p'));
  // 256 KiB in pieces of 16 KiB makes 16 pieces, and 16 pauses of 10 ms give the 0.16 s.
  paced.pieceSize = 16 * 1024;
  paced.pause = std::chrono::milliseconds(10);  // the eight overlap for about 0.16 s
  server.route("/p", paced);
  TempContainer container;
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage()) << app.stderrText();
  // Idle once it has answered a call: the threads it starts around its first message are in.
  ASSERT_TRUE(app.send(
      callLine("stat", "Filesystem", "stat", {{"path", "none"}, {"directory", "DOCUMENTS"}})
          .dump()));
  ASSERT_TRUE(app.waitFor(isFinalResult));
  const auto idle = threadsOf(app.pid());
  ASSERT_TRUE(idle);

  constexpr int downloads = 8;
  for (int i = 0; i < downloads; ++i) {
    const std::string path = container.at("Documents/d" + std::to_string(i));
    ASSERT_TRUE(app.send(callLine(std::to_string(i), "FileTransfer", "downloadFile",
                                  {{"url", server.url("/p")}, {"path", fileURL(path)}})
                             .dump()));
  }
  int most = *idle;
  int settled = 0;
  // Bounds the whole loop, so that a download that never ends fails the count below instead of
  // hanging the test.
  const auto deadline = MevAppProcess::Clock::now() + std::chrono::seconds(30);
  while (settled < downloads && MevAppProcess::Clock::now() < deadline) {
    if (auto now = threadsOf(app.pid())) most = std::max(most, *now);
    // The short wait also sets the pace of the sampling: a round without a result comes back to
    // count the threads again.
    auto result = app.waitFor(isFinalResult, std::chrono::milliseconds(5));
    if (!result) continue;
    ++settled;
    EXPECT_TRUE(result->value("success", false)) << result->dump();
  }
  ASSERT_EQ(settled, downloads) << app.stderrText();

  // The limit is relative to the idle count: from 6 idle threads, one thread per download would
  // reach 14, well above the 8 allowed.
  EXPECT_LE(most, *idle + 2);
  EXPECT_LE(threadsOf(app.pid()).value_or(0), *idle + 2);
  for (int i = 0; i < downloads; ++i) {
    std::ifstream in(container.at("Documents/d" + std::to_string(i)), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).size(), 256u * 1024) << i;
  }
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST(MevAppEngineTest, SequentialDownloadsOfBothPluginsShareAKeptAliveConnection) {
  HttpTestServer server;
  server.route("/f", Response::text(200, "file"));
  TempContainer container;
  MevAppProcess app(container);
  ASSERT_TRUE(app.nextMessage()) << app.stderrText();

  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string id = std::to_string(i);
    // Alternately the FileTransfer plug-in and the Filesystem plug-in's legacy download.
    json line = i % 2 == 0 ? callLine(id, "FileTransfer", "downloadFile",
                                      {{"url", server.url("/f")},
                                       {"path", fileURL(container.at("Documents/t" + id))}})
                           : callLine(id, "Filesystem", "downloadFile",
                                      {{"url", server.url("/f")}, {"path", "l" + id}});
    ASSERT_TRUE(app.send(line.dump()));
    auto result = app.waitFor(isFinalResult);
    ASSERT_TRUE(result) << app.stderrText();
    ASSERT_TRUE(result->value("success", false)) << result->dump();
  }

  // The set keeps each connection number once: a new connection for each download would leave 20
  // entries, full reuse leaves one.
  std::set<std::uint64_t> connections;
  for (const auto& received : server.requests()) connections.insert(received.connection);
  EXPECT_EQ(server.requestCount(), 20u);
  EXPECT_LE(connections.size(), 2u);
  app.closeStdin();
  EXPECT_EQ(app.waitForExit(), 0);
}

}  // namespace one_engine
}  // namespace mev::testing
