/*
 * Checks which file manager opens, creates and removes the files behind downloads and uploads, and
 * that a session uses an already opened file as it was handed over. The sessions get a recording
 * file manager, and the tests compare its list of calls with what they expect. Files that a test
 * opens itself go through the container's own file manager and so do not appear in that list. Both
 * work on the same container directory, so the results on disk can be checked as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestFixture.h"
#include "RecordingFileManager.h"
#include "mev/platform/net/URLError.h"

namespace mev::testing {
namespace {

using platform::FileDescriptor;
using platform::OpenedFile;
using platform::Result;
using platform::URL;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OpenedFilesTest : public NetTestFixture {
 protected:
  // Each call makes a new engine, which the fixture keeps until the test ends.
  URLSessionConfiguration recordedConfiguration() const {
    return onEngine(URLSessionConfiguration::defaultConfiguration(files));
  }

  /// Uploads `file` with a PUT to /up on a session over the recording file manager.
  std::shared_ptr<RecordingDelegate> upload(Result<OpenedFile> file) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto put = request("/up");
    put.httpMethod = "PUT";
    // A failed opening is passed on like a good one; the failure is expected to surface when the
    // task completes, not here.
    auto task = session(delegate, recordedConfiguration())->uploadTask(put, std::move(file));
    task->resume();
    EXPECT_TRUE(delegate->waitForCompletion());
    return delegate;
  }

  /// The file at `relative`, opened by the container's own file manager, as a caller would.
  OpenedFile opened(const std::string& relative) const {
    URL url = URL::fileURL(container.at(relative));
    auto file = container.fileManager()->openForReading(url);
    EXPECT_TRUE(file);
    return OpenedFile{url, std::move(*file)};
  }

  // The base class is constructed first, so the container's path is already there.
  std::shared_ptr<RecordingFileManager> files =
      std::make_shared<RecordingFileManager>(container.path());
};

TEST_F(OpenedFilesTest, DownloadBodyGoesToTheFileTheFileManagerCreatedAndIsRemovedThroughIt) {
  server.route("/f", Response::text(200, "body"));

  auto delegate = download(request("/f"), nullptr, recordedConfiguration());

  EXPECT_FALSE(delegate->error());
  EXPECT_EQ(delegate->downloaded(), "body");
  auto calls = files->calls();
  // Stops the test before the indexing below if there are fewer calls, and rules out any others.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0], ::testing::MatchesRegex("create MEVDownload_[A-Za-z0-9]{6}\\.tmp"));
  // "create " is 7 characters long, so substr(7) leaves the bare file name.
  EXPECT_EQ(calls[1], "remove " + calls[0].substr(7));
  ASSERT_TRUE(delegate->location());
  // The delegate stored the path and read the content during its callback, so both can be checked
  // although the file is gone by now.
  EXPECT_EQ(*delegate->location(), container.at("tmp/" + calls[0].substr(7)));
  EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(OpenedFilesTest, UploadSendsTheOpenedFileOnEveryHopWhateverNowStandsAtItsPath) {
  container.writeFile("Documents/a.bin", "first bytes");
  auto file = opened("Documents/a.bin");
  // Another file takes its name: the session reads what it was handed, never the path.
  container.writeFile("Documents/other.bin", "other bytes, longer");
  // The rename only changes what the path names; the open descriptor still refers to the first
  // file. The new file has 19 bytes against 11, so reading by path would show in the
  // Content-Length too.
  std::filesystem::rename(container.at("Documents/other.bin"), container.at("Documents/a.bin"));
  // A 307 keeps the method and the body, so the same descriptor has to supply the content twice.
  server.route("/up", Response::redirect(307, "/second"));
  server.route("/second", [](const HttpTestServer::Request& r) {
    return Response::text(200, "got " + r.body);
  });

  auto delegate = upload(std::move(file));

  EXPECT_FALSE(delegate->error());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "first bytes");
  // The first hop has already read the file to its end, so the second must start again from the
  // beginning.
  EXPECT_EQ(requests[1].body, "first bytes");
  EXPECT_EQ(requests[1].header("Content-Length"), "11");
  EXPECT_EQ(delegate->received(), "got first bytes");
  // The file came in opened, so the session had no reason to ask its file manager for anything.
  EXPECT_THAT(files->calls(), IsEmpty());
}

TEST_F(OpenedFilesTest, UploadOfAFailedOpeningFailsWithThatFailureAndSendsNothing) {
  auto missing =
      container.fileManager()->openForReading(URL::fileURL(container.at("Documents/missing.bin")));
  ASSERT_FALSE(missing);
  Result<OpenedFile> failed = platform::fail(missing.error());

  auto delegate = upload(std::move(failed));

  ASSERT_TRUE(delegate->error());
  // Domain, code and description are compared because the original failure must come through
  // unchanged, not wrapped in a URL-loading error.
  EXPECT_EQ(delegate->error()->domain(), missing.error().domain());
  EXPECT_EQ(delegate->error()->code(), missing.error().code());
  EXPECT_EQ(delegate->error()->localizedDescription(), missing.error().localizedDescription());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_THAT(files->calls(), IsEmpty());
}

TEST_F(OpenedFilesTest, UploadFromAURLIsOpenedByTheConfigurationsFileManager) {
  container.writeFile("Documents/a.bin", "bytes");
  server.route("/up", Response::text(200, "ok"));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto put = request("/up");
  put.httpMethod = "PUT";

  // Given a URL instead of an opened file, the session opens the file itself, which is why the
  // recording manager sees a call here.
  auto task = session(delegate, recordedConfiguration())
                  ->uploadTask(put, URL::fileURL(container.at("Documents/a.bin")));
  task->resume();
  ASSERT_TRUE(delegate->waitForCompletion());

  EXPECT_FALSE(delegate->error());
  EXPECT_THAT(files->calls(), ElementsAre("open a.bin"));
}

TEST_F(OpenedFilesTest, ResumableBodyIsOpenedOnlyForASuccessAndWrittenThroughItsHandle) {
  struct Case {
    int status;
    bool opened;
  };
  // A 404 still completes without an error, but its body must not end up in the file that holds
  // the resumable download.
  for (auto [status, expectOpened] : {Case{200, true}, Case{404, false}}) {
    SCOPED_TRACE(status);
    const URL partial = URL::fileURL(container.at("tmp/partial.data"));
    server.route("/f", Response::text(status, "resumed body"));
    int openings = 0;
    platform::net::DownloadTaskOptions options;
    // The lambda refers to locals of this iteration, so the task must have ended before they go
    // out of scope.
    options.openResumableBody = [&] {
      ++openings;
      return files->openUnsharedFile(partial);
    };
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session(delegate, recordedConfiguration())->downloadTask(request("/f"), options);
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletion());

    EXPECT_FALSE(delegate->error());
    EXPECT_EQ(openings, expectOpened ? 1 : 0);
    EXPECT_EQ(container.exists("tmp/partial.data"), expectOpened);
    if (expectOpened) {
      EXPECT_EQ(container.readFile("tmp/partial.data"), "resumed body");
      ASSERT_TRUE(delegate->location());
      EXPECT_EQ(*delegate->location(), container.at("tmp/partial.data"));
      // The session leaves this file in place. It has to go before tmp/ is counted, and before the
      // 404 case checks that it does not exist.
      std::filesystem::remove(container.at("tmp/partial.data"));
    }
    EXPECT_EQ(temporaryFiles(), 0u);  // the fresh temporary file is removed either way
  }
}

}  // namespace
}  // namespace mev::testing
