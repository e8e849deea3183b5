/*
 * Runs uploads with the 'files' option through the app against a local server and checks the
 * multipart body that arrives. One test has busboy take the received body apart and compares the
 * parts with JSON built by fileHeld; parsedParts and fileHeld must therefore agree on their keys.
 * The others check that progress counts the whole body, and that bad option sets are refused
 * before a request is made.
 */
#include <cstdio>
#include <filesystem>

#include "EndToEndFixture.h"

namespace mev::testing {
namespace {

using MultipleFiles = EndToEndFixture;
using Response = HttpTestServer::Response;
using platform::Digest;

// The boundary is the same for each upload, so the header can be compared whole and the same text
// handed to the parser.
const std::string multipartType = "multipart/form-data; boundary=++++MEVFLTRBoundary";

// Within single quotes the shell takes every character literally except the single quote itself,
// so `text` must not contain one.
std::string shellQuoted(const std::string& text) {
  return "'" + text + "'";
}

/// The parts of `body` as busboy reads them (see multipart-parts.mjs), or nothing when Node.js or
/// busboy is not there.
std::optional<nlohmann::json> parsedParts(const TempContainer& container,
                                          const std::string& contentType, const std::string& body) {
#ifdef MEV_NODE_PATH
  // The two kinds of empty result differ. No value means that the parser is not installed, and the
  // caller skips. A JSON null means that it could not be started or failed, and the caller's
  // comparison then fails.
  if (!std::filesystem::exists(std::string(MEV_JS_MODULES_DIR) + "/busboy/package.json")) {
    return std::nullopt;
  }
  // The body goes through a file because it can hold arbitrary bytes, including zeros, which a
  // command line cannot carry.
  container.writeFile("received.multipart", body);
  // A parser that hangs is ended after 60 s; `timeout` then exits with a non-zero status, which
  // ends up as a JSON null below. The content type needs its quotes, as the shell would take its
  // semicolon for the end of the command.
  const std::string command = "timeout 60 " + shellQuoted(MEV_NODE_PATH) + " " +
                              shellQuoted(MEV_MULTIPART_PARTS_SCRIPT) + " " +
                              shellQuoted(MEV_JS_MODULES_DIR) + " " + shellQuoted(contentType) +
                              " " + shellQuoted(container.at("received.multipart"));
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return nlohmann::json();
  std::string output;
  // fread returns 0 once the output ends, which stops the loop. Each block is appended by its
  // length, since it has no terminating zero.
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Closed only after all output is read, as pclose waits for the command and gives its exit
  // status.
  if (::pclose(pipe) != 0) return nlohmann::json();
  // With exceptions off, output that is not JSON gives a discarded value, which fails the
  // comparison instead of throwing.
  return nlohmann::json::parse(output, nullptr, false);
#else
  (void)container, (void)contentType, (void)body;
  return std::nullopt;
#endif
}

// Size and digest stand in for the bytes, as JSON strings must be UTF-8 and a photo's bytes need
// not be.
nlohmann::json fileHeld(const std::string& name, const std::string& fileName,
                        const std::string& mimeType, const std::string& bytes) {
  return {{"name", name},
          {"fileName", fileName},
          {"mimeType", mimeType},
          {"size", bytes.size()},
          {"sha256", hexDigest(Digest::Algorithm::sha256, bytes)}};
}

// The three entries cover the defaults and their overrides. With only a path, the part is called
// "file" and takes its file name and type from the path; the photo sets all three itself; the
// empty file must still arrive, as a part of size 0.
TEST_F(MultipleFiles, ThreeFilesAndTwoFieldsReachAMultipartParserByteForByte) {
  // Line breaks and dashes in a file must stay its own bytes, not end its part.
  const std::string notes = "first line\r\n--not a boundary\r\n\r\n";
  const std::string photo = bodyOf(70000, 1);
  container.writeFile("Documents/notes.txt", notes);
  container.writeFile("Documents/photo.raw", photo);
  container.writeFile("Documents/empty.json", "");
  server.route("/up", Response::text(201, "stored"));

  auto outcome = app.call(
      "uploadFile",
      {{"url", server.url("/up")},
       {"params", JsObject{{"album", "summer"}, {"note", "a \"quoted\" word"}}},
       {"files", JsArray{JsObject{{"path", fileURL("Documents/notes.txt")}},
                         JsObject{{"path", fileURL("Documents/photo.raw")},
                                  {"name", "photo"},
                                  {"fileName", "me at the sea.png"},
                                  {"mimeType", "image/png"}},
                         JsObject{{"path", fileURL("Documents/empty.json")}, {"name", "extra"}}}}});
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), multipartType);
  const std::string body = requests[0].bodyContents();
  // The announced length has to cover boundaries, part headers and fields as well as the files.
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(keysOf(outcome.data()),
            (std::set<std::string>{"bytesSent", "responseCode", "response", "headers"}));
  EXPECT_EQ(outcome.data()["bytesSent"], body.size());
  EXPECT_EQ(outcome.data()["responseCode"], "201");
  EXPECT_EQ(outcome.data()["response"], "stored");

  auto parts = parsedParts(container, multipartType, body);
  // Skipping this late keeps the checks above running on a machine without the parser.
  if (!parts) GTEST_SKIP() << "Node.js or busboy is not installed; run scripts/bootstrap";
  // The order counts: fields first, then files in the order of the option. The inner braces become
  // objects because each holds pairs that start with a string; the outer ones become an array.
  const nlohmann::json expected = {
      {{"name", "album"}, {"value", "summer"}},
      {{"name", "note"}, {"value", "a \"quoted\" word"}},
      fileHeld("file", "notes.txt", "text/plain", notes),
      fileHeld("photo", "me at the sea.png", "image/png", photo),
      fileHeld("extra", "empty.json", "application/json", ""),
  };
  EXPECT_EQ(*parts, expected);
}

// The two files make 196608 bytes, which at 393216 bytes a second take 0.5 s.
TEST_F(MultipleFiles, ProgressCountsTheWholeBody) {
  container.writeFile("Documents/a.bin", bodyOf(96 * 1024, 2));
  container.writeFile("Documents/b.bin", bodyOf(96 * 1024, 3));
  server.route("/up", Response::text(200, ""));
  // Slowed to about half a second, so that events come while the body goes out.
  auto outcome =
      app.call("uploadFile", {{"url", server.url("/up")},
                              {"progress", true},
                              {"maxBytesPerSecond", 384 * 1024},
                              {"files", JsArray{JsObject{{"path", fileURL("Documents/a.bin")}},
                                                JsObject{{"path", fileURL("Documents/b.bin")}}}}});
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  const auto total = static_cast<std::int64_t>(server.requests().at(0).bodyContents().size());
  // The body exceeds the files by its boundaries and part headers, so a count of file bytes alone
  // would fail the checks against `total`.
  EXPECT_GT(total, 2 * 96 * 1024);
  EXPECT_EQ(outcome.data()["bytesSent"], total);
  ASSERT_GE(outcome.events.size(), 2u);  // at least one while sending, and the final one
  std::int64_t last = 0;
  for (const auto& event : outcome.events) {
    const auto bytes = event["data"].value("bytes", std::int64_t{0});
    // Equal counts are allowed, since the final event may repeat the count of the one before it.
    EXPECT_GE(bytes, last);
    last = bytes;
    EXPECT_EQ(event["data"].value("contentLength", std::int64_t{0}), total);
  }
  EXPECT_EQ(last, total);
}

TEST_F(MultipleFiles, RefusedBeforeAnythingIsSent) {
  container.writeFile("Documents/a.txt", "a");
  server.route("/up", Response::text(201, "stored"));
  // A valid entry, so that each case using it is refused for the flaw its name gives and not for
  // the file.
  const JsObject one{{"path", fileURL("Documents/a.txt")}};
  const std::string notMultipart =
      "The option 'files' is sent as a multipart body: method POST or PUT, without "
      "'chunkedMode' and without a 'Content-Type' header.";
  const std::string notAnArray =
      "The option 'files' must be a non-empty array of {path, name?, fileName?, mimeType?}.";
  struct Case {
    const char* name;
    JsObject options;
    int number;
    std::string message;
  };
  // Entries are numbered from 0 in the messages: in {one, "a.txt"} the string is files[1]. Faults
  // in the options give number 4, while a well-formed entry whose file does not exist gives 7.
  const Case cases[] = {
      {"path and files",
       {{"path", fileURL("Documents/a.txt")}, {"files", JsArray{one}}},
       4,
       "Give either 'path' or 'files', not both."},
      {"neither", {}, 4, "Path is required."},
      {"no files", {{"files", JsArray{}}}, 4, notAnArray},
      {"files not an array", {{"files", one}}, 4, notAnArray},
      {"an entry not an object",
       {{"files", JsArray{one, "a.txt"}}},
       4,
       "The entry files[1] must be an object."},
      {"an entry without a path",
       {{"files", JsArray{JsObject{{"name", "f"}}}}},
       4,
       "The entry files[0] must have a 'path' string."},
      {"a path that is no URL",
       {{"files", JsArray{JsObject{{"path", ""}}}}},
       4,
       "The entry files[0] has a path that is invalid."},
      {"a name that is no string",
       {{"files", JsArray{JsObject{{"path", fileURL("Documents/a.txt")}, {"name", 3}}}}},
       4,
       "The entry files[0] must have a 'name' string when it has one."},
      {"a bare file-system path",
       {{"files", JsArray{JsObject{{"path", container.at("Documents/a.txt")}}}}},
       4,
       "The method's input parameters aren't valid."},
      {"a method that sends no form",
       {{"files", JsArray{one}}, {"method", "PATCH"}},
       4,
       notMultipart},
      {"chunked", {{"files", JsArray{one}}, {"chunkedMode", true}}, 4, notMultipart},
      {"a caller's Content-Type",
       {{"files", JsArray{one}}, {"headers", JsObject{{"Content-Type", "text/plain"}}}},
       4,
       notMultipart},
      {"a missing file after a present one",
       {{"files", JsArray{one, JsObject{{"path", fileURL("Documents/missing.txt")}}}}, {"id", "m"}},
       7,
       "Operation failed because file does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject options = c.options;
    // Added here for all cases, so none is refused for lack of an address.
    options["url"] = server.url("/up");
    expectRejected(app.call("uploadFile", options), c.number, c.message);
  }
  // Must come before the valid upload below, which does send a request. The last case matters most
  // here: its first file exists, so a count of 0 shows that sending does not begin before the
  // second is found missing.
  EXPECT_EQ(server.requestCount(), 0u);
  // Lower-case put is a multipart method too.
  auto put = app.call("uploadFile",
                      {{"url", server.url("/up")}, {"method", "put"}, {"files", JsArray{one}}});
  ASSERT_TRUE(put.resolved()) << put.result.dump();
  // The method is recognised in either case but sent as the caller wrote it.
  EXPECT_EQ(server.requests().at(0).method, "put");
}

}  // namespace
}  // namespace mev::testing
