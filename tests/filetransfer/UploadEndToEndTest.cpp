/*
 * Runs "uploadFile" from the app's call through to an HTTP test server and checks both ends: the
 * request the server recorded and the result the caller got. The tests write their files into the
 * container and set up their routes before the call, because the upload needs both in place. The
 * recorded requests then show whether the body went out as multipart or raw, and the outcome shows
 * the answer, the progress events or the error.
 */
#include <algorithm>
#include <cctype>

#include "EndToEndFixture.h"

namespace mev::testing {
namespace {

using Upload = EndToEndFixture;
using Response = HttpTestServer::Response;

/// The value of a header in a resolved "headers" object, the name compared ignoring case.
std::optional<std::string> headerOf(const nlohmann::json& headers, std::string name) {
  // Takes its text by value, so the caller's string stays as it was. The unsigned char parameter
  // matters: std::tolower is undefined for negative values, which a plain char above 127 can be.
  auto lower = [](std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  for (const auto& [key, value] : headers.items()) {
    if (lower(key) == lower(name)) return value.get<std::string>();
  }
  return std::nullopt;
}

// This call names a mimeType and its body goes out as multipart; the next test names none and the
// file goes raw. In the "tag" array the number 1 yields no field, while the strings "a" and "b"
// become two fields of the same name.
TEST_F(Upload, MultipartCarriesParamsAsFormFieldsAndResolvesWithTheAnswer) {
  container.writeFile("Documents/a.txt", "hi");
  server.route("/up",
               Response::text(201, R"({"id":7})", "application/json").header("X-Upload", "done"));
  auto outcome =
      app.call("uploadFile", {{"url", server.url("/up")},
                              {"path", fileURL("Documents/a.txt")},
                              {"mimeType", "text/plain"},
                              {"params", JsObject{{"note", "7"}, {"tag", JsArray{"a", 1, "b"}}}}});
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();

  // The fields come first and the file last. The delimiter is two dashes plus the boundary, and
  // the closing one has two more dashes at its end.
  const std::string expectedBody =
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\n7\r\n"
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"tag\"\r\n\r\na\r\n"
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"tag\"\r\n\r\nb\r\n"
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "hi\r\n"
      "--++++MEVFLTRBoundary--\r\n";
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"),
            "multipart/form-data; boundary=++++MEVFLTRBoundary");
  EXPECT_EQ(requests[0].bodyContents(), expectedBody);

  const auto& data = outcome.data();
  EXPECT_EQ(keysOf(data),
            (std::set<std::string>{"bytesSent", "responseCode", "response", "headers"}));
  // Counts the whole multipart body with its delimiters and part headers, not just the two bytes
  // of "hi".
  EXPECT_EQ(data["bytesSent"], expectedBody.size());
  EXPECT_EQ(data["responseCode"], "201");
  EXPECT_EQ(data["response"], R"({"id":7})");
  EXPECT_EQ(headerOf(data["headers"], "X-Upload"), "done");
  EXPECT_TRUE(outcome.events.empty());  // "progress" was not asked for
}

TEST_F(Upload, NoContentResolvesWithAnEmptyResponse) {
  container.writeFile("Documents/b.bin", "0123456789");
  server.route("/put", Response::text(204, ""));
  auto outcome = app.call("uploadFile", {{"url", server.url("/put")},
                                         {"path", fileURL("Documents/b.bin")},
                                         {"method", "PATCH"},
                                         {"params", JsObject{{"p", "1"}}},
                                         {"progress", true}});
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_EQ(outcome.data()["responseCode"], "204");
  EXPECT_EQ(outcome.data()["response"], "");
  // Without multipart framing the count is the ten bytes of the file.
  EXPECT_EQ(outcome.data()["bytesSent"], 10);
  // A raw upload sends the file alone; the parameters do not become form fields.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].bodyContents(), "0123456789");
  // Stops here when there are no events, since back() on an empty list is undefined. How many
  // events arrive is left open; the last one must report the full count.
  ASSERT_FALSE(outcome.events.empty());
  const auto& last = outcome.events.back()["data"];
  EXPECT_EQ(last["type"], "upload");
  EXPECT_EQ(last["bytes"], 10);
  EXPECT_EQ(last["contentLength"], 10);
}

TEST_F(Upload, FailuresBeforeAndAfterTheRequest) {
  container.writeFile("Documents/c.txt", "c");
  server.route("/gone", Response::text(404, "no such upload"));
  // The missing file is found before anything is sent, so "/up" needs no route here and the
  // request count at the end stays at one.
  expectRejected(app.call("uploadFile",
                          {{"url", server.url("/up")}, {"path", fileURL("Documents/missing.txt")}}),
                 7, "Operation failed because file does not exist.");
  auto notFound =
      app.call("uploadFile", {{"url", server.url("/gone")}, {"path", fileURL("Documents/c.txt")}});
  expectRejected(notFound, 10, "HTTP error: 404");
  // A 404 rejects the call, yet the server's text still reaches the caller inside the error's own
  // data.
  EXPECT_EQ(notFound.data()["data"]["body"], "no such upload");
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace mev::testing
