/*
 * Provokes failures of downloads and uploads in a running app and checks the rejection that
 * reaches the caller, along with what is left on disk. The tests go from options refused before
 * any request, through HTTP statuses and timeouts, to errors of the platform. Each sets up its
 * routes and files first, makes the call, and mostly hands the outcome to `expectRejected` for the
 * number and message. The keys of the error data are then compared as a whole set, so extra
 * details fail too.
 */
#include "EndToEndFixture.h"

namespace mev::testing {
namespace {

using Failures = EndToEndFixture;
using Response = HttpTestServer::Response;

TEST_F(Failures, OptionsRefusedBeforeAnyRequest) {
  const std::string target = fileURL("Documents/x.txt");
  const std::string ok = server.url("/x");
  // Names the running server's own port, so the refusal rests on the scheme and not on a port that
  // nobody listens on.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x";
  struct Case {
    const char* name;
    JsObject options;
    int number;
    std::string message;
  };
  // The path cases fail at different stages and say so: absent, not parseable because of the
  // space, and parseable but not a file URL. All three share number 4.
  const std::vector<Case> cases{
      {"no url, no path", {}, 5, "URL to connect to is either null or empty."},
      {"empty url",
       {{"url", ""}, {"path", target}},
       5,
       "URL to connect to is either null or empty."},
      {"url does not parse",
       {{"url", "http://a b/"}, {"path", target}},
       5,
       "Invalid server URL was provided - http://a b/"},
      {"ftp url", {{"url", ftp}, {"path", target}}, 5, "Invalid server URL was provided - " + ftp},
      {"no path", {{"url", ok}}, 4, "Path is required."},
      {"path does not parse", {{"url", ok}, {"path", "a b.txt"}}, 4, "Path is invalid."},
      {"bare file-system path",
       {{"url", ok}, {"path", container.at("Documents/x.txt")}},
       4,
       "The method's input parameters aren't valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* method : {"downloadFile", "uploadFile"}) {
      SCOPED_TRACE(method);
      auto outcome = app.call(method, c.options);
      expectRejected(outcome, c.number, c.message);
      EXPECT_EQ(keysOf(outcome.data()["data"]), (std::set<std::string>{"code", "message"}));
    }
  }
  // The server is shared by all the cases, so one count after the loop covers every call of both
  // methods.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(container.exists("Documents/x.txt"));
}

// A failed download must leave an existing file alone, hence the "old" content that is read back
// after the 404.
TEST_F(Failures, HttpStatusesOfADownload) {
  container.writeFile("Documents/kept.txt", "old");
  server.route("/missing", Response::text(404, "nope").header("X-Why", "absent"));
  Response notModified;
  notModified.status = 304;
  server.route("/cached", notModified);
  server.route("/moved", Response::redirect(302, "/elsewhere"));
  server.route("/elsewhere", Response::text(200, "followed"));

  auto missing = app.call(
      "downloadFile", {{"url", server.url("/missing")}, {"path", fileURL("Documents/kept.txt")}});
  expectRejected(missing, 10, "HTTP error: 404");
  const auto& data = missing.data()["data"];
  EXPECT_EQ(keysOf(data), (std::set<std::string>{"code", "message", "httpStatus", "body", "headers",
                                                 "exception"}));
  EXPECT_EQ(data["httpStatus"], 404);
  EXPECT_EQ(data["body"], "nope");
  // The header's name may arrive in either case. If neither spelling is there, the empty default
  // fails the comparison.
  EXPECT_EQ(data["headers"].value("X-Why", data["headers"].value("x-why", "")), "absent");
  EXPECT_EQ(container.readFile("Documents/kept.txt"), "old");

  auto cached = app.call("downloadFile",
                         {{"url", server.url("/cached")}, {"path", fileURL("Documents/kept.txt")}});
  expectRejected(cached, 9,
                 "The server responded with HTTP 304 \xE2\x80\x93 Not Modified. If you want to "
                 "avoid this, check your headers related to HTTP caching.");
  EXPECT_EQ(keysOf(cached.data()["data"]),
            (std::set<std::string>{"code", "message", "httpStatus"}));
  EXPECT_EQ(cached.data()["data"]["httpStatus"], 304);

  // With redirects off, the 302 is itself the answer and is reported like any other HTTP error.
  auto refused = app.call("downloadFile", {{"url", server.url("/moved")},
                                           {"path", fileURL("Documents/moved.txt")},
                                           {"disableRedirects", true}});
  expectRejected(refused, 10, "HTTP error: 302");
  EXPECT_EQ(refused.data()["data"]["httpStatus"], 302);
  EXPECT_FALSE(container.exists("Documents/moved.txt"));
  // Has to come before the next call, which follows the redirect and so does request /elsewhere.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/elsewhere");

  auto followed = app.call(
      "downloadFile", {{"url", server.url("/moved")}, {"path", fileURL("Documents/moved.txt")}});
  EXPECT_TRUE(followed.resolved()) << followed.result.dump();
  EXPECT_EQ(container.readFile("Documents/moved.txt"), "followed");
}

// Both directions are tried, with a 404 and a 500, because each can receive an error page. The
// page is 64 MiB and only its first 1048576 bytes may come back.
TEST_F(Failures, LongErrorBodiesKeepTheirFirstMebibyteAndSaySo) {
  const std::string page(64 << 20, 'x');
  server.route("/huge", Response::text(404, page));
  server.route("/up", Response::text(500, page));
  container.writeFile("Documents/a.txt", "hi");
  for (const char* method : {"downloadFile", "uploadFile"}) {
    SCOPED_TRACE(method);
    auto outcome =
        std::string(method) == "downloadFile"
            ? app.call(method, {{"url", server.url("/huge")}, {"path", fileURL("Documents/b.txt")}})
            : app.call(method, {{"url", server.url("/up")}, {"path", fileURL("Documents/a.txt")}});
    ASSERT_FALSE(outcome.resolved());
    const auto& data = outcome.data()["data"];
    EXPECT_EQ(data["body"], page.substr(0, 1 << 20));
    EXPECT_EQ(data["bodyTruncated"], true);
    // Bounds the whole message and not just the body: the kept part is 1 MiB, so a second copy of
    // it under another key would break the limit.
    EXPECT_LT(outcome.result.dump().size(), std::size_t{2} << 20);
  }
  // A body that fits has no such key.
  server.route("/short", Response::text(404, "nope"));
  // The key is absent for a body of 4 bytes, not present with the value false.
  auto shortBody = app.call("downloadFile",
                            {{"url", server.url("/short")}, {"path", fileURL("Documents/b.txt")}});
  EXPECT_FALSE(shortBody.data()["data"].contains("bodyTruncated"));
  EXPECT_FALSE(container.exists("Documents/b.txt"));
}

// The server takes the request and sends nothing. The limit for reading is 120 times the one for
// connecting, so the timeout has to come from `connectTimeout`, which thus also covers the wait
// for an answer. It counts as a connection error, number 8, and only the description tells that
// time ran out.
TEST_F(Failures, ConnectTimeoutEndsASilentServer) {
  server.route("/silent", Response::silence());
  auto outcome = app.call("downloadFile", {{"url", server.url("/silent")},
                                           {"path", fileURL("Documents/s.txt")},
                                           {"connectTimeout", 1000},
                                           {"readTimeout", 120000}});
  expectRejected(outcome, 8, "Failed to connect to server.");
  EXPECT_EQ(keysOf(outcome.data()["data"]),
            (std::set<std::string>{"code", "message", "description"}));
  EXPECT_EQ(outcome.data()["data"]["description"], "The request timed out.");
  EXPECT_FALSE(container.exists("Documents/s.txt"));
}

// All these failures share number 11 and one message, so the description is the only key checked
// here that tells them apart.
TEST_F(Failures, PlatformFailuresSayWhyInTheirDescription) {
  server.route("/a", Response::text(200, "body"));
  // Serves two cases: as the destination of a download and as the source of an upload.
  container.makeDirectory("Documents/dir");
  const std::string refusing =
      "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/x";
  struct Case {
    const char* name;
    const char* method;
    JsObject options;
    const char* description;  // a part of it
  };
  const std::vector<Case> cases{
      {"refused connection",
       "downloadFile",
       {{"url", refusing}, {"path", fileURL("Documents/r.txt")}},
       "Could not connect to the server."},
      {"download onto a directory",
       "downloadFile",
       {{"url", server.url("/a")}, {"path", fileURL("Documents/dir")}},
       "Is a directory"},
      {"upload of a directory",
       "uploadFile",
       {{"url", server.url("/a")}, {"path", fileURL("Documents/dir")}},
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = app.call(c.method, c.options);
    // Message, code and the other keys stay as they were; the description is added.
    expectRejected(outcome, 11, "The operation failed with an error.");
    const auto& data = outcome.data()["data"];
    EXPECT_EQ(keysOf(data), (std::set<std::string>{"code", "message", "exception", "description"}));
    // Looks for a part, since the platform's text may say more around it. The default "" turns a
    // missing key into a failed check.
    EXPECT_NE(data.value("description", "").find(c.description), std::string::npos) << data.dump();
  }
  EXPECT_FALSE(container.exists("Documents/r.txt"));
  // The failed download must not have replaced or removed the directory that stood in its way.
  EXPECT_TRUE(container.exists("Documents/dir"));
}

// The message repeats the URL it was given, but the local file must stay out. Searching the whole
// result for the bare file name finds it under any key, whether written as a path or as a file
// URL.
TEST_F(Failures, NothingRefusedCarriesLocalPaths) {
  auto outcome = app.call(
      "uploadFile", {{"url", "ftp://127.0.0.1/x"}, {"path", fileURL("Documents/private.txt")}});
  expectRejected(outcome, 5, "Invalid server URL was provided - ftp://127.0.0.1/x");
  EXPECT_EQ(outcome.result.dump().find("private.txt"), std::string::npos);
}

}  // namespace
}  // namespace mev::testing
