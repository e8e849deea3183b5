/*
 * Drives "downloadFile" end to end: a test routes replies on the local server, sends calls to the
 * running app, then checks the final message, the requests the server saw, the files in the
 * container or the log. GoogleTest builds the fixture anew for each test, so cookies, request
 * counts and progress events do not carry over between tests. Within one test they add up from
 * call to call. Routes have to be set before the call, because download() blocks until the final
 * message; progress events and log text are read after it.
 */
#include <chrono>
#include <filesystem>
#include <string>

#include "LegacyDownloadApp.h"

namespace mev::testing {
namespace {

using Download = LegacyDownloadApp;
using json = nlohmann::json;
using Response = HttpTestServer::Response;

TEST_F(Download, WritesIntoTheChosenDirectory) {
  server.route("/f.txt", Response::text(200, "body"));
  struct Case {
    const char* name;
    json directory;  // null: no "directory"
    std::string expectedDirectory;
  };
  const Case cases[] = {
      {"documents by default", nullptr, "Documents"},
      {"DOCUMENTS", "DOCUMENTS", "Documents"},
      {"CACHE", "CACHE", "Library/Caches"},
      {"LIBRARY", "LIBRARY", "Library"},
      {"lower-case cache is an unknown word", "cache", "Documents"},
      {"any other word", "TEMPORARY", "Documents"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a directory of its own, so a file left by an earlier case cannot satisfy the
    // check. The blank shows the two spellings of a path: in the third case the file is read at
    // "Library/Caches/sub 3/f.txt", while the returned URL ends in "/sub%203/f.txt".
    std::string path = "sub " + std::to_string(++n) + "/f.txt";
    json options = {{"url", server.url("/f.txt")}, {"path", path}};
    // The null case leaves the key out altogether, since sending a JSON null would be a different
    // input.
    if (!c.directory.is_null()) options["directory"] = c.directory;
    std::string relative = c.expectedDirectory + "/" + path;
    auto result = download(options);
    expectResolvedWithPath(result, urlOf(relative));
    // A file URL with its scheme, ending in the given path.
    std::string resolved = result["data"].value("path", "");
    EXPECT_TRUE(resolved.starts_with("file:///")) << resolved;
    EXPECT_TRUE(resolved.ends_with("/sub%20" + std::to_string(n) + "/f.txt")) << resolved;
    EXPECT_EQ(container.readFile(relative), "body");
  }
}

TEST_F(Download, ReplacesAnExistingFileAndLogsBeforeSucceeding) {
  server.route("/new", Response::text(200, "new content"));
  // The old text is the longer one, so that writing over it without truncation would show: 11 new
  // bytes over 26 old ones would leave "new content that is longer".
  container.writeFile("Documents/a.txt", "old content that is longer");
  expectResolvedWithPath(download({{"url", server.url("/new")}, {"path", "a.txt"}}),
                         urlOf("Documents/a.txt"));
  EXPECT_EQ(container.readFile("Documents/a.txt"), "new content");
  std::string log = app.stderrText();
  auto attempt = log.find("Attempting to write to file destination: " + urlOf("Documents/a.txt"));
  auto exists = log.find("File already exists. Attempting to remove file before writing.\n");
  auto success = log.find("Downloaded file successfully! " + urlOf("Documents/a.txt") + "\n");
  // These checks come before the order checks because npos is the largest value of its type: with
  // the success line missing, exists < success would still hold.
  ASSERT_NE(attempt, std::string::npos) << log;
  ASSERT_NE(exists, std::string::npos) << log;
  ASSERT_NE(success, std::string::npos) << log;
  EXPECT_LT(attempt, exists);
  EXPECT_LT(exists, success);
}

TEST_F(Download, UrlWithEscapesIsKeptAndOneWithBlanksIsEncoded) {
  server.route("/a%20b.txt", Response::text(200, "x"));
  struct Case {
    const char* name;
    std::string path;
  };
  for (const Case& c : {Case{"already escaped", "/a%20b.txt"}, Case{"with a blank", "/a b.txt"}}) {
    SCOPED_TRACE(c.name);
    auto before = server.requestCount();
    expectResolvedWithPath(download({{"url", server.url(c.path)}, {"path", "x.txt"}}),
                           urlOf("Documents/x.txt"));
    // Both cases expect the same target, so without this count the check below could pass on the
    // request of the previous case.
    ASSERT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.requests().back().target, "/a%20b.txt");
  }
}

TEST_F(Download, SendsMethodParamsHeadersAndBody) {
  server.route("/p", Response::text(200, "ok"));
  json options = {{"url", server.url("/p?k=1")},
                  {"path", "p.txt"},
                  {"method", "POST"},
                  {"params", {{"q", "a b&c"}, {"list", {"u", "v"}}}},
                  {"headers", {{"X-Number", 4}, {"X-Text", "t"}}},
                  {"data", {{"a", {1, 2}}}}};
  expectResolvedWithPath(download(options), urlOf("Documents/p.txt"));
  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.requests().front();
  EXPECT_EQ(request.method, "POST");
  // The query of the URL stays in front and the params follow in key order, as nlohmann::json
  // sorts object keys: "list" before "q", although "q" is given first. An array repeats its key
  // for each element, and the "&" inside a value becomes %26 so that it does not start a new
  // parameter.
  EXPECT_EQ(request.target, "/p?k=1&list=u&list=v&q=a%20b%26c");
  EXPECT_EQ(request.header("X-Number"), "4");
  EXPECT_EQ(request.header("X-Text"), "t");
  // The given headers hold no Content-Type, so this one has to come with the JSON body.
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, R"({"a":[1,2]})");
}

TEST_F(Download, HttpErrorStatusRejectsAndWritesNothing) {
  server.route("/gone", Response::text(404, "not here").header("Set-Cookie", "bad=1"));
  server.route("/next", Response::text(200, "ok"));
  std::string url = server.url("/gone");
  // An HTTP error is a rejection although the transfer itself worked: the body "not here" must not
  // become a file, and the message names the URL rather than the status.
  expectRejected(download({{"url", url}, {"path", "gone.txt"}}), "Error downloading file: " + url,
                 "DOWNLOAD");
  EXPECT_FALSE(container.exists("Documents/gone.txt"));
  EXPECT_NE(app.stderrText().find("Error downloading file: " + url), std::string::npos);
  // A failed response stores no cookies.
  download({{"url", server.url("/next")}, {"path", "next.txt"}});
  EXPECT_EQ(server.requests().back().header("Cookie"), std::nullopt);
}

TEST_F(Download, TransportFailuresRejectWithTheErrorAndCodeDownload) {
  server.route("/silent", Response::silence());
  struct Case {
    const char* name;
    std::string url;
    json options;
    std::string message;
  };
  // The timeouts are in milliseconds, so 300 ends the wait on the silent server after 0.3 s.
  const Case cases[] = {
      {"connection refused",
       "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/x", json::object(),
       "Could not connect to the server."},
      {"connectTimeout",
       server.url("/silent"),
       {{"connectTimeout", 300}},
       "The request timed out."},
      {"readTimeout without connectTimeout",
       server.url("/silent"),
       {{"readTimeout", 300}},
       "The request timed out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json options = c.options;
    options["url"] = c.url;
    options["path"] = "t.txt";
    auto result = download(options);
    expectRejected(result, c.message, "DOWNLOAD");
    // The same text is repeated in the "underlying" object. value() throws on anything but an
    // object, so a missing "underlying" fails the test as well.
    EXPECT_EQ(result["error"]["underlying"].value("description", ""), c.message);
    EXPECT_FALSE(container.exists("Documents/t.txt"));
  }
  // Looked up once after the loop, so it shows that at least one of the failures logged this line,
  // with "nil" as literal text.
  EXPECT_NE(app.stderrText().find("Error on download file nil"), std::string::npos);
}

// The URL is checked before the path: with both missing, the URL is what gets reported. Passing
// std::nullopt makes expectRejected() insist that the "code" key is absent, unlike the failures of
// a started download, which carry "DOWNLOAD".
TEST_F(Download, MissingOptionsAreRejectedWithoutCode) {
  server.route("/f", Response::text(200, "x"));
  expectRejected(download(json::object()), "Must provide a URL", std::nullopt);
  expectRejected(download({{"path", "a.txt"}}), "Must provide a URL", std::nullopt);
  expectRejected(download({{"url", server.url("/f")}}), "Invalid file path", std::nullopt);
  expectRejected(download({{"url", "ftp://127.0.0.1/f"}, {"path", "a.txt"}}), "bad URL",
                 std::nullopt);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Download, PathsLeavingTheDirectoryAreRefusedBeforeAnyRequest) {
  server.route("/f", Response::text(200, "x"));
  container.makeDirectory("outside");
  std::filesystem::create_directory_symlink(container.at("outside"),
                                            container.at("Documents/link"));
  // The target does not exist, so a check that resolves just existing files would miss it, and
  // writing through the link would create outside/missing.txt.
  std::filesystem::create_symlink(container.at("outside/missing.txt"),
                                  container.at("Documents/dangling"));
  // An existing destination is removed before the write, so a path that resolves to Documents
  // itself could take the whole directory with it; this file would show the loss.
  container.writeFile("Documents/keep.txt", "kept");
  struct Case {
    const char* name;
    std::string path;
    std::string directory;
  };
  // The limit is the chosen directory, not the container: "../../Documents/x.txt" from
  // Library/Caches ends in Documents, a valid place under another choice, and is still refused.
  // "../DocumentsOld" rules out a plain text comparison, as its path starts with the text of
  // Documents. The two link cases look contained until the links are resolved.
  const Case cases[] = {
      {"parent of the container", "../../x.txt", "DOCUMENTS"},
      {"sibling directory", "../Library/x.txt", "DOCUMENTS"},
      {"sibling with a common prefix", "../DocumentsOld/x.txt", "DOCUMENTS"},
      {"out of the caches", "../../Documents/x.txt", "CACHE"},
      {"through a symbolic link", "link/x.txt", "DOCUMENTS"},
      {"through a dangling link to outside", "dangling", "DOCUMENTS"},
      {"the directory itself", "", "DOCUMENTS"},
      {"the directory itself, dotted", "a/..", "DOCUMENTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRejected(
        download({{"url", server.url("/f")}, {"path", c.path}, {"directory", c.directory}}),
        "Invalid file path", std::nullopt);
  }
  EXPECT_EQ(server.requestCount(), 0u);
  // Covers both link cases: neither outside/x.txt nor the target of the dangling link was created.
  EXPECT_TRUE(std::filesystem::is_empty(container.at("outside")));
  EXPECT_FALSE(container.exists("x.txt"));
  EXPECT_FALSE(container.exists("Library/x.txt"));
  EXPECT_EQ(container.readFile("Documents/keep.txt"), "kept");
  // ".." that stays inside is fine, and the file goes where the path leads.
  expectResolvedWithPath(download({{"url", server.url("/f")}, {"path", "a/../in.txt"}}),
                         urlOf("Documents/in.txt"));
  EXPECT_EQ(container.readFile("Documents/in.txt"), "x");
  // A leading "/" is a component separator like any other, not a way out.
  auto result = download({{"url", server.url("/f")}, {"path", "/abs.txt"}});
  EXPECT_EQ(result.value("success", false), true) << result.dump();
  EXPECT_EQ(container.readFile("Documents/abs.txt"), "x");
}

// Both calls go to the same app process, whose cookies outlast a single download. Just the name
// and value travel back; the Path attribute says where the cookie applies, and "/" covers "/data".
TEST_F(Download, CookieOfOneResponseGoesWithTheNextRequest) {
  server.route("/login", Response::text(200, "hi").header("Set-Cookie", "sid=abc; Path=/"));
  server.route("/data", Response::text(200, "data"));
  download({{"url", server.url("/login")}, {"path", "login.txt"}});
  EXPECT_EQ(server.requests().back().header("Cookie"), std::nullopt);
  expectResolvedWithPath(download({{"url", server.url("/data")}, {"path", "data.txt"}}),
                         urlOf("Documents/data.txt"));
  EXPECT_EQ(server.requests().back().header("Cookie"), "sid=abc");
}

TEST_F(Download, ProgressWithUnknownLengthReportsEveryStepWithLengthZero) {
  Response paced = Response::text(200, std::string(1000, 'u'));
  paced.framing = Response::Framing::chunked;
  paced.pieceSize = 100;
  // The session reports written bytes at most every 50 ms; pieces 70 ms apart give one report
  // each.
  paced.pause = std::chrono::milliseconds(70);
  server.route("/unknown", paced);
  std::string url = server.url("/unknown");
  expectResolvedWithPath(download({{"url", url}, {"path", "u.txt"}, {"progress", true}}),
                         urlOf("Documents/u.txt"));
  // Ten pieces should give about ten reports. The bound of eight leaves room for pieces that get
  // merged, yet is above the five or so that a 0.1 s throttle would pass.
  auto events = progressEvents();
  // A 0.1 s throttle would let through every other one.
  ASSERT_GE(events.size(), 8u);
  std::int64_t last = 0;
  for (const json& event : events) {
    EXPECT_EQ(event.size(), 3u) << event.dump();
    EXPECT_EQ(event.value("url", ""), url);
    // The default of -1 makes a missing key fail: an unknown length has to be sent as an explicit
    // 0.
    EXPECT_EQ(event.value("contentLength", -1), 0);
    EXPECT_GT(event.value("bytes", 0), last);
    last = event.value("bytes", 0);
  }
  EXPECT_EQ(last, 1000);
  EXPECT_EQ(container.readFile("Documents/u.txt"), std::string(1000, 'u'));
}

TEST_F(Download, ProgressWithKnownLengthIsThrottledAndStartsAtOnce) {
  Response paced = Response::text(200, std::string(4000, 'k'));
  paced.pieceSize = 100;
  paced.pause = std::chrono::milliseconds(10);
  server.route("/known", paced);
  // Taken before the call and compared after it, so the span covers the whole transfer and the
  // bound below errs on the high side; 450 ms would allow 450 / 100 + 2 = 6 reports.
  auto started = std::chrono::steady_clock::now();
  expectResolvedWithPath(
      download({{"url", server.url("/known")}, {"path", "k.txt"}, {"progress", true}}),
      urlOf("Documents/k.txt"));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  auto events = progressEvents();
  ASSERT_FALSE(events.empty());
  // The first report goes out at once, long before the body is complete.
  EXPECT_LT(events.front().value("bytes", 0), 4000);
  // At most one report per 0.1 s (and the first), however long the forty pieces took.
  EXPECT_LE(events.size(), static_cast<std::size_t>(elapsed.count() / 100 + 2));
  // The bound above grows with a slow run: from 3.8 s on, 3800 / 100 + 2 gives 40 and would allow
  // a report per piece. This one does not depend on the time.
  EXPECT_LT(events.size(), 40u);
  for (const json& event : events) EXPECT_EQ(event.value("contentLength", 0), 4000);
}

// The option is left out here rather than set to false, so this pins down the default.
TEST_F(Download, WithoutProgressNoEventsAreSent) {
  server.route("/f", Response::text(200, "x"));
  expectResolvedWithPath(download({{"url", server.url("/f")}, {"path", "f.txt"}}),
                         urlOf("Documents/f.txt"));
  EXPECT_TRUE(progressEvents().empty());
}

}  // namespace
}  // namespace mev::testing
