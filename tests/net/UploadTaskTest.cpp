/*
 * Uploads files to a local HTTP server and checks both ends: what the server received, and which
 * events the delegate saw. A test usually writes a patterned file with fileOf, which also keeps
 * its bytes in contents, then sends it with upload or streamedUpload; both wait for completion
 * before they return. The first names the file when the task is made, the second leaves the
 * delegate to supply the stream when asked. Cases include progress counts, Content-Length and
 * chunked bodies, redirects, an empty file and a missing one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestFixture.h"

namespace mev::testing {
namespace {

using ::testing::ElementsAre;

class UploadTaskTest : public NetTestFixture {
 protected:
  /// A file of `size` bytes in Documents.
  platform::URL fileOf(std::size_t size, const std::string& name = "up.bin") {
    std::string content(size, '\0');
    // Gives 0, 7, 14 and so on, with i = 36 yielding 252 % 251 = 1. The pattern repeats after 251
    // bytes, which does not divide 1024, so two neighbouring blocks of that size that changed
    // places would show.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
    container.writeFile("Documents/" + name, content);
    contents = content;
    return platform::URL::fileURL(container.at("Documents/" + name));
  }

  std::shared_ptr<RecordingDelegate> upload(URLRequest request, const platform::URL& file) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session(delegate)->uploadTask(std::move(request), file);
    task->resume();
    // EXPECT and not ASSERT, which returns without a value on failure and so does not compile in a
    // function that returns the delegate.
    EXPECT_TRUE(delegate->waitForCompletion());
    lastTask = task;
    return delegate;
  }

  std::shared_ptr<RecordingDelegate> streamedUpload(URLRequest request, const platform::URL& file) {
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->bodyStreamPath = file.path();
    auto task = session(delegate)->uploadTaskWithStreamedRequest(std::move(request));
    task->resume();
    EXPECT_TRUE(delegate->waitForCompletion());
    lastTask = task;
    return delegate;
  }

  // Bytes of the file made last by fileOf; a further call replaces them, so compare before making
  // another.
  std::string contents;
};

TEST_F(UploadTaskTest, FileUploadReportsProgressThenResponseData) {
  server.route("/up", [](const HttpTestServer::Request& r) {
    return Response::text(201, "got " + std::to_string(r.body.size()));
  });
  auto file = fileOf(3'000'000);
  auto put = request("/up");
  put.httpMethod = "put";
  put.setValue("application/octet-stream", "Content-Type");
  put.httpBody = platform::Data{'n', 'o'};  // an upload sends its file, not this

  auto delegate = upload(put, file);

  EXPECT_THAT(delegate->eventNames(), ElementsAre("sent", "data", "complete"));
  auto sent = delegate->eventsNamed("sent");
  std::int64_t previous = 0;
  for (const auto& step : sent) {
    // Per step, a is what was added, b the sum so far, c the full length: after b = 1,000, a step
    // with b = 1,500 must have a = 500.
    EXPECT_EQ(step.a, step.b - previous);
    EXPECT_EQ(step.c, 3'000'000);
    previous = step.b;
  }
  EXPECT_EQ(previous, 3'000'000);
  EXPECT_EQ(delegate->received(), "got 3000000");
  EXPECT_FALSE(delegate->error());
  EXPECT_EQ(lastTask->response()->statusCode(), 201);

  auto seen = server.requests().at(0);
  // The method goes out as written, not put in upper case.
  EXPECT_EQ(seen.method, "put");
  EXPECT_EQ(seen.body, contents);
  EXPECT_EQ(seen.header("Content-Length"), "3000000");
  EXPECT_EQ(seen.header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(seen.header("Expect"));
}

TEST_F(UploadTaskTest, RequestContentLengthIsSentOnce) {
  server.route("/up", Response::text(200, "ok"));
  auto file = fileOf(1234);
  auto post = request("/up");
  post.httpMethod = "POST";
  // Same length as the file: the upload states one by itself when the request has none, and the
  // server must still see a single header.
  post.setValue("1234", "Content-Length");
  post.setValue("multipart/form-data; boundary=++++MEVFLTRBoundary", "Content-Type");

  auto delegate = upload(post, file);

  EXPECT_FALSE(delegate->error());
  auto seen = server.requests().at(0);
  int lengths = 0;
  for (const auto& [name, value] : seen.headers) lengths += name == "Content-Length";
  EXPECT_EQ(lengths, 1);
  EXPECT_EQ(seen.header("Content-Type"), "multipart/form-data; boundary=++++MEVFLTRBoundary");
  EXPECT_EQ(seen.body, contents);
  EXPECT_FALSE(seen.chunked);
}

TEST_F(UploadTaskTest, LargeBodyCanBeStreamedToAFileOnTheServer) {
  server.streamBodiesTo(container.at("Library"));
  server.route("/up", Response::text(200, "ok"));
  auto file = fileOf(5'000'000);
  auto post = request("/up");
  post.httpMethod = "POST";

  auto delegate = upload(post, file);

  auto seen = server.requests().at(0);
  ASSERT_TRUE(seen.bodyFile);
  EXPECT_EQ(seen.bodySize, 5'000'000u);
  EXPECT_EQ(seen.bodyContents(), contents);
  EXPECT_EQ(delegate->received(), "ok");
}

TEST_F(UploadTaskTest, EmptyFileAndErrorStatusComplete) {
  server.route("/up", Response::text(500, ""));
  auto file = fileOf(0);
  auto post = request("/up");
  post.httpMethod = "POST";

  auto delegate = upload(post, file);

  // No bytes go out and none come back, so neither sent nor data is reported. Status 500 is no
  // error of the transfer; it shows in the response.
  EXPECT_THAT(delegate->eventNames(), ElementsAre("complete"));
  EXPECT_FALSE(delegate->error());
  EXPECT_EQ(lastTask->response()->statusCode(), 500);
  EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");
}

TEST_F(UploadTaskTest, StreamedUploadAsksForTheStreamAndSendsIt) {
  struct Case {
    const char* name;
    bool contentLength;
  };
  for (const auto& c : {Case{"chunked", false}, Case{"with Content-Length", true}}) {
    SCOPED_TRACE(c.name);
    // A server per case, so that requests().at(0) is that case's request.
    HttpTestServer local;
    local.route("/up", [](const HttpTestServer::Request& r) {
      return Response::text(200, std::to_string(r.body.size()));
    });
    auto file = fileOf(700'000);
    URLRequest patch(*platform::URL::parse(local.url("/up")), 0, 10);
    patch.httpMethod = "PATCH";
    if (c.contentLength) patch.setValue("700000", "Content-Length");

    auto delegate = streamedUpload(patch, file);

    EXPECT_THAT(delegate->eventNames(), ElementsAre("needStream", "sent", "data", "complete"));
    EXPECT_EQ(delegate->eventsNamed("sent").back().b, 700'000);
    // Without Content-Length the total is not known: the delegate is told -1 and the body goes out
    // chunked.
    EXPECT_EQ(delegate->eventsNamed("sent").back().c, c.contentLength ? 700'000 : -1);
    EXPECT_EQ(delegate->received(), "700000");
    auto seen = local.requests().at(0);
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_EQ(seen.body, contents);
    EXPECT_EQ(seen.chunked, !c.contentLength);
  }
}

TEST_F(UploadTaskTest, RedirectKeepingTheMethodSendsTheBodyAgain) {
  server.route("/first", Response::redirect(307, "/second"));
  server.route("/second", Response::text(200, "second"));
  auto file = fileOf(1000);
  auto post = request("/first");
  post.httpMethod = "POST";

  auto streamed = streamedUpload(post, file);

  // The first stream was used up on /first, so the delegate is asked for a new one for /second.
  EXPECT_EQ(streamed->eventsNamed("needStream").size(), 2u);
  EXPECT_EQ(streamed->received(), "second");  // the redirect's own body is not handed over
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests().at(1).body, contents);

  auto fromFile = upload(post, file);
  EXPECT_EQ(fromFile->received(), "second");
  // Requests 0 and 1 came from the streamed upload, 2 and 3 from this one; 3 is its second hop.
  EXPECT_EQ(server.requests().at(3).body, contents);
}

TEST_F(UploadTaskTest, RefusedRedirectHandsOverItsBody) {
  server.route("/first", Response::redirect(302, "/second"));
  auto file = fileOf(10);
  auto delegate = std::make_shared<RecordingDelegate>();
  // Answering with no request refuses the redirect, so the 302 itself becomes the final response
  // and its body reaches the delegate.
  delegate->onRedirect = [](const auto&, auto) { return std::nullopt; };
  auto post = request("/first");
  post.httpMethod = "POST";
  auto task = session(delegate)->uploadTask(post, file);
  task->resume();
  ASSERT_TRUE(delegate->waitForCompletion());

  EXPECT_EQ(delegate->received(), "moved");
  EXPECT_EQ(task->response()->statusCode(), 302);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(UploadTaskTest, MissingFileFailsWithTheFileError) {
  server.route("/up", Response::text(200, "ok"));

  auto delegate =
      upload(request("/up"), platform::URL::fileURL(container.at("Documents/none.bin")));

  ASSERT_TRUE(delegate->error());
  EXPECT_EQ(delegate->error()->domain(), platform::fileErrorDomain);
  EXPECT_EQ(delegate->errorCode(), 4);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace mev::testing
