/*
 * Uploads files from a test container to a local HTTP server through the watched manager, then
 * compares both ends: what the stream published and what the server received. An upload refused up
 * front is returned as an error by uploadFile itself, whereas one that started reports its end
 * through the stream, which finish waits for. The cases cover raw and multipart bodies, response
 * statuses, redirects that send the body again, and files that change size between preparation and
 * sending. Several tests also check that no temporary body file is left behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "TransferHarness.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResponseBody.h"

namespace mev {
namespace {

using Request = testing::HttpTestServer::Request;
using Response = testing::HttpTestServer::Response;
using E = MEVFLTRException;

class UploadTest : public testing::TransferFixture {
 protected:
  // Starts the upload and blocks until its stream has ended and the publisher is released, so
  // endCalls is final when a test reads it. The manager must be the one that started the upload,
  // because finish takes the log from its lastLog. The result is empty, with a test failure
  // already recorded, if the upload did not start or did not end in time.
  std::optional<testing::Outcome> upload(const std::string& file,
                                         const MEVFLTRUploadOptions& uploadOptions,
                                         const MEVFLTRHttpOptions& httpOptions,
                                         const std::string& path = "/up") {
    return finish(manager,
                  manager.uploadFile(fileURL(file), serverURL(path), uploadOptions, httpOptions));
  }
  /// The one request the server received.
  std::optional<Request> onlyRequest() const {
    auto requests = server.requests();
    // EXPECT with an early return stands in for ASSERT, which works only in functions returning
    // void. Callers therefore have to assert the optional before they use it.
    EXPECT_EQ(requests.size(), 1u);
    if (requests.size() != 1) return std::nullopt;
    return requests[0];
  }
};

TEST_F(UploadTest, MultipartPostSendsTheExampleBodyAndCompletes) {
  container.writeFile("Documents/a.txt", "hi");
  server.route("/up", Response::text(201, "{\"ok\":true}", "application/json"));

  // The fourth argument holds the form fields, here note with the value 7. In the body they come
  // before the file part.
  auto outcome = upload("Documents/a.txt",
                        MEVFLTRUploadOptions(false, "text/plain", "file", {{{"note", {"7"}}}}),
                        options("POST"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->endCalls, 1);
  const auto* complete = outcome->completion();
  ASSERT_NE(complete, nullptr);
  // The total counts the whole multipart body and not just the two bytes of the file: 73 for the
  // note part, 118 for the file part and 25 for the closing line make 216. The final progress
  // value and Content-Length must agree with it.
  EXPECT_EQ(complete->totalBytes, 216);
  EXPECT_EQ(complete->responseCode, 201);
  EXPECT_EQ(complete->responseBody, "{\"ok\":true}");
  EXPECT_EQ(complete->headers.at("Content-Type"), "application/json");
  auto progress = outcome->progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), MEVFLTRProgressStatus(216, 216, true));

  auto request = onlyRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->header("Content-Type"), "multipart/form-data; boundary=++++MEVFLTRBoundary");
  EXPECT_EQ(request->header("Content-Length"), "216");
  EXPECT_EQ(request->bodyContents(),
            "--++++MEVFLTRBoundary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n7\r\n"
            "--++++MEVFLTRBoundary\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\nhi\r\n--++++MEVFLTRBoundary--\r\n");
  // The body file is gone once the upload has ended.
  EXPECT_TRUE(temporaryFiles().empty());
}

// Shows what decides between a raw and a multipart body. POST and PUT give multipart, whatever the
// case of the method's letters, unless the caller sets a Content-Type or asks for a chunked
// upload; PATCH is sent raw. A raw body takes its type from the caller's header if there is one,
// otherwise from the file's extension.
TEST_F(UploadTest, HowTheFileTravels) {
  const std::string json = "{\"k\":[1,2,3]}";
  container.writeFile("Documents/data.json", json);
  server.route("/up", Response::text(200, "ok"));
  struct Case {
    const char* name;
    std::string method;
    MEVFLTRHttpOptions::Headers headers;
    bool chunked;
    std::string contentType;
    bool multipart;
  };
  const Case cases[] = {
      {"PATCH raw with the extension's type", "PATCH", {}, false, "application/json", false},
      {"caller's Content-Type on POST",
       "POST",
       {{"Content-Type", "text/csv"}},
       false,
       "text/csv",
       false},
      {"chunked PATCH", "PATCH", {}, true, "application/json", false},
      {"chunked POST carries the raw file", "POST", {}, true, "application/json", false},
      {"put in lower case is multipart",
       "put",
       {},
       false,
       "multipart/form-data; boundary=++++MEVFLTRBoundary",
       true},
  };
  // The index is needed because the server keeps its requests across the cases: after case i it
  // must hold i + 1 of them, and the last one belongs to this case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto outcome = upload("Documents/data.json", MEVFLTRUploadOptions(c.chunked, "file"),
                          options(c.method, {}, c.headers));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    ASSERT_NE(outcome->completion(), nullptr);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1);
    const auto& request = requests.back();
    // The method arrives as the caller wrote it, so "put" stays in lower case even though it is
    // treated like PUT when the body is chosen.
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.header("Content-Type"), c.contentType);
    // This holds for the cases that ask for a chunked upload too: they send the raw file with a
    // Content-Length, not with chunked transfer coding.
    EXPECT_FALSE(request.chunked);
    if (c.multipart) {
      // The search runs from the blank line after the part's headers to the closing boundary, so
      // it fails if bytes are added or lost on either side of the JSON.
      EXPECT_NE(request.bodyContents().find("\r\n\r\n" + json + "\r\n--++++MEVFLTRBoundary--"),
                std::string::npos);
    } else {
      EXPECT_EQ(request.bodyContents(), json);
      EXPECT_EQ(request.header("Content-Length"), std::to_string(json.size()));
      EXPECT_EQ(outcome->completion()->totalBytes, static_cast<std::int64_t>(json.size()));
    }
  }
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(UploadTest, ResponseStatuses) {
  container.writeFile("Documents/a.txt", "hi");
  Response noContent;
  noContent.status = 204;
  // Bodies past 1 MiB keep their first 1 MiB; the cut never splits a character.
  const std::string tick = "\u2713";  // 3 bytes: 1 MiB is no whole number of them
  std::string ticks;
  for (int i = 0; i < 1'100'000; ++i) ticks += tick;
  // Rounds the limit down to whole characters: 1048576 / 3 is 349525, and 349525 * 3 = 1048575
  // bytes. The expected text is thus one byte short of 1 MiB, as one more byte would be the start
  // of a split character.
  const std::string cutTicks = ticks.substr(0, (MEVFLTRResponseBody::limit / 3) * 3);
  const std::string large(3 << 20, 'x');
  Response movedWithLargeBody = Response::redirect(302, "/x");
  movedWithLargeBody.body = large;
  struct Case {
    const char* name;
    Response response;
    bool succeeds;
    // An empty body is reported differently by outcome: the 204 success carries an empty string,
    // while the 500 failure carries no body at all.
    std::optional<std::string> body;
    // Compared in the failure branch alone, so the 200 case with a long response keeps the default
    // and is judged by its shortened body.
    bool truncated = false;
  };
  const Case cases[] = {
      {"204 without a body", noContent, true, ""},
      {"500 with an empty body", Response::text(500, ""), false, std::nullopt},
      {"500 with a body", Response::text(500, "broken \u2716"), false, "broken \u2716"},
      {"302 is not followed by an upload with redirects off", Response::redirect(302, "/x"), false,
       "moved"},
      {"500 with a body past 1 MiB", Response::text(500, ticks), false, cutTicks, true},
      {"302 with a body past 1 MiB", movedWithLargeBody, false, large.substr(0, 1 << 20), true},
      {"200 with a response past 1 MiB", Response::text(200, large), true,
       large.substr(0, 1 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/up", c.response);
    auto opts = options("PATCH");
    // With redirects off, a 302 comes back as an HTTP error with its own body, instead of leading
    // to a request for /x.
    opts.disableRedirects = true;
    auto outcome = upload("Documents/a.txt", MEVFLTRUploadOptions(false, "file"), opts);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    if (c.succeeds) {
      ASSERT_NE(outcome->completion(), nullptr);
      EXPECT_EQ(outcome->completion()->responseCode, c.response.status);
      EXPECT_EQ(outcome->completion()->responseBody, c.body);
    } else {
      ASSERT_NE(outcome->failure(), nullptr);
      const auto* http = outcome->failure()->payload<E::HttpError>();
      ASSERT_NE(http, nullptr);
      EXPECT_EQ(http->responseCode, c.response.status);
      EXPECT_EQ(http->responseBody, c.body);
      EXPECT_EQ(http->responseBodyTruncated, c.truncated);
      EXPECT_TRUE(http->headers && http->headers->contains("Content-Type"));
    }
  }
}

TEST_F(UploadTest, RefusedBeforeAnyRequest) {
  container.writeFile("Documents/a.txt", "hi");
  struct Case {
    const char* name;
    platform::URL file;
    std::string server;
    // Position of the expected error among the alternatives of the exception's variant. Reordering
    // those alternatives changes these numbers.
    std::size_t caseIndex;
  };
  const Case cases[] = {
      {"missing file", fileURL("Documents/none.txt"), server.url("/up"), 3},
      {"server URL not http", fileURL("Documents/a.txt"), "ftp://127.0.0.1/up", 2},
      {"blank server URL", fileURL("Documents/a.txt"), "%20", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is examined directly and not passed to finish, which would record a test failure
    // for an upload that did not start.
    auto started = manager.uploadFile(c.file, *platform::URL::parse(c.server),
                                      MEVFLTRUploadOptions(false, "file"), options("POST"));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().value().index(), c.caseIndex);
    EXPECT_FALSE(started.error().cause());
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(temporaryFiles().empty());
}

// Nothing listens on the chosen port, so the upload starts normally and its failure arrives
// through the stream. This makes it the counterpart of the refusals above, and the multipart body
// file must be removed on this path as well.
TEST_F(UploadTest, TransportFailureEndsTheStreamAndRemovesTheBodyFile) {
  container.writeFile("Documents/a.txt", "hi");
  auto closed = platform::URL::parse(
      "http://127.0.0.1:" + std::to_string(testing::HttpTestServer::closedPort()) + "/up");
  auto outcome =
      finish(manager, manager.uploadFile(fileURL("Documents/a.txt"), *closed,
                                         MEVFLTRUploadOptions(false, "file"), options("POST")));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->endCalls, 1);
  ASSERT_NE(outcome->failure(), nullptr);
  EXPECT_NE(outcome->failure()->payload<E::TransferError>(), nullptr);
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(UploadTest, StreamedUploadOfALargerFileFromADoubledSlashURL) {
  std::string content(3 << 20, 'x');
  // Marks every 4093rd byte with a value that changes from one mark to the next: 0, 77, 154, 231,
  // 57 and so on. A run of plain x would look the same if blocks were swapped or repeated.
  for (std::size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>(i % 251);
  container.writeFile("Documents/big.bin", content);
  server.streamBodiesTo(container.at("tmp"), 0);
  server.route("/up", Response::text(200, "stored"));
  auto doubled = platform::URL::parse("file://" + container.at("Documents//big.bin"));
  ASSERT_TRUE(doubled);

  auto outcome =
      finish(manager, manager.uploadFile(*doubled, serverURL("/up"),
                                         MEVFLTRUploadOptions(true, "file"), options("PUT")));
  ASSERT_TRUE(outcome);
  ASSERT_NE(outcome->completion(), nullptr);
  EXPECT_EQ(outcome->completion()->totalBytes, static_cast<std::int64_t>(content.size()));
  auto progress = outcome->progress();
  ASSERT_GT(progress.size(), 1u);
  for (std::size_t i = 1; i < progress.size(); ++i) {
    // Equal neighbours are allowed, so a repeated value passes, but progress must never go back.
    EXPECT_GE(progress[i].bytes, progress[i - 1].bytes);
  }
  EXPECT_EQ(progress.back().bytes, static_cast<std::int64_t>(content.size()));
  auto request = onlyRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(request->header("Content-Type"), "application/octet-stream");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content, as EXPECT_EQ
  // would try to do.
  EXPECT_TRUE(request->bodyContents() == content);
}

/// The multipart body the manager sends for `file` holding `content`, with no form fields.
std::string multipartBody(const std::string& name, const std::string& content) {
  // The text around the content takes 150 bytes plus the length of the name. For big.bin with 3
  // MiB that gives 3145728 + 157 = 3145885 bytes, the Content-Length the redirect test expects.
  return "--++++MEVFLTRBoundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
         "\r\n--++++MEVFLTRBoundary--\r\n";
}

// Fills the string with a sequence that repeats after 251 bytes: 0, 13, 26, and at index 20 it
// wraps to 260 - 251 = 9. As 251 is an odd prime, a shift by a power-of-two block size does not
// line up with the pattern, so misplaced blocks show up in a comparison.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 13 % 251);
  return content;
}

TEST_F(UploadTest, MultipartRedirectKeepingTheMethodSendsTheWholeBodyAgain) {
  const std::string content = patterned(3 << 20);  // several blocks of the session's buffer
  container.writeFile("Documents/big.bin", content);
  server.streamBodiesTo(container.at("tmp"), 0);
  server.route("/final", Response::text(201, "stored"));
  // Both statuses require the client to repeat the method and the body at the new address. The
  // body has been read once by then, so the upload must be able to supply it again from its first
  // byte.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    server.route("/up", Response::redirect(status, "/final"));
    // Requests of the earlier pass are still recorded, so the check below starts at this count and
    // expects two more: one to /up and one to /final.
    std::size_t before = server.requestCount();

    auto outcome =
        upload("Documents/big.bin", MEVFLTRUploadOptions(false, "file"), options("POST"));

    ASSERT_TRUE(outcome);
    ASSERT_NE(outcome->completion(), nullptr);
    EXPECT_EQ(outcome->completion()->responseCode, 201);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const std::string expected = multipartBody("big.bin", content);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, "POST");
      EXPECT_EQ(requests[i].header("Content-Length"), std::to_string(expected.size()));
      EXPECT_TRUE(requests[i].bodyContents() == expected) << "request " << i;
    }
  }
}

TEST_F(UploadTest, MultipartUploadOfADirectoryFailsBeforeAnyRequest) {
  container.makeDirectory("Documents/dir");

  auto started = manager.uploadFile(fileURL("Documents/dir"), serverURL("/up"),
                                    MEVFLTRUploadOptions(false, "file"), options("POST"));

  ASSERT_FALSE(started);
  // A directory does exist, so it is not reported like the missing file above. It ends as an
  // unknown error whose cause keeps the message from the failed opening.
  ASSERT_NE(started.error().payload<E::UnknownError>(), nullptr);
  ASSERT_TRUE(started.error().cause());
  EXPECT_EQ(started.error().cause()->localizedDescription(),
            "The file 'dir' couldn't be opened: Is a directory");
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(temporaryFiles().empty());
}

/// Changes the file's size right after its upload is prepared (its Content-Length fixed), before
/// any byte of it is sent.
class ResizingRequestHelper final : public MEVFLTRURLRequestHelper {
 public:
  using MEVFLTRURLRequestHelper::MEVFLTRURLRequestHelper;
  // Has to be set before an upload starts, since calling an empty std::function throws.
  std::function<void()> resize;

  platform::Result<MEVFLTRPreparedUpload> configureRequestForDirectUpload(
      platform::net::URLRequest request, const MEVFLTRHttpOptions& httpOptions,
      const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
      const MEVFLTRFileHelper& fileHelper) const override {
    // The base class must finish first, because it fixes the length from the size the file has
    // now. Resizing before this call would merely prepare an upload of the new size, and no
    // mismatch would arise.
    auto prepared = MEVFLTRURLRequestHelper::configureRequestForDirectUpload(
        std::move(request), httpOptions, uploadOptions, fileURL, fileHelper);
    resize();
    return prepared;
  }
  // The counterpart for uploads that list their files in the options, which is why it gets no
  // single file URL. Both overrides are needed for the helper to serve the one-file and the
  // several-files tests.
  platform::Result<MEVFLTRPreparedUpload> configureRequestForFilesUpload(
      platform::net::URLRequest request, const MEVFLTRHttpOptions& httpOptions,
      const MEVFLTRUploadOptions& uploadOptions,
      const MEVFLTRFileHelper& fileHelper) const override {
    auto prepared = MEVFLTRURLRequestHelper::configureRequestForFilesUpload(
        std::move(request), httpOptions, uploadOptions, fileHelper);
    resize();
    return prepared;
  }
};

TEST_F(UploadTest, MultipartFileThatChangesSizeFailsWithoutAWrongBodyReachingTheServer) {
  const std::string content = patterned(2 << 20);
  struct Case {
    const char* name;
    std::string resized;
  };
  const Case cases[] = {
      {"shrinks", content.substr(0, 1000)},
      {"shrinks to nothing", ""},
      {"grows", content + "more"},
  };
  server.route("/up", Response::text(201, "stored"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the full content in each pass, as the previous one left the file resized.
    container.writeFile("Documents/live.bin", content);
    auto helper = std::make_shared<ResizingRequestHelper>(container.fileManager());
    // The lambda refers to the current case, which is fine because the helper and its manager live
    // no longer than this pass of the loop.
    helper->resize = [&] { container.writeFile("Documents/live.bin", c.resized); };
    testing::WatchedManager resizing(container.fileManager(), helper);

    // finish is called with the manager that has the resizing helper, not the fixture's own, whose
    // log knows nothing of this upload.
    auto outcome = testing::finish(
        resizing, resizing.uploadFile(fileURL("Documents/live.bin"), serverURL("/up"),
                                      MEVFLTRUploadOptions(false, "file"), options("POST")));

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->endCalls, 1);
    ASSERT_NE(outcome->failure(), nullptr);
    ASSERT_NE(outcome->failure()->payload<E::UnknownError>(), nullptr);
    const auto& cause = outcome->failure()->cause();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->domain(), platform::fileErrorDomain);
    EXPECT_EQ(cause->localizedDescription(), "The file 'live.bin' changed size while it was sent.");
    EXPECT_EQ(server.requestCount(), 0u);  // no request of the announced length came complete
  }
  EXPECT_TRUE(temporaryFiles().empty());
}

/// Upload options of a multipart body of the given files, each under "file".
MEVFLTRUploadOptions filesOf(std::vector<platform::URL> files) {
  MEVFLTRUploadOptions uploadOptions(false, "file");
  // Each URL can be moved out because the vector was passed by value. The two empty optionals
  // leave the part without settings of its own, and the expected bodies then show the file's own
  // name and application/octet-stream.
  for (auto& file : files)
    uploadOptions.files.push_back(
        MEVFLTRUploadPart{std::move(file), "file", std::nullopt, std::nullopt});
  return uploadOptions;
}

TEST_F(UploadTest, SeveralFilesRedirectKeepingTheMethodSendsTheWholeBodyAgain) {
  const std::string first = patterned(200 << 10);  // several blocks of the session's buffer
  // Differs from the first file in both alignment and length: 204800 - 7 + 3 = 204796 bytes. Files
  // sent in the wrong order, or a wrong offset after the redirect, therefore cannot produce the
  // expected body.
  const std::string second = patterned(200 << 10).substr(7) + "end";
  container.writeFile("Documents/one.bin", first);
  container.writeFile("Documents/two.bin", second);
  server.streamBodiesTo(container.at("tmp"), 0);
  server.route("/up", Response::redirect(307, "/final"));
  server.route("/final", Response::text(201, "stored"));

  // one.bin is given both as the file URL and in the list, yet the expected body holds it once:
  // with a list present, the parts come from the list.
  auto outcome = finish(
      manager,
      manager.uploadFile(fileURL("Documents/one.bin"), serverURL("/up"),
                         filesOf({fileURL("Documents/one.bin"), fileURL("Documents/two.bin")}),
                         options("POST")));

  ASSERT_TRUE(outcome);
  ASSERT_NE(outcome->completion(), nullptr);
  EXPECT_EQ(outcome->completion()->responseCode, 201);
  std::string expected = multipartBody("one.bin", first);
  // The second part follows the first's bytes and their line break, before the closing line.
  expected.insert(expected.size() - std::string("--++++MEVFLTRBoundary--\r\n").size(),
                  "--++++MEVFLTRBoundary\r\nContent-Disposition: form-data; name=\"file\"; "
                  "filename=\"two.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                      second + "\r\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(request.bodyContents() == expected) << request.target;
  }
  // The total covers one sending of the body, although it travelled twice: 204957 bytes for a body
  // with one.bin alone plus 204928 for the second part make 409885.
  EXPECT_EQ(outcome->completion()->totalBytes, static_cast<std::int64_t>(expected.size()));
}

// The file that changes comes first and an unchanged one follows it, so the change has to be
// noticed at the end of the first part and not just at the end of the body.
TEST_F(UploadTest, SeveralFilesOneOfWhichChangesSizeFailBeforeWhatFollowsIsSent) {
  const std::string content = patterned(256 << 10);
  struct Case {
    const char* name;
    std::string resized;
  };
  const Case cases[] = {
      {"shrinks", content.substr(0, 1000)},
      {"shrinks to nothing", ""},
      {"grows", content + "more"},
  };
  server.route("/up", Response::text(201, "stored"));
  container.writeFile("Documents/last.bin", "last");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    container.writeFile("Documents/live.bin", content);
    auto helper = std::make_shared<ResizingRequestHelper>(container.fileManager());
    helper->resize = [&] { container.writeFile("Documents/live.bin", c.resized); };
    testing::WatchedManager resizing(container.fileManager(), helper);

    auto outcome = testing::finish(
        resizing,
        resizing.uploadFile(fileURL("Documents/live.bin"), serverURL("/up"),
                            filesOf({fileURL("Documents/live.bin"), fileURL("Documents/last.bin")}),
                            options("POST")));

    ASSERT_TRUE(outcome);
    ASSERT_NE(outcome->failure(), nullptr);
    ASSERT_NE(outcome->failure()->payload<E::UnknownError>(), nullptr);
    ASSERT_TRUE(outcome->failure()->cause());
    // The message must name the file that changed, which matters once a body is made of several.
    EXPECT_EQ(outcome->failure()->cause()->localizedDescription(),
              "The file 'live.bin' changed size while it was sent.");
    EXPECT_EQ(server.requestCount(), 0u);
  }
}

}  // namespace
}  // namespace mev
