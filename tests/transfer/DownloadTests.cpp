/*
 * Runs downloads against a local HTTP server and checks what is published, what error comes back
 * and what is left on disk. A test sets up routes and destination files, starts the transfer
 * through the fixture's manager, and waits in finish() for the outcome. Failures show up in two
 * places: some requests are refused by downloadFile itself, others fail through the outcome of a
 * started transfer. Many tests also check that an existing destination survives a failure and that
 * no temporary file stays behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "TransferHarness.h"
#include "mev/platform/foundation/Error.h"

namespace mev {
namespace {

using Response = testing::HttpTestServer::Response;
using E = MEVFLTRException;

/// Text of `size` bytes that differ from position to position.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  // Steps of 7 through 26 letters visit them all before repeating: "aho..." with a period of 26. A
  // lost or repeated 64 KiB piece shifts the text by 16 letters, so comparing contents exposes it.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  return text;
}

// Shortens the common case of a path on the test server saved below the container. Tests that need
// a foreign URL or an unusual destination call the manager directly.
class DownloadTest : public testing::TransferFixture {
 protected:
  std::optional<testing::Outcome> download(const std::string& path, const std::string& file,
                                           MEVFLTRHttpOptions httpOptions) {
    return finish(manager, manager.downloadFile(serverURL(path), fileURL(file), httpOptions));
  }
  std::optional<testing::Outcome> download(const std::string& path, const std::string& file) {
    return download(path, file, options());
  }
};

// Runs the same body with and without a declared length. Both must give rising progress, then one
// completion, and leave the new content in place of the old.
TEST_F(DownloadTest, SuccessPublishesProgressThenCompleteAndReplacesTheFile) {
  struct Case {
    const char* name;
    Response::Framing framing;
    std::int64_t expectedLength;
  };
  const std::string body = pattern(600 * 1024);
  const Case cases[] = {
      {"with Content-Length", Response::Framing::contentLength,
       static_cast<std::int64_t>(body.size())},
      {"chunked, no Content-Length", Response::Framing::chunked, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response response = Response::text(200, body, "application/octet-stream");
    response.framing = c.framing;
    // 600 KiB in 64 KiB pieces takes ten writes, giving progress a chance to be reported more than
    // once. The test does not fix the number of reports, as it depends on how the reads fall.
    response.pieceSize = 64 * 1024;
    response.header("X-Name", "v");
    server.route("/f.bin", response);
    container.writeFile("Documents/f.bin", "old content");

    auto outcome = download("/f.bin", "Documents/f.bin");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    const auto* complete = outcome->completion();
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->totalBytes, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(complete->responseCode, 200);
    // The content goes to the file, so the completion carries no copy of it.
    EXPECT_EQ(complete->responseBody, std::nullopt);
    EXPECT_EQ(complete->headers.at("X-Name"), "v");

    auto progress = outcome->progress();
    ASSERT_FALSE(progress.empty());
    // The published values are the progress reports plus exactly one other, the completion.
    EXPECT_EQ(progress.size() + 1, outcome->values.size());
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].contentLength, c.expectedLength);
      // Holds in the chunked case too, where contentLength is -1: a listener has to check the
      // length itself before working out a percentage.
      EXPECT_TRUE(progress[i].lengthComputable);
      if (i > 0) {
        // Strictly greater: a report that brings no new bytes would fail here.
        EXPECT_GT(progress[i].bytes, progress[i - 1].bytes);
      }
    }
    EXPECT_EQ(progress.back().bytes, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(container.readFile("Documents/f.bin"), body);
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

// The destination is a directory with a file in it. The server answers 200, yet the download must
// fail and leave the directory's content alone.
TEST_F(DownloadTest, ADirectoryAtTheDestinationIsNotReplaced) {
  server.route("/f.bin", Response::text(200, "new", "application/octet-stream"));
  container.writeFile("Documents/dir/keep.txt", "kept");

  auto outcome = download("/f.bin", "Documents/dir");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->endCalls, 1);
  ASSERT_NE(outcome->failure(), nullptr);
  EXPECT_NE(outcome->failure()->payload<E::UnknownError>(), nullptr);
  EXPECT_EQ(container.readFile("Documents/dir/keep.txt"), "kept");
  EXPECT_TRUE(temporaryFiles().empty());
}

// An HTTP error status must turn into an HttpError carrying status, headers and body text, without
// touching the destination file.
TEST_F(DownloadTest, ErrorStatusesFailWithTheBodyAndKeepTheDestination) {
  struct Case {
    const char* name;
    Response response;
    int status;
    std::optional<std::string> body;
    bool truncated = false;
  };
  Response notModified;
  notModified.status = 304;
  Response binary = Response::text(500, std::string("\xFF\xFE", 2));
  // A long error page keeps its first 1 MiB, cut before a character it would split.
  std::string pages;
  for (int i = 0; i < 3'000'000; ++i) pages += "\u00E9";  // 2 bytes each
  // The text is now 6,000,001 bytes, with two-byte characters starting at odd offsets. Byte
  // 1,048,575, the last one within 1 MiB, is therefore the first half of a character, and the
  // expected text ends just before it, at (1 << 20) - 1 bytes.
  pages.insert(0, "a");                                   // so the 1 MiB mark splits one
  const Case cases[] = {
      {"404 with UTF-8 text", Response::text(404, "pas trouv\u00E9 \u2713"), 404,
       "pas trouv\u00E9 \u2713"},
      {"500 with an empty body", Response::text(500, ""), 500, ""},
      {"503 with a body that is not UTF-8", binary, 503, std::nullopt},
      {"304 without a body", notModified, 304, std::nullopt},
      {"404 with a body past 1 MiB", Response::text(404, pages), 404,
       pages.substr(0, (1 << 20) - 1), true},
  };
  // Copied, not referenced, because the response is edited below while the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.response.status = c.status;
    c.response.header("X-Reason", "test");
    server.route("/err", c.response);
    container.writeFile("Documents/keep.txt", "old content");

    auto outcome = download("/err", "Documents/keep.txt");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    // The body of an error answer must not be reported as download progress.
    EXPECT_TRUE(outcome->values.empty());
    ASSERT_NE(outcome->failure(), nullptr);
    const auto* http = outcome->failure()->payload<E::HttpError>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->responseCode, c.status);
    // For a 304 the body field is left unchecked; status, headers and the truncation flag still
    // are.
    if (c.status != 304) {
      // An empty body must come back as empty text, whereas bytes that are not UTF-8 come back as
      // no text at all.
      EXPECT_EQ(http->responseBody, c.body);
    }
    EXPECT_EQ(http->responseBodyTruncated, c.truncated);
    ASSERT_TRUE(http->headers);
    EXPECT_EQ(http->headers->at("X-Reason"), "test");
    EXPECT_EQ(container.readFile("Documents/keep.txt"), "old content");
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

// The same redirect is taken twice: followed, it ends with the target's status and content;
// refused, the 302 itself becomes the failure and no destination file appears.
TEST_F(DownloadTest, RedirectsFollowedOrRefused) {
  server.route("/old", Response::redirect(302, server.url("/new")));
  server.route("/new", Response::text(200, "moved here"));

  auto followed = download("/old", "Documents/a.txt");
  ASSERT_TRUE(followed);
  ASSERT_NE(followed->completion(), nullptr);
  EXPECT_EQ(followed->completion()->responseCode, 200);
  EXPECT_EQ(container.readFile("Documents/a.txt"), "moved here");

  auto opts = options();
  opts.disableRedirects = true;
  auto refused = download("/old", "Documents/b.txt", opts);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->endCalls, 1);
  ASSERT_NE(refused->failure(), nullptr);
  const auto* http = refused->failure()->payload<E::HttpError>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->responseCode, 302);
  EXPECT_EQ(http->responseBody, "moved");
  // The caller still gets the Location header and can follow the redirect itself.
  EXPECT_EQ(http->headers->at("Location"), server.url("/new"));
  EXPECT_FALSE(container.exists("Documents/b.txt"));
}

// Failures below HTTP must keep the old file and carry the underlying URL error as their cause.
TEST_F(DownloadTest, TransportFailuresAreMapped) {
  Response cut = Response::text(200, pattern(100000));
  // The connection closes after 1,000 of the 100,000 bytes, so the download breaks off once the
  // body has begun.
  cut.closeAfterBodyBytes = 1000;
  server.route("/cut", cut);
  server.route("/idle", Response::silence());
  manager.hostResolver = [](std::string_view host) {
    return host == "127.0.0.1" ? std::optional<std::string>("127.0.0.1") : std::nullopt;
  };
  struct Case {
    const char* name;
    std::string url;
    std::int64_t timeout;
    std::size_t caseIndex;
    platform::URLErrorCode cause;
  };
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testing::HttpTestServer::closedPort()) + "/x";
  const Case cases[] = {
      {"host that cannot be found", "http://files.invalid/x", 10, 7,
       platform::URLErrorCode::cannotFindHost},
      {"connection refused", closed, 10, 7, platform::URLErrorCode::cannotConnectToHost},
      {"server stops mid-body", server.url("/cut"), 10, 7,
       platform::URLErrorCode::networkConnectionLost},
      {"idle server past the timeout", server.url("/idle"), 1, 6, platform::URLErrorCode::timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    container.writeFile("Documents/keep.txt", "old content");
    auto opts = options();
    opts.timeout = c.timeout;
    auto outcome = finish(manager, manager.downloadFile(*platform::URL::parse(c.url),
                                                        fileURL("Documents/keep.txt"), opts));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    ASSERT_NE(outcome->failure(), nullptr);
    // The index is the position of the error's alternative in its variant, so reordering the
    // alternatives changes these numbers. Three cases share index 7, and the cause code below
    // tells them apart.
    EXPECT_EQ(outcome->failure()->value().index(), c.caseIndex);
    ASSERT_TRUE(outcome->failure()->cause());
    EXPECT_EQ(outcome->failure()->cause()->code(), static_cast<std::int64_t>(c.cause));
    EXPECT_EQ(container.readFile("Documents/keep.txt"), "old content");
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

// The route echoes method, target and body, so the saved file shows where the parameters went. For
// GET they replace "x=1" in the query and the body is empty, hence the trailing space in the
// expected text. DELETE keeps its query and sends them as the body.
TEST_F(DownloadTest, ParametersGoIntoTheQueryForGetAndTheBodyOtherwise) {
  server.route("/p", [](const testing::HttpTestServer::Request& request) {
    return Response::text(200, request.method + " " + request.target + " " + request.body);
  });
  struct Case {
    const char* name;
    std::string method;
    std::string expected;
  };
  const Case cases[] = {
      {"GET replaces the query", "GET", "GET /p?q=a%20b&q=c%2Bd "},
      {"get in lower case", "get", "get /p?q=a%20b&q=c%2Bd "},
      {"DELETE sends a body", "DELETE", "DELETE /p?x=1 q=a%20b&q=c%2Bd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome =
        finish(manager, manager.downloadFile(serverURL("/p?x=1"), fileURL("Documents/p"),
                                             options(c.method, {{"q", {"a b", "c+d"}}})));
    ASSERT_TRUE(outcome);
    ASSERT_NE(outcome->completion(), nullptr);
    EXPECT_EQ(container.readFile("Documents/p"), c.expected);
  }
}

// A line break in a method, header name or header value could end its line early and add headers
// of the caller's making. Such a transfer must end with a TransferError.
TEST_F(DownloadTest, CallerTextThatWouldBreakTheRequestFailsTheTransfer) {
  server.route("/h", Response::text(200, "x"));
  struct Case {
    const char* name;
    std::string method;
    MEVFLTRHttpOptions::Headers headers;
  };
  const Case cases[] = {
      {"header value with a line break", "GET", {{"X-A", "a\r\nX-Injected: 1"}}},
      {"header name with a line break", "GET", {{"X-A\nX-Injected", "1"}}},
      {"method with a line break", "GET /x HTTP/1.1\r\nX-Injected: 1\r\nY:", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = download("/h", "Documents/h", options(c.method, {}, c.headers));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    ASSERT_NE(outcome->failure(), nullptr);
    EXPECT_NE(outcome->failure()->payload<E::TransferError>(), nullptr);
  }
  // None of the cases may reach the server, not even in a cleaned-up form.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DownloadTest, DestinationPathIsCleanedAndItsParentsCreated) {
  server.route("/f", Response::text(200, "data"));
  // The URL is parsed from text to put the repeated slashes in the request as written. The
  // container path starts with "/", so the host part stays empty.
  auto doubled = platform::URL::parse("file://" + container.at("Documents//new///deep/f.txt"));
  ASSERT_TRUE(doubled);
  auto outcome = finish(manager, manager.downloadFile(serverURL("/f"), *doubled, options()));
  ASSERT_TRUE(outcome);
  ASSERT_NE(outcome->completion(), nullptr);
  EXPECT_EQ(container.readFile("Documents/new/deep/f.txt"), "data");
}

// These errors come straight back from downloadFile, so there is no transfer to wait for and
// finish() is not called.
TEST_F(DownloadTest, RefusedBeforeAnyRequest) {
  // A regular file stands where the first case needs a directory, so the parents of its
  // destination cannot be created.
  container.writeFile("Documents/file", "");
  struct Case {
    const char* name;
    std::string server;
    platform::URL file;
    std::size_t caseIndex;
  };
  const Case cases[] = {
      {"parent is a regular file", server.url("/f"), fileURL("Documents/file/sub/f.txt"), 4},
      {"server URL not http", "ftp://127.0.0.1/f", fileURL("Documents/f.txt"), 2},
      {"file URL not a file URL", server.url("/f"), *platform::URL::parse("http://h/f"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = manager.downloadFile(*platform::URL::parse(c.server), c.file, options());
    ASSERT_FALSE(started);
    // Each case expects a different alternative of the error, so a refusal for the wrong reason is
    // caught too.
    EXPECT_EQ(started.error().value().index(), c.caseIndex);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// Starts eight downloads before waiting for any of them, then checks that each one ended once and
// wrote its own content.
TEST_F(DownloadTest, ManyAtOnce) {
  constexpr int count = 8;
  for (int i = 0; i < count; ++i) {
    // The bodies are prefixes of one another, from 50,000 to 50,007 bytes, so a mix-up between two
    // downloads shows as a wrong length.
    server.route("/f" + std::to_string(i), Response::text(200, pattern(50000 + i)));
  }
  std::vector<std::shared_ptr<testing::PublishLog>> logs;
  std::vector<MEVFLTRManager::Outcome> started;
  for (int i = 0; i < count; ++i) {
    started.push_back(manager.downloadFile(serverURL("/f" + std::to_string(i)),
                                           fileURL("Documents/f" + std::to_string(i)), options()));
    // lastLog is replaced by the next start, so it is saved now and put back before the matching
    // finish() call.
    logs.push_back(manager.lastLog);
  }
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    manager.lastLog = logs[i];
    auto outcome = finish(manager, std::move(started[i]));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    ASSERT_NE(outcome->completion(), nullptr);
    EXPECT_EQ(container.readFile("Documents/f" + std::to_string(i)), pattern(50000 + i));
  }
}

}  // namespace
}  // namespace mev
