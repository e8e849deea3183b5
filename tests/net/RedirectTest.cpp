/*
 * Checks how a session follows, refuses and limits redirects. The server answers with a redirect
 * status and a target, the delegate decides about the proposed request, and the test compares the
 * order of events with the requests that reached the server. A refused redirect counts as a normal
 * answer, while too many hops or a target outside HTTP end the task with an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestFixture.h"

namespace mev::testing {
namespace {

using platform::URLErrorCode;
using ::testing::ElementsAre;

class RedirectTest : public NetTestFixture {};

TEST_F(RedirectTest, FollowedRedirectIsDecidedByTheDelegateBeforeAnyBody) {
  server.route("/old", Response::redirect(302, "/new?x=1"));
  server.route("/new", Response::text(200, "final"));

  auto delegate = download(request("/old"));

  // The first event is the redirect, so the redirect answer's own body was not delivered as
  // download data.
  EXPECT_THAT(delegate->eventNames(), ElementsAre("redirect", "write", "finish", "complete"));
  auto redirect = delegate->eventsNamed("redirect").at(0);
  EXPECT_EQ(redirect.a, 302);
  EXPECT_FALSE(redirect.response);  // a followed hop is not the final response
  EXPECT_EQ(delegate->redirects().at(0).proposed.url.absoluteString(), server.url("/new?x=1"));
  EXPECT_EQ(delegate->downloaded(), "final");
  EXPECT_EQ(lastTask->response()->statusCode(), 200);
  EXPECT_EQ(lastTask->response()->url().absoluteString(), server.url("/new?x=1"));
  // The current request moves on with each hop that is followed; the original one stays as the
  // caller made it.
  EXPECT_EQ(lastTask->currentRequest().url.absoluteString(), server.url("/new?x=1"));
  EXPECT_EQ(lastTask->originalRequest().url.absoluteString(), server.url("/old"));
}

TEST_F(RedirectTest, RefusedRedirectIsTheFinalResponse) {
  server.route("/old", Response::redirect(301, "/new"));
  auto delegate = std::make_shared<RecordingDelegate>();
  // Returning nullopt refuses the proposed request.
  delegate->onRedirect = [](const auto&, auto) { return std::nullopt; };

  download(request("/old"), delegate);

  EXPECT_THAT(delegate->eventNames(), ElementsAre("redirect", "write", "finish", "complete"));
  // The 301 is already the task's response at the first write, so it is set before the body is
  // delivered.
  EXPECT_EQ(delegate->eventsNamed("write").at(0).response->statusCode(), 301);
  // This is the body of the redirect answer itself, delivered because that answer is now the final
  // one.
  EXPECT_EQ(delegate->downloaded(), "moved");
  EXPECT_EQ(lastTask->response()->statusCode(), 301);
  EXPECT_EQ(lastTask->response()->value("Location"), "/new");
  EXPECT_FALSE(delegate->error());
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RedirectTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    int status;
    std::string method;
    std::string expectedMethod;
    bool keepsBody;
  };
  // 301 and 302 turn a POST into a GET, but 302 leaves a PUT alone. 303 makes a PUT a GET and
  // keeps HEAD, while 307 and 308 keep both method and body.
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false},  {302, "PUT", "PUT", true},
      {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true},
      {308, "PUT", "PUT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    // A fresh server for each case starts its request list at zero, so index 1 is the second hop.
    HttpTestServer local;
    local.route("/from", Response::redirect(c.status, "/to"));
    local.route("/to", Response::text(200, "ok"));
    URLRequest post(*platform::URL::parse(local.url("/from")), 0, 10);
    post.httpMethod = c.method;
    if (c.method != "HEAD") {
      post.httpBody = platform::Data{'b', 'o', 'd', 'y'};
      post.setValue("application/x-www-form-urlencoded", "Content-Type");
    }

    download(post);

    ASSERT_TRUE(local.waitForRequests(2));
    auto second = local.requests().at(1);
    EXPECT_EQ(second.method, c.expectedMethod);
    EXPECT_EQ(second.body, c.keepsBody ? "body" : "");
    // Content-Type describes the body, so it must be dropped together with it and kept with it.
    EXPECT_EQ(second.header("Content-Type").has_value(), c.keepsBody);
  }
}

TEST_F(RedirectTest, MoreThanSixteenRedirectsFail) {
  server.route("/loop", Response::redirect(302, "/loop"));

  auto delegate = download(request("/loop"));

  EXPECT_EQ(delegate->errorCode(), static_cast<std::int64_t>(URLErrorCode::httpTooManyRedirects));
  // The first request and 16 followed redirects make 17 requests. The 17th answer is a redirect
  // too, but it ends the task without asking the delegate.
  EXPECT_EQ(delegate->eventsNamed("redirect").size(), 16u);
  EXPECT_EQ(server.requestCount(), 17u);
  EXPECT_THAT(delegate->eventNames(), ElementsAre("redirect", "complete"));
  EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(RedirectTest, RedirectOutsideHttpIsRefused) {
  for (std::string target : {"ftp://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)"}) {
    SCOPED_TRACE(target);
    server.route("/away", Response::redirect(302, target));

    auto delegate = download(request("/away"));

    EXPECT_EQ(delegate->errorCode(), static_cast<std::int64_t>(URLErrorCode::unsupportedURL));
    // The target is rejected before the delegate is asked, so no redirect event appears. This
    // differs from a refusal by the delegate, which completes without an error.
    EXPECT_THAT(delegate->eventNames(), ElementsAre("complete"));
  }
}

}  // namespace
}  // namespace mev::testing
