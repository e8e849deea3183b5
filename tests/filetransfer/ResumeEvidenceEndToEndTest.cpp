// Resumed downloads against the evidence of what was kept, through the real mev-app against a
// server on 127.0.0.1: answers that contradict the kept bytes, one partial file per download,
// planted partial files, and cancels that race the end.
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "EndToEndFixture.h"
#include "ServedFile.h"
#include "mev/platform/foundation/Digest.h"

namespace mev::testing {
namespace {

using Response = HttpTestServer::Response;
using namespace std::chrono_literals;

// Plants the two files of a stopped download, ".data" with the bytes and ".meta" with the record,
// straight into the container, so that a resumable download finds them without an earlier run.
// Names and record format must match what the app itself uses, or it would find nothing to resume.
class ResumeEvidence : public EndToEndFixture {
 protected:
  // The name comes from the destination alone, as the first 32 hex digits of its SHA-256. Two
  // downloads from different routes to Documents/f.bin therefore share one pair of files.
  std::string partialName(const std::string& suffix) const {
    return "tmp/MEVPartial_" +
           hexDigest(platform::Digest::Algorithm::sha256, fileURL("Documents/f.bin"))
               .substr(0, 32) +
           suffix;
  }
  /// The record of partial data for Documents/f.bin, as a page could write it itself.
  void keepRecord(const std::string& route, const std::string& extraLines = "") {
    // The validator keeps its quotes, just as the ETag header has them. Extra lines go last and
    // must each bring their own newline, as in "total 5\n".
    container.writeFile(partialName(".meta"), "MEVPartial 1\nurl " + server.url(route) +
                                                  "\ndestination " + fileURL("Documents/f.bin") +
                                                  "\nvalidator \"v1\"\n" + extraLines);
  }
  void keepPartial(const std::string& route, const std::string& bytes,
                   const std::string& extraLines = "") {
    container.writeFile(partialName(".data"), bytes);
    keepRecord(route, extraLines);
  }
  /// Kept data of `size` bytes that uses no disk (a sparse file).
  void keepSparsePartial(const std::string& route, std::uintmax_t size) {
    container.writeFile(partialName(".data"), "");
    // The file has to exist before it can be resized, hence the empty write above; the added
    // length reads as zeros.
    std::filesystem::resize_file(container.at(partialName(".data")), size);
    keepRecord(route);
  }
  nlohmann::json cancel(const std::string& id) { return app.call("cancel", {{"id", id}}).data(); }
};

// What the server answers a request with a Range: the answer of the case; without one, the file
// as it is now, whole.
HttpTestServer::Handler rangesAnsweredWith(std::string current, Response toRange) {
  // The body and the answer are held by value, because the handler is called long after this
  // function has returned.
  return [current = std::move(current), toRange](const HttpTestServer::Request& request) {
    if (request.header("Range")) return toRange;
    Response whole;
    whole.body = current;
    whole.header("ETag", "\"v1\"");
    return whole;
  };
}

// Builds a 206 without checking the body against the range, so that a case can make the two
// disagree. The default ETag is the validator that keepRecord writes; a case that passes another
// one breaks the If-Range condition.
Response partial(std::string range, std::string body, std::string etag = "\"v1\"",
                 Response::Framing framing = Response::Framing::contentLength) {
  Response answer;
  answer.status = 206;
  answer.body = std::move(body);
  answer.framing = framing;
  answer.header("Content-Range", std::move(range)).header("ETag", std::move(etag));
  return answer;
}

// Each answer must cost exactly one more request: the range from 1000, then the whole file without
// a Range. Kept and current bytes come from different bodies, so a file that still held kept bytes
// would fail the comparison even if its length were right.
TEST_F(ResumeEvidence, AnswersThatContradictTheKeptBytesStartOverFromZero) {
  // 1000 bytes kept of a file that has changed since: its bytes now are `current`.
  const std::string kept = bodyOf(300000).substr(0, 1000);
  const std::string current = bodyOf(300000, 1);
  const std::string rest = current.substr(1000);
  const std::string range = "bytes 1000-299999/300000";
  // A 416 can confirm the kept bytes as complete when its total equals their length, here 1000.
  // This one names 1048576, so it proves nothing about them.
  Response unsatisfiable = Response::text(416, "");
  unsatisfiable.header("Content-Range", "bytes */1048576");
  struct Case {
    const char* name;
    Response answer;
    std::string record = "";
  };
  // The range 1000-299999 promises 299000 bytes. The short bodies bring 4000 and those from offset
  // 500 bring 299500. With chunked framing no length is announced, so the mismatch can show only
  // while the body is read. The later rows send a fitting body or none, and contradict through
  // their headers, the record or the status.
  const std::vector<Case> cases{
      {"short body, its length announced", partial(range, rest.substr(0, 4000))},
      {"short body, chunked",
       partial(range, rest.substr(0, 4000), "\"v1\"", Response::Framing::chunked)},
      {"body from offset 500", partial(range, current.substr(500))},
      {"body from offset 500, chunked",
       partial(range, current.substr(500), "\"v1\"", Response::Framing::chunked)},
      {"another ETag than If-Range named", partial(range, rest, "\"v9\"")},
      {"malformed Content-Range", partial("bytes 1000-zzz", rest)},
      {"total smaller than the range", partial("bytes 1000-299999/999", rest)},
      {"total other than recorded", partial(range, rest), "total 350000\n"},
      {"range short of the file's end", partial("bytes 1000-1999/300000", rest.substr(0, 1000))},
      {"416 with another total", unsatisfiable},
      {"416 without Content-Range", Response::text(416, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<ServedFile>(current);
    // The index of the case makes a route of its own. This needs c to be a reference into cases,
    // since a copy would have an unrelated address.
    const std::string route = "/" + std::to_string(&c - cases.data());
    server.route(route, rangesAnsweredWith(current, c.answer));
    keepPartial(route, kept, c.record);
    // Requests add up over the cases, so each case counts from here.
    const std::size_t before = server.requestCount();
    auto outcome = app.call("downloadFile", download(route, {{"resume", true}}));
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_TRUE(container.readFile("Documents/f.bin") == current);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].header("Range"), "bytes=1000-");
    EXPECT_EQ(requests[before + 1].header("Range"), std::nullopt);
    EXPECT_TRUE(temporaryFiles().empty());
  }
  {
    SCOPED_TRACE("a server that keeps contradicting: once only, then code 11");
    // This route gives the same short 206 to the plain request as well, so starting over cannot
    // help. The second failure must end the call instead of leading to a third request.
    server.route("/always", Response(partial(range, rest.substr(0, 4000))));
    keepPartial("/always", kept);
    const std::size_t before = server.requestCount();
    expectRejected(app.call("downloadFile", download("/always", {{"resume", true}})), 11,
                   "The operation failed with an error.");
    EXPECT_EQ(server.requestCount(), before + 2);
    // The cases above may have left a complete file at the destination. That one may stay, but a
    // shorter one would mean that a broken body was put into place.
    EXPECT_FALSE(container.exists("Documents/f.bin") &&
                 container.readFile("Documents/f.bin").size() != current.size());
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

// The first run stops after 100000 bytes and leaves them behind with the total of 300000 from its
// answer. The second run then asks from offset 100000 and appends the remaining 200000.
TEST_F(ResumeEvidence, AnAnswerThatAgreesIsAppendedAndItsTotalRecorded) {
  const std::string body = bodyOf(300000);
  auto file = std::make_shared<ServedFile>(body);
  file->behaviour.dropAfterBytes = 100000;
  server.route("/f", file->handler());
  expectRejected(app.call("downloadFile", download("/f", {{"resume", true}})), 11,
                 "The operation failed with an error.");
  EXPECT_TRUE(container.readFile(partialName(".meta")).ends_with("\ntotal 300000\n"));
  auto resumed = app.call("downloadFile", download("/f", {{"resume", true}}));
  ASSERT_TRUE(resumed.resolved()) << resumed.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
  // An empty string stands for a request without a Range.
  EXPECT_EQ(file->rangesAsked(), (std::vector<std::string>{"", "bytes=100000-"}));
}

// Kept bytes of several digest slices: the checksum covers each of their bytes once, in order.
TEST_F(ResumeEvidence, TheChecksumOfAResumedDownloadCoversEveryKeptByte) {
  const std::string body = bodyOf((20 << 20) + 12345);
  // Three bytes past 17 MiB, so that the kept part does not end on a round boundary and the digest
  // has to take in a short last piece too.
  const std::size_t kept = (17 << 20) + 3;
  struct Case {
    const char* name;
    bool spoilKeptByte;
  };
  for (const Case& c : {Case{"kept bytes as sent", false}, Case{"a kept byte changed", true}}) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<ServedFile>(body);
    file->behaviour.dropAfterBytes = kept;
    const std::string route = c.spoilKeptByte ? "/spoilt" : "/intact";
    server.route(route, file->handler());
    const JsObject checksum{{"algorithm", "sha256"},
                            {"value", hexDigest(platform::Digest::Algorithm::sha256, body)}};
    // This run has no checksum; it serves to leave the first part behind, which the app has then
    // written itself.
    expectRejected(app.call("downloadFile", download(route, {{"resume", true}})), 11,
                   "The operation failed with an error.");
    if (c.spoilKeptByte) {
      std::string data = container.readFile(partialName(".data"));
      // Flips one bit at 9 MiB + 7, far from both ends of the kept part. The length stays the
      // same, so the resume still asks from the same offset and nothing but the digest can notice
      // the change.
      data[(9 << 20) + 7] ^= 1;
      container.writeFile(partialName(".data"), data);
    }
    auto resumed =
        app.call("downloadFile", download(route, {{"resume", true}, {"checksum", checksum}}));
    EXPECT_EQ(file->rangesAsked().back(), "bytes=" + std::to_string(kept) + "-");
    if (c.spoilKeptByte) {
      expectRejected(resumed, 13, "The downloaded file does not match its checksum.");
    } else {
      ASSERT_TRUE(resumed.resolved()) << resumed.result.dump();
      EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
    }
  }
}

TEST_F(ResumeEvidence, ASecondResumableDownloadToTheSameFileIsRefusedAndTouchesNothing) {
  // About 2 s long: it runs while the other calls are made.
  const std::string first = bodyOf(1 << 20);
  auto slow = std::make_shared<ServedFile>(first);
  // 64 pieces of 16 KiB, each with a 30 ms pause, make about 1.9 s.
  slow->behaviour.pieceSize = 16 * 1024;
  slow->behaviour.pause = 30ms;
  server.route("/a", slow->handler());
  auto other = std::make_shared<ServedFile>(bodyOf(512 * 1024, 2));
  server.route("/b", other->handler());

  const std::string running = app.start(
      "downloadFile",
      download("/a", {{"resume", true},
                      {"progress", true},
                      {"checksum", JsObject{{"algorithm", "sha256"},
                                            {"value", hexDigest(platform::Digest::Algorithm::sha256,
                                                                first)}}}}));
  // The first progress event shows that the first transfer is under way before the second call is
  // made.
  ASSERT_TRUE(app.waitFor([](const nlohmann::json& m) { return m.value("type", "") == "event"; }));
  expectRejected(app.call("downloadFile", download("/b", {{"resume", true}})), 4,
                 "A download to '" + fileURL("Documents/f.bin") + "' is already running.");
  // Since a plain request would be listed as an empty string, an empty list means that the refusal
  // came before any request.
  EXPECT_TRUE(other->rangesAsked().empty());
  // Only a resumable one is refused; and another destination is free.
  auto plainElsewhere =
      app.call("downloadFile", {{"url", server.url("/b")}, {"path", fileURL("Documents/g.bin")}});
  EXPECT_TRUE(plainElsewhere.resolved()) << plainElsewhere.result.dump();
  auto outcome = app.finish(running);
  // The checksum of the first download is part of this: had the refused call touched the shared
  // partial file, it would not match.
  ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
  EXPECT_TRUE(container.readFile("Documents/f.bin") == first);
  // The destination is free again once the first has ended.
  EXPECT_TRUE(app.call("downloadFile", download("/b", {{"resume", true}})).resolved());
}

// The planted data file is a hard link to a file outside the container, so writing through it
// would change that file. The app has to leave the link alone, ask for the whole file and write to
// a new one, whichever way the server would have answered a range.
TEST_F(ResumeEvidence, APartialFileWithASecondNameIsNeverWrittenThrough) {
  const std::string body = bodyOf(200 * 1024);
  TempContainer elsewhere;  // a directory outside the container
  elsewhere.writeFile("victim.bin", bodyOf(50 * 1024, 3));
  const std::string victim = elsewhere.readFile("victim.bin");
  struct Case {
    const char* name;
    bool honourRanges;
  };
  for (const Case& c : {Case{"a 206 would append", true}, Case{"a 200 would overwrite", false}}) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<ServedFile>(body);
    file->behaviour.honourRanges = c.honourRanges;
    const std::string route = c.honourRanges ? "/ranges" : "/whole";
    server.route(route, file->handler());
    keepRecord(route);
    // A hard link cannot be made over an existing name. Removing a name that does not exist is no
    // error, so the first round passes here too.
    std::filesystem::remove(container.at(partialName(".data")));
    // Hard links work within one file system, so both temporary directories must lie on the same
    // one.
    std::filesystem::create_hard_link(elsewhere.at("victim.bin"),
                                      container.at(partialName(".data")));
    auto outcome = app.call("downloadFile", download(route, {{"resume", true}}));
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_TRUE(container.readFile("Documents/f.bin") == body);
    EXPECT_TRUE(elsewhere.readFile("victim.bin") == victim);
    EXPECT_EQ(file->rangesAsked(), (std::vector<std::string>{""}));
    struct stat destination {
    }, outside{};
    ASSERT_EQ(::stat(container.at("Documents/f.bin").c_str(), &destination), 0);
    ASSERT_EQ(::stat(elsewhere.at("victim.bin").c_str(), &outside), 0);
    // Equal bytes would not show whether the two names still share one file; the inode numbers do.
    // The link count of 1 shows that the planted name is gone as well.
    EXPECT_NE(destination.st_ino, outside.st_ino);
    EXPECT_EQ(outside.st_nlink, 1u);
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

// A page can plant kept bytes itself: a record and a huge sparse data file through "TEMPORARY".
TEST_F(ResumeEvidence, PlantedHugeKeptBytesNeitherHoldACancelNorPassAsAFile) {
  constexpr std::uintmax_t huge = std::uintmax_t{1} << 42;  // 4 TiB, hours to digest
  const std::string tail = "tail!";
  // The range starts right behind the kept bytes and fits them:
  // 4398046511104-4398046511108/4398046511109 for the five bytes of the tail. The answer thus
  // gives no reason to start over, and the digest of the kept bytes has to run.
  const std::string range = "bytes " + std::to_string(huge) + "-" +
                            std::to_string(huge + tail.size() - 1) + "/" +
                            std::to_string(huge + tail.size());
  server.route("/huge", rangesAnsweredWith(tail, partial(range, tail)));
  {
    SCOPED_TRACE("the digest of the kept bytes stops on cancel");
    keepSparsePartial("/huge", huge);
    // The checksum is well formed but made up. It is there to make the app digest the kept bytes;
    // the cancel comes long before any comparison.
    const std::string call = app.start(
        "downloadFile",
        download("/huge", {{"id", "h"},
                           {"resume", true},
                           {"checksum",
                            JsObject{{"algorithm", "sha256"}, {"value", std::string(64, 'a')}}}}));
    // Waiting for the request keeps the cancel from arriving before the transfer has begun.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(cancel("h"), nlohmann::json({{"cancelled", true}}));
    expectRejected(app.finish(call), 12, "The transfer was cancelled.");
    EXPECT_FALSE(container.exists("Documents/f.bin"));
  }
  {
    SCOPED_TRACE("more than the recorded total is no start of the file");
    keepSparsePartial("/huge", huge);
    // Writes the record a second time, now with a total of 5 bytes against 4 TiB kept. The app
    // must see this before it asks the server, so the request carries no Range at all.
    keepRecord("/huge", "total 5\n");
    auto outcome = app.call("downloadFile", download("/huge", {{"resume", true}}));
    ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
    EXPECT_EQ(container.readFile("Documents/f.bin"), tail);
    EXPECT_EQ(server.requests().back().header("Range"), std::nullopt);
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

// Either side may win the race, so neither result is demanded. What has to hold is that the answer
// to the cancel, the end of the call and the file at the destination tell the same story.
TEST_F(ResumeEvidence, ACancelThatRacesTheEndIsTrueOnlyWhenTheCallIsCancelled) {
  container.writeFile("Documents/f.bin", "old");
  // The kept bytes are the whole file: a 416 says so, and their digest runs before the file goes
  // into place, while the cancel comes.
  const std::string whole = bodyOf(128 << 20);
  auto file = std::make_shared<ServedFile>(whole);
  server.route("/kept", file->handler());
  const JsObject checksum{{"algorithm", "sha256"},
                          {"value", hexDigest(platform::Digest::Algorithm::sha256, whole)}};
  // A true answer demands code 12 and the old file untouched; a false one demands success and the
  // new file. An ASSERT in here leaves this lambda, not the whole test.
  auto checkEnd = [&](const TransferApp::Outcome& outcome, const nlohmann::json& answer,
                      const std::string& expected) {
    if (answer == nlohmann::json({{"cancelled", true}})) {
      expectRejected(outcome, 12, "The transfer was cancelled.");
      EXPECT_EQ(container.readFile("Documents/f.bin"), "old");
    } else {
      EXPECT_EQ(answer, nlohmann::json({{"cancelled", false}}));
      ASSERT_TRUE(outcome.resolved()) << outcome.result.dump();
      EXPECT_TRUE(container.readFile("Documents/f.bin") == expected);
    }
  };
  {
    SCOPED_TRACE("during the digest of the kept bytes");
    keepPartial("/kept", whole);
    const std::string call = app.start(
        "downloadFile", download("/kept", {{"id", "k"}, {"resume", true}, {"checksum", checksum}}));
    ASSERT_TRUE(server.waitForRequests(1));
    const auto answer = cancel("k");
    checkEnd(app.finish(call), answer, whole);
  }
  server.route("/small", Response::text(200, "small"));
  // The timing differs from run to run, so many short downloads give the cancel a chance to fall
  // on different moments around the end.
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE("small download " + std::to_string(run));
    // Each run needs the old content back, or a file replaced despite a true answer could not be
    // told from the one before.
    container.writeFile("Documents/f.bin", "old");
    const std::string call = app.start("downloadFile", download("/small", {{"id", "s"}}));
    const auto answer = cancel("s");
    checkEnd(app.finish(call), answer, "small");
  }
}

// The digest of planted kept bytes takes its time off the thread that moves every transfer's
// bytes: another download finishes meanwhile, and a cancel still ends the first at once.
TEST_F(ResumeEvidence, TheDigestOfKeptBytesHoldsNoOtherTransfer) {
  constexpr std::uintmax_t large = std::uintmax_t{1} << 36;  // 64 GiB, long to digest
  const std::string tail = "tail!";
  const std::string range = "bytes " + std::to_string(large) + "-" +
                            std::to_string(large + tail.size() - 1) + "/" +
                            std::to_string(large + tail.size());
  server.route("/large", rangesAnsweredWith(tail, partial(range, tail)));
  const std::string other = bodyOf(256 * 1024, 4);
  server.route("/other", std::make_shared<ServedFile>(other)->handler());
  keepSparsePartial("/large", large);

  const std::string first = app.start(
      "downloadFile",
      download("/large",
               {{"id", "d"},
                {"resume", true},
                {"checksum", JsObject{{"algorithm", "sha256"}, {"value", std::string(64, 'a')}}}}));
  // The other download starts after the server has seen the first one's request, so that the two
  // overlap.
  ASSERT_TRUE(server.waitForRequests(1));
  const std::string second = app.start(
      "downloadFile", {{"url", server.url("/other")}, {"path", fileURL("Documents/g.bin")}});
  // Takes whichever result comes first. Waiting for the second call alone would not notice that
  // the first had ended before it.
  auto settled = app.waitFor([&](const nlohmann::json& m) {
    const std::string id = m.value("callbackId", "");
    return m.value("type", "") == "result" && (id == first || id == second);
  });
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["callbackId"], second) << settled->dump();
  EXPECT_TRUE(settled->value("success", false)) << settled->dump();
  EXPECT_TRUE(container.readFile("Documents/g.bin") == other);

  EXPECT_EQ(cancel("d"), nlohmann::json({{"cancelled", true}}));
  expectRejected(app.finish(first), 12, "The transfer was cancelled.");
  EXPECT_FALSE(container.exists("Documents/f.bin"));
}

}  // namespace
}  // namespace mev::testing
