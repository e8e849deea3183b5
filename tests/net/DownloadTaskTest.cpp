/*
 * Runs download tasks against a local HTTP server and checks the delegate events, the resulting
 * file, the response and the request as sent. Most tests go through the fixture's download(), then
 * read the returned delegate, lastTask or the server's record of requests. The last test builds
 * its own session and task instead, because it passes options that direct the body into part of an
 * existing file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestFixture.h"
#include "mev/platform/net/ByteRangeTarget.h"
#include "mev/platform/net/PreallocatedFile.h"
#include "mev/platform/net/URLError.h"

namespace mev::testing {
namespace {

using platform::URLErrorCode;
using ::testing::ElementsAre;

class DownloadTaskTest : public NetTestFixture {};

// A repeating alphabet rather than one letter, so that lost or shifted bytes show up in a
// comparison; 28 bytes, for example, end in "zab".
std::string bodyOf(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

TEST_F(DownloadTaskTest, ContentLengthBodyReportsGrowingTotalsThenTheFile) {
  auto body = bodyOf(300'000);
  auto response = Response::text(200, body);
  response.pieceSize = 100'000;
  response.pause = std::chrono::milliseconds(60);
  server.route("/f", response);

  auto delegate = download(request("/f"));

  // A run of writes shows up here as a single name, although the next check asks for at least two
  // of them.
  EXPECT_THAT(delegate->eventNames(), ElementsAre("write", "finish", "complete"));
  auto writes = delegate->eventsNamed("write");
  // Three pieces are sent, but two are enough here, since neighbouring pieces may be reported
  // together.
  ASSERT_GE(writes.size(), 2u);
  std::int64_t previous = 0;
  for (const auto& write : writes) {
    EXPECT_EQ(write.a, write.b - previous);
    EXPECT_GT(write.b, previous);
    EXPECT_EQ(write.c, 300'000);
    ASSERT_TRUE(write.response);
    EXPECT_EQ(write.response->statusCode(), 200);
    previous = write.b;
  }
  EXPECT_EQ(previous, 300'000);
  EXPECT_EQ(delegate->downloaded(), body);
  EXPECT_FALSE(delegate->error());
  // The location lies below tmp/, yet no file is left there: the download is temporary, and its
  // content has to be read or moved while the delegate is being told of it.
  EXPECT_EQ(temporaryFiles(), 0u);
  ASSERT_TRUE(delegate->location());
  EXPECT_TRUE(delegate->location()->starts_with(container.at("tmp/")));
}

TEST_F(DownloadTaskTest, BodyWithoutContentLengthReportsUnknownExpectedTotal) {
  // Both framings come without a Content-Length: one marks its end with a last chunk, the other by
  // closing the connection.
  for (auto framing : {Response::Framing::chunked, Response::Framing::closeDelimited}) {
    SCOPED_TRACE(framing == Response::Framing::chunked ? "chunked" : "close-delimited");
    auto response = Response::text(200, bodyOf(5000));
    response.framing = framing;
    server.route("/f", response);

    auto delegate = download(request("/f"));

    auto writes = delegate->eventsNamed("write");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().b, 5000);
    for (const auto& write : writes) EXPECT_EQ(write.c, -1);
    EXPECT_EQ(delegate->downloaded(), bodyOf(5000));
    EXPECT_FALSE(delegate->error());
  }
}

// At this level an HTTP error status is not an error: the task completes normally and the body is
// delivered. Callers that want to reject a 404 have to look at the response's status themselves.
TEST_F(DownloadTaskTest, ErrorStatusBodyStillReachesTheFile) {
  server.route("/missing", Response::text(404, "no such thing"));
  server.route("/empty", Response::text(500, ""));

  auto notFound = download(request("/missing"));
  EXPECT_THAT(notFound->eventNames(), ElementsAre("write", "finish", "complete"));
  EXPECT_EQ(notFound->downloaded(), "no such thing");
  EXPECT_EQ(lastTask->response()->statusCode(), 404);
  EXPECT_FALSE(notFound->error());

  auto empty = download(request("/empty"));
  // An empty body gives no write event, but there is still a finished file, of zero bytes.
  EXPECT_THAT(empty->eventNames(), ElementsAre("finish", "complete"));
  EXPECT_EQ(empty->downloaded(), "");
  EXPECT_EQ(lastTask->response()->statusCode(), 500);
}

TEST_F(DownloadTaskTest, ResponseHeadersKeepDuplicatesApart) {
  server.route(
      "/c",
      Response::text(200, "ok").header("Set-Cookie", "a=1; Path=/").header("Set-Cookie", "b=2"));

  download(request("/c"));

  auto response = lastTask->response();
  ASSERT_TRUE(response);
  int cookies = 0;
  for (const auto& [name, value] : response->headerFields()) cookies += name == "Set-Cookie";
  EXPECT_EQ(cookies, 2);
  // The map has one entry per name, so duplicates are joined with ", ". Cookie values may hold
  // commas themselves, so code that needs single cookies should go through headerFields().
  EXPECT_EQ(response->allHeaderFields().at("Set-Cookie"), "a=1; Path=/, b=2");
  // The lookup by name ignores case.
  EXPECT_EQ(response->value("content-type"), "text/plain");
  EXPECT_EQ(response->expectedContentLength(), 2);
}

TEST_F(DownloadTaskTest, RequestIsSentAsGiven) {
  server.route("/p", Response::text(200, "ok"));
  auto post = request("/p");
  // Lower case on purpose: the method must arrive unchanged, not turned into "POST".
  post.httpMethod = "post";
  post.httpBody = platform::Data{'a', '=', '1'};
  post.setValue("yes", "X-Custom");

  download(post);

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "post");
  EXPECT_EQ(seen.body, "a=1");
  EXPECT_EQ(seen.header("X-Custom"), "yes");
  EXPECT_FALSE(seen.header("Content-Type"));  // none added to a body
  EXPECT_FALSE(seen.header("Expect"));
  EXPECT_FALSE(seen.header("Accept-Encoding"));
}

// A range target takes the body at its offset, and the task succeeds once it is filled, though
// the body goes on; the bytes around the range are not touched.
TEST_F(DownloadTaskTest, ARangeTargetIsFilledAtItsOffsetAndEndsTheTask) {
  auto body = bodyOf(300'000);
  auto response = Response::text(200, body);
  response.pieceSize = 20'000;
  response.pause = std::chrono::milliseconds(5);
  server.route("/f", response);
  auto file = platform::net::PreallocatedFile::allocate(
      container.fileManager()->openUnsharedFile(
          platform::URL::fileURL(container.at("Documents/ranges.bin"))),
      300'000);
  ASSERT_TRUE(file);
  // The end is exclusive: 160,000 - 100,000 = 60,000 bytes, which is three of the fifteen pieces
  // the server would send.
  auto target = std::make_shared<platform::net::ByteRangeTarget>(*file, 100'000, 160'000);
  platform::net::DownloadTaskOptions options;
  // The callback shares ownership of the target, so the test can still ask it whether it was
  // filled after the task has ended.
  options.rangeTarget = [target](const platform::net::HTTPURLResponse&) {
    return platform::Result<std::shared_ptr<platform::net::ByteRangeTarget>>(target);
  };
  auto delegate = std::make_shared<RecordingDelegate>();
  auto task = session(delegate)->downloadTask(request("/f"), std::move(options));
  task->resume();
  ASSERT_TRUE(delegate->waitForCompletion());
  EXPECT_FALSE(delegate->error());
  EXPECT_TRUE(target->isFilled());
  const std::string written = container.readFile("Documents/ranges.bin");
  ASSERT_EQ(written.size(), 300'000u);
  // The server sends the whole body from its start, so offset 100,000 holds the body's first byte,
  // "a", and not its byte 100,000, which is "e". EXPECT_TRUE keeps the 60,000 bytes out of a
  // failure message.
  EXPECT_TRUE(written.substr(100'000, 60'000) == body.substr(0, 60'000));
  EXPECT_EQ(written.substr(0, 100'000), std::string(100'000, '\0'));
  EXPECT_EQ(written.substr(160'000), std::string(140'000, '\0'));
}

}  // namespace
}  // namespace mev::testing
