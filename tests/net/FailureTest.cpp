/*
 * Runs downloads that must fail, or only just succeed, and checks how the session reports the
 * outcome. A test routes an answer on the local server, starts a task, waits for its completion
 * and then reads the recording delegate, the task's response and what is left in tmp/. Where a
 * request must be stopped before it leaves, the server's request count is the proof. The tests
 * that change the resolver, the network check or the idle interval do so through the configuration
 * or the request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestFixture.h"
#include "mev/platform/net/URLError.h"

#include <limits>

namespace mev::testing {
namespace {

using platform::URLErrorCode;
using ::testing::ElementsAre;

class FailureTest : public NetTestFixture {
 protected:
  // Errors carry their code as a std::int64_t, so the enum value is converted to that type for
  // comparison.
  static std::int64_t code(URLErrorCode c) { return static_cast<std::int64_t>(c); }
};

TEST_F(FailureTest, ClosedPortCannotConnect) {
  URLRequest closed(*platform::URL::parse(
      "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/x"));

  auto delegate = download(closed);

  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::cannotConnectToHost));
  EXPECT_EQ(delegate->error()->localizedDescription(), "Could not connect to the server.");
  EXPECT_EQ(delegate->error()->domain(), platform::urlErrorDomain);
  // eventNames() leaves out consecutive repeats, so this shows that no write or finish came first,
  // not that completion came once.
  EXPECT_THAT(delegate->eventNames(), ElementsAre("complete"));
  EXPECT_FALSE(lastTask->response());
}

TEST_F(FailureTest, BodyCutShortLosesTheConnectionAndTheFile) {
  // The client notices a short body differently in each framing: by counting 50,000 of the 200,000
  // promised bytes, or by the missing final chunk.
  for (auto framing : {Response::Framing::contentLength, Response::Framing::chunked}) {
    SCOPED_TRACE(framing == Response::Framing::chunked ? "chunked" : "content-length");
    auto response = Response::text(200, std::string(200'000, 'x'));
    response.framing = framing;
    response.closeAfterBodyBytes = 50'000;
    server.route("/cut", response);

    auto delegate = download(request("/cut"));

    EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::networkConnectionLost));
    EXPECT_TRUE(delegate->eventsNamed("finish").empty());
    EXPECT_EQ(delegate->events().back().name, "complete");
    // The header arrived whole before the cut, so the task keeps its response although it ends
    // with an error.
    EXPECT_EQ(lastTask->response()->statusCode(), 200);
    // Counted right after completion, so the partial file must be gone by the time the delegate
    // hears of the end.
    EXPECT_EQ(temporaryFiles(), 0u);
  }
}

TEST_F(FailureTest, SilentServerTimesOutAfterTheIdleInterval) {
  server.route("/silent", Response::silence());

  // One second is far below the 20 s that waitForCompletion allows, so the session's own time-out
  // ends the wait.
  auto delegate = download(request("/silent", 1.0));

  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::timedOut));
  EXPECT_EQ(delegate->error()->localizedDescription(), "The request timed out.");
  EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(FailureTest, SlowButSteadyBodyOutlastsTheIdleInterval) {
  // Five pauses of 0.3 s make the whole answer longer than the 1 s timeout; no pause is.
  auto response = Response::text(200, "abcdef");
  response.pieceSize = 1;
  response.pause = std::chrono::milliseconds(300);
  server.route("/slow", response);

  auto delegate = download(request("/slow", 1.0));

  // The streamed message is evaluated only if the expectation fails, so an empty error is not
  // dereferenced on success.
  EXPECT_FALSE(delegate->error()) << delegate->error()->localizedDescription();
  EXPECT_EQ(delegate->downloaded(), "abcdef");
  // Six one-byte pieces are sent but three writes are enough, which tolerates pieces that arrive
  // together.
  EXPECT_GE(delegate->eventsNamed("write").size(), 3u);  // slow bodies still report progress
}

TEST_F(FailureTest, HostResolverSeamDecidesWithoutLookUp) {
  server.route("/r", Response::text(200, "resolved"));
  URLSessionConfiguration configuration = defaultConfiguration();
  // The resolver returns the address to connect to, or nullopt for a host that does not exist.
  configuration.hostResolver = [](std::string_view host) -> std::optional<std::string> {
    if (host == "files.test") return "127.0.0.1";
    return std::nullopt;
  };
  auto port = std::to_string(server.port());

  auto missing = download(URLRequest(*platform::URL::parse("http://nowhere.test:" + port + "/r")),
                          nullptr, configuration);
  EXPECT_EQ(missing->errorCode(), code(URLErrorCode::cannotFindHost));
  EXPECT_EQ(missing->error()->localizedDescription(),
            "A server with the specified hostname could not be found.");
  // This must come before the second download, which does reach the server.
  EXPECT_EQ(server.requestCount(), 0u);

  auto found = download(URLRequest(*platform::URL::parse("http://files.test:" + port + "/r")),
                        nullptr, configuration);
  EXPECT_EQ(found->downloaded(), "resolved");
  // The Host field keeps the name and port of the URL, not the address the resolver gave.
  EXPECT_EQ(server.requests().at(0).header("Host"), "files.test:" + port);
}

TEST_F(FailureTest, OfflineSeamFailsWithoutTraffic) {
  server.route("/r", Response::text(200, "x"));
  URLSessionConfiguration configuration = defaultConfiguration();
  // The server is up and has the route, so only this answer can make the download fail.
  configuration.networkAvailable = [] { return false; };

  auto delegate = download(request("/r"), nullptr, configuration);

  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::notConnectedToInternet));
  EXPECT_EQ(delegate->error()->localizedDescription(),
            "The Internet connection appears to be offline.");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FailureTest, TlsToAPlainServerFailsSecurely) {
  server.route("/r", Response::text(200, "plain"));

  // The port is open and speaks plain HTTP, so connecting works and the TLS handshake is what
  // fails.
  auto delegate = download(URLRequest(
      *platform::URL::parse("https://127.0.0.1:" + std::to_string(server.port()) + "/r"), 0, 5));

  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::secureConnectionFailed));
  EXPECT_TRUE(delegate->eventsNamed("finish").empty());
}

TEST_F(FailureTest, RequestTextThatWouldBreakTheMessageIsNotSent) {
  server.route("/r", Response::text(200, "x"));
  struct Case {
    const char* name;
    std::string method;
    std::string field;
    // A std::string rather than a C string, because the NUL case needs an explicit length of 3;
    // built from the bare literal it would end after "a".
    std::string value;
  };
  // Each row spoils one part of an otherwise valid request. A line break in the method or a value
  // would end its line early, and the rest would be read as further fields or another request.
  const Case cases[] = {
      {"method with a request line", "GET /other HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET", "X", "1"},
      {"method with a blank", "GET X", "X", "1"},
      {"value with CR LF", "GET", "X-Note", "a\r\nX-Evil: 1"},
      {"value with LF", "GET", "X-Note", "a\nb"},
      {"value with NUL", "GET", "X-Note", std::string("a\0b", 3)},
      {"name with a blank", "GET", "Bad Name", "1"},
      {"name with a colon", "GET", "X-Evil:", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = request("/r");
    bad.httpMethod = c.method;
    bad.setValue(c.value, c.field);

    auto delegate = download(bad);

    EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::badURL));
  }
  // The server is shared by the whole loop, so a single count of zero covers each case.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FailureTest, HugeTimeoutIsStillAnIdleTimeout) {
  server.route("/r", Response::text(200, "x"));

  // Infinity has no integer value, so it cannot simply be cast to a number of milliseconds.
  auto delegate = download(request("/r", std::numeric_limits<double>::infinity()));

  EXPECT_EQ(delegate->downloaded(), "x");
}

TEST_F(FailureTest, NonHttpRequestIsUnsupported) {
  auto delegate = download(URLRequest(*platform::URL::parse("ftp://127.0.0.1/x")));

  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::unsupportedURL));
}

TEST_F(FailureTest, CancelEndsAWaitingTaskOnce) {
  server.route("/silent", Response::silence());
  auto delegate = std::make_shared<RecordingDelegate>();
  // The idle interval of 30 s is longer than the 20 s completion wait, which keeps a time-out from
  // standing in for the cancellation.
  auto task = session(delegate)->downloadTask(request("/silent", 30));
  task->resume();
  // Cancelling only after the request has arrived makes sure the task is waiting for an answer,
  // not still about to start.
  ASSERT_TRUE(server.waitForRequests(1));

  task->cancel();

  ASSERT_TRUE(delegate->waitForCompletion());
  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::cancelled));
  task->cancel();
  EXPECT_EQ(delegate->completions(), 1);
  EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(FailureTest, MissingTemporaryDirectoryCannotCreateTheFile) {
  server.route("/f", Response::text(200, "x"));
  // The route would answer, so the zero request count below shows that the file is created before
  // anything is sent.
  std::filesystem::remove_all(container.at("tmp"));

  auto delegate = download(request("/f"));

  EXPECT_EQ(delegate->errorCode(), code(URLErrorCode::cannotCreateFile));
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace mev::testing
