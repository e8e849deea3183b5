// Uploads to a tus server through the real mev-app: creation, whole and chunked PATCHes,
// resuming from the server's offset after a cut, a failed checksum and a restart of the host,
// a changed file starting over, termination, and the answers it refuses.
#include <filesystem>

#include "EndToEndFixture.h"
#include "TusServer.h"

namespace mev::testing {
namespace {

// Sets a tus server on the fixture's HTTP server and gives the tests a file to send, the options
// to send it with, and views of the requests and records that result.
class TusUpload : public EndToEndFixture {
 protected:
  /// Documents/up.bin with `size` distinct bytes; gives them.
  std::string writeUpload(std::size_t size, unsigned seed = 0) {
    std::string bytes = bodyOf(size, seed);
    container.writeFile("Documents/up.bin", bytes);
    return bytes;
  }
  JsObject upload(JsObject extra = {}) {
    JsObject options{
        {"url", tus.endpoint()}, {"path", fileURL("Documents/up.bin")}, {"protocol", "tus"}};
    // An extra key replaces the default of the same name, so a case can spoil one option and leave
    // the rest valid. A null value stays in the options as null; it doesn't remove the key.
    for (auto& [key, value] : extra) options[key] = value;
    return options;
  }
  /// The requests with `method`, in order.
  std::vector<HttpTestServer::Request> requestsOf(const std::string& method) const {
    std::vector<HttpTestServer::Request> found;
    for (auto& request : server.requests()) {
      if (request.method == method) found.push_back(request);
    }
    return found;
  }
  /// The kept upload records in the container's tmp/.
  std::size_t keptRecords() const {
    std::size_t count = 0;
    // Adds 1 for a name with the prefix and 0 for others, so other temporary files don't disturb
    // the count.
    for (const auto& name : temporaryFiles()) count += name.starts_with("MEVTusUpload_");
    return count;
  }
  // No delay, so that retrying tests don't spend time waiting between attempts.
  static JsObject retries(int count) { return {{"count", count}, {"delay", 0}}; }

  // Built after the inherited `server` and destroyed before it, as its destructor still sets
  // routes there.
  TusServer tus{server};
  using Methods = std::vector<std::string>;
};

// The plain course without a chunk size: one OPTIONS, one POST and one PATCH from offset 0 that
// carries all 100000 bytes.
TEST_F(TusUpload, WholeFileInOnePatchResolvesWithTheAbsoluteUploadURL) {
  const std::string bytes = writeUpload(100000);
  auto outcome = app.call("uploadFile",
                          upload({{"metadata", JsObject{{"album", "2024"}}}, {"progress", true}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  const auto& data = outcome.data();
  // Compares the whole set of keys, so an additional field fails the test as much as a missing
  // one.
  EXPECT_EQ(keysOf(data), (std::set<std::string>{"url", "bytes", "responseCode", "response"}));
  EXPECT_EQ(data.value("url", ""), tus.uploadURL(1));  // the server answered "/files/1"
  EXPECT_EQ(data.value("bytes", 0), 100000);
  EXPECT_EQ(data.value("responseCode", ""), "204");
  // The default "x" makes an absent "response" fail; with "" it would pass unnoticed.
  EXPECT_EQ(data.value("response", "x"), "");
  EXPECT_EQ(tus.methods(), (Methods{"OPTIONS", "POST", "PATCH"}));
  EXPECT_EQ(tus.upload(1).bytes, bytes);
  EXPECT_EQ(tus.upload(1).length, 100000);
  // base64 of "up.bin" and "2024"
  EXPECT_EQ(tus.upload(1).metadata, "filename dXAuYmlu,album MjAyNA==");
  const auto patch = requestsOf("PATCH").at(0);
  EXPECT_EQ(patch.header("Upload-Offset"), "0");
  EXPECT_TRUE(patch.header("Upload-Checksum").value_or("").starts_with("sha256 "));
  ASSERT_FALSE(outcome.events.empty());
  // Only the last progress event is held to the full size; how many come before it is left open.
  EXPECT_EQ(outcome.events.back()["data"].value("bytes", 0), 100000);
  EXPECT_EQ(outcome.events.back()["data"].value("type", ""), "upload");
}

// Each case varies what the server's OPTIONS answer offers and checks the checksum header on each
// PATCH. Where nothing usable is offered, the upload must still succeed, without a checksum.
TEST_F(TusUpload, ChunkedPatchesEachCarryTheChecksumTheServerOffers) {
  struct Case {
    const char* name;
    std::string extensions;
    std::string algorithms;
    std::string checksumPrefix;  // empty: none sent
  };
  // In the first case sha256 is expected although it stands last in the server's list, so the
  // order of that list doesn't decide.
  const std::vector<Case> cases{
      {"sha256 preferred", "creation,checksum", "md5,sha1,sha256", "sha256 "},
      {"sha1 alone", "creation,checksum", "md5,sha1", "sha1 "},
      {"no algorithm of ours", "creation,checksum", "md5,crc32", ""},
      {"no checksum extension", "creation", "sha256", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case keeps its request list apart and makes its upload number 1. It is
    // declared before `offering`, which refers to it, and so outlives it.
    HttpTestServer other;
    TusServer offering(other, c.extensions, c.algorithms);
    const std::string bytes = writeUpload(10000);
    JsObject options = upload({{"chunkSize", 4096}});
    options["url"] = offering.endpoint();
    auto outcome = app.call("uploadFile", options);
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_EQ(offering.upload(1).bytes, bytes);
    std::vector<std::pair<std::string, std::uint64_t>> pieces;
    for (const auto& request : other.requests()) {
      if (request.method != "PATCH") continue;
      pieces.emplace_back(request.header("Upload-Offset").value_or(""), request.bodySize);
      auto checksum = request.header("Upload-Checksum");
      if (c.checksumPrefix.empty()) {
        EXPECT_FALSE(checksum);
      } else {
        EXPECT_TRUE(checksum.value_or("").starts_with(c.checksumPrefix)) << checksum.value_or("");
      }
    }
    // 10000 bytes in chunks of 4096 make two full pieces, up to 8192, and a last one of 1808. Each
    // offset is the sum of the sizes before it.
    EXPECT_EQ(pieces, (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"0", 4096}, {"4096", 4096}, {"8192", 1808}}));
  }
}

// The server keeps 20000 of 50000 bytes and drops the connection. The retry asks for the offset
// with HEAD and sends the remaining 30000 to the same upload, without another OPTIONS or POST.
TEST_F(TusUpload, CutMidPatchGoesOnFromTheServersOffset) {
  const std::string bytes = writeUpload(50000);
  tus.cutNextPatchAfter(20000);
  auto outcome = app.call("uploadFile", upload({{"retry", retries(2)}}));
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_EQ(tus.methods(), (Methods{"OPTIONS", "POST", "PATCH", "HEAD", "PATCH"}));
  // Only what the server lacked went again.
  const auto again = requestsOf("PATCH").at(1);
  EXPECT_EQ(again.header("Upload-Offset"), "20000");
  EXPECT_EQ(again.bodySize, 30000u);
  EXPECT_EQ(tus.upload(1).bytes, bytes);
}

TEST_F(TusUpload, ChecksumFailureIsRetriedAsAFailedRequest) {
  const std::string bytes = writeUpload(30000);
  // Covers one PATCH only, so the single retry allowed below gets through. The refused bytes were
  // not stored, and the second PATCH has to bring all 30000.
  tus.refuseChecksums(1);
  auto retried = app.call("uploadFile", upload({{"retry", retries(1)}}));
  ASSERT_TRUE(retried.resolved()) << retried.result.dump();
  EXPECT_EQ(tus.methods(), (Methods{"OPTIONS", "POST", "PATCH", "HEAD", "PATCH"}));
  EXPECT_EQ(tus.upload(1).bytes, bytes);

  // Without retries it is the server's answer.
  tus.refuseChecksums(1);
  // No "retry" option this time, so the 460 reaches the caller. The fault had to be set again
  // because the first call used it up.
  auto refused = app.call("uploadFile", upload());
  expectRejected(refused, 10, "HTTP error: 460");
  // `data()` is the error object here, and the status sits in that object's own "data".
  EXPECT_EQ(refused.data()["data"].value("httpStatus", 0), 460);
}

TEST_F(TusUpload, OffsetMismatchIsRejectedWithTheServersOffset) {
  writeUpload(30000);
  // The server stores all 30000 bytes but claims to be at 5, an offset that doesn't fit what was
  // sent.
  tus.answerOffset(5);
  // Two retries are allowed on purpose: the single PATCH in the list below then shows that this
  // error isn't retried, not merely that no retry was left.
  auto outcome = app.call("uploadFile", upload({{"retry", retries(2)}}));
  expectRejected(outcome, 11, "The operation failed with an error.");
  EXPECT_EQ(outcome.data()["data"].value("serverOffset", -1), 5);
  EXPECT_EQ(tus.methods(), (Methods{"OPTIONS", "POST", "PATCH"}));  // not retried
}

TEST_F(TusUpload, CancelWithTerminateDeletesTheUploadAndKeepsNothing) {
  writeUpload(30000);
  tus.stallNextPatch();
  // `start` and not `call`, which would block on a result that can't come while the PATCH hangs.
  const std::string call = app.start("uploadFile", upload({{"id", "t"}, {"resume", true}}));
  ASSERT_TRUE(server.waitForRequests(3));  // OPTIONS, POST, the PATCH left unanswered
  // The record exists while the upload is still under way, which gives the 0 at the end its
  // meaning.
  EXPECT_EQ(keptRecords(), 1u);
  // If the upload's own result arrives before the cancel's, it is kept, and the `finish` below
  // still finds it.
  auto cancelled = app.call("cancel", {{"id", "t"}, {"terminate", true}});
  EXPECT_EQ(cancelled.data().value("cancelled", false), true);
  expectRejected(app.finish(call), 12, "The transfer was cancelled.");
  // The DELETE goes out after the cancel is answered.
  ASSERT_TRUE(tus.waitForUpload(1, [](const TusServer::Upload& upload) { return upload.deleted; }));
  EXPECT_EQ(tus.methods().back(), "DELETE");
  EXPECT_EQ(requestsOf("DELETE").at(0).path, "/files/1");
  EXPECT_EQ(keptRecords(), 0u);
}

TEST_F(TusUpload, CancelWithoutTheTerminationExtensionSendsNoDelete) {
  HttpTestServer other;
  // Offers neither termination nor checksums, so "terminate" has nothing it may use on this
  // server.
  TusServer plain(other, "creation", "");
  writeUpload(30000);
  plain.stallNextPatch();
  JsObject options = upload({{"id", "t"}});
  options["url"] = plain.endpoint();
  const std::string call = app.start("uploadFile", options);
  // Waits until the PATCH has arrived, so that the cancel meets an upload the server already knows
  // and a DELETE would have a target.
  ASSERT_TRUE(other.waitForRequests(3));
  app.call("cancel", {{"id", "t"}, {"terminate", true}});
  expectRejected(app.finish(call), 12, "The transfer was cancelled.");
  // A later upload is the next request: no DELETE came between.
  writeUpload(10);
  // The stall was used up by the first PATCH, so this one completes.
  ASSERT_TRUE(app.call("uploadFile", options).resolved());
  // The full list is compared, so a DELETE at any place before the last PATCH would show.
  EXPECT_EQ(plain.methods(), (Methods{"OPTIONS", "POST", "PATCH", "OPTIONS", "POST", "PATCH"}));
}

TEST_F(TusUpload, RestartedHostGoesOnWithOneHead) {
  const std::string bytes = writeUpload(50000);
  const JsObject options = upload({{"id", "r"}, {"resume", true}});
  tus.cutNextPatchAfter(20000);
  // Without "retry" the cut ends the call as a failure, while "resume" leaves a record for the
  // next host.
  EXPECT_FALSE(app.call("uploadFile", options).resolved());
  EXPECT_EQ(keptRecords(), 1u);
  // The first host must have ended before another opens the same container.
  app.closeAndDrain();

  TransferApp restarted(container);
  // OPTIONS, POST and the cut PATCH have been counted by now, so the slice below starts at index 3
  // and holds only what the second host sent.
  const std::size_t before = server.requestCount();
  auto outcome = restarted.call("uploadFile", options);
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  const Methods methods = tus.methods();
  // Neither OPTIONS nor POST appears again: the kept record is enough to find the upload, and HEAD
  // gives the offset.
  EXPECT_EQ(Methods(methods.begin() + static_cast<std::ptrdiff_t>(before), methods.end()),
            (Methods{"HEAD", "PATCH"}));
  EXPECT_EQ(requestsOf("PATCH").back().header("Upload-Offset"), "20000");
  EXPECT_EQ(outcome.data().value("url", ""), tus.uploadURL(1));
  EXPECT_EQ(tus.upload(1).bytes, bytes);
  EXPECT_EQ(keptRecords(), 0u);  // done: nothing left to resume
}

// A background tus upload belongs to the application: a killed host's next start goes on with
// it by itself, from the server's offset.
TEST_F(TusUpload, ABackgroundUploadGoesOnByItselfAfterTheHostWasKilled) {
  const std::string bytes = writeUpload(50000);
  // Keeps the PATCH open so that the kill falls in the middle of the upload. None of its bytes are
  // stored, so the restored upload goes on from offset 0.
  tus.stallNextPatch();
  app.start("uploadFile", upload({{"id", "b"}, {"background", true}}));
  ASSERT_TRUE(server.waitForRequests(3));  // OPTIONS, POST, the PATCH left unanswered
  app.kill();
  // Counted before the restart: the restored upload starts at once.
  const std::size_t before = tus.methods().size();

  TransferApp restarted(container);
  // No call is made on the new host; its events alone show the upload being taken up. The event
  // name is tested first because `[]` on a const message needs "data" to be there.
  auto done = restarted.waitFor([](const nlohmann::json& m) {
    return m.value("eventName", "") == "transferState" && m["data"].value("id", "") == "b" &&
           m["data"].value("state", "") == "done";
  });
  ASSERT_TRUE(done);
  const Methods methods = tus.methods();
  EXPECT_EQ(Methods(methods.begin() + static_cast<std::ptrdiff_t>(before), methods.end()),
            (Methods{"HEAD", "PATCH"}));
  EXPECT_EQ(tus.upload(1).bytes, bytes);
}

TEST_F(TusUpload, ChangedFileStartsANewUpload) {
  writeUpload(50000);
  const JsObject options = upload({{"id", "c"}, {"resume", true}});
  tus.cutNextPatchAfter(20000);
  EXPECT_FALSE(app.call("uploadFile", options).resolved());
  // Both size and seed differ from the first file, under the same path and the same id.
  const std::string changed = writeUpload(40000, 1);
  // Counted after the failed call, so that only the second call's requests are compared.
  const std::size_t before = server.requestCount();
  auto outcome = app.call("uploadFile", options);
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  const Methods methods = tus.methods();
  EXPECT_EQ(Methods(methods.begin() + static_cast<std::ptrdiff_t>(before), methods.end()),
            (Methods{"OPTIONS", "POST", "PATCH"}));
  // Number 2, because the server still holds the unfinished first upload, which must not receive
  // bytes of the changed file.
  EXPECT_EQ(outcome.data().value("url", ""), tus.uploadURL(2));
  EXPECT_EQ(tus.upload(2).bytes, changed);
}

// Bad options must be rejected by the host itself. Each case is laid over otherwise valid options
// by `upload`, so the error can be put down to that case.
TEST_F(TusUpload, RefusedBeforeAnyRequest) {
  // The file exists, so only the case that names another path can fail for a missing one.
  writeUpload(10);
  struct Case {
    const char* name;
    JsObject options;
    int number;
    std::string message;
  };
  const std::string metadataMessage =
      "The option 'metadata' must be an object of strings whose keys hold no blank or comma.";
  // The last case sets "path" to null so that "files" stands alone and the refusal is about the
  // protocol, not about giving both.
  const std::vector<Case> cases{
      {"missing file",
       {{"path", fileURL("Documents/none.bin")}},
       7,
       "Operation failed because file does not exist."},
      {"unknown protocol", {{"protocol", "ftp"}}, 4, "The option 'protocol' must be \"tus\"."},
      {"chunk size 0", {{"chunkSize", 0}}, 4, "The option 'chunkSize' must be a positive integer."},
      {"metadata key with a blank", {{"metadata", JsObject{{"a b", "1"}}}}, 4, metadataMessage},
      {"metadata key with a comma", {{"metadata", JsObject{{"a,b", "1"}}}}, 4, metadataMessage},
      {"metadata value not a string", {{"metadata", JsObject{{"k", 1}}}}, 4, metadataMessage},
      {"resume not a flag", {{"resume", "yes"}}, 4, "The option 'resume' must be a boolean."},
      {"several files",
       {{"path", nullptr}, {"files", JsArray{JsObject{{"path", fileURL("Documents/up.bin")}}}}},
       4,
       "The option 'files' cannot be used with the 'tus' protocol."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRejected(app.call("uploadFile", upload(c.options)), c.number, c.message);
  }
  // Checked once after the loop: a request sent by any of the cases would make the count differ
  // from 0.
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace mev::testing
