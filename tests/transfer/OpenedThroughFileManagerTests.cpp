/*
 * Runs real uploads and downloads against the local test server and then inspects the calls a
 * recording file manager has logged. The fixture hands that file manager to the transfer manager,
 * so a file opened behind its back would be missing from the log. Log entries are an operation, a
 * space and a file name, and the tests match them as text. The downloads are also checked for
 * temporary files left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "RecordingFileManager.h"
#include "TransferHarness.h"

namespace mev {
namespace {

using Response = testing::HttpTestServer::Response;
using ::testing::Contains;
using ::testing::Each;
using ::testing::MatchesRegex;

// Every file a transfer reads or writes is one the file manager opened or created for it.
class OpenedThroughFileManagerTest : public testing::TransferFixture {
 protected:
  // Must be declared before recorded, which is built from it: members are initialised in order of
  // declaration.
  std::shared_ptr<testing::RecordingFileManager> files =
      std::make_shared<testing::RecordingFileManager>(container.path());
  testing::WatchedManager recorded{files};
};

TEST_F(OpenedThroughFileManagerTest, EveryWayAnUploadTravelsOpensItsFileThroughTheFileManager) {
  container.writeFile("Documents/data.json", "{\"k\":1}");
  server.route("/up", Response::text(200, "ok"));
  struct Case {
    const char* name;
    const char* method;
    bool chunked;
  };
  // Method and chunked flag together pick the route: PATCH sends the file raw or streamed, PUT
  // without chunking wraps it in a multipart body.
  for (auto c : {Case{"raw", "PATCH", false}, Case{"streamed", "PATCH", true},
                 Case{"multipart", "PUT", false}}) {
    SCOPED_TRACE(c.name);
    auto outcome = finish(
        recorded, recorded.uploadFile(fileURL("Documents/data.json"), serverURL("/up"),
                                      MEVFLTRUploadOptions(c.chunked, "file"), options(c.method)));
    ASSERT_TRUE(outcome);
    ASSERT_NE(outcome->completion(), nullptr);
    EXPECT_THAT(files->calls(), Contains(MatchesRegex("(open|handle) data\\.json")));
  }
}

TEST_F(OpenedThroughFileManagerTest, DownloadBodiesAreCreatedReadAndRemovedThroughTheFileManager) {
  struct Case {
    int status;
    bool succeeds;
  };
  for (auto c : {Case{200, true}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    // Drops the calls of the previous status, so the "create" entry found below belongs to this
    // download.
    files->clear();
    server.route("/f", Response::text(c.status, "body"));

    auto outcome =
        finish(recorded, recorded.downloadFile(serverURL("/f"), fileURL("Documents/f"), options()));

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->completion() != nullptr, c.succeeds);
    auto calls = files->calls();
    auto created = std::find_if(calls.begin(), calls.end(),
                                [](const auto& call) { return call.starts_with("create "); });
    ASSERT_NE(created, calls.end());
    EXPECT_THAT(*created, MatchesRegex("create MEVDownload_.*"));
    // Cuts off "create ", which is 7 characters, leaving the generated name that the later
    // "handle" and "remove" entries must repeat.
    const std::string name = created->substr(7);
    // A failure's body is read for its message, from the file the file manager created.
    if (!c.succeeds) {
      EXPECT_THAT(calls, Contains("handle " + name));
    }
    EXPECT_THAT(calls, Contains("remove " + name));
    // Success and failure alike must leave no download body in the temporary directory.
    EXPECT_THAT(temporaryFiles(), Each(::testing::Not(MatchesRegex("MEVDownload_.*"))));
  }
}

}  // namespace
}  // namespace mev
