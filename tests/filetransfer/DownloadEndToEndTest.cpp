/*
 * Drives the plug-in's "downloadFile" through a running app and a local HTTP server, and checks
 * both the messages that come back and the bytes left in the container. Each download test first
 * sets a route on the server, then sends a call whose "path" is a file URL. `call` gives one
 * outcome with its events, while `start` gives an id, so that two downloads can overlap. Draining
 * the app after the results catches messages that come late. The last test starts no download and
 * reads only the app's ready message.
 */
#include <chrono>
#include <map>

#include "EndToEndFixture.h"

namespace mev::testing {
namespace {

using Download = EndToEndFixture;
using Response = HttpTestServer::Response;

// Repeats 'a' to 'z', so byte 0 is 'a', byte 25 'z' and byte 26 'a' again. Size 0 gives an empty
// body.
std::string patternBody(std::size_t size) {
  std::string body;
  for (std::size_t i = 0; i < size; ++i) body.push_back(static_cast<char>('a' + i % 26));
  return body;
}

/// The body in 4 KiB pieces 30 ms apart: a progress callback or more per piece.
Response pacedBody(const std::string& body) {
  Response response = Response::text(200, body, "application/octet-stream");
  response.pieceSize = 4096;
  response.pause = std::chrono::milliseconds(30);
  return response;
}

// The test itself makes no Documents/sub, so success also shows that the download creates the
// parent directory. The result must hold "path" alone, as a plain path although a file URL was
// sent.
TEST_F(Download, ProgressEventsAreThrottledThenFinalThenResolved) {
  const std::string body = patternBody(80 * 1024);  // about 0.6 s
  server.route("/big.bin", pacedBody(body));
  const std::string url = server.url("/big.bin");
  auto outcome =
      app.call("downloadFile",
               {{"url", url}, {"path", fileURL("Documents/sub/big.bin")}, {"progress", true}});
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_EQ(outcome.data(), (nlohmann::json{{"path", container.at("Documents/sub/big.bin")}}));
  EXPECT_EQ(container.readFile("Documents/sub/big.bin"), body);

  // Stops the test here if events are lacking, since `back()` and `size() - 1` below need a list
  // that isn't empty.
  ASSERT_GE(outcome.events.size(), 3u);  // at least two while the body came, and the final one
  std::int64_t lastBytes = 0;
  for (const auto& event : outcome.events) {
    SCOPED_TRACE(event.dump());
    EXPECT_EQ(event["pluginId"], "FileTransfer");
    EXPECT_EQ(event["eventName"], "progress");
    const auto& data = event["data"];
    EXPECT_EQ(keysOf(data),
              (std::set<std::string>{"type", "url", "bytes", "contentLength", "lengthComputable"}));
    EXPECT_EQ(data["type"], "download");
    EXPECT_EQ(data["url"], url);
    EXPECT_EQ(data["contentLength"], body.size());
    EXPECT_EQ(data["lengthComputable"], true);
    // Equal counts pass, because the final event may repeat the last one.
    EXPECT_GE(data["bytes"].get<std::int64_t>(), lastBytes);
    lastBytes = data["bytes"].get<std::int64_t>();
  }
  EXPECT_EQ(outcome.events.back()["data"]["bytes"], body.size());
  // Events that are 0.1 s apart at least cannot be more than one per 0.1 s of the call's time.
  const double seconds = std::chrono::duration<double>(outcome.settled - outcome.sent).count();
  // Leaves out the final event, which need not keep the distance. N events have N - 1 gaps: 6
  // events in all give 5 during the transfer, 4 gaps, and so a call of at least 0.4 s.
  const auto during = static_cast<double>(outcome.events.size() - 1);
  EXPECT_LE((during - 1) * 0.1, seconds) << during << " events in " << seconds << " s";
}

TEST_F(Download, WithoutProgressThereAreNoEvents) {
  server.route("/big.bin", pacedBody(patternBody(64 * 1024)));
  auto outcome = app.call("downloadFile", {{"url", server.url("/big.bin")},
                                           {"path", fileURL("Documents/big.bin")},
                                           {"progress", false}});
  EXPECT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_TRUE(outcome.events.empty());
  // An event could still follow the result, so the rest of the app's output is searched too.
  for (const auto& message : app.closeAndDrain()) EXPECT_NE(message["type"], "event");
}

TEST_F(Download, ParamsAndHeadersOfMixedKinds) {
  server.route("/q", Response::text(200, "ok"));
  // Values that aren't strings are left out without failing the call: "b" loses its 2 but keeps
  // "x" and "y" as repeated keys, and "c" and "X-B" vanish. The empty array "d" adds nothing to
  // the query.
  auto outcome = app.call(
      "downloadFile",
      {{"url", server.url("/q")},
       {"path", fileURL("Documents/q.txt")},
       {"params", JsObject{{"a", "1"}, {"b", JsArray{"x", 2, "y"}}, {"c", 3}, {"d", JsArray{}}}},
       {"headers", JsObject{{"X-A", "1"}, {"X-B", 2}}}});
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "a=1&b=x&b=y");
  EXPECT_EQ(requests[0].header("X-A"), "1");
  EXPECT_FALSE(requests[0].header("X-B").has_value());
  EXPECT_EQ(container.readFile("Documents/q.txt"), "ok");
}

TEST_F(Download, TwoAtOnceEachSettleOnce) {
  const std::string first = patternBody(48 * 1024);
  // Dropping the first byte makes this body start with 'b', so at each shared position the two
  // bodies differ and mixed-up pieces would show.
  const std::string second = patternBody(40 * 1024).substr(1);
  server.route("/one", pacedBody(first));
  server.route("/two", pacedBody(second));
  const std::string a = app.start(
      "downloadFile",
      {{"url", server.url("/one")}, {"path", fileURL("Documents/one")}, {"progress", true}});
  const std::string b = app.start(
      "downloadFile",
      {{"url", server.url("/two")}, {"path", fileURL("Documents/two")}, {"progress", true}});
  auto messages = app.readUntilSettled({a, b});
  // Without the drain, a second result sent after both calls had settled would go uncounted.
  for (const auto& message : app.closeAndDrain()) messages.push_back(message);

  std::map<std::string, int> results;
  std::map<std::string, int> finals;  // final events: "bytes" = "contentLength" = the whole body
  for (const auto& message : messages) {
    if (message["type"] == "result") {
      ++results[message["callbackId"]];
      EXPECT_TRUE(message["success"]) << message.dump();
    } else if (message["type"] == "event") {
      const auto& data = message["data"];
      // An ordinary progress event may already report the whole body, hence "at least one" below
      // and not exactly one.
      if (data["bytes"] == data["contentLength"]) ++finals[data["url"]];
    }
  }
  EXPECT_EQ(results, (std::map<std::string, int>{{a, 1}, {b, 1}}));
  EXPECT_GE(finals[server.url("/one")], 1);
  EXPECT_GE(finals[server.url("/two")], 1);
  EXPECT_EQ(container.readFile("Documents/one"), first);
  EXPECT_EQ(container.readFile("Documents/two"), second);
}

TEST_F(Download, ReadyLineListsThePlugin) {
  // Stays null if the plug-in isn't listed, which fails the comparison. Arrays compare in order,
  // so the order of the methods counts too.
  nlohmann::json methods;
  for (const auto& plugin : app.ready()["plugins"]) {
    if (plugin["pluginId"] == "FileTransfer") methods = plugin["methods"];
  }
  EXPECT_EQ(methods, nlohmann::json::parse(R"([{"name":"downloadFile","rtype":"promise"},
                                               {"name":"uploadFile","rtype":"promise"},
                                               {"name":"cancel","rtype":"promise"},
                                               {"name":"listTransfers","rtype":"promise"},
                                               {"name":"pause","rtype":"promise"},
                                               {"name":"resume","rtype":"promise"},
                                               {"name":"removeTransfer","rtype":"promise"}])"));
}

}  // namespace
}  // namespace mev::testing
